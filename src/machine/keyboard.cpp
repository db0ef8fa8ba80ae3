#include "machine/keyboard.h"

namespace brenthaly::machine {

bool Keyboard::Push(KeyCode code) {
  if (count_ == kCapacity) return false;
  ring_[(head_ + count_) % kCapacity] = code;
  ++count_;
  return true;
}

std::optional<KeyCode> Keyboard::Pop() {
  if (count_ == 0) return std::nullopt;
  const KeyCode code = ring_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return code;
}

}  // namespace brenthaly::machine
