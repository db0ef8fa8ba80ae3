#include "effects/effects.h"

namespace brenthaly {

void SwirlingEndPage() {}

}  // namespace brenthaly
