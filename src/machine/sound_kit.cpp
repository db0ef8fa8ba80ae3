#include "machine/sound_kit.h"

namespace brenthaly::machine {

SoundKit::SoundKit(Files& files) : files_(files) {}

SoundKit::~SoundKit() { Shutdown(); }

void SoundKit::RenderUntil(Picos, std::vector<std::int16_t>&) {}

void SoundKit::Shutdown() { producing_ = false; }

}  // namespace brenthaly::machine
