// What the effects share with the script besides the adapter and the
// buffers: the answer of the start-up dialogue, the effects' own tables and
// the key test.
#pragma once

#include <cstdint>

#include "effects/dot_grid.h"
#include "effects/framed_zoomer.h"
#include "effects/plasma.h"
#include "effects/swirl.h"
#include "machine/pc.h"

namespace brenthaly {

// One value per run, reset by assigning a fresh one, bound to the thread
// that runs it with the rest of the show's state.
struct EffectState {
  // 1 for a 486, 0 for a 386: the low 8 bits of the number typed at start-up.
  std::uint8_t CpuClass = 0;
  RippleEntries RippleTable;
  WobbleEntries WobbleTable;
  // 3.8 × s × sin(0.2 × h), 3 × s × cos(0.2 × h) and 13 × cos(0.2 × h), rounded.
  WaveTable SineWave;
  WaveTable CosineWave;
  WaveRow RampShift;
  // Rows by which a byte column moves per frame, by its distance g from the
  // middle of the screen (g = 1 next to it). Filled by BuildSwirlTables.
  ShiftTable ColumnShift;
  // Byte columns by which a row moves per frame, by its distance g from the
  // middle row (g = 1 next to it). Filled by BuildSwirlTables.
  ShiftTable RowShift;
  bool operator==(const EffectState&) const = default;
};

// The effects' state of the run on this thread.
inline constinit thread_local EffectState* bound_effects = nullptr;
inline EffectState& Effects() { return *bound_effects; }

// True while a keystroke waits in the keyboard buffer; the key stays there.
inline bool KeyWaiting() { return pc::KeyPressed(); }

}  // namespace brenthaly
