// The one list of each part's state: every field of each state struct is
// in its list, a state goes through its list and comes back the same, a
// restore keeps what is attached, and views read without changing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "host/core/snapshots.h"
#include "host/core/study/json.h"
#include "machine/fields.h"
#include "machine/machine.h"
#include "machine/recorder.h"
#include "machine/vga_state.h"
#include "show/entry.h"
#include "show/state.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

// The number of members of an aggregate: the most initialisers it takes.
struct AnyField {
  template <class T>
  operator T() const;
};
template <class T, class... Taken>
constexpr std::size_t MemberCount() {
  if constexpr (requires { T{Taken{}..., AnyField{}}; }) {
    return MemberCount<T, Taken..., AnyField>();
  } else {
    return sizeof...(Taken);
  }
}

// Whether the list of T visits each of its members once, in the order they
// are declared, and nothing else: as many fields as members, each where the
// one before ends (but for padding), the last ending the struct (but for
// padding).
template <class T>
::testing::AssertionResult ListCoversState() {
  static_assert(std::is_aggregate_v<T>, "a state is a plain struct");
  T state{};
  struct Seen {
    std::size_t offset, size, align;
  };
  std::vector<Seen> seen;
  std::vector<std::string> names;
  state.Fields([&](const char* name, auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    seen.push_back({static_cast<std::size_t>(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&state)),
                    sizeof(Field), alignof(Field)});
    names.emplace_back(name);
  });
  constexpr std::size_t members = MemberCount<T>();
  if (seen.size() != members) {
    return ::testing::AssertionFailure() << seen.size() << " fields listed of " << members << " members";
  }
  auto align = [](std::size_t at, std::size_t to) { return (at + to - 1) / to * to; };
  std::size_t end = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].offset != align(end, seen[i].align)) {
      return ::testing::AssertionFailure() << "field " << names[i] << " at " << seen[i].offset << ", not at "
                                           << align(end, seen[i].align) << ": a field before it is not listed";
    }
    end = seen[i].offset + seen[i].size;
  }
  if (align(end, alignof(T)) != sizeof(T)) {
    return ::testing::AssertionFailure() << "the fields end at " << end << " of " << sizeof(T)
                                         << " bytes: a field after them is not listed";
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    return ::testing::AssertionFailure() << "a name is listed twice";
  }
  return ::testing::AssertionSuccess();
}

TEST(StateListTest, EveryPartListsEveryFieldOfItsState) {
  EXPECT_TRUE(ListCoversState<machine::ClockState>());
  EXPECT_TRUE(ListCoversState<machine::VgaRegisters>());
  EXPECT_TRUE(ListCoversState<machine::VgaState>());
  EXPECT_TRUE(ListCoversState<machine::Keyboard>());
  EXPECT_TRUE(ListCoversState<machine::ConsoleState>());
  EXPECT_TRUE(ListCoversState<machine::FilesState>());
  EXPECT_TRUE(ListCoversState<machine::Rng>());
  EXPECT_TRUE(ListCoversState<machine::DebugPortState>());
  EXPECT_TRUE(ListCoversState<machine::SoundSettings>());
  EXPECT_TRUE(ListCoversState<machine::SoundKitState>());
  EXPECT_TRUE(ListCoversState<machine::MachineState>());
}

// The check itself: a field left out of a list, in the middle or at the
// end, inside the struct's padding or not, is found.
struct LeftOutInTheMiddle {
  std::uint64_t a = 0;
  std::uint8_t b = 0;
  std::uint32_t c = 0;
  template <class F>
  void Fields(F&& f) {
    f("a", a);
    f("c", c);
  }
};
struct LeftOutAtTheEnd {
  std::uint64_t a = 0;
  std::uint32_t b = 0;
  bool c = false;  // in the padding after b
  template <class F>
  void Fields(F&& f) {
    f("a", a);
    f("b", b);
  }
};
struct ListedTwice {
  int a = 0;
  int b = 0;
  template <class F>
  void Fields(F&& f) {
    f("a", a);
    f("a", a);
  }
};

TEST(StateListTest, TheCheckFindsAFieldLeftOut) {
  EXPECT_FALSE(ListCoversState<LeftOutInTheMiddle>());
  EXPECT_FALSE(ListCoversState<LeftOutAtTheEnd>());
  EXPECT_FALSE(ListCoversState<ListedTwice>());
}

class MachineStateTest : public MachineTest {
 protected:
  // A machine well into the show (a second pass's snapshot at a step line):
  // the adapter drawn on, the music playing, the generator drawn from, the
  // answer read.
  const machine::MachineState& StateInTheShow() {
    if (pass_ == nullptr) {
      machine::MachineConfig config;
      config.data_dir = DataDir();
      pass_ = std::make_unique<host::SecondPass>(config, "0\n");
      for (int i = 0; i < 14; ++i) EXPECT_TRUE(pass_->Advance());
    }
    return pass_->Snapshots().ForStep(13)->machine;
  }

