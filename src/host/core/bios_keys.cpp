/*
 * Turns an SDL key and its modifier bits into a 16-bit BIOS keystroke by searching constant
 * tables, with no state kept between calls. BiosKeyCode tries the function keys first, then the
 * main block, the control keys, two keypad operators and the extended keys. The first group that
 * holds the key decides, even when its answer is nothing. In the main block Alt is tested before
 * Ctrl, and Ctrl before Shift and Caps Lock.
 */
#include "host/core/bios_keys.h"

#include <array>
#include <cstdint>

namespace brenthaly::host {

namespace {

// One key of the main block: its set-1 scan code and the characters it
// gives alone and with Shift.
struct MainKey {
  SDL_Scancode key;
  std::uint8_t scan;
  char normal;
  char shifted;
};

// The scan codes carry meaning beyond the lookup: BiosKeyCode takes 0x02 to 0x0D for the top row
// when Alt is down, and finds letters by `normal` lying between 'a' and 'z'.
constexpr std::array<MainKey, 48> kMainKeys{{
    {SDL_SCANCODE_1, 0x02, '1', '!'},           {SDL_SCANCODE_2, 0x03, '2', '@'},
    {SDL_SCANCODE_3, 0x04, '3', '#'},           {SDL_SCANCODE_4, 0x05, '4', '$'},
    {SDL_SCANCODE_5, 0x06, '5', '%'},           {SDL_SCANCODE_6, 0x07, '6', '^'},
    {SDL_SCANCODE_7, 0x08, '7', '&'},           {SDL_SCANCODE_8, 0x09, '8', '*'},
    {SDL_SCANCODE_9, 0x0A, '9', '('},           {SDL_SCANCODE_0, 0x0B, '0', ')'},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_'},       {SDL_SCANCODE_EQUALS, 0x0D, '=', '+'},
    {SDL_SCANCODE_Q, 0x10, 'q', 'Q'},           {SDL_SCANCODE_W, 0x11, 'w', 'W'},
    {SDL_SCANCODE_E, 0x12, 'e', 'E'},           {SDL_SCANCODE_R, 0x13, 'r', 'R'},
    {SDL_SCANCODE_T, 0x14, 't', 'T'},           {SDL_SCANCODE_Y, 0x15, 'y', 'Y'},
    {SDL_SCANCODE_U, 0x16, 'u', 'U'},           {SDL_SCANCODE_I, 0x17, 'i', 'I'},
    {SDL_SCANCODE_O, 0x18, 'o', 'O'},           {SDL_SCANCODE_P, 0x19, 'p', 'P'},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{'}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}'},
    {SDL_SCANCODE_A, 0x1E, 'a', 'A'},           {SDL_SCANCODE_S, 0x1F, 's', 'S'},
    {SDL_SCANCODE_D, 0x20, 'd', 'D'},           {SDL_SCANCODE_F, 0x21, 'f', 'F'},
    {SDL_SCANCODE_G, 0x22, 'g', 'G'},           {SDL_SCANCODE_H, 0x23, 'h', 'H'},
    {SDL_SCANCODE_J, 0x24, 'j', 'J'},           {SDL_SCANCODE_K, 0x25, 'k', 'K'},
    {SDL_SCANCODE_L, 0x26, 'l', 'L'},           {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':'},
    {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"'}, {SDL_SCANCODE_GRAVE, 0x29, '`', '~'},
    {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|'},  {SDL_SCANCODE_Z, 0x2C, 'z', 'Z'},
    {SDL_SCANCODE_X, 0x2D, 'x', 'X'},           {SDL_SCANCODE_C, 0x2E, 'c', 'C'},
    {SDL_SCANCODE_V, 0x2F, 'v', 'V'},           {SDL_SCANCODE_B, 0x30, 'b', 'B'},
    {SDL_SCANCODE_N, 0x31, 'n', 'N'},           {SDL_SCANCODE_M, 0x32, 'm', 'M'},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<'},       {SDL_SCANCODE_PERIOD, 0x34, '.', '>'},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?'},       {SDL_SCANCODE_SPACE, 0x39, ' ', ' '},
}};

// Keys with a character of their own that Shift does not change.
struct ControlKey {
  SDL_Scancode key;
  std::uint8_t scan;
  std::uint8_t character;
};

// Both Enter keys share scan code 0x1C and character 0x0D, so a program reading the keystroke
// cannot tell them apart.
constexpr std::array<ControlKey, 7> kControlKeys{{
    {SDL_SCANCODE_ESCAPE, 0x01, 0x1B},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 0x08},
    {SDL_SCANCODE_TAB, 0x0F, 0x09},
    {SDL_SCANCODE_RETURN, 0x1C, 0x0D},
    {SDL_SCANCODE_KP_ENTER, 0x1C, 0x0D},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, '*'},
    {SDL_SCANCODE_KP_MINUS, 0x4A, '-'},
}};

// Keys that give character 0: the grey navigation keys, and the keypad with
// Num Lock off. `digit` is the keypad's character with Num Lock on.
struct ExtendedKey {
  SDL_Scancode key;
  std::uint8_t scan;
  char digit;  // 0: not on the keypad
};

constexpr std::array<ExtendedKey, 21> kExtendedKeys{{
    {SDL_SCANCODE_HOME, 0x47, 0},     {SDL_SCANCODE_UP, 0x48, 0},
    {SDL_SCANCODE_PAGEUP, 0x49, 0},   {SDL_SCANCODE_LEFT, 0x4B, 0},
    {SDL_SCANCODE_RIGHT, 0x4D, 0},    {SDL_SCANCODE_END, 0x4F, 0},
    {SDL_SCANCODE_DOWN, 0x50, 0},     {SDL_SCANCODE_PAGEDOWN, 0x51, 0},
    {SDL_SCANCODE_INSERT, 0x52, 0},   {SDL_SCANCODE_DELETE, 0x53, 0},
    {SDL_SCANCODE_KP_7, 0x47, '7'},   {SDL_SCANCODE_KP_8, 0x48, '8'},
    {SDL_SCANCODE_KP_9, 0x49, '9'},   {SDL_SCANCODE_KP_4, 0x4B, '4'},
    {SDL_SCANCODE_KP_5, 0x4C, '5'},   {SDL_SCANCODE_KP_6, 0x4D, '6'},
    {SDL_SCANCODE_KP_1, 0x4F, '1'},   {SDL_SCANCODE_KP_2, 0x50, '2'},
    {SDL_SCANCODE_KP_3, 0x51, '3'},   {SDL_SCANCODE_KP_0, 0x52, '0'},
    {SDL_SCANCODE_KP_PERIOD, 0x53, '.'},
}};

// The scan code goes in the high byte: 0x1E with 'a' (0x61) gives 0x1E61.
constexpr machine::KeyCode Code(std::uint8_t scan, std::uint8_t character) {
  return static_cast<machine::KeyCode>(scan << 8 | character);
}

// F1 to F10 are scan codes 0x3B to 0x44 alone, then 0x54, 0x5E and 0x68
// onward with Shift, Ctrl and Alt; F11 and F12 are 0x85/0x86 onward.
std::optional<machine::KeyCode> FunctionKey(SDL_Scancode key, Uint16 mod) {
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) {
    const int n = key - SDL_SCANCODE_F1;
    // With several modifiers held, Alt wins over Ctrl and Ctrl over Shift. Shift+F3 has n = 2, so
    // its scan code is 0x54 + 2 = 0x56 and the keystroke 0x5600.
    const int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
    return Code(static_cast<std::uint8_t>(base + n), 0);
  }
  // F11 and F12 need bases of their own because their codes do not continue the run of F1 to F10;
  // each modifier takes a pair, so Ctrl+F12 is 0x89 + 1 = 0x8A.
  if (key == SDL_SCANCODE_F11 || key == SDL_SCANCODE_F12) {
    const int n = key - SDL_SCANCODE_F11;
    const int base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
    return Code(static_cast<std::uint8_t>(base + n), 0);
  }
  return std::nullopt;
}

}  // namespace

