// The adapter's registers at port level, the keyboard buffer and files.
#include <filesystem>
#include <fstream>

#include "test_support.h"
#include "vga/modes.h"

namespace brenthaly::testing {
namespace {

class DevicesTest : public MachineTest {};

TEST_F(DevicesTest, DacIndexAdvancesAfterEveryThirdValue) {
  pc::Out(0x3C8, 254);
  for (int v : {1, 2, 3, 4, 5, 0x46}) pc::Out(0x3C9, static_cast<std::uint8_t>(v));  // 0x46 keeps 6 bits
  EXPECT_EQ(Vga().Dac()[254 * 3 + 2], 3);
  EXPECT_EQ(Vga().Dac()[255 * 3 + 2], 6);
  pc::Out(0x3C7, 255);
  EXPECT_EQ(pc::In(0x3C9), 4);
  EXPECT_EQ(pc::In(0x3C9), 5);
  EXPECT_EQ(pc::In(0x3C9), 6);
  EXPECT_EQ(pc::In(0x3C9), Vga().Dac()[0]) << "the read index wraps to entry 0";
}

TEST_F(DevicesTest, IndexedRegistersAndWordWrites) {
  pc::OutW(0x3C4, 0x0502);  // map mask 5
  EXPECT_EQ(Vga().Seq(0x02), 0x05);
  pc::Out(0x3C5, 0x0A);  // the index stays selected
  EXPECT_EQ(Vga().Seq(0x02), 0x0A);
  // The CRTC lock of register 0x11 protects 0x00 to 0x07.
  pc::OutW(0x3D4, 0x8011);
  pc::OutW(0x3D4, 0x1200);
  EXPECT_EQ(Vga().Crtc(0x00), 0x5F);
  pc::OutW(0x3D4, 0x0E11);
  pc::OutW(0x3D4, 0x1200);
  EXPECT_EQ(Vga().Crtc(0x00), 0x12);
}

TEST_F(DevicesTest, AttributeFlipFlopIsResetByInputStatus) {
  pc::In(0x3DA);
  pc::Out(0x3C0, 0x33);
  pc::Out(0x3C0, 0x04);
  EXPECT_EQ(Vga().Attr(0x13), 0x04);
  pc::Out(0x3C0, 0x33);  // an index write, then a reset before the data
  pc::In(0x3DA);
  pc::Out(0x3C0, 0x33);
  pc::Out(0x3C0, 0x06);
  EXPECT_EQ(Vga().Attr(0x13), 0x06);
}

TEST_F(DevicesTest, PlanesLatchesAndBitMask) {
  ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  pc::OutW(0x3C4, 0x0F02);
  pc::Poke(10, 0x11);
  pc::OutW(0x3C4, 0x0402);  // plane 2 only
  pc::Poke(10, 0x22);
  pc::OutW(0x3CE, 0x0204);  // read plane 2
  EXPECT_EQ(pc::Peek(10), 0x22);
  EXPECT_EQ(Vga().Latches()[0], 0x11);
  pc::OutW(0x3CE, 0x0008);  // bit mask 0: writes store the latches
  pc::OutW(0x3C4, 0x0F02);
  pc::Poke(500, 0xEE);
  pc::OutW(0x3CE, 0xFF08);
  EXPECT_EQ(Vga().PlaneByte(0, 500), 0x11);
  EXPECT_EQ(Vga().PlaneByte(2, 500), 0x22);
}

TEST_F(DevicesTest, KeyboardBufferHoldsFifteenKeys) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(M().Keys().Push(static_cast<machine::KeyCode>(0x1E61 + i)));
  EXPECT_FALSE(M().Keys().Push(0x1E61));
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_TRUE(pc::KeyPressed()) << "the test never removes a key";
  EXPECT_EQ(pc::ReadKey(), 0x61);
}

TEST_F(DevicesTest, ExtendedKeysGiveTwoCodes) {
  M().Keys().Push(0x4800);  // cursor up
  EXPECT_EQ(pc::ReadKey(), 0);
  EXPECT_EQ(pc::ReadKey(), 0x48);
  EXPECT_FALSE(pc::KeyPressed());
}

TEST_F(DevicesTest, WaitingForAKeyKeepsTheDisplayRunningAndEndsWithEnter) {
  const auto frames = M().FramesScanned();
  EXPECT_EQ(pc::ReadKey(), 0x0D);
  EXPECT_GE(static_cast<double>(M().Now()) / machine::kPicosPerSecond, 1.0);
  EXPECT_GE(M().FramesScanned() - frames, 69u);
}

TEST_F(DevicesTest, FilesStayInsideTheDataDirectory) {
  const auto dir = std::filesystem::temp_directory_path() / "brenthaly_files_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.bin", std::ios::binary) << "xyz";
  machine::Files files(dir);
  int handle = 0;
  EXPECT_EQ(files.Open("missing.qvx", handle), 2);
  EXPECT_EQ(files.Open("../a.bin", handle), 3);
  EXPECT_EQ(files.Open("/etc/passwd", handle), 3);
  ASSERT_EQ(files.Open("a.bin", handle), 0);
  std::uint64_t size = 0;
  EXPECT_EQ(files.Size(handle, size), 0);
  EXPECT_EQ(size, 3u);
  std::array<std::uint8_t, 4> bytes{};
  EXPECT_EQ(files.BlockRead(handle, std::span(bytes.data(), 4)), 100);
  std::uint8_t b = 0;
  EXPECT_EQ(files.ReadByte(handle, b), 100);
  EXPECT_EQ(files.Close(handle), 0);
  EXPECT_EQ(files.Close(handle), 6);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brenthaly::testing
