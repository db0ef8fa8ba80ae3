// The recorder of what each frame does to the adapter, the adapter's state
// as a value, and the study trace made from them.
#include <sys/wait.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "host/core/steps.h"
#include "host/core/study/control.h"
#include "host/core/study/index.h"
#include "host/core/study/notes.h"
#include "host/core/study/trace.h"
#include "show/chapters.h"
#include "machine/recorder.h"
#include "machine/vga_state.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

// Wants a recording, and keeps the adapter's state at every frame's end
// with the frame's record.
class StateHost : public RecordingHost {
 public:
  std::optional<machine::RecorderOptions> WantsRecording() const override { return machine::RecorderOptions{}; }
  bool WantsPixels() const override { return false; }
  bool WantsSound() const override { return false; }
};

class RecorderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::MachineConfig config;
    config.data_dir = DataDir();
    config.input = &input_;
    config.output = &output_;
    machine_ = std::make_unique<machine::Machine>(std::move(config), &host_);
    host_.machine = machine_.get();
  }
  machine::Recorder& R() { return *machine_->Recording(); }

  StateHost host_;
  std::istringstream input_;
  std::ostringstream output_;
  std::unique_ptr<machine::Machine> machine_;
};

void DebugLine(machine::Machine& m, std::string_view text) {
  for (char c : text) m.Out(machine::kDebugPort, static_cast<std::uint8_t>(c));
  m.Out(machine::kDebugPort, '\n');
}

TEST_F(RecorderFixture, RecordsEachWriteWithItsRegisterPlaceAndStep) {
  namespace port = machine::port;
  ASSERT_NE(machine_->Recording(), nullptr);
  machine_->SetVideoMode(0x13);
  machine_->WaitForNextFrame();
  machine_->WaitForNextFrame();
  DebugLine(*machine_, "step Draw");
  DebugLine(*machine_, "step Draw");
  const machine::Picos first_write = machine_->Now();
  machine_->OutW(port::kSeqIndex, 0x0402);         // map mask: plane 2
  machine_->WriteVideo(5 * 64 + 2, 0x77);          // chain 4: block 5 of plane 2
  machine_->In(port::kInputStatus1);               // the flip-flop is at its index already: not kept
  machine_->Out(port::kAttrIndexData, 0x33);       // index 0x13, display on
  machine_->Out(port::kAttrIndexData, 0x02);       // pel panning 2
  machine_->Out(port::kDacWriteIndex, 5);
  for (int v : {10, 20, 30, 1}) machine_->Out(port::kDacData, static_cast<std::uint8_t>(v));
  machine_->OutW(port::kCrtcIndex, 0x120C);        // start high
  machine_->OutW(port::kCrtcIndex, 0x340D);        // start low
  const machine::FrameRecord& now = R().CurrentFrame();
  ASSERT_EQ(now.ports.size(), 13u);
  struct Want {
    std::uint16_t port;
    std::uint8_t index;
    int component;
    bool is_index;
  };
  const Want want[] = {{0x3C4, 0x02, -1, true}, {0x3C5, 0x02, -1, false}, {0x3C0, 0x33, -1, true},
                       {0x3C0, 0x13, -1, false}, {0x3C8, 5, -1, true},    {0x3C9, 5, 0, false},
                       {0x3C9, 5, 1, false},     {0x3C9, 5, 2, false},     {0x3C9, 6, 0, false},
                       {0x3D4, 0x0C, -1, true},  {0x3D5, 0x0C, -1, false}, {0x3D4, 0x0D, -1, true},
                       {0x3D5, 0x0D, -1, false}};
  for (std::size_t i = 0; i < now.ports.size(); ++i) {
    SCOPED_TRACE(i);
    const machine::PortEvent& e = now.ports[i];
    EXPECT_EQ(e.port, want[i].port);
    EXPECT_EQ(e.index, want[i].index);
    EXPECT_EQ(e.component, want[i].component);
    EXPECT_EQ(e.is_index, want[i].is_index);
    EXPECT_FALSE(e.read);
    EXPECT_EQ(R().StepLabel(e.step), "Draw#2");
    const machine::ScanPosition at = machine_->Adapter().PositionAt(e.time);
    EXPECT_EQ(e.line, at.line);
    EXPECT_EQ(e.dot, at.dot);
    EXPECT_EQ(e.in_retrace, at.in_retrace);
  }
  // Made just after a retrace began: the first lines of the retrace.
  EXPECT_GE(now.ports[0].time, first_write);
  EXPECT_TRUE(now.ports[0].in_retrace);
  EXPECT_EQ(now.ports[0].line, machine_->Adapter().Timing().retrace_start_line);
  ASSERT_EQ(now.steps.size(), 2u);
  EXPECT_EQ(R().StepLabel(now.steps[0].step), "Draw#1");

  machine_->WaitForNextFrame();
  const machine::FrameRecord& frame = R().LastFrame();
  EXPECT_EQ(frame.ports.size(), 13u);
  EXPECT_EQ(R().StepLabel(frame.step), "Draw#2");
  EXPECT_EQ(frame.start, 0x1234u);
  EXPECT_EQ(frame.panning, 0x02);
  const std::map<std::uint16_t, std::uint32_t> counts{{0x3C0, 2}, {0x3C4, 1}, {0x3C5, 1}, {0x3C8, 1},
                                                      {0x3C9, 4}, {0x3D4, 2}, {0x3D5, 2}};
  EXPECT_EQ(frame.WritesByPort(), counts);
  for (int p = 0; p < 4; ++p) {
    for (int b = 0; b < machine::kBlocksPerPlane; ++b) EXPECT_EQ(frame.BlockWritten(p, b), p == 2 && b == 5) << p << " " << b;
  }
  // Entry 5 is (10, 20, 30) now; entry 6's red went from the BIOS palette's
  // to 1.
  for (int entry = 0; entry < 256; ++entry) EXPECT_EQ(frame.DacChanged(entry), entry == 5 || entry == 6) << entry;
  EXPECT_TRUE(R().CurrentFrame().ports.empty());
}

