#include "show/music.h"

namespace brenthaly {

void StartMusic(const std::string&) {}

void StopMusic() {}

}  // namespace brenthaly
