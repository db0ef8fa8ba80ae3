/*
 * Turns the session's position into what a viewer reads, and a steering key into the point to seek
 * to. PlaceOf takes a snapshot of the session and PlaceJson writes such a snapshot out as text.
 * SeekTarget works from its arguments alone and starts no seek itself: its caller gets an aim, or
 * nothing. Times stay in Picos until they become text or a ShowPoint, both of which count in
 * seconds.
 */
#include "host/core/player.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "show/chapters.h"

namespace brenthaly::host {

namespace {

std::string Seconds(machine::Picos t, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<double>(t) / static_cast<double>(machine::kPicosPerSecond));
  return text;
}

// A time before the start is held at 0, so 10 s back from 4 s gives 0 s and not -6 s.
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

PlayerPlace PlaceOf(const Session& session) {
  PlayerPlace place;
  // Held to the last index of kChapters, because the lookups below index the table with it
  // unchecked.
  place.chapter = std::min(session.CurrentChapter(), kChapters.size() - 1);
  place.title = kChapters[place.chapter].title;
  place.time = session.ShowTime();
  place.length = session.ShowLength();
  place.chapter_from = std::string(kChapters[place.chapter].step);
  place.moment_from = Seconds(place.time, "%.2f");
  return place;
}

std::string PlaceJson(const PlayerPlace& place) {
  return "{\"chapter\":" + std::to_string(place.chapter) + ",\"title\":\"" + std::string(place.title) +
         "\",\"t\":" + Seconds(place.time, "%.3f") + ",\"length\":" + Seconds(place.length, "%.3f") +
         ",\"chapter_from\":\"" + place.chapter_from + "\",\"moment_from\":\"" + place.moment_from + "\"}";
}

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
      // While a seek is pending, `chapter` is already a target, so the grace is left out and each
      // press goes one chapter further back. Otherwise, with the chapter's mark at 60 s, a press
      // at 64 s goes to its own start and one at 62 s to the chapter before.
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
      // A length of 0 (not known yet) is refused here too. In a show of 100 s, 10 s forward from
      // 90 s gives nothing, while from 89 s it gives 99 s.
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