// A read is kept when it changes what later writes do: input status 1 while
// the attribute flip-flop expects data, and every read of the DAC's data.
TEST_F(RecorderFixture, KeepsTheReadsThatChangeWhatWritesDo) {
  namespace port = machine::port;
  machine_->WaitForNextFrame();
  const auto before = std::make_unique<machine::VgaState>(machine_->Adapter().State());
  machine_->Out(port::kAttrIndexData, 0x33);  // the flip-flop now expects data
  machine_->In(port::kInputStatus1);          // and is turned back to an index: kept
  machine_->In(port::kInputStatus1);          // already at its index: not kept
  machine_->Out(port::kDacReadIndex, 7);
  machine_->In(port::kDacData);
  machine_->In(port::kSeqIndex);              // no side effect: not kept
  const auto& ports = R().CurrentFrame().ports;
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_TRUE(ports[1].read);
  EXPECT_EQ(ports[1].port, port::kInputStatus1);
  EXPECT_TRUE(ports[3].read);
  EXPECT_EQ(ports[3].index, 7);
  EXPECT_EQ(ports[3].component, 0);
  // Replayed on the adapter as it was, the accesses leave its indices as
  // the machine's.
  const auto replica_owned = std::make_unique<machine::Vga>();
  machine::Vga& replica = *replica_owned;
  replica.Load(*before);
  for (const auto& e : ports) {
    if (e.read) {
      replica.ReadPort(e.port, e.time);
    } else {
      replica.WritePort(e.port, e.value);
    }
  }
  EXPECT_EQ(replica.Registers(), machine_->Adapter().Registers());
}

TEST_F(RecorderFixture, TheModeSetIsACallOfTheBiosThatWritesEveryBlock) {
  machine_->WaitForNextFrame();
  machine_->SetVideoMode(0x13);
  machine_->WaitForNextFrame();
  const machine::FrameRecord& frame = R().LastFrame();
  ASSERT_EQ(frame.ports.size(), 1u);
  EXPECT_TRUE(frame.ports[0].bios);
  EXPECT_EQ(frame.ports[0].value, 0x13);
  EXPECT_TRUE(frame.WritesByPort().empty());
  EXPECT_TRUE(frame.BlockWritten(3, machine::kBlocksPerPlane - 1));
}

TEST_F(RecorderFixture, KeepsTheStepAndFrameThatLastWroteEachByteWhenAsked) {
  machine_->StartRecording(machine::RecorderOptions{true});
  machine_->SetVideoMode(0x13);
  machine_->OutW(machine::port::kSeqIndex, 0x0604);  // unchained
  machine_->OutW(machine::port::kSeqIndex, 0x0902);  // planes 0 and 3
  DebugLine(*machine_, "step One");
  machine_->WriteVideo(100, 1);
  machine_->WaitForNextFrame();
  const std::uint64_t second = machine_->FramesScanned();
  DebugLine(*machine_, "step Two");
  machine_->WriteVideo(100, 2);
  machine_->OutW(machine::port::kSeqIndex, 0x0102);
  machine_->WriteVideo(101, 3);
  EXPECT_EQ(R().StepLabel(R().WriterStep(0, 100)), "Two#1");
  EXPECT_EQ(R().StepLabel(R().WriterStep(3, 100)), "Two#1");
  EXPECT_EQ(R().WriterFrame(3, 100), second);
  EXPECT_EQ(R().StepLabel(R().WriterStep(0, 101)), "Two#1");
  EXPECT_EQ(R().WriterStep(3, 101), 0u);  // never written
  EXPECT_EQ(R().WriterStep(1, 100), 0u);
}

