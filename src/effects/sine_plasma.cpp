#include "effects/effects.h"

namespace brenthaly {

void SinePlasma() {}

}  // namespace brenthaly
