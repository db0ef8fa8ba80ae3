// Writing music into the module: the whole song is four linear tracks of
// rows, cut into 64-row patterns at the end (identical patterns are stored
// once). Lines of music are written as short readable strings; every helper
// throws std::invalid_argument naming the token or row that does not fit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "instruments.h"
#include "mod_file.h"

namespace music {

inline constexpr int kBarRows = 16;  // 4 beats of 4 rows

struct Chord {
  int root = 0;  // pitch class, 0 = C
  bool minor = false;
};

// "Am", "F", "C#m", "Bb": a root letter, an optional # or b, an optional m.
Chord ParseChord(std::string_view name);
// A space-separated list of chord names.
std::vector<Chord> ParseChords(std::string_view names);

// "A4", "C#5", "Bb3" -> MIDI note number (A4 = 69).
int ParsePitch(std::string_view name);

class Score {
 public:
  explicit Score(int positions);

  int Rows() const { return static_cast<int>(cells_[0].size()); }

  // A note (MIDI pitch for pitched instruments; drums ignore `midi`).
  void Note(int channel, int row, Instrument instrument, int midi);
  // An effect; a row's effect can be set only once.
  void Effect(int channel, int row, std::uint8_t effect, std::uint8_t param);
  bool HasEffect(int channel, int row) const;

  // One bar per 16 characters from `row`: K kick, S snare, s ghost snare,
  // H closed hat, h soft closed hat, O open hat, C crash, X kick and crash,
  // . nothing.
  // Spaces are ignored. Returns the row after the last.
  int Drums(int channel, int row, std::string_view bars);

  // Tokens: PITCH:ROWS ("E5:4") plays a note, ~PITCH:ROWS slides to it from
  // the note before, r:ROWS rests (a quick fade), -:ROWS holds on; PITCH may
  // carry @VOL (0..64). "|" checks that a bar ends there. Held notes of six
  // rows or more get a vibrato after their first two rows, which a hold
  // carries on.
  int Melody(int channel, int row, Instrument instrument, std::string_view tokens);

  // For each chord, one bar of `groove` (16 characters): R root, O root an
  // octave up, F fifth, L fifth below the root, - release, d bend down,
  // . hold.
  int Bass(int channel, int row, const std::vector<Chord>& chords, std::string_view groove);

  // One pad chord per bar, struck on the bar's first row at `volume`.
  int Pads(int channel, int row, const std::vector<Chord>& chords, int volume);

  // Arpeggiated chords on the chip, one bar of `rhythm` per chord: X note,
  // x soft note, - release, . hold (the arpeggio runs on every sounding row).
  int Arpeggio(int channel, int row, const std::vector<Chord>& chords, std::string_view rhythm);

  // A volume slide (A effect) on every `every`-th row of [from, to) that has
  // no effect yet.
  void Slide(int channel, int from, int to, int every, std::uint8_t param);

  Module ToModule(const std::string& title, std::vector<Sample> samples) const;

 private:
  Cell& At(int channel, int row);
  const Cell& At(int channel, int row) const;

  std::vector<std::vector<Cell>> cells_;  // [channel][row]
};

}  // namespace music