// Every frame of the whole show, both answers: the frame's port accesses,
// made on an adapter in the state the frame before left, give the registers,
// DAC and indices this frame leaves. Frames with a call of the video BIOS
// (which sets registers itself) are left out.
TEST_F(RecorderFixture, ReplayedPortWritesGiveEachFramesRegistersDacAndIndices) {
  for (const char* answer : {"0\n", "1\n"}) {
    SCOPED_TRACE(answer);
    class ReplayHost : public StateHost {
     public:
      bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
        RecordingHost::OnFrame(frame, audio);
        const machine::FrameRecord& record = machine->Recording()->LastFrame();
        EXPECT_EQ(record.number, frame.number);
        bool bios = false;
        for (const auto& e : record.ports) bios = bios || e.bios;
        if (have_previous && !bios) {
          // The replica is in the state the frame before left (its
          // registers, DAC and indices were checked then).
          for (const auto& e : record.ports) {
            if (e.read) {
              replica.ReadPort(e.port, e.time);
            } else {
              replica.WritePort(e.port, e.value);
            }
          }
          EXPECT_EQ(replica.Registers(), machine->Adapter().Registers()) << "frame " << frame.number;
          EXPECT_EQ(replica.Dac(), machine->Adapter().Dac()) << "frame " << frame.number;
          ++replayed_frames;
          writes += record.ports.size();
        } else {
          // A video BIOS call sets registers itself: the replica starts
          // again from the state this frame leaves.
          if (bios) ++bios_frames;
          replica.Load(machine->Adapter().State());
        }
        have_previous = true;
        return !::testing::Test::HasFailure();
      }
      machine::Vga replica;
      bool have_previous = false;
      std::uint64_t replayed_frames = 0;
      std::uint64_t bios_frames = 0;
      std::uint64_t writes = 0;
    };
    ReplayHost host;
    std::istringstream input(answer);
    std::ostringstream output;
    machine::MachineConfig config;
    config.data_dir = DataDir();
    config.input = &input;
    config.output = &output;
    machine::Machine m(std::move(config), &host);
    host.machine = &m;
    pc::Bind(&m);
    ScopedShowState show;
    ResetShowState();
    try {
      RunShow();
    } catch (const machine::QuitRequested&) {
    }
    m.Sound().Shutdown();
    pc::Bind(nullptr);
    // The text screen's console lines and the two mode sets.
    EXPECT_LT(host.bios_frames, 40u);
    EXPECT_GT(host.replayed_frames, 8000u);
    EXPECT_GT(host.writes, 1'000'000u);
  }
}

TEST(StudyTraceLine, NamesTheFrameItsStepPortsBlocksDacStartPanningAndHash) {
  machine::Recorder recorder;
  machine::Vga vga;
  recorder.OnStep(vga, 0, "Fade");
  recorder.OnStep(vga, 0, "Fade");
  machine::FrameRecord record;
  record.step = 2;
  record.start = 19200;
  record.panning = 6;
  for (int p : {0x3C9, 0x3C4, 0x3C5, 0x3C9}) {
    machine::PortEvent e;
    e.port = static_cast<std::uint16_t>(p);
    record.ports.push_back(e);
  }
  machine::PortEvent read;
  read.port = 0x3DA;
  read.read = true;
  record.ports.push_back(read);
  record.blocks[0][0] = 0x01;    // block 0
  record.blocks[1][127] = 0x80;  // block 1023
  record.dac[31] = 0x80;         // entry 255
  machine::Frame frame;
  frame.number = 12;
  frame.time = 201'000'000'000;
  const std::string zeros(256, '0');
  const std::string line = host::StudyTraceLine(record, recorder, frame, 0xABCDEF);
  EXPECT_EQ(line, "{\"frame\":12,\"t\":0.201000,\"step\":\"Fade#2\",\"ports\":{\"3c4\":1,\"3c5\":1,\"3c9\":2},"
                  "\"blocks\":[\"01" + zeros.substr(2) + "\",\"" + zeros.substr(2) + "80\",\"" + zeros + "\",\"" + zeros +
                  "\"],\"reads\":[\"" + zeros + "\",\"" + zeros + "\",\"" + zeros + "\",\"" + zeros +
                  "\"],\"dac\":\"" + std::string(62, '0') + "80\",\"start\":19200,\"panning\":6,"
                  "\"hash\":\"0000000000abcdef\"}\n");
}

