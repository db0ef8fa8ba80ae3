/*
 * Places notes and effects, written as short strings, on a grid of channels and rows, then cuts
 * the grid into patterns. Drums, Melody, Bass, Pads and Arpeggio each start at a given row and
 * return the row after their last, so a caller can chain sections. They write through Note and
 * Effect, which throw when a cell is already taken rather than replace it. Slide fills only rows
 * without an effect, so it belongs after the parts that set their own effects. ToModule comes last
 * and leaves the grid unchanged.
 */
#include "score.h"

#include <charconv>
#include <stdexcept>

namespace music {
namespace {

// Semitones above C, or -1 for other characters; lower-case letters are not notes.
int PitchClass(char letter) {
  switch (letter) {
    case 'C': return 0;
    case 'D': return 2;
    case 'E': return 4;
    case 'F': return 5;
    case 'G': return 7;
    case 'A': return 9;
    case 'B': return 11;
    default: return -1;
  }
}

// The pieces are views into text, which has to outlive them. Runs of separators yield no empty
// pieces.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

int ParseInt(std::string_view text, std::string_view token) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requires the whole text to be used, so "4x", an empty string and a number too large for int
  // are all rejected.
  if (error != std::errc() || end != text.data() + text.size())
    throw std::invalid_argument("bad number in \"" + std::string(token) + "\"");
  return value;
}

// `pitch_class` placed in [low, low + 12).
int InRange(int pitch_class, int low) { return low + ((pitch_class - low) % 12 + 12) % 12; }

// Channels are shown from 1, rows from 0: row 70 is reported as pattern position 1 row 6.
std::string Where(int channel, int row) {
  return "channel " + std::to_string(channel + 1) + " row " + std::to_string(row) + " (pattern position " +
         std::to_string(row / kRows) + " row " + std::to_string(row % kRows) + ")";
}

}  // namespace

Chord ParseChord(std::string_view name) {
  if (name.empty() || PitchClass(name[0]) < 0) throw std::invalid_argument("bad chord \"" + std::string(name) + "\"");
  Chord c;
  c.root = PitchClass(name[0]);
  std::size_t i = 1;
  if (i < name.size() && (name[i] == '#' || name[i] == 'b')) {
    // A flat adds 11 instead of subtracting 1, so the sum never goes negative before the
    // remainder: "Bb" gives (11 + 11) % 12 = 10.
    c.root = (c.root + (name[i] == '#' ? 1 : 11)) % 12;
    ++i;
  }
  if (i < name.size() && name[i] == 'm') {
    c.minor = true;
    ++i;
  }
  // Anything left over is an error, so "C7" fails instead of passing as C major.
  if (i != name.size()) throw std::invalid_argument("bad chord \"" + std::string(name) + "\"");
  return c;
}

std::vector<Chord> ParseChords(std::string_view names) {
  std::vector<Chord> out;
  for (std::string_view n : Split(names)) out.push_back(ParseChord(n));
  return out;
}

// Returns a MIDI note number: "C4" is 12 * 5 + 0 = 60 and "Bb3" is 12 * 4 + 10 = 58.
int ParsePitch(std::string_view name) {
  if (name.size() < 2 || PitchClass(name[0]) < 0) throw std::invalid_argument("bad pitch \"" + std::string(name) + "\"");
  int pc = PitchClass(name[0]);
  std::size_t i = 1;
  if (name[i] == '#' || name[i] == 'b') {
    // Not wrapped to 0..11, so "Cb4" comes out as 59, just below C4, and "B#3" as 60.
    pc += name[i] == '#' ? 1 : -1;
    ++i;
  }
  const int octave = ParseInt(name.substr(i), name);
  return 12 * (octave + 1) + pc;
}

// Each position becomes one entry of the order table, hence the limit.
Score::Score(int positions) {
  if (positions < 1 || positions > kMaxOrders) throw std::invalid_argument("position count outside 1..128");
  cells_.assign(kChannels, std::vector<Cell>(static_cast<std::size_t>(positions * kRows)));
}

// The single place where bounds are enforced: a part running past the end of the song throws here.
Cell& Score::At(int channel, int row) {
  if (channel < 0 || channel >= kChannels || row < 0 || row >= Rows())
    throw std::invalid_argument("outside the song: " + Where(channel, row));
  return cells_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(row)];
}

const Cell& Score::At(int channel, int row) const {
  if (channel < 0 || channel >= kChannels || row < 0 || row >= Rows())
    throw std::invalid_argument("outside the song: " + Where(channel, row));
  return cells_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(row)];
}

