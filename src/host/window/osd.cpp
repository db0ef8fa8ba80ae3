/*
 * Draws the strip into a plain pixel buffer and builds the lines of text shown with it. RenderOsd
 * lays out the text row and the bar, then has WithKeyList put any key list on top. Fill and
 * DrawText clip to the image and paint over what is there, so the order of the calls decides what
 * stays visible.
 */
#include "host/window/osd.h"

#include <algorithm>
#include <cstdio>

#include "host/core/player_keys.h"
#include "machine/rom_font.h"

namespace brenthaly::host {

namespace {

// Of the strip's 44 rows the text takes 4 to 19, the bar 28 to 35, and the marks 25 to 38.
constexpr int kTextTop = 4;
constexpr int kBarTop = 28;
constexpr int kBarHeight = 8;
constexpr int kMarkOverhang = 3;  // a part's mark stands out above and below the bar
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;

// The ends x1 and y1 are exclusive, and an empty or reversed span paints nothing. Pixels are
// replaced, not blended.
void Fill(OsdImage& image, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) image.pixels[static_cast<std::size_t>(y) * image.width + x] = colour;
  }
}

// Counts bytes, as DrawText draws one glyph per byte: "volume 70 %" is 11 of them, 88 pixels.
int TextWidth(const std::string& text) { return static_cast<int>(text.size()) * kGlyphWidth; }

// Draws `text` from column x with the machine's 8 x 16 font, up to column
// `limit`; glyphs that do not fit whole are left out.
void DrawText(OsdImage& image, int x, int y, const std::string& text, int limit) {
  const auto& font = machine::RomFont8x16();
  for (const char c : text) {
    // x only grows, so once a glyph does not fit, no later one would.
    if (x + kGlyphWidth > std::min(limit, image.width)) return;
    // A plain char may be negative; the cast keeps the index within 0 to 255.
    const auto& glyph = font[static_cast<unsigned char>(c)];
    for (int row = 0; row < kGlyphHeight && y + row < image.height; ++row) {
      for (int bit = 0; bit < kGlyphWidth; ++bit) {
        // The highest bit is the leftmost pixel: 0x81 sets columns 0 and 7. Clear bits leave the
        // background as it is.
        if ((glyph[row] & (0x80 >> bit)) != 0 && x + bit >= 0 && y + row >= 0) {
          image.pixels[static_cast<std::size_t>(y + row) * image.width + x + bit] = kOsdText;
        }
      }
    }
    x += kGlyphWidth;
  }
}

// The strip with the key list above it, on the same background.
OsdImage WithKeyList(const OsdImage& strip, const std::vector<std::string>& lines) {
  OsdImage image;
  image.width = strip.width;
  // Three lines take 3 × 16 + 4 = 52 rows, which makes a picture of 96.
  const int list_height = static_cast<int>(lines.size()) * kOsdKeyLineHeight + kTextTop;
  image.height = strip.height + list_height;
  // Only the list's rows are filled here. The strip's pixels can simply follow them, as both have
  // the same width.
  image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(list_height), kOsdBackground);
  image.pixels.insert(image.pixels.end(), strip.pixels.begin(), strip.pixels.end());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    DrawText(image, kOsdMargin, kTextTop + static_cast<int>(i) * kOsdKeyLineHeight, lines[i],
             image.width - kOsdMargin);
  }
  return image;
}

}  // namespace

