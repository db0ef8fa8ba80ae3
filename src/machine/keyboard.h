// The BIOS keyboard buffer: 15 keystrokes, each a scan code and a character,
// and the scan code of an extended key whose character (0) has been read.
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

// A plain value: the whole of the keyboard's state.
struct Keyboard {
  static constexpr std::size_t kCapacity = 15;

  std::array<KeyCode, kCapacity> ring{};
  std::size_t head = 0;
  std::size_t count = 0;
  std::optional<std::uint8_t> pending_scan_code;

  // False when the buffer is full (the BIOS beeps and drops the key).
  bool Push(KeyCode code);
  std::optional<KeyCode> Pop();
  bool Waiting() const { return count > 0; }
  std::size_t Count() const { return count; }

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const Keyboard&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("ring", s.ring);
    f("head", s.head);
    f("count", s.count);
    f("pending_scan_code", s.pending_scan_code);
  }
};

}  // namespace brenthaly::machine
