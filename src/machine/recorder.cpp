#include "machine/recorder.h"

#include <algorithm>

namespace brenthaly::machine {

std::map<std::uint16_t, std::uint32_t> FrameRecord::WritesByPort() const {
  std::map<std::uint16_t, std::uint32_t> counts;
  for (const PortEvent& e : ports) {
    if (!e.read && !e.bios) ++counts[e.port];
  }
  return counts;
}

Recorder::Recorder(RecorderOptions options) {
  if (options.writers) {
    writer_step_.assign(4 * kPlaneBytes, 0);
    writer_frame_.assign(4 * kPlaneBytes, 0);
    writer_operation_.assign(4 * kPlaneBytes, 0);
  }
  current_.ports.reserve(4096);
}

void Recorder::OnPort(const Vga& vga, Picos now, std::uint16_t port, std::uint8_t value, bool read) {
  if (!read) {
    OnPortWritten(vga, now, port, value, 1);
    return;
  }
  PortEvent e;
  e.port = port;
  e.value = value;
  e.read = true;
  // Only reads that change what later writes do are kept: the one that
  // turns the attribute flip-flop back to an index, and the DAC's reads.
  if (port == port::kInputStatus1) {
    if (!vga.Registers().attr_expect_data) return;
  } else if (port == port::kDacData) {
    e.index = static_cast<std::uint8_t>(vga.Registers().dac_read_index);
    e.component = static_cast<std::int8_t>(vga.Registers().dac_read_component);
  } else {
    return;
  }
  Place(vga, now, e);
}

void Recorder::OnPortWritten(const Vga& vga, Picos now, std::uint16_t port, std::uint16_t value, int bytes) {
  PortEvent low = Written(vga, port, static_cast<std::uint8_t>(value & 0xFF));
  Place(vga, now, low);
  if (bytes == 2) {
    PortEvent high = Written(vga, static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    Place(vga, now, high);
  }
}

// What a write did, from the state it left: a data write leaves its index
// as it was; the attribute flip-flop and the DAC's component step have
// moved on by one.
PortEvent Recorder::Written(const Vga& vga, std::uint16_t port, std::uint8_t value) {
  PortEvent e;
  e.port = port;
  e.value = value;
  switch (port) {
    case port::kSeqIndex:
    case port::kGfxIndex:
    case port::kCrtcIndex:
    case port::kDacReadIndex:
    case port::kDacWriteIndex:
      e.is_index = true;
      e.index = value;
      break;
    case port::kSeqData:
      e.index = vga.Registers().seq_index;
      break;
    case port::kGfxData:
      e.index = vga.Registers().gfx_index;
      break;
    case port::kCrtcData:
      e.index = vga.Registers().crtc_index;
      break;
    case port::kAttrIndexData:
      e.is_index = vga.Registers().attr_expect_data;
      e.index = e.is_index ? static_cast<std::uint8_t>(value & 0x3F) : static_cast<std::uint8_t>(vga.Registers().attr_index & 0x1F);
      break;
    case port::kDacData: {
      const int component = vga.Registers().dac_write_component;
      e.component = static_cast<std::int8_t>(component == 0 ? 2 : component - 1);
      e.index = static_cast<std::uint8_t>(component == 0 ? vga.Registers().dac_write_index - 1 : vga.Registers().dac_write_index);
      break;
    }
    default:
      break;
  }
  return e;
}

void Recorder::OnBios(const Vga& vga, Picos now, std::uint8_t function, std::uint8_t value) {
  PortEvent e;
  e.bios = true;
  e.port = 0x10;
  e.index = function;
  e.value = value;
  Place(vga, now, e);
}

void Recorder::Place(const Vga& vga, Picos now, PortEvent& e) {
  e.time = now;
  const ScanPosition at = vga.PositionAt(now);
  e.line = at.line;
  e.dot = at.dot;
  e.in_retrace = at.in_retrace;
  e.in_display = at.in_display;
  e.step = step_;
  e.operation = operation_;
  current_.ports.push_back(e);
}

void Recorder::Begin(const Vga& vga, Picos /*now*/, std::uint64_t frame, Picos began) {
  current_.ports.clear();
  current_.steps.clear();
  for (auto& plane : current_.blocks) plane.fill(0);
  for (auto& plane : current_.reads) plane.fill(0);
  current_.dac.fill(0);
  dac_before_ = vga.Dac();
  current_.began = began;
  current_.number = frame;
  frame_ = frame;
}

void Recorder::ResumeSteps(const std::map<std::string, std::uint64_t, std::less<>>& counts, std::string_view current) {
  counts_ = counts;
  step_ = 0;
  if (current.empty()) return;
  labels_.emplace_back(current);
  step_ = static_cast<std::uint32_t>(labels_.size() - 1);
}

void Recorder::ResumeWholeRun(std::vector<std::string> labels,
                              const std::map<std::string, std::uint64_t, std::less<>>& counts, std::uint32_t step) {
  labels_ = std::move(labels);
  if (labels_.empty()) labels_.emplace_back();
  counts_ = counts;
  step_ = std::min<std::uint32_t>(step, static_cast<std::uint32_t>(labels_.size() - 1));
}

void Recorder::OnPlanesTaken() {
  for (auto& plane : current_.blocks) plane.fill(0xFF);
}

void Recorder::OnBiosWrite(std::uint8_t planes, std::uint32_t offset, std::uint32_t count) {
  if (writer_step_.empty()) return;
  const auto step = static_cast<std::uint16_t>(std::min<std::uint32_t>(step_, 0xFFFF));
  const auto frame = static_cast<std::uint32_t>(std::min<std::uint64_t>(frame_, 0xFFFFFFFFu));
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(kPlaneBytes));
  for (std::size_t p = 0; p < 4; ++p) {
    if (((planes >> p) & 1) == 0) continue;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::size_t at = p * kPlaneBytes + ((offset + k) & 0xFFFF);
      writer_step_[at] = step;
      writer_frame_[at] = frame;
      writer_operation_[at] = operation_;
    }
  }
}

