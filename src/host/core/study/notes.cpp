/*
 * Ties a written note to each chapter of the show and puts the notes out as a JSON array for one
 * run. The table is fixed at compile time and looked up by chapter number alone, so its order has
 * to follow the chapters'. The run supplies the step marks, which ChapterMarks turns into chapters
 * with their first frames; each note adds an offset to that frame to reach the moment it
 * describes. No state is kept between calls.
 */
#include "host/core/study/notes.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "host/core/chapter_marks.h"
#include "show/chapters.h"

namespace brenthaly::host {

namespace {

// Checked against the study views of a whole run with answer 1 (the frames
// are the chapters' first frames plus the offsets).
constexpr StudyNote kTextPage{
    "A text page: the picture stands on page 1 (the display start is 19200 all through) and the letters are "
    "drawn straight onto it, on screen, through the graphics controller (the 3CE/3CF writes in the port list); "
    "the fades are DAC writes, one index write to 3C8 and three components to 3C9 per entry.",
    "memory", 100, ""};

// Row i belongs to chapter i. A row too many does not compile, but one too few does and leaves the
// last chapter with a blank note. After the text come the view, the frame offset and the marks.
// The texts' figures follow from the page layout: 320 dots take 80 bytes in each plane, so 240
// rows make 19200 and page 2 starts at 38400; a full page is 19200 / 64 = 300 blocks in each of
// four planes, 1,200 in all.
constexpr std::array<StudyNote, kChapters.size()> kNotes{{
    {"Three pictures stand in video memory at once, one below the other. The view moves from one to the next by "
     "writing the CRT controller's start address (registers 0Ch and 0Dh, in steps of whole 80-byte rows), never by "
     "copying: the yellow window slides down the memory view while nothing is written. The fades write all 256 DAC "
     "entries a frame; the palette view frames the few that change.",
     "memory", 137, ""},
    {"Colour cycling: the stripes are drawn once in colours 1 to 20 and never again; what moves is the palette. "
     "Every frame rotates the red ramp one place (about 18 DAC entries change, framed in the palette view), while "
     "the start address steps down one 80-byte row a frame to scroll the rising picture into sight.",
     "palette", 310, ""},
    kTextPage,
    {"Page flipping with a sampled texture: pages 0 and 1 (start 0 and 19200) take turns on screen. Each frame "
     "draws the hidden page (its blocks written, hatched) by reading the picture on page 2 at the points of a "
     "turned lattice (the blocks read), selecting each plane with a read-map write (3CE/3CF), and ends with the "
     "flip: two CRTC writes, the start address's low byte (0Dh) and high byte (0Ch).",
     "memory", 153, "reads,ports:3d5"},
    kTextPage,
    {"The swirl is drawn on the hidden page: pages 0 and 1 take turns on screen (start 0 and 19200), and every "
     "frame rebuilds the hidden one (1,200 blocks written) from a source picture it reads back from video memory "
     "(the blocks read), moving whole columns and rows; the lower colours wash out to white in the DAC.",
     "memory", 149, "reads"},
    kTextPage,
    {"The framed zoomer flips between pages 1 and 2 (start 19200 and 38400) and samples its texture on page 0: "
     "the blocks read are page 0's, the blocks written the hidden page's. A read-map write (3CE/3CF) picks the "
     "plane of each sample, 6,400 of them a frame.",
     "memory", 123, "reads,ports:3cf"},
    {"The magnifier never flips: page 1 stays on screen (start 19200 throughout) and only the part of the dot grid "
     "that changes is written on it (about 120 blocks a frame), from the picture it reads on page 0, one read-map "
     "write (3CE/3CF) per dot to pick the plane.",
     "memory", 308, "reads"},
    kTextPage,
    {"The plasma band is a palette effect over page flipping: pages 0 and 1 take turns, each frame writing the "
     "hidden band, while four red ramps slide through the DAC (about 240 entries change every frame, framed in "
     "the palette view).",
     "palette", 163, ""},
    {"A 320 x 480 mode: the BIOS's mode 13h re-programmed through the miscellaneous output (3C2) and the CRT "
     "controller so that every row is one scan line instead of two: 527 lines a frame, a 480-row picture in one "
     "page. The registers view decodes it.",
     "registers", 89, ""},
    {"Unchained drawing, one dot at a time: every line of the mesh is plotted by selecting the dot's plane with a "
     "map-mask write (3C4/3C5) before its byte, about 2,200 a frame, on the hidden page of two that take turns "
     "(start 0 and 19200). Nothing is read: the hidden page is cleared by writing.",
     "ports", 164, "ports:3c5"},
    kTextPage,
    {"The end page swirled apart the way the swirling picture was: pages 0 and 1 take turns, each frame rebuilds "
     "the hidden one from the page it reads, while colours 0 to 55 wash out to white in the DAC.",
     "memory", 54, "reads"},
    {"The final scroller moves the view, not the picture: the start address steps one 80-byte row a frame down "
     "through pages 1 and 2 while the red ramp rotates in the DAC just as fast, so the stripes stand still. The "
     "start writes (0Ch, 0Dh) and the ramp's DAC writes fall near the retrace: filter the list by retrace to see "
     "which of them land inside it.",
     "ports", 364, "ports:3d5"},
}};

// Escapes the quote and the backslash and nothing else. The text has to be free of line breaks and
// other control characters, since JSON does not allow them bare inside a string.
void Quote(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

// A chapter number beyond the table gets the first note instead of a read past the end. The
// reference points into the constant table, so it stays valid for as long as the program runs.
const StudyNote& NoteOfChapter(std::size_t chapter) { return kNotes[chapter < kNotes.size() ? chapter : 0]; }

// Gives one object for each mark, in the order ChapterMarks returns them; with no marks the result
// is "[]".
std::string StudyNotesJson(const std::vector<StepMark>& steps) {
  std::string json = "[";
  for (const ChapterMark& mark : ChapterMarks(steps)) {
    const StudyNote& note = NoteOfChapter(mark.chapter);
    // A length over 1 means that something follows the opening bracket, so a comma is due before
    // every entry but the first.
    if (json.size() > 1) json += ',';
    json += "{\"title\":";
    Quote(json, mark.Title());
    json += ",\"frame\":" + std::to_string(mark.first_frame) + ",\"note\":";
    Quote(json, note.text);
    json += ",\"view\":";
    Quote(json, note.view);
    // Turns the offset into a frame of the whole run: a chapter that begins at frame 900 with an
    // offset of 310 gives 1210. The sum is not limited to the chapter's end, so an offset has to
    // be smaller than its chapter's length.
    json += ",\"showFrame\":" + std::to_string(mark.first_frame + note.frame_offset) + ",\"marks\":";
    // The marks go out as one string, commas included, such as "reads,ports:3d5", and the reader
    // has to split it. A note without marks gives an empty string, so the key is present in each
    // entry.
    Quote(json, note.marks);
    json += '}';
  }
  return json + "]";
}

}  // namespace brenthaly::host
