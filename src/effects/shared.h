// What the effects share with the script besides the adapter and the
// buffers: the answer of the start-up dialogue and the key test.
#pragma once

#include <cstdint>

#include "machine/pc.h"

namespace brenthaly {

// 1 for a 486, 0 for a 386: the low 8 bits of the number typed at start-up.
extern std::uint8_t CpuClass;

// True while a keystroke waits in the keyboard buffer; the key stays there.
inline bool KeyWaiting() { return pc::KeyPressed(); }

}  // namespace brenthaly
