// The on-screen display: a strip the host draws over the bottom of the
// picture (never into the machine's frames) with the current step, the time
// within the show, a progress bar marked at every chapter, and what the last
// host key did (paused, the volume).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/clock.h"

namespace brenthaly::host {

// "1:05.2": minutes, seconds and tenths, the tenths cut, not rounded, so
// that a time shows the second it is in.
std::string FormatShowTime(machine::Picos t);

struct OsdContent {
  std::string step;    // the current step's name
  std::string status;  // "paused", "volume 70 %", ... or empty
  machine::Picos time = 0;
  machine::Picos length = 0;  // the whole show; 0 while unknown
  std::vector<machine::Picos> part_starts;
  // The player's keys, one line each ("Ctrl+Right  10 s forward"), drawn
  // above the strip; empty for none.
  std::vector<std::string> key_list;
};

// The lines of the display's key list, from the table of player keys.
std::vector<std::string> KeyListLines();
// The few keys a window run shows for its first seconds, from the same
// table: "Space pause   F fullscreen   M mute", ...
std::vector<std::string> KeyCardLines();
// What the show's question means, beside it (the show's own text unchanged).
std::vector<std::string> QuestionLines();
// The screen of a run-time error: the show's own words and the ways on.
std::vector<std::string> ErrorLines(const std::string& message, int code);

// An ARGB picture, row by row.
struct OsdImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// The strip's height in its own pixels; it is drawn at a whole multiple.
// A key list adds kOsdKeyLineHeight per line and a margin above the strip.
inline constexpr int kOsdHeight = 44;
inline constexpr int kOsdKeyLineHeight = 16;
// The progress bar's column span within a strip of `width`.
inline constexpr int kOsdMargin = 8;

// The column, within a bar `bar_width` pixels wide, of time `t` of a show
// of `length` (0 for any time when the length is unknown).
int BarColumn(machine::Picos t, machine::Picos length, int bar_width);

// The strip, `width` pixels wide (at least 2 × kOsdMargin + 1), with the key
// list above it.
OsdImage RenderOsd(const OsdContent& content, int width);

// The colours of the strip, for whoever looks at it.
inline constexpr std::uint32_t kOsdBackground = 0xC0000000u;
inline constexpr std::uint32_t kOsdText = 0xFFFFFFFFu;
inline constexpr std::uint32_t kOsdBarEmpty = 0xFF404040u;
inline constexpr std::uint32_t kOsdBarFull = 0xFF3C8CE6u;
inline constexpr std::uint32_t kOsdMark = 0xFFFFD200u;

}  // namespace brenthaly::host
