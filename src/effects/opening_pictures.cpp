#include "effects/effects.h"

namespace brenthaly {

void OpeningPictures() {}

}  // namespace brenthaly