// The program's study trace: a line for every frame of the trace, with the
// trace's time and hash; and a trace made beside it is the one made alone.
TEST(StudyTraceProgram, FollowsTheTraceFrameByFrameAndLeavesItAsItIs) {
  TempDir tmp;
  const std::string exe = BRENTHALY_EXE;
  const std::string dir = tmp.Path().string();
  const std::string run = "cd '" + dir + "' && echo 1 | '" + exe + "' --headless --until 20 --trace ";
  ASSERT_EQ(std::system((run + "alone.jsonl > /dev/null").c_str()), 0);
  ASSERT_EQ(std::system((run + "beside.jsonl --study-trace study.jsonl > /dev/null").c_str()), 0);
  const std::string alone = ReadText(tmp.Path() / "alone.jsonl");
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(ReadText(tmp.Path() / "beside.jsonl"), alone);

  std::istringstream trace(alone);
  std::istringstream study(ReadText(tmp.Path() / "study.jsonl"));
  std::string t;
  std::string s;
  std::uint64_t frames = 0;
  auto field = [](const std::string& line, const std::string& name) {
    const auto at = line.find("\"" + name + "\":");
    if (at == std::string::npos) return std::string();
    const auto from = at + name.size() + 3;
    return line.substr(from, line.find_first_of(",}", from) - from);
  };
  while (std::getline(trace, t)) {
    if (t.rfind("{\"frame\"", 0) != 0) continue;
    ASSERT_TRUE(std::getline(study, s)) << "no study line for " << t;
    for (const char* name : {"frame", "t", "hash"}) EXPECT_EQ(field(s, name), field(t, name)) << name;
    ++frames;
  }
  EXPECT_FALSE(std::getline(study, s));
  EXPECT_GT(frames, 1000u);
}


// The study index of a whole run against the program's study trace of the
// same run: the timeline's figures are the trace's, and every find lands on
// the frame the trace names, forward and back.
class StudyIndexRun : public ::testing::Test {
 protected:
  struct Line {
    std::map<std::string, std::uint32_t> ports;
    std::array<std::string, 4> blocks;
    std::array<std::string, 4> reads;
    std::string dac;
    std::uint32_t start = 0;
  };
  static void SetUpTestSuite() {
    TempDir tmp;
    const std::string cmd = "cd '" + tmp.Path().string() + "' && echo 1 | '" + std::string(BRENTHALY_EXE) +
                            "' --headless --study-trace study.jsonl > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream text(ReadText(tmp.Path() / "study.jsonl"));
    lines_ = new std::vector<Line>;
    for (std::string l; std::getline(text, l);) lines_->push_back(Parse(l));
    machine::MachineConfig config;
    config.data_dir = DataDir();
    run_ = new host::StudyRun(host::RunForStudy(config, "1\n"));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete lines_;
  }
  static std::string Quoted(const std::string& l, std::size_t& at) {
    const auto from = l.find('"', at) + 1;
    at = l.find('"', from);
    return l.substr(from, at++ - from);
  }
  static Line Parse(const std::string& l) {
    Line line;
    std::size_t at = l.find("\"ports\":{") + 9;
    while (l[at] != '}') {
      const std::string port = Quoted(l, at);
      ++at;  // the colon
      line.ports[port] = static_cast<std::uint32_t>(std::strtoul(l.c_str() + at, nullptr, 10));
      at = l.find_first_of(",}", at);
      if (l[at] == ',') ++at;
    }
    for (const char* name : {"blocks", "reads"}) {
      at = l.find(std::string("\"") + name + "\":[") + std::strlen(name) + 4;
      auto& planes = std::string(name) == "blocks" ? line.blocks : line.reads;
      for (auto& plane : planes) plane = Quoted(l, at);
    }
    at = l.find("\"dac\":") + 6;
    line.dac = Quoted(l, at);
    line.start = static_cast<std::uint32_t>(std::strtoul(l.c_str() + l.find("\"start\":") + 8, nullptr, 10));
    return line;
  }
  static bool Bit(const std::string& hex, int n) {
    return (std::stoi(hex.substr(static_cast<std::size_t>(n >> 3) * 2, 2), nullptr, 16) >> (n & 7)) & 1;
  }
  static int Bits(const std::string& hex) {
    int n = 0;
    for (std::size_t i = 0; i < hex.size(); i += 2) n += __builtin_popcount(std::stoi(hex.substr(i, 2), nullptr, 16));
    return n;
  }
  // The frame the trace names: the first after `from` (or the last before
  // it) whose line `holds`.
  template <typename Holds>
  static std::optional<std::uint64_t> TraceFind(std::uint64_t from, bool back, Holds holds) {
    if (back) {
      for (std::uint64_t f = from; f-- > 0;) {
        if (holds((*lines_)[f])) return f;
      }
      return std::nullopt;
    }
    for (std::uint64_t f = from + 1; f < lines_->size(); ++f) {
      if (holds((*lines_)[f])) return f;
    }
    return std::nullopt;
  }
  static std::optional<std::uint64_t> IndexFind(const std::string& text, std::uint64_t from) {
    std::string error;
    const auto c = host::ParseFind(text, error);
    EXPECT_TRUE(c) << error;
    return c ? run_->index.Find(*c, from) : std::nullopt;
  }
  static inline std::vector<Line>* lines_ = nullptr;
  static inline host::StudyRun* run_ = nullptr;
};

