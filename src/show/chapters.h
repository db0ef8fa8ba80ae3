// The show's chapters, as a viewer knows them: one at each of the eleven
// effects and each of the five text pages, named after what it shows. A
// chapter begins at its step's line; every other step belongs to the
// chapter before it (the steps before the opening pictures, the start-up
// question among them, to the first; the key test to the cycling stripes;
// StopMusic and TextMode to the last). The window, the page and
// --list-chapters all read this one table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace brenthaly {

struct Chapter {
  std::string_view step;   // the script step it begins at (each comes once)
  std::string_view title;  // what a viewer reads
};

inline constexpr std::array<Chapter, 16> kChapters{{
    {"OpeningPictures", "Opening pictures"},
    {"CyclingStripes", "Cycling stripes and rising picture"},
    {"TextPage1", "Text page 1"},
    {"ZoomerRotator", "Rotating zoomer"},
    {"TextPage2", "Text page 2"},
    {"SwirlingPicture", "Swirling picture"},
    {"TextPage3", "Text page 3"},
    {"FramedZoomer", "Framed rotating zoomer"},
    {"DotGridMagnifier", "Dot-grid magnifier"},
    {"TextPage4", "Text page 4"},
    {"SinePlasma", "Sine plasma band"},
    {"DoubleHeightPicture", "Double-height picture"},
    {"BouncingMesh", "Bouncing wire mesh"},
    {"TextPage5", "Text page 5"},
    {"SwirlingEndPage", "Swirling end page"},
    {"FinalScroller", "Final scroller and switch-off"},
}};

// The chapter a step of that name begins, if it begins one.
constexpr std::optional<std::size_t> ChapterAt(std::string_view step) {
  for (std::size_t i = 0; i < kChapters.size(); ++i) {
    if (kChapters[i].step == step) return i;
  }
  return std::nullopt;
}

// The chapter that step `script_index` of the script (show/script.h)
// belongs to: the last one beginning at or before it; 0 before the first.
std::size_t ChapterOfScriptStep(std::size_t script_index);

}  // namespace brenthaly
