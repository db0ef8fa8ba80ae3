#include "effects/effects.h"

namespace brenthaly {

void ZoomerRotator() {}

void LoadZoomerPicture() {}

}  // namespace brenthaly
