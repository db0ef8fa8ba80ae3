#include "effects/effects.h"

namespace brenthaly {

void FinalScroller() {}

void SwitchOff() {}

}  // namespace brenthaly