void Score::Note(int channel, int row, Instrument instrument, int midi) {
  Cell& c = At(channel, row);
  // A slide target has a period but sample 0, so both fields are tested.
  if (c.sample != 0 || c.period != 0) throw std::invalid_argument("two notes at " + Where(channel, row));
  int note = 0;
  switch (instrument) {
    // Drums play at the one note their sample was rendered for, so midi is ignored.
    case kKick:
    case kSnare:
    case kClosedHat:
    case kOpenHat:
    case kCrash:
    case kKickCrash:
      note = DrumNote(instrument);
      break;
    default:
      // Playing at C-2, note 12, gives the base pitch: MIDI 60 on the lead becomes note 12. The
      // lead therefore covers MIDI 48 to 83.
      note = midi - BaseMidi(instrument) + 12;
      if (note < 0 || note >= kNotes)
        throw std::invalid_argument("MIDI note " + std::to_string(midi) + " out of the range of sample " +
                                    std::to_string(instrument) + " at " + Where(channel, row));
  }
  c.sample = static_cast<std::uint8_t>(instrument);
  c.period = NotePeriod(note);
}

void Score::Effect(int channel, int row, std::uint8_t effect, std::uint8_t param) {
  Cell& c = At(channel, row);
  if (c.HasEffect()) throw std::invalid_argument("two effects at " + Where(channel, row));
  // The cell stays free, so a later call can still put an effect there.
  if (effect == kArpeggio && param == 0) return;  // 000 is "no effect"
  c.effect = effect;
  c.param = param;
}

bool Score::HasEffect(int channel, int row) const { return At(channel, row).HasEffect(); }

// Each character other than a space or newline takes one row, '.' being an empty one. Spaces and
// line breaks are just for layout.
int Score::Drums(int channel, int row, std::string_view bars) {
  for (char ch : bars) {
    if (ch == ' ' || ch == '\n') continue;
    switch (ch) {
      case 'K': Note(channel, row, kKick, 0); break;
      case 'S': Note(channel, row, kSnare, 0); break;
      case 's':
        Note(channel, row, kSnare, 0);
        // A soft hit: volume 20 instead of the snare sample's own 56.
        Effect(channel, row, kSetVolume, 20);
        break;
      case 'H': Note(channel, row, kClosedHat, 0); break;
      case 'h':
        Note(channel, row, kClosedHat, 0);
        Effect(channel, row, kSetVolume, 18);
        break;
      case 'O': Note(channel, row, kOpenHat, 0); break;
      case 'C': Note(channel, row, kCrash, 0); break;
      case 'X': Note(channel, row, kKickCrash, 0); break;
      case '.': break;
      default: throw std::invalid_argument(std::string("bad drum '") + ch + "' at " + Where(channel, row));
    }
    ++row;
  }
  return row;
}

// Tokens read [~]pitch[@volume]:rows, with "r" for a rest and "-" to hold the note before; "|"
// takes no rows and only checks the count. "A4@40:6" plays A4 at volume 40 for six rows.
int Score::Melody(int channel, int row, Instrument instrument, std::string_view tokens) {
  const int start = row;
  bool vibrato = false;
  for (std::string_view token : Split(tokens)) {
    if (token == "|") {
      // Bars are counted from the row this call began at, not from the start of the song.
      if ((row - start) % kBarRows != 0)
        throw std::invalid_argument("bar line at " + Where(channel, row) + " is not at a bar end");
      continue;
    }
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos) throw std::invalid_argument("no length in \"" + std::string(token) + "\"");
    std::string_view what = token.substr(0, colon);
    const int length = ParseInt(token.substr(colon + 1), token);
    if (length < 1) throw std::invalid_argument("bad length in \"" + std::string(token) + "\"");
    if (what == "r") {
      // A rest fades the sounding note by 12 per tick instead of cutting it. A row that already
      // has an effect keeps it, and then the note is not faded here.
      if (!HasEffect(channel, row)) Effect(channel, row, kVolumeSlide, 0x0C);
      vibrato = false;
    } else if (what == "-") {
      // A hold goes on with the vibrato of the note before it; after a short note or a rest its
      // rows stay empty.
      if (vibrato)
        for (int r = row; r < row + length; ++r)
          if (!HasEffect(channel, r)) Effect(channel, r, kVibrato, 0x00);
    } else {
      const bool slide = what.front() == '~';
      if (slide) what.remove_prefix(1);
      int volume = -1;
      const std::size_t at = what.find('@');
      if (at != std::string_view::npos) {
        volume = ParseInt(what.substr(at + 1), token);
        if (volume < 0 || volume > 64) throw std::invalid_argument("bad volume in \"" + std::string(token) + "\"");
        what = what.substr(0, at);
      }
      const int midi = ParsePitch(what);
      if (slide) {
        // Tone portamento towards the note: period only, no retrigger.
        Note(channel, row, instrument, midi);
        // Without a sample number the running sample plays on, and the period serves only as the
        // target of the slide. Note has to come first, as it does the range check and fills in the
        // period.
        At(channel, row).sample = 0;
        Effect(channel, row, kTonePorta, 0x10);
        // Parameter 0 keeps the speed set on the row before, so the slide lasts two rows at most.
        if (length > 1) Effect(channel, row + 1, kTonePorta, 0);
      } else {
        Note(channel, row, instrument, midi);
        if (volume >= 0) Effect(channel, row, kSetVolume, static_cast<std::uint8_t>(volume));
      }
      // Only notes of six rows or more get vibrato, from their third row on, which also leaves the
      // two slide rows alone. A six-row note has 0x44 on row 2, then 0x00 on rows 3 to 5 to carry
      // on with the same setting.
      vibrato = length >= 6;
      if (vibrato) {
        for (int r = row + 2; r < row + length; ++r)
          if (!HasEffect(channel, r)) Effect(channel, r, kVibrato, r == row + 2 ? 0x44 : 0x00);
      }
    }
    row += length;
  }
  return row;
}

