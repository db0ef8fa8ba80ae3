#include "effects/effects.h"

namespace brenthaly {

void DoubleHeightPicture() {}

}  // namespace brenthaly
