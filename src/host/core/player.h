// The player as every front end shows and steers it: where the show is
// (its chapter, time and title, and the point an address or a link names
// for it), made from the session's position rather than from the events
// as they pass; and where each steering command goes from there. The
// window's display and keys and the page both use it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/chapter_marks.h"
#include "host/core/player_keys.h"
#include "host/core/session.h"

namespace brenthaly::host {

// Where the show is on screen, as a viewer reads it.
struct PlayerPlace {
  std::size_t chapter = 0;     // index in kChapters
  std::string_view title;      // the chapter's title
  machine::Picos time = 0;     // within the show, of the frame shown
  machine::Picos length = 0;   // of the whole show; 0 while not known
  std::string chapter_from;    // the chapter as --from and an address name it: "TextPage4"
  std::string moment_from;     // this moment the same way, in seconds: "93.20"
};

// The place of the frame the session is showing (or last showed).
PlayerPlace PlaceOf(const Session& session);

// {"chapter":N,"title":"..","t":SECONDS,"length":SECONDS,"chapter_from":"..","moment_from":".."}
std::string PlaceJson(const PlayerPlace& place);

// How far the seek keys move, in seconds.
inline constexpr double kSeekStepSeconds = 10.0;
inline constexpr double kShortSeekStepSeconds = 5.0;
// Within this far into a chapter, "previous" goes to the chapter before it;
// further in, to the chapter's own start (the media player's habit).
inline constexpr machine::Picos kPreviousGrace = 3 * machine::kPicosPerSecond;

// Where the show is when a steering key is pressed: where it is on screen,
// or where the seeks asked for and not yet landed go, so that keys pressed
// in a row add up.
struct ShowPosition {
  std::size_t chapter = 0;       // index in kChapters
  bool aimed = false;            // `chapter` is a seek's target, not yet shown
  machine::Picos time = 0;       // within the show
  machine::Picos length = 0;     // of the whole show
  bool ended = false;            // the show is over, its last frame held
};

// Where a steering key goes from `at`, as a point and, for a chapter key,
// the chapter.
struct SeekAim {
  ShowPoint point;
  std::optional<std::size_t> chapter;
};

// Where a steering key (next or previous chapter, restart, a seek step)
// goes from `at`, given the chapters of the whole run (empty while not
// known: the next chapter is then the script's, and the one before has no
// start time to hold against): a chapter's first step, or a time; nothing
// when there is nowhere to go (no chapter after the last, no 10 s left
// before the end).
std::optional<SeekAim> SeekTarget(HostKey key, const std::vector<ChapterMark>& chapters, const ShowPosition& at);

}  // namespace brenthaly::host
