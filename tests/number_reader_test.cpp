// The start-up answer: a whole number read from the console.
#include "data/run_time_error.h"
#include "effects/shared.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

class NumberReaderTest : public MachineTest {};

struct NumberCase {
  const char* input;
  std::int32_t value;
  std::uint8_t cpu_class;
};

TEST_F(NumberReaderTest, ReadsTheFormsOfAWholeNumber) {
  const NumberCase cases[] = {
      {"1\n", 1, 1},
      {"0\n", 0, 0},
      {"257\n", 257, 1},
      {"-256\n", -256, 0},
      {"2\n", 2, 2},
      {"+7\r\n", 7, 7},
      {"\n\n  \t 1 and the rest of the line\n", 1, 1},
      {"$1F\n", 31, 31},
      {"$ff\n", 255, 255},
      {"$FFFFFFFF\n", -1, 255},
      {"2147483647\n", 2147483647, 255},
      {"", 0, 0},
      {"   \n", 0, 0},
      {"\x1a", 0, 0},
      // Characters after the 32nd are ignored.
      {"00000000000000000000000000000000001\n", 0, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input \"" << c.input << "\"");
    Boot(DataDir(), c.input);
    EXPECT_EQ(ReadWholeNumber(), c.value);
    Boot(DataDir(), c.input);
    Effects().CpuClass = 99;
    Effects().CpuClass = static_cast<std::uint8_t>(ReadWholeNumber() & 0xFF);
    EXPECT_EQ(Effects().CpuClass, c.cpu_class);
  }
}

TEST_F(NumberReaderTest, TheRestOfTheLineIsDiscarded) {
  Boot(DataDir(), "5 6\n7\n");
  EXPECT_EQ(ReadWholeNumber(), 5);
  EXPECT_EQ(ReadWholeNumber(), 7);
}

TEST_F(NumberReaderTest, AnythingElseIsRunTimeError106) {
  for (const char* input : {"x\n", "1x\n", "-\n", "$\n", "$1G\n", "2147483648\n", "-2147483648\n",
                            "$100000000\n", "+-1\n", "-$10\n"}) {
    SCOPED_TRACE(input);
    Boot(DataDir(), input);
    try {
      ReadWholeNumber();
      ADD_FAILURE() << "no error";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.Code(), 106);
      EXPECT_NE(std::string(e.what()).find("invalid numeric format"), std::string::npos);
    }
  }
}

TEST_F(NumberReaderTest, ABadAnswerEndsTheShowBeforeTheMusic) {
  Boot(DataDir(), "x\n");
  const ShowExit result = RunShow();
  EXPECT_EQ(result.code, 106);
  EXPECT_TRUE(Vga().TextMode());
  EXPECT_FALSE(M().Sound().Producing());
  EXPECT_EQ(host_.steps.back(), "AskCpuClassAndStartMusic");
}

}  // namespace
}  // namespace brenthaly::testing