// The groove is played once per chord, so each chord lasts one bar.
int Score::Bass(int channel, int row, const std::vector<Chord>& chords, std::string_view groove) {
  if (groove.size() != kBarRows) throw std::invalid_argument("bass groove must be 16 rows: \"" + std::string(groove) + "\"");
  for (const Chord& chord : chords) {
    // C, pitch class 0, lands on 36, and E on 28, the lowest root.
    const int root = InRange(chord.root, 28);  // E1 .. D#2
    for (char g : groove) {
      switch (g) {
        case 'R': Note(channel, row, kBass, root); break;
        case 'O': Note(channel, row, kBass, root + 12); break;
        case 'F': Note(channel, row, kBass, root + 7); break;
        // The fifth, an octave below 'F'. A root of 29 or higher fits; E gives 23, which is below
        // the bass sample's range, and Note throws.
        case 'L': Note(channel, row, kBass, root - 5); break;
        case '-': Effect(channel, row, kVolumeSlide, 0x0F); break;
        case 'd': Effect(channel, row, kPortaDown, 0x08); break;
        case '.': break;
        default: throw std::invalid_argument(std::string("bad bass step '") + g + "' at " + Where(channel, row));
      }
      ++row;
    }
  }
  return row;
}

// One note per bar is enough, since the pad samples contain the whole chord and loop; the note
// only sets the root. volume is not checked here and should be 0 to 64.
int Score::Pads(int channel, int row, const std::vector<Chord>& chords, int volume) {
  for (const Chord& chord : chords) {
    Note(channel, row, chord.minor ? kPadMinor : kPadMajor, InRange(chord.root, 53));  // F3 .. E4
    Effect(channel, row, kSetVolume, static_cast<std::uint8_t>(volume));
    row += kBarRows;
  }
  return row;
}

int Score::Arpeggio(int channel, int row, const std::vector<Chord>& chords, std::string_view rhythm) {
  if (rhythm.size() != kBarRows) throw std::invalid_argument("arpeggio rhythm must be 16 rows: \"" + std::string(rhythm) + "\"");
  for (const Chord& chord : chords) {
    // The two hex digits are semitones above the root: 3 and 7 for minor, 4 and 7 for major. One
    // channel sounds a whole chord by switching between them quickly.
    const std::uint8_t param = chord.minor ? 0x37 : 0x47;
    for (char g : rhythm) {
      switch (g) {
        case 'X':
        case 'x':
          Note(channel, row, kChip, InRange(chord.root, 57));  // A3 .. G#4
          Effect(channel, row, kArpeggio, param);
          break;
        // The effect acts only on rows that carry it, so a held row has to repeat it or the chord
        // would fall back to its root.
        case '.': Effect(channel, row, kArpeggio, param); break;
        case '-': Effect(channel, row, kVolumeSlide, 0x0F); break;
        default: throw std::invalid_argument(std::string("bad arpeggio step '") + g + "' at " + Where(channel, row));
      }
      ++row;
    }
  }
  return row;
}

// Covers from up to but not including to. every must be positive, or the loop would not reach its
// end.
void Score::Slide(int channel, int from, int to, int every, std::uint8_t param) {
  for (int r = from; r < to; r += every)
    if (!HasEffect(channel, r)) Effect(channel, r, kVolumeSlide, param);
}

// Equal positions share one pattern: a song of the form A B A stores two patterns and the orders
// 0, 1, 0. New patterns are numbered in order of first use.
Module Score::ToModule(const std::string& title, std::vector<Sample> samples) const {
  Module m;
  m.title = title;
  m.samples = std::move(samples);
  const int positions = Rows() / kRows;
  for (int pos = 0; pos < positions; ++pos) {
    Pattern p;
    for (int r = 0; r < kRows; ++r)
      for (int ch = 0; ch < kChannels; ++ch) p.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(ch)] = At(ch, pos * kRows + r);
    std::size_t index = 0;
    while (index < m.patterns.size() && !(m.patterns[index] == p)) ++index;
    if (index == m.patterns.size()) m.patterns.push_back(p);
    // The constructor allows at most 128 positions, so the index is at most 127 and fits a byte.
    m.orders.push_back(static_cast<std::uint8_t>(index));
  }
  return m;
}

}  // namespace music