TEST_F(StudyIndexRun, TheTimelinesCountsAreTheStudyTraces) {
  const host::StudyIndex& index = run_->index;
  ASSERT_EQ(index.Frames(), lines_->size());
  for (std::uint64_t f = 0; f < index.Frames(); ++f) {
    SCOPED_TRACE(f);
    const Line& line = (*lines_)[f];
    const host::StudyFrameSummary& s = index.Summary(f);
    std::array<std::uint32_t, host::kWriteKinds> want{};
    for (const auto& [port, n] : line.ports) {
      const int kind = port == "3c6" || port == "3c7" || port == "3c8" || port == "3c9" ? host::kWriteDac
                       : port == "3c4" || port == "3c5"                                 ? host::kWriteSeq
                       : port == "3ce" || port == "3cf"                                 ? host::kWriteGfx
                       : port == "3d4" || port == "3d5" || port == "3b4" || port == "3b5" ? host::kWriteCrtc
                       : port == "3c0"                                                   ? host::kWriteAttr
                                                                                         : host::kWriteMisc;
      want[static_cast<std::size_t>(kind)] += n;
    }
    ASSERT_EQ(s.writes, want);
    int blocks = 0;
    int reads = 0;
    for (int p = 0; p < 4; ++p) {
      blocks += Bits(line.blocks[static_cast<std::size_t>(p)]);
      reads += Bits(line.reads[static_cast<std::size_t>(p)]);
    }
    ASSERT_EQ(s.blocks, blocks);
    ASSERT_EQ(s.reads, reads);
    ASSERT_EQ(s.dac_changed, Bits(line.dac));
    ASSERT_EQ(s.start, line.start);
  }
}

