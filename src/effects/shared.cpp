#include "effects/shared.h"

namespace brenthaly {

std::uint8_t CpuClass = 0;

}  // namespace brenthaly