std::string FormatShowTime(machine::Picos t) {
  if (t < 0) t = 0;
  const auto tenths = static_cast<unsigned long long>(t / (machine::kPicosPerSecond / 10));
  char text[32];
  // 65.29 s is 652 tenths: 1 minute, 65 % 60 = 5 seconds and 2 tenths, "1:05.2". Minutes run on
  // past 59.
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

int BarColumn(machine::Picos t, machine::Picos length, int bar_width) {
  if (length <= 0 || bar_width <= 1 || t <= 0) return 0;
  if (t >= length) return bar_width - 1;
  // Scaled by bar_width - 1, so that the end meets the last column and not the one past it: half
  // the length in 101 columns is column 50.
  return static_cast<int>(static_cast<double>(t) / static_cast<double>(length) * (bar_width - 1));
}

OsdImage RenderOsd(const OsdContent& content, int width) {
  OsdImage image;
  // Leaves the bar at least one column between its margins.
  image.width = std::max(width, 2 * kOsdMargin + 1);
  image.height = kOsdHeight;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, kOsdBackground);

  // The time on the right; the step on the left; what happened in the middle.
  std::string time = FormatShowTime(content.time);
  if (content.length > 0) time += " / " + FormatShowTime(content.length);
  const int time_x = image.width - kOsdMargin - TextWidth(time);
  DrawText(image, time_x, kTextTop, time, image.width - kOsdMargin);
  const int step_limit = time_x - kGlyphWidth;
  DrawText(image, kOsdMargin, kTextTop, content.step, step_limit);
  if (!content.status.empty()) {
    const int status_x = (image.width - TextWidth(content.status)) / 2;
    // The status is centred on the whole strip, and left out when it would start less than a glyph
    // after the step's text.
    const int step_end = kOsdMargin + TextWidth(content.step) + kGlyphWidth;
    if (status_x >= step_end) DrawText(image, status_x, kTextTop, content.status, step_limit);
  }

  const int bar_width = image.width - 2 * kOsdMargin;
  // BarColumn gives a column and Fill wants an end, hence the 1: a known show has one column
  // filled at time 0 and all of them at its end.
  const int filled = content.length > 0 ? BarColumn(content.time, content.length, bar_width) + 1 : 0;
  Fill(image, kOsdMargin, kBarTop, kOsdMargin + bar_width, kBarTop + kBarHeight, kOsdBarEmpty);
  Fill(image, kOsdMargin, kBarTop, kOsdMargin + filled, kBarTop + kBarHeight, kOsdBarFull);
  if (content.length > 0) {
    // Drawn after both fills, so that the marks show on either colour.
    for (const machine::Picos start : content.part_starts) {
      const int x = kOsdMargin + BarColumn(start, content.length, bar_width);
      Fill(image, x, kBarTop - kMarkOverhang, x + 1, kBarTop + kBarHeight + kMarkOverhang, kOsdMark);
    }
  }
  if (!content.key_list.empty()) return WithKeyList(image, content.key_list);
  return image;
}

std::vector<std::string> KeyListLines() {
  std::size_t column = 0;
  // The widest chord must be known before the first line is built, so the table is gone through
  // twice.
  for (const PlayerKey& key : PlayerKeys()) column = std::max(column, ChordNames(key).size());
  std::vector<std::string> lines;
  for (const PlayerKey& key : PlayerKeys()) {
    std::string line = ChordNames(key);
    // If "Ctrl+Right" is the widest, at 10 characters, each description starts at column 12.
    line.resize(column + 2, ' ');
    line += key.what;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> KeyCardLines() {
  struct Entry {
    std::string_view id;
    std::string_view word;
  };
  // Three lines of the keys a person looks for first; `?` lists them all.
  constexpr Entry kCard[3][3] = {
      {{"pause", "pause"}, {"fullscreen", "fullscreen"}, {"mute", "mute"}},
      {{"forward-5", "5 s on"}, {"next-part", "next chapter"}, {"skip", "a key for the show"}},
      {{"keys", "all keys"}, {"keys-to-show", "keys to the show"}, {"quit", "quit"}},
  };
  std::vector<std::string> lines;
  for (const auto& row : kCard) {
    std::string line;
    for (const Entry& entry : row) {
      for (const PlayerKey& key : PlayerKeys()) {
        // Only the ids and short words are fixed here; the chord comes from the table. An id the
        // table lacks leaves its entry out without a word.
        if (key.id != entry.id) continue;
        if (!line.empty()) line += "   ";
        line += ChordName(key.chords[0]);
        line += ' ';
        line += entry.word;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> QuestionLines() {
  return {
      "The show asks which processor this PC has: type a number, then Enter.",
      "  1  a 486: the effects run longer (the whole show about 10 s more)",
      "  0  a 386: the effects run shorter",
      "Anything but a number stops the show with its own run-time error.",
  };
}

// The message goes in as it comes, neither wrapped nor cut, and the code is only shown.
std::vector<std::string> ErrorLines(const std::string& message, int code) {
  return {
      "The show stopped with its own words:",
      "  " + message,
      "",
      "  Enter   ask again: the show from its start",
      "  Escape  quit (exit code " + std::to_string(code) + ", the show's)",
  };
}

}  // namespace brenthaly::host
