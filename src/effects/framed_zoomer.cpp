#include "effects/effects.h"

namespace brenthaly {

void FramedZoomer() {}

}  // namespace brenthaly