TEST_F(StudyIndexRun, EachFindLandsWhereTheStudyTraceSaysForwardAndBack) {
  struct Case {
    const char* find;
    std::uint64_t from;
    std::function<bool(const Line&)> holds;
  };
  const auto dac = [](int entry) { return [entry](const Line& l) { return Bit(l.dac, entry); }; };
  const auto port = [](const char* p) { return [p](const Line& l) { return l.ports.count(p) > 0; }; };
  const Case cases[] = {
      {"dac:37", 0, dac(37)},          {"-dac:37", 5000, dac(37)},      {"dac:0", 3000, dac(0)},
      {"-dac:255", 8000, dac(255)},    {"port:3c9", 0, port("3c9")},    {"-port:3c9", 8600, port("3c9")},
      {"port:3c8", 100, port("3c8")},  {"-port:3d5", 2000, port("3d5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.find);
    const bool back = c.find[0] == '-';
    const auto want = TraceFind(c.from, back, c.holds);
    ASSERT_TRUE(want);
    EXPECT_EQ(IndexFind(c.find, c.from), want);
  }
  // A byte's write: in a frame whose written blocks hold it, and the byte's
  // writer there; the zoomer flips its start address every frame.
  for (const char* find : {"vram:1:20000", "-vram:1:20000"}) {
    SCOPED_TRACE(find);
    const auto at = IndexFind(find, 2000);
    ASSERT_TRUE(at);
    EXPECT_TRUE(Bit((*lines_)[*at].blocks[1], 20000 / 64));
    EXPECT_TRUE(run_->index.WriterOf(*at, 1u << 16 | 20000));
  }
  EXPECT_EQ(IndexFind("port:3d4:0c", 1999), 2000u);
  EXPECT_EQ(IndexFind("-port:3d4:0d", 2001), 2000u);
  EXPECT_FALSE(IndexFind("dac:37", lines_->size() - 1));
  const auto mode = IndexFind("mode", 0);
  ASSERT_TRUE(mode);
  EXPECT_EQ(IndexFind("-mode", *mode + 1), mode);
}

TEST(StudyFind, RefusesWhatItCannotRead) {
  std::string error;
  for (const char* bad : {"", "dac", "dac:256", "dac:x", "port:", "port:3d4:100", "vram:4:0", "vram:1:65536", "mode:1",
                          "colour:3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(host::ParseFind(bad, error));
    EXPECT_NE(error.find("a find needs"), std::string::npos);
  }
  const auto c = host::ParseFind("-port:3D4:0C", error);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->back);
  EXPECT_EQ(c->kind, host::FindCondition::kPortIndex);
  EXPECT_EQ(c->a, 0x3D4u);
  EXPECT_EQ(c->b, 0x0Cu);
}

// The page's text of a command, read once: each kind, and what is none.
TEST(StudyCommandText, ReadsEachKindAndRefusesTheRest) {
  using host::StudyCommand;
  using Kind = StudyCommand::Kind;
  struct Case {
    const char* text;
    Kind kind;
    std::uint64_t frame;
    std::int64_t frames;
  };
  const Case cases[] = {
      {"goto:2000", Kind::kGoTo, 2000, 0}, {"move:-1", Kind::kMove, 0, -1}, {"move:5", Kind::kMove, 0, 5},
      {"play", Kind::kPlay, 0, 0},         {"pause", Kind::kPause, 0, 0},   {"change:start", Kind::kChange, 0, 0},
      {"find:-dac:37", Kind::kFind, 0, 0},
  };
  std::string error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto command = host::ParseStudyCommand(c.text, error);
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->frame, c.frame);
    EXPECT_EQ(command->frames, c.frames);
  }
  const auto found = host::ParseStudyCommand("find:-dac:37", error);
  EXPECT_TRUE(found->find.back);
  EXPECT_EQ(found->find.a, 37u);
  EXPECT_EQ(host::ParseStudyCommand("change:register", error)->change, StudyCommand::Change::kRegister);
  for (const char* bad : {"", "goto:", "goto:-1", "goto:12x", "move:", "move:--1", "change:colour", "jump:3", "Play"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(host::ParseStudyCommand(bad, error));
    EXPECT_NE(error.find(std::string("\"") + bad + "\""), std::string::npos) << error;
  }
  EXPECT_FALSE(host::ParseStudyCommand("find:dac:300", error));
  EXPECT_NE(error.find("a find needs"), std::string::npos) << error;
}

// An address's frame=: whole numbers as they stand, anything else said and
// taken to the nearest frame.
TEST(StudyFrameSetting, TakesWholeNumbersAndSaysWhatElseItTook) {
  struct Case {
    const char* text;
    std::uint64_t frame;
    const char* note;  // empty: none
  };
  const Case cases[] = {
      {"2000", 2000, ""},         {"0", 0, ""},
      {"99999", 99999, ""},       {"1e3", 1000, "not a whole number: the nearest frame, 1000"},
      {"-5", 0, "not a whole number: the nearest frame, 0"},
      {"12.6", 13, "not a whole number: the nearest frame, 13"},
      {"abc", 0, "not a frame number: frame 0"},
      {"", 0, "not a frame number: frame 0"},
      {"12abc", 0, "not a frame number: frame 0"},
      {"NaN", 0, "not a frame number: frame 0"},
      // Past the end: the study then opens the last frame and says so.
      {"99999999999999999999", 1000000000000000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string note;
    EXPECT_EQ(host::FrameSetting(c.text, note), c.frame);
    if (*c.note == '\0') {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
    }
  }
}

TEST_F(StudyIndexRun, TheReadsOfTheZoomerIncludeThePageItSamples) {
  // Frame 2000 (the rotating zoomer) samples page 2: offsets 38400 on.
  const Line& line = (*lines_)[2000];
  int read = 0;
  for (int p = 0; p < 4; ++p) {
    for (int block = 38400 / 64; block < 57600 / 64; ++block) read += Bit(line.reads[static_cast<std::size_t>(p)], block);
  }
  EXPECT_GT(read, 100);
}

TEST_F(StudyIndexRun, TheLastFrameHoldsAndAFramePastTheEndOpensIt) {
  const std::uint64_t last = run_->index.Frames() - 1;
  host::StudyControl past(99999, &run_->index);
  EXPECT_EQ(past.Last(), last);
  EXPECT_NE(past.Note().find("past the end"), std::string::npos) << past.Note();
  EXPECT_NE(past.Note().find(std::to_string(last)), std::string::npos) << past.Note();
  std::string note;
  EXPECT_EQ(host::OpeningFrame(0, "dac:37", run_->index, note), *run_->index.Find(*host::ParseFind("dac:37", note), 0));
}


// Moves count from where the run is going: five Lefts given while the
// first is under way go five frames back; a move stops at either end.
TEST_F(StudyIndexRun, MovesGivenOnTheWayAddUp) {
  using host::StudyCommand;
  host::Options options;
  host::Session session(options);
  const std::uint64_t last = run_->index.Frames() - 1;
  host::StudyControl control(5000, &run_->index);
  std::string busy;
  for (int press = 1; press <= 5; ++press) {
    EXPECT_TRUE(control.Obey(StudyCommand::Move(-1), 5000, session, busy));
    EXPECT_EQ(control.Aim(5000), 5000u - static_cast<std::uint64_t>(press));
  }
  EXPECT_TRUE(control.Obey(StudyCommand::Move(2), 5000, session, busy));
  EXPECT_EQ(control.Aim(5000), 4997u);
  EXPECT_TRUE(control.Obey(StudyCommand::Move(-100000), 5000, session, busy));
  EXPECT_EQ(control.Aim(5000), 0u);
  EXPECT_TRUE(control.Obey(StudyCommand::Move(100000), 5000, session, busy));
  EXPECT_EQ(control.Aim(5000), last);
  // Held on the last frame, a move on stays and says so.
  host::StudyControl at_end(last, &run_->index);
  EXPECT_FALSE(at_end.Obey(StudyCommand::Move(1), last, session, busy));
  EXPECT_NE(at_end.Note().find("last frame"), std::string::npos) << at_end.Note();
  // A find counts from there too: from 4990, not from the frame passed.
  host::StudyControl finding(5000, &run_->index);
  finding.Obey(StudyCommand::Move(-10), 5000, session, busy);
  std::string error;
  const auto dac = host::ParseFind("-dac:37", error);
  finding.Obey(StudyCommand::Find(*dac), 5000, session, busy);
  EXPECT_EQ(finding.Aim(5000), *run_->index.Find(*dac, 4990));
}

// What a study shows of a frame: its study-trace line (record, step, hash),
// the scan-out's picture, and who wrote each byte, by step label.
struct Shown {
  std::string line;
  bool scan_differs = false;
  std::uint64_t scan_hash = 0;
  int scan_first_line = -1;
  std::vector<std::uint32_t> writer_frames;
  std::vector<std::string> writer_steps;  // the label of each byte's step
  std::vector<const char*> writer_operations;  // and its operation's name
};

Shown Capture(const machine::Frame& frame, const machine::Machine& m) {
  Shown shown;
  const machine::Recorder& recorder = *m.Recording();
  shown.line = host::StudyTraceLine(recorder.LastFrame(), recorder, frame, frame.Hash());
  if (const machine::BeamScanout* scanout = m.Scanout()) {
    shown.scan_differs = scanout->Differs();
    shown.scan_hash = scanout->Differs() ? scanout->Scanned().Hash() : 0;
    shown.scan_first_line = scanout->FirstChangedLine();
  }
  const std::size_t places = 4 * machine::kPlaneBytes;
  shown.writer_frames.assign(recorder.WriterFrames(), recorder.WriterFrames() + places);
  shown.writer_steps.reserve(places);
  for (std::size_t i = 0; i < places; ++i) shown.writer_steps.push_back(recorder.StepLabel(recorder.WriterSteps()[i]));
  for (std::size_t i = 0; i < places; ++i) shown.writer_operations.push_back(recorder.OperationName(recorder.WriterOperations()[i]));
  return shown;
}

void ExpectSame(const Shown& got, const Shown& want) {
  EXPECT_EQ(got.line, want.line);
  EXPECT_EQ(got.scan_differs, want.scan_differs);
  EXPECT_EQ(got.scan_hash, want.scan_hash);
  EXPECT_EQ(got.scan_first_line, want.scan_first_line);
  std::size_t wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < want.writer_frames.size(); ++i) {
    if (got.writer_frames[i] == want.writer_frames[i] && got.writer_steps[i] == want.writer_steps[i] &&
        std::string_view(got.writer_operations[i]) == want.writer_operations[i]) {
      continue;
    }
    if (wrong++ == 0) first = i;
  }
  EXPECT_EQ(wrong, 0u) << "first at plane " << first / 65536 << " offset " << first % 65536 << ": frame "
                       << got.writer_frames[first] << " step " << got.writer_steps[first] << ", not frame "
                       << want.writer_frames[first] << " step " << want.writer_steps[first];
}

// A whole run with the study window's recorder and scan-out, keeping what
// it shows at some frames.
class WholeRunSink : public host::FrameSink {
 public:
  explicit WholeRunSink(std::map<std::uint64_t, Shown>& kept) : kept_(kept) {}
  bool NeedsSound() const override { return false; }
  bool NeedsPixels() const override { return kept_.count(session_ == nullptr ? 0 : session_->Machine().FramesScanned()) > 0; }
  std::optional<machine::RecorderOptions> Recording() const override { return machine::RecorderOptions{true}; }
  std::optional<machine::ScanoutOptions> Scanout() const override {
    machine::ScanoutOptions options;
    options.keep_lines = true;
    return options;
  }
  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session& session) override {
    session_ = &session;
    if (const auto at = kept_.find(frame.number); at != kept_.end()) at->second = Capture(frame, session.Machine());
    return true;
  }

 private:
  std::map<std::uint64_t, Shown>& kept_;
  host::Session* session_ = nullptr;
};

