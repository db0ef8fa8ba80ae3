// The skeleton show runs from the title to text mode.
#include "test_support.h"

namespace brenthaly::testing {
namespace {

class ShowSkeletonTest : public MachineTest {};

TEST_F(ShowSkeletonTest, RunsFromTitleToTextMode) {
  Boot(DataDir(), "0\n");
  const ShowExit result = RunShow();
  EXPECT_EQ(result.code, 0) << result.message;
  ASSERT_FALSE(host_.steps.empty());
  EXPECT_EQ(host_.steps.front(), "Title");
  EXPECT_EQ(host_.steps.back(), "TextMode");
  EXPECT_TRUE(Vga().TextMode());
}

}  // namespace
}  // namespace brenthaly::testing
