#include "effects/effects.h"

namespace brenthaly {

void DotGridMagnifier() {}

}  // namespace brenthaly