const char* Recorder::EnterOperation(const char* name) {
  const char* previous = operation_name_;
  if (previous == nullptr) {
    operation_name_ = name;
    const auto known = std::find(operations_.begin(), operations_.end(), name);
    if (known != operations_.end()) {
      operation_ = static_cast<std::uint8_t>(known - operations_.begin());
    } else if (operations_.size() < 256) {
      operations_.push_back(name);
      operation_ = static_cast<std::uint8_t>(operations_.size() - 1);
    } else {
      operation_ = 0;
    }
  }
  return previous;
}

void Recorder::LeaveOperation(const char* previous) {
  if (previous != nullptr) return;  // the outer operation goes on
  operation_name_ = nullptr;
  operation_ = 0;
}

void Recorder::OnStep(const Vga& vga, Picos now, std::string_view name) {
  auto count = counts_.find(name);
  if (count == counts_.end()) count = counts_.emplace(std::string(name), 0).first;
  labels_.push_back(std::string(name) + "#" + std::to_string(++count->second));
  step_ = static_cast<std::uint32_t>(labels_.size() - 1);
  const ScanPosition at = vga.PositionAt(now);
  current_.steps.push_back(StepEvent{now, at.line, at.dot, step_});
}

void Recorder::EndFrame(const Vga& vga, std::uint64_t number, Picos retrace) {
  const auto& dac = vga.Dac();
  for (std::size_t entry = 0; entry < 256; ++entry) {
    const std::size_t i = entry * 3;
    if (dac[i] != dac_before_[i] || dac[i + 1] != dac_before_[i + 1] || dac[i + 2] != dac_before_[i + 2]) {
      current_.dac[entry >> 3] |= static_cast<std::uint8_t>(1u << (entry & 7));
    }
  }
  dac_before_ = dac;
  current_.number = number;
  current_.time = retrace;
  current_.step = step_;
  current_.start = vga.State().shown_start;
  current_.panning = vga.State().shown_panning;
  std::swap(last_, current_);
  current_.ports.clear();
  current_.steps.clear();
  for (auto& plane : current_.blocks) plane.fill(0);
  for (auto& plane : current_.reads) plane.fill(0);
  current_.dac.fill(0);
  current_.began = retrace;
  frame_ = number + 1;
}

void Recorder::NoteWriters(std::uint8_t planes, std::uint32_t offset) {
  const auto step = static_cast<std::uint16_t>(std::min<std::uint32_t>(step_, 0xFFFF));
  const auto frame = static_cast<std::uint32_t>(std::min<std::uint64_t>(frame_, 0xFFFFFFFFu));
  for (std::size_t p = 0; p < 4; ++p) {
    if (((planes >> p) & 1) == 0) continue;
    const std::size_t at = p * kPlaneBytes + (offset & 0xFFFF);
    writer_step_[at] = step;
    writer_frame_[at] = frame;
    writer_operation_[at] = operation_;
  }
}

std::uint32_t Recorder::WriterStep(int plane, std::uint32_t offset) const {
  if (writer_step_.empty()) return 0;
  return writer_step_[static_cast<std::size_t>(plane & 3) * kPlaneBytes + (offset & 0xFFFF)];
}

std::uint8_t Recorder::WriterOperation(int plane, std::uint32_t offset) const {
  if (writer_operation_.empty()) return 0;
  return writer_operation_[static_cast<std::size_t>(plane & 3) * kPlaneBytes + (offset & 0xFFFF)];
}

std::uint32_t Recorder::WriterFrame(int plane, std::uint32_t offset) const {
  if (writer_frame_.empty()) return 0;
  return writer_frame_[static_cast<std::size_t>(plane & 3) * kPlaneBytes + (offset & 0xFFFF)];
}

}  // namespace brenthaly::machine
