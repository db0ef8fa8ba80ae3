#include "effects/effects.h"

namespace brenthaly {

void SwirlingPicture() {}

void BuildSwirlTables() {}

void SwirlFrames() {}

}  // namespace brenthaly