// Steers a study run through `commands`, one after each frame it stops on,
// keeping what each of those frames shows.
class StudyDriver : public host::StudyViewSink {
 public:
  StudyDriver(std::uint64_t first, const host::StudyRun& run, std::vector<host::StudyCommand> commands,
              std::vector<std::pair<std::uint64_t, Shown>>& stops)
      : control_(first, &run.index, &run.landing), commands_(std::move(commands)), stops_(stops) {}
  bool NeedsPixels() const override { return session_ == nullptr || control_.NeedsPixels(session_->Machine().FramesScanned()); }
  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session& session) override {
    session_ = &session;
    machine::Machine& m = session.Machine();
    const machine::FrameRecord& record = m.Recording()->LastFrame();
    const machine::VgaRegisters now = m.Adapter().Registers();
    bool go_on = true;
    if (control_.Arrived(frame, record, now, session)) {
      stops_.emplace_back(frame.number, Capture(frame, m));
      std::string busy;
      bool moving = false;
      while (next_ < commands_.size() && !moving) moving = control_.Obey(commands_[next_++], frame.number, session, busy);
      if (!moving) {
        session.RequestQuit(0);
        go_on = false;
      }
    }
    control_.Passed(record, now);
    return go_on;
  }

 private:
  host::StudyControl control_;
  std::vector<host::StudyCommand> commands_;
  std::size_t next_ = 0;
  host::Session* session_ = nullptr;
  std::vector<std::pair<std::uint64_t, Shown>>& stops_;
};

