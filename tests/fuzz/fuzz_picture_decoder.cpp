// Feeds arbitrary bytes to the picture decoder as a whole file and as the
// pieces of a large one: it must never read past the bytes it was given nor
// write outside video memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/buffers.h"
#include "data/picture.h"
#include "machine/machine.h"
#include "machine/pc.h"
#include "show/state.h"
#include "vga/modes.h"

namespace {

brenthaly::machine::Machine& FuzzMachine() {
  static brenthaly::machine::Machine machine;
  static brenthaly::ShowState state;
  static bool ready = [] {
    brenthaly::pc::Bind(&machine);
    brenthaly::BindShowState(&state);
    brenthaly::SetUnchainedMode(4, 320, 240, 3);
    return true;
  }();
  (void)ready;
  return machine;
}

// Copies at most a work buffer's worth of bytes; returns how many.
std::uint32_t Fill(const std::uint8_t* data, std::size_t size) {
  const std::size_t n = std::min(size, brenthaly::kWorkBufferBytes);
  std::memcpy(brenthaly::Buffers().WorkBuffer.Data(), data, n);
  return static_cast<std::uint32_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzMachine();
  if (size == 0) return 0;
  const auto rows = static_cast<std::int16_t>(data[0] % 2 == 0 ? 240 : 480);
  // Whole file.
  brenthaly::DecodePicture(Fill(data, size), rows);
  // The same bytes as pieces: the first byte picks where they split.
  brenthaly::PictureCodes codes;
  const std::size_t split = std::min<std::size_t>(size, 128u + data[0] * 8u);
  codes.Start(Fill(data, split));
  brenthaly::DecodePiece(codes, brenthaly::PaintPlain);
  codes.NextPiece(Fill(data + split, size - split));
  brenthaly::DecodeCodes(codes, rows, brenthaly::PaintPlain);
  return 0;
}
