// The BIOS keyboard buffer: 15 keystrokes, each a scan code and a character.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace brenthaly::machine {

// A keystroke as the BIOS stores it: scan code in the high byte, character in
// the low byte (0 or 0xE0 for extended keys such as the arrows).
using KeyCode = std::uint16_t;

inline constexpr KeyCode kKeyEnter = 0x1C0D;
inline constexpr KeyCode kKeySpace = 0x3920;
inline constexpr KeyCode kKeyEscape = 0x011B;

class Keyboard {
 public:
  static constexpr std::size_t kCapacity = 15;

  // False when the buffer is full (the BIOS beeps and drops the key).
  bool Push(KeyCode code);
  std::optional<KeyCode> Pop();
  bool Waiting() const { return count_ > 0; }
  std::size_t Count() const { return count_; }
  bool operator==(const Keyboard&) const = default;

 private:
  std::array<KeyCode, kCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace brenthaly::machine
