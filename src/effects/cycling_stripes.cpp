#include "effects/effects.h"

namespace brenthaly {

void CyclingStripes() {}

}  // namespace brenthaly