// A frame back, or far ahead, lands from the study run's snapshots on the
// whole run's frame: the same record, picture, scan-out and writers of
// every byte. Frame 4179 is a cut that the beam scans half old.
TEST_F(StudyIndexRun, AFrameLandedOnIsTheWholeRunsWithTheSameWriters) {
  using host::StudyCommand;
  std::map<std::uint64_t, Shown> whole;
  for (const std::uint64_t f : {0, 1, 1999, 2000, 4179, 4180, 8199, 8200}) whole[f];
  machine::MachineConfig base;
  base.data_dir = DataDir();
  {
    host::Options options;
    host::Session session(options);
    session.AddSink(std::make_unique<WholeRunSink>(whole));
    std::istringstream input("1\n");
    std::ostringstream output;
    ASSERT_EQ(session.Run(host::Unseen(base, input, output)), 0);
  }
  const std::vector<StudyCommand> commands = {
      StudyCommand::Move(-1),       // 8199, a frame back
      StudyCommand::GoTo(2000),     // back by far
      StudyCommand::Move(-1),       // 1999
      StudyCommand::GoTo(4179),     // far ahead
      StudyCommand::Move(1),        // 4180, the next frame, recorded on
      StudyCommand::GoTo(1),        // back to the start
      StudyCommand::Move(-1),       // 0
  };
  host::Options options;
  host::Session session(options);
  std::vector<std::pair<std::uint64_t, Shown>> stops;
  session.AddSink(std::make_unique<StudyDriver>(8200, *run_, commands, stops));
  std::istringstream input("1\n");
  std::ostringstream output;
  ASSERT_EQ(session.Run(host::Unseen(base, input, output)), 0);
  const std::vector<std::uint64_t> want = {8200, 8199, 2000, 1999, 4179, 4180, 1, 0};
  ASSERT_EQ(stops.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& [frame, shown] = stops[i];
    SCOPED_TRACE(frame);
    ASSERT_EQ(frame, want[i]);
    ExpectSame(shown, whole.at(frame));
  }
  EXPECT_TRUE(whole.at(4179).scan_differs);
  EXPECT_GT(session.Snapshots().seeks_from_snapshots, 0u);
}

// Every effect's chapter has a note of its own, long enough to say what the
// trick is; the text pages share theirs.
TEST(StudyNotes, EveryEffectHasANoteOfItsOwn) {
  std::map<std::string_view, std::string_view> seen;
  for (std::size_t i = 0; i < kChapters.size(); ++i) {
    SCOPED_TRACE(kChapters[i].title);
    const host::StudyNote& note = host::NoteOfChapter(i);
    EXPECT_GE(note.text.size(), 80u);
    const bool text_page = kChapters[i].step.substr(0, 8) == "TextPage";
    if (!text_page) {
      const auto [at, fresh] = seen.emplace(note.text, kChapters[i].title);
      EXPECT_TRUE(fresh) << "the same note as " << at->second;
    }
    EXPECT_NE(std::string_view("memory planes palette ports registers compare timeline history").find(note.view),
              std::string_view::npos);
  }
}

}  // namespace
}  // namespace brenthaly::testing