std::optional<machine::KeyCode> BiosKeyCode(SDL_Scancode key, Uint16 mod) {
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool caps = (mod & KMOD_CAPS) != 0;
  const bool num = (mod & KMOD_NUM) != 0;

  if (auto f = FunctionKey(key, mod)) return f;
  for (const MainKey& k : kMainKeys) {
    if (k.key != key) continue;
    const bool letter = k.normal >= 'a' && k.normal <= 'z';
    if (alt) {
      // Alt with a letter or Space gives its scan code; Alt with the top
      // row's digits, '-' and '=' gives 0x78 onward.
      if (k.scan >= 0x02 && k.scan <= 0x0D) return Code(static_cast<std::uint8_t>(k.scan + 0x76), 0);
      if (letter || key == SDL_SCANCODE_SPACE) return Code(k.scan, 0);
      return std::nullopt;
    }
    if (ctrl) {
      // Ctrl with a letter gives its place in the alphabet: for C that is 'c' - 'a' + 1 = 3, with
      // scan code 0x2E, so 0x2E03. Shift and Caps Lock make no difference.
      if (letter) return Code(k.scan, static_cast<std::uint8_t>(k.normal - 'a' + 1));
      switch (k.normal) {
        case '[': return Code(k.scan, 0x1B);
        case '\\': return Code(k.scan, 0x1C);
        case ']': return Code(k.scan, 0x1D);
        case '-': return Code(k.scan, 0x1F);
        // Character 0 here is a real keystroke, 0x0300, unlike the default case, which puts
        // nothing in the buffer.
        case '2': return Code(k.scan, 0x00);
        case ' ': return Code(k.scan, ' ');
        default: return std::nullopt;
      }
    }
    // Caps Lock acts on letters only, and Shift cancels it: with both on, A gives 'a', while the 1
    // key still gives '!'.
    const bool upper = letter ? (shift != caps) : shift;
    return Code(k.scan, static_cast<std::uint8_t>(upper ? k.shifted : k.normal));
  }
  for (const ControlKey& k : kControlKeys) {
    if (k.key != key) continue;
    if (alt) return std::nullopt;
    // Ctrl changes the character but keeps the scan code, so Ctrl with either Enter key gives
    // 0x1C0A.
    if (ctrl && k.character == 0x0D) return Code(k.scan, 0x0A);
    if (ctrl && k.character == 0x08) return Code(k.scan, 0x7F);
    return Code(k.scan, k.character);
  }
  // Num Lock does not matter to these two keys. The keypad's slash has the same scan code, 0x35,
  // as the slash of the main block.
  if (key == SDL_SCANCODE_KP_PLUS) return alt ? std::nullopt : std::optional(Code(0x4E, '+'));
  if (key == SDL_SCANCODE_KP_DIVIDE) return alt ? std::nullopt : std::optional(Code(0x35, '/'));
  for (const ExtendedKey& k : kExtendedKeys) {
    if (k.key != key) continue;
    // Shift reverses Num Lock: keypad 7 gives 0x4737 when exactly one of them is on, and 0x4700
    // when both or neither are. The grey keys have digit 0 and skip this line.
    if (k.digit != 0 && num != shift) return Code(k.scan, static_cast<std::uint8_t>(k.digit));
    return Code(k.scan, 0);
  }
  return std::nullopt;
}

}  // namespace brenthaly::host
