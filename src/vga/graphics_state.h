// The graphics state: the page model a mode set leaves, where drawing goes,
// and the shared palette the fades work from. It is one value per run of the
// show, reset by assigning a fresh one and copied by copy; the run's state is
// bound to the thread that runs it (the show binds it with the rest of its
// state), so two runs on two threads share none of it.
#pragma once

#include <array>
#include <cstdint>

namespace brenthaly {

struct GraphicsState {
  std::uint16_t RowBytes = 0;
  std::uint8_t PageCount = 0;
  std::array<std::uint16_t, 4> PageOffset{};
  std::uint32_t PageSize = 0;  // up to 65536
  std::uint8_t ShownPage = 0;
  std::uint8_t DrawPage = 0;
  std::uint16_t DrawOffset = 0;
  std::uint16_t ViewX = 0;
  std::uint16_t ViewY = 0;
  std::uint16_t WindowOffset = 0;
  std::uint16_t MaxWindowX = 0;
  std::uint16_t MaxWindowY = 0;
  // 256 entries of red, green and blue, entry i at bytes 3i, 3i + 1, 3i + 2.
  std::array<std::uint8_t, 768> SavedPalette{};

  bool operator==(const GraphicsState&) const = default;
};

// The graphics state of the run on this thread.
inline constinit thread_local GraphicsState* bound_graphics = nullptr;
inline GraphicsState& Graphics() { return *bound_graphics; }

}  // namespace brenthaly
