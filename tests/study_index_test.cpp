// The study index on a machine driven by hand: what a byte's history and a
// DAC entry's history hold, with the BIOS's own writes of video memory (a
// mode set's clearing, teletype output, a scroll) among the writers.
#include <algorithm>
#include <sstream>

#include "host/core/study/index.h"
#include "machine/pc.h"
#include "machine/recorder.h"
#include "machine/vga_state.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

class WritersHost : public RecordingHost {
 public:
  std::optional<machine::RecorderOptions> WantsRecording() const override { return machine::RecorderOptions{true}; }
  bool WantsPixels() const override { return false; }
  bool WantsSound() const override { return false; }
};

class IndexedMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::MachineConfig config;
    config.data_dir = DataDir();
    config.input = &input_;
    config.output = &output_;
    machine_ = std::make_unique<machine::Machine>(std::move(config), &host_);
    host_.machine = machine_.get();
    machine_->StartRecording(machine::RecorderOptions{true});
  }
  // Ends the frame in progress and adds it to the index; returns its number.
  std::uint64_t EndFrame() {
    machine_->WaitForNextFrame();
    const machine::Recorder& r = *machine_->Recording();
    index_.Add(r.LastFrame(), r, machine_->Adapter());
    return r.LastFrame().number;
  }
  void Step(std::string_view name) {
    for (char c : "step " + std::string(name)) machine_->Out(machine::kDebugPort, static_cast<std::uint8_t>(c));
    machine_->Out(machine::kDebugPort, '\n');
  }
  static std::uint32_t Place(int plane, std::uint32_t offset) { return static_cast<std::uint32_t>(plane) << 16 | offset; }
  std::optional<std::uint64_t> Find(const std::string& text, std::uint64_t from) const {
    std::string error;
    const auto c = host::ParseFind(text, error);
    EXPECT_TRUE(c) << error;
    return c ? index_.Find(*c, from) : std::nullopt;
  }

  WritersHost host_;
  std::istringstream input_;
  std::ostringstream output_;
  std::unique_ptr<machine::Machine> machine_;
  host::StudyIndex index_;
};

TEST_F(IndexedMachine, ABytesHistoryHoldsTheBiosWritesBesideTheProcessors) {
  Step("Text");
  machine_->SetVideoMode(0x03);
  const std::uint64_t mode_set = EndFrame();
  EndFrame();
  Step("Type");
  machine_->TeletypeOutput('\n');  // moves the cursor only
  machine_->TeletypeOutput('A');   // row 1, column 0: cell 80
  const std::uint64_t typed = EndFrame();
  Step("Graphics");
  machine_->SetVideoMode(0x13);
  const std::uint64_t graphics = EndFrame();
  Step("Draw");
  machine_->WriteVideo(80, 7);  // mode 13h: chained, plane 0 at offset 80
  const std::uint64_t drawn = EndFrame();
  EndFrame();

  // Cell 80's character (plane 0) and attribute (plane 1).
  for (const int plane : {0, 1}) {
    SCOPED_TRACE(plane);
    const auto history = index_.HistoryOf(Place(plane, 80));
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const auto& w : history) got.emplace_back(w.frame, index_.StepLabel(w.step));
    std::vector<std::pair<std::uint64_t, std::string>> want = {
        {mode_set, "Text#1"}, {typed, "Type#1"}, {graphics, "Graphics#1"}};
    if (plane == 0) want.emplace_back(drawn, "Draw#1");
    EXPECT_EQ(got, want);
  }
  // Planes 2 and 3 are not written by a text mode set, nor the cell next
  // to the character by the character.
  ASSERT_EQ(index_.HistoryOf(Place(2, 80)).size(), 1u);
  EXPECT_EQ(index_.HistoryOf(Place(2, 80))[0].frame, graphics);
  EXPECT_EQ(index_.HistoryOf(Place(0, 81)).size(), 2u);
  // The finds see the same writes, forward and back.
  EXPECT_EQ(Find("vram:0:80", mode_set), typed);
  EXPECT_EQ(Find("vram:1:80", typed), graphics);
  EXPECT_EQ(Find("-vram:1:80", graphics), typed);
  EXPECT_EQ(Find("-vram:0:80", typed), mode_set);
  EXPECT_FALSE(Find("vram:1:80", graphics));
}

TEST_F(IndexedMachine, AScrollWritesTheWholeScreenAndADacHistoryItsChanges) {
  machine_->SetVideoMode(0x03);
  EndFrame();
  for (int row = 0; row < 24; ++row) machine_->TeletypeOutput('\n');
  const std::uint64_t before = EndFrame();
  machine_->TeletypeOutput('\n');  // on the last row: the screen scrolls
  const std::uint64_t scrolled = EndFrame();
  EXPECT_FALSE(index_.WriterOf(before, Place(0, 0)));
  for (const std::uint32_t cell : {0u, 1000u, 1999u}) {
    EXPECT_TRUE(index_.WriterOf(scrolled, Place(0, cell))) << cell;
    EXPECT_TRUE(index_.WriterOf(scrolled, Place(1, cell))) << cell;
  }
  EXPECT_FALSE(index_.WriterOf(scrolled, Place(0, 2000)));

  machine_->Out(machine::port::kDacWriteIndex, 37);
  for (int c = 0; c < 3; ++c) machine_->Out(machine::port::kDacData, 63);
  const std::uint64_t changed = EndFrame();
  machine_->Out(machine::port::kDacWriteIndex, 37);
  for (int c = 0; c < 3; ++c) machine_->Out(machine::port::kDacData, 63);  // the same colour again
  EndFrame();
  const auto frames = index_.DacHistoryOf(37);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), changed);
  EXPECT_EQ(index_.DacAt(changed)[37 * 3], 63);
}

TEST_F(IndexedMachine, TheGraphicsLayersOperationNamesWhatItWritesTheOutermostWhereTheyNest) {
  machine::Machine* bound = pc::Bound();
  pc::Bind(machine_.get());
  Step("Draw");
  machine_->SetVideoMode(0x13);  // chained: offset n is plane n & 3
  {
    pc::Operation fill("FillBlock");
    {
      pc::Operation pixel("PutPixel");
      pc::Poke(8, 1);
    }
    pc::Poke(12, 2);
  }
  {
    pc::Operation pixel("PutPixel");
    pc::Poke(16, 3);
    pc::Out(machine::port::kDacWriteIndex, 5);
  }
  pc::Poke(20, 4);  // the show's own loop
  const std::uint64_t frame = EndFrame();
  pc::Bind(bound);
  const auto name = [&](std::uint32_t offset) {
    return std::string(index_.OperationName(index_.OperationOf(frame, Place(0, offset))));
  };
  EXPECT_EQ(name(8), "FillBlock");
  EXPECT_EQ(name(12), "FillBlock");
  EXPECT_EQ(name(16), "PutPixel");
  EXPECT_EQ(name(20), "");
  const auto history = index_.HistoryOf(Place(0, 16));
  ASSERT_FALSE(history.empty());
  EXPECT_STREQ(index_.OperationName(history.back().operation), "PutPixel");
  const machine::Recorder& r = *machine_->Recording();
  const auto& ports = r.LastFrame().ports;
  const auto dac = std::find_if(ports.begin(), ports.end(), [](const machine::PortEvent& e) { return e.port == machine::port::kDacWriteIndex; });
  ASSERT_NE(dac, ports.end());
  EXPECT_STREQ(r.OperationName(dac->operation), "PutPixel");
}

}  // namespace
}  // namespace brenthaly::testing
