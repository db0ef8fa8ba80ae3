// The overlay rule of the final scroller's pictures, for the scroller itself
// and its tests.
#pragma once

#include <cstdint>

namespace brenthaly {

// Decodes the picture whose `bytes` bytes are in WorkBuffer onto the drawing
// page over what is there: value 3 leaves the page's pixel alone, value 2
// raises it by 40 (the tint of the stripe beneath), any other value is drawn.
void DecodeOverlay(std::uint32_t bytes);

}  // namespace brenthaly