 private:
  std::unique_ptr<host::SecondPass> pass_;
};

TEST_F(MachineStateTest, AStateGoesThroughItsListAndComesBackTheSame) {
  const machine::MachineState* state = &StateInTheShow();
  machine::StateTape tape;
  machine::PutState(tape, *state);
  auto back = std::make_unique<machine::MachineState>();
  ASSERT_TRUE(machine::TakeState(tape, *back));
  EXPECT_EQ(tape.bytes_read, tape.bytes.size());
  EXPECT_TRUE(*back == *state);
  std::vector<std::string> differences;
  machine::StateDifferences(*back, *state, "", differences);
  EXPECT_TRUE(differences.empty()) << differences.front();
  // The tape is the whole state: a fresh machine's differs from it in each
  // part, and each part read from a tape cut short fails.
  const auto fresh = std::make_unique<machine::MachineState>();
  differences.clear();
  machine::StateDifferences(*fresh, *state, "", differences);
  for (const char* part : {"clock.now", "vga.planes", "vga.registers.crtc", "vga.dac", "console.record",
                           "sound.music", "sound.rendered"}) {
    EXPECT_NE(std::find(differences.begin(), differences.end(), part), differences.end()) << part;
  }
  machine::StateTape cut = tape;
  cut.bytes.resize(cut.bytes.size() - 1);
  cut.bytes_read = cut.objects_read = 0;
  EXPECT_FALSE(machine::TakeState(cut, *back));
}

// A restore keeps the recorder attached now (and its fast paths off), and
// a machine saved after it gives the state restored.
TEST_F(MachineStateTest, ARestoreKeepsTheRecorderAndGivesBackTheState) {
  const machine::MachineState* state = &StateInTheShow();
  std::istringstream input;
  std::ostream silent(nullptr);
  machine::MachineConfig config;
  config.data_dir = DataDir();
  config.input = &input;
  config.output = &silent;
  const auto other = std::make_unique<machine::Machine>(config);
  other->StartRecording({});
  other->Restore(*state);
  ASSERT_NE(other->Recording(), nullptr);
  EXPECT_EQ(other->Adapter().AttachedRecorder(), other->Recording());
  EXPECT_FALSE(other->Adapter().FastPorts());
  EXPECT_FALSE(other->Adapter().FastWrite());
  EXPECT_TRUE(other->Recording()->CurrentFrame().ports.empty());
  other->OutW(machine::port::kSeqIndex, 0x0F02);  // all planes
  other->WriteVideo(7, 1);
  EXPECT_FALSE(other->Recording()->CurrentFrame().ports.empty());
  EXPECT_TRUE(other->Recording()->CurrentFrame().BlockWritten(0, 0));
  other->Restore(*state);
  EXPECT_TRUE(other->Recording()->CurrentFrame().ports.empty());
  auto again = std::make_unique<machine::MachineState>();
  std::string why;
  ASSERT_TRUE(other->Save(*again, why)) << why;
  EXPECT_TRUE(*again == *state);
}

// What the page's study view reads (the frame's JSON, the planes, the DAC)
// leaves the adapter's change flag and the recorder's blocks as they were:
// views get const access, and the planes' getter changes nothing.
TEST_F(MachineStateTest, TheStudyViewsReadWithoutWriting) {
  static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<machine::Vga&>().PlaneWords())>>,
                "the planes' getter is const, whoever calls it");
  M().StartRecording({});
  M().SetVideoMode(0x13);
  M().WaitForNextFrame();
  M().WriteVideo(100, 1);
  M().WaitForNextFrame();  // a frame handed over: nothing changed since
  const machine::Machine& m = M();
  const bool changed = m.Adapter().State().display_changed;
  const machine::FrameRecord before = m.Recording()->CurrentFrame();
  ASSERT_FALSE(changed);
  machine::Frame frame;
  const std::string json = host::StudyFrameJson(frame, 0, m.Adapter(), *m.Recording(), m.Adapter().Registers(), 0);
  std::uint64_t sum = 0;
  for (const machine::PlaneWord word : m.Adapter().PlaneWords()) sum += word;
  for (const std::uint8_t c : m.Adapter().Dac()) sum += c;
  EXPECT_FALSE(json.empty());
  EXPECT_NE(sum, 0u);
  EXPECT_EQ(m.Adapter().State().display_changed, changed);
  EXPECT_EQ(m.Recording()->CurrentFrame().blocks, before.blocks);
  M().WaitForNextFrame();
  EXPECT_FALSE(M().Recording()->LastFrame().BlockWritten(0, 0));
}

}  // namespace
}  // namespace brenthaly::testing
