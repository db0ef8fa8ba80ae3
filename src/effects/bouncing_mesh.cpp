#include "effects/effects.h"

namespace brenthaly {

void BouncingMesh() {}

}  // namespace brenthaly
