#include "host/window/input.h"

#include <algorithm>
#include <string>

#include "show/chapters.h"

#include "host/core/player_keys.h"

namespace brenthaly::host {

// The player key with exactly these modifiers (Num Lock, Caps Lock and AltGr
// aside), from the table of player keys.
HostKey ClassifyKey(SDL_Scancode code, Uint16 mod, SDL_Keycode symbol, KeyContext context) {
  unsigned mods = 0;
  if ((mod & KMOD_CTRL) != 0) mods |= kModCtrl;
  if ((mod & KMOD_ALT) != 0) mods |= kModAlt;
  if ((mod & KMOD_SHIFT) != 0) mods |= kModShift;
  if ((mod & KMOD_GUI) != 0) mods |= kModSuper;
  const HostKey key = FindPlayerKey(code, mods, symbol);
  if (context.keys_to_show) return key == HostKey::kKeysToShow ? key : HostKey::kNone;
  if (context.asking && TypesIntoQuestion(code, mod)) return HostKey::kNone;
  return key;
}

bool TypesIntoQuestion(SDL_Scancode code, Uint16 mod) {
  if ((mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0) return false;
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_0) return true;  // letters and digits
  if (code >= SDL_SCANCODE_KP_DIVIDE && code <= SDL_SCANCODE_KP_PERIOD) return true;  // the keypad's
  switch (code) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_BACKSPACE:
    case SDL_SCANCODE_SPACE:
    case SDL_SCANCODE_MINUS:
    case SDL_SCANCODE_EQUALS:
    case SDL_SCANCODE_LEFTBRACKET:
    case SDL_SCANCODE_RIGHTBRACKET:
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSBACKSLASH:
    case SDL_SCANCODE_SEMICOLON:
    case SDL_SCANCODE_APOSTROPHE:
    case SDL_SCANCODE_GRAVE:
    case SDL_SCANCODE_COMMA:
    case SDL_SCANCODE_PERIOD:
    case SDL_SCANCODE_SLASH:
      return true;
    default:
      return false;
  }
}

namespace {

ShowPoint TimePoint(machine::Picos t) {
  ShowPoint point;
  point.seconds = static_cast<double>(std::max<machine::Picos>(t, 0)) / static_cast<double>(machine::kPicosPerSecond);
  return point;
}

constexpr machine::Picos kSeekStep = static_cast<machine::Picos>(kSeekStepSeconds * machine::kPicosPerSecond);
constexpr machine::Picos kShortSeekStep =
    static_cast<machine::Picos>(kShortSeekStepSeconds * machine::kPicosPerSecond);
// Where End goes while the show's length is not known: past any end, which
// a seek holds against the show's last frame.
constexpr machine::Picos kPastAnyEnd = 24 * 3600 * machine::kPicosPerSecond;

}  // namespace

std::optional<SeekAim> SeekTarget(HostKey key, const std::vector<ChapterMark>& chapters, const ShowPosition& at) {
  const auto chapter_aim = [](std::size_t chapter) {
    return SeekAim{ShowPoint{std::string(kChapters[chapter].step), 1, 0.0}, chapter};
  };
  const std::size_t current = std::min(at.chapter, kChapters.size() - 1);
  switch (key) {
    case HostKey::kNextPart:
      if (current + 1 >= kChapters.size()) return std::nullopt;
      return chapter_aim(current + 1);
    case HostKey::kPreviousPart: {
      if (!at.aimed) {
        const auto mark = std::find_if(chapters.begin(), chapters.end(),
                                       [current](const ChapterMark& m) { return m.chapter == current; });
        if (mark != chapters.end() && (at.ended || at.time - mark->first_frame_time > kPreviousGrace)) {
          return chapter_aim(current);
        }
      }
      if (current == 0) return SeekAim{TimePoint(0), std::nullopt};
      return chapter_aim(current - 1);
    }
    case HostKey::kRestart:
      return SeekAim{TimePoint(0), std::nullopt};
    case HostKey::kEnd:
      if (at.ended) return std::nullopt;
      return SeekAim{TimePoint(at.length > 0 ? at.length : kPastAnyEnd), std::nullopt};
    case HostKey::kSeekForward:
    case HostKey::kSeekForwardShort: {
      const machine::Picos step = key == HostKey::kSeekForward ? kSeekStep : kShortSeekStep;
      if (at.time + step >= at.length) return std::nullopt;
      return SeekAim{TimePoint(at.time + step), std::nullopt};
    }
    case HostKey::kSeekBack:
      return SeekAim{TimePoint(at.time - kSeekStep), std::nullopt};
    case HostKey::kSeekBackShort:
      return SeekAim{TimePoint(at.time - kShortSeekStep), std::nullopt};
    default:
      return std::nullopt;
  }
}

}  // namespace brenthaly::host
