#include "host/core/trace_format.h"

#include <cinttypes>
#include <cstdio>

namespace brenthaly::host {

std::string FrameTraceLine(const machine::Frame& frame, std::uint64_t hash) {
  char line[160];
  const int n = std::snprintf(line, sizeof line,
                              "{\"frame\":%" PRIu64 ",\"t\":%.6f,\"start\":%" PRIu32
                              ",\"width\":%d,\"height\":%d,\"hash\":\"%016" PRIx64 "\"}\n",
                              frame.number, static_cast<double>(frame.time) / machine::kPicosPerSecond, frame.start,
                              frame.width, frame.height, hash);
  return std::string(line, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string StepTraceLine(std::string_view name) {
  std::string line = "{\"step\":\"";
  line += name;
  line += "\"}\n";
  return line;
}

namespace {

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

void PutText(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::vector<std::uint8_t> WavHeader(int rate, int channels, std::uint32_t data_bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(44);
  PutText(out, "RIFF");
  PutLe(out, 36 + data_bytes, 4);
  PutText(out, "WAVEfmt ");
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);
  PutLe(out, static_cast<std::uint32_t>(channels), 2);
  PutLe(out, static_cast<std::uint32_t>(rate), 4);
  PutLe(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
  PutLe(out, static_cast<std::uint32_t>(channels * 2), 2);
  PutLe(out, 16, 2);
  PutText(out, "data");
  PutLe(out, data_bytes, 4);
  return out;
}

void WavData::AddFrame(machine::Picos frame_began, machine::Picos frame_end, const machine::AudioBlock& audio,
                       std::vector<std::uint8_t>& out) {
  if (!started_) {
    started_ = true;
    start_ = frame_began;
  }
  if (audio.rate != 0 && !audio.samples.empty()) {
    if (!format_known_) {
      format_known_ = true;
      rate_ = audio.rate;
      channels_ = audio.channels;
    }
    PadTo(frame_began, out);
    Append(audio.samples.data(), audio.samples.size(), out);
  }
  end_ = frame_end;
}

void WavData::Finish(std::vector<std::uint8_t>& out) { PadTo(end_, out); }

void WavData::PadTo(machine::Picos t, std::vector<std::uint8_t>& out) {
  const std::int64_t want = machine::SampleIndex(t, rate_) - machine::SampleIndex(start_, rate_);
  if (want <= frames_written_) return;
  const auto bytes = static_cast<std::size_t>(want - frames_written_) * static_cast<std::size_t>(channels_) * 2;
  out.insert(out.end(), bytes, std::uint8_t{0});
  data_bytes_ += bytes;
  frames_written_ = want;
}

void WavData::Append(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + count * 2);
  std::uint8_t* dst = out.data() + at;
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    dst[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    dst[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  data_bytes_ += count * 2;
  frames_written_ += static_cast<std::int64_t>(count / static_cast<std::size_t>(channels_));
}

}  // namespace brenthaly::host
