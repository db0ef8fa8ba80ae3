/*
 * Queues keystrokes in a ring and hands them back oldest first.
 */
#include "machine/keyboard.h"

namespace brenthaly::machine {

bool Keyboard::Push(KeyCode code) {
  if (count == kCapacity) return false;
  // With head 13 and count 4, the key goes in slot 2.
  ring[(head + count) % kCapacity] = code;
  ++count;
  return true;
}

std::optional<KeyCode> Keyboard::Pop() {
  if (count == 0) return std::nullopt;
  const KeyCode code = ring[head];
  head = (head + 1) % kCapacity;
  --count;
  return code;
}

}  // namespace brenthaly::machine
