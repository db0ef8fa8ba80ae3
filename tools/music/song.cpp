#include "song.h"

#include <stdexcept>
#include <string>

#include "instruments.h"
#include "score.h"

namespace music {
namespace {

// Channels (Amiga panning: 1 and 4 left, 2 and 3 right): drums and the
// chords on the left, lead and bass on the right.
constexpr int kDrums = 0;
constexpr int kLeadCh = 1;
constexpr int kBassCh = 2;
constexpr int kChordCh = 3;

constexpr int kSpeed = 6;    // ticks per row
constexpr int kTempo = 125;  // BPM: a row is 0.12 s, a pattern 7.68 s

// A minor. A section is one pattern: four bars, one chord each.
constexpr const char* kVerse1 = "Am F C G";
constexpr const char* kVerse2 = "Am F C E";
constexpr const char* kChorus1 = "F G C Am";
constexpr const char* kChorus2 = "F G E E";
constexpr const char* kChorusEnd = "F G Am Am";
constexpr const char* kInterlude1 = "Dm G C F";
constexpr const char* kInterlude2 = "Dm Em F E";
constexpr const char* kBreak2 = "Am F Dm E";

// The main theme, two four-bar phrases, and its embellished second pass.
constexpr const char* kThemeA1 =
    "E5:6 A4:2 C5:2 E5:2 D5:2 C5:2 | C5:6 A4:4 C5:2 D5:2 C5:2 | "
    "E5:6 G5:2 E5:2 D5:2 C5:2 D5:2 | D5:8 B4:4 G4:4 |";
constexpr const char* kThemeA2 =
    "E5:6 A4:2 C5:2 E5:2 A5:4 | G5:4 F5:2 E5:2 F5:4 A5:4 | "
    "G5:6 E5:2 C5:4 E5:2 D5:2 | B4:8 G#4:4 B4:2 r:2 |";
constexpr const char* kThemeA1Ornate =
    "E5:4 D5:1 E5:1 A4:2 C5:2 E5:2 D5:2 C5:2 | C5:4 B4:1 C5:1 A4:4 C5:2 D5:1 E5:1 F5:2 | "
    "E5:6 G5:2 A5:2 G5:2 E5:2 D5:2 | ~D5:8 B4:2 D5:2 G5:4 |";
constexpr const char* kThemeA2Ornate =
    "E5:6 A4:2 C5:2 E5:2 ~A5:4 | G5:2 A5:2 F5:2 E5:2 F5:4 C5:2 F5:2 | "
    "G5:6 E5:2 C5:2 D5:2 E5:2 G5:2 | E5:4 D5:2 B4:2 G#4:4 B4:2 E5:2 |";

// The chorus.
constexpr const char* kThemeB1 =
    "A5:4 G5:2 F5:2 E5:4 C5:4 | D5:4 E5:2 F5:2 G5:8 | "
    "E5:4 D5:2 C5:2 G5:4 E5:4 | A5:8 E5:4 C5:2 E5:2 |";
constexpr const char* kThemeB2 =
    "A5:4 G5:2 F5:2 E5:4 F5:4 | G5:4 F5:2 E5:2 D5:8 | "
    "E5:4 D5:2 C5:2 B4:8 | G#4:4 B4:4 D5:4 E5:2 r:2 |";
constexpr const char* kThemeBEnd =
    "A5:4 G5:2 F5:2 E5:4 F5:4 | G5:4 F5:2 G5:2 B5:8 | A5:16 | -:8 r:8 |";

// The interlude: a staccato tune over the chip arpeggio, then a faster solo.
constexpr const char* kThemeC1 =
    "D5:2 r:1 D5:1 F5:2 A5:2 r:2 G5:2 F5:2 E5:2 | D5:2 r:1 D5:1 B4:2 D5:2 G5:4 F5:2 D5:2 | "
    "E5:2 r:1 E5:1 G5:2 C5:2 r:2 E5:2 G5:2 E5:2 | F5:6 E5:2 C5:4 A4:4 |";
constexpr const char* kThemeC2 =
    "D5:2 r:1 D5:1 F5:2 A5:2 r:2 A5:2 G5:2 F5:2 | E5:2 r:1 E5:1 G5:2 B5:2 r:2 B5:2 A5:2 G5:2 | "
    "A5:6 G5:2 F5:4 C5:4 | B4:4 E5:4 G#5:4 B5:4 |";
constexpr const char* kSolo1 =
    "A5:2 F5:1 D5:1 A4:2 D5:1 F5:1 A5:4 G5:2 F5:2 | G5:2 D5:1 B4:1 G4:2 B4:1 D5:1 G5:4 F5:2 D5:2 | "
    "E5:1 G5:1 C5:1 E5:1 G5:4 E5:2 D5:2 C5:2 B4:2 | C5:4 A4:2 C5:2 F5:8 |";
constexpr const char* kSolo2 =
    "F5:2 E5:1 D5:1 A4:2 D5:1 E5:1 F5:4 A5:4 | G5:2 F5:1 E5:1 B4:2 E5:1 F5:1 G5:4 B5:4 | "
    "A5:2 G5:2 F5:2 A5:2 C5:4 F5:4 | ~E5:8 G#5:4 B5:4 |";

// The break: the theme slowed down and softer.
constexpr const char* kBreakTune1 =
    "E5@36:12 D5@36:2 C5@36:2 | C5@36:12 A4@36:4 | E5@36:8 G5@36:4 E5@36:4 | D5@36:16 |";
constexpr const char* kBreakTune2 =
    "E5@40:8 A5@40:8 | A5@40:4 G5@40:4 F5@40:4 C5@40:4 | D5@44:8 F5@44:4 A5@44:4 | G#5@48:12 r:4 |";

// The outro: the theme's first bar once more, fading.
constexpr const char* kOutroTune1 =
    "E5:6 A4:2 C5:2 E5:2 D5:2 C5:2 | C5:16 | E5@36:6 A4@36:2 C5@36:2 E5@36:2 D5@36:2 C5@36:2 | B4@36:16 |";
constexpr const char* kOutroTune2 =
    "E5@28:6 A4@28:2 C5@28:2 E5@28:2 D5@28:2 C5@28:2 | C5@24:16 | r:16 | r:16 |";

// Drum bars (one 16-character bar each).
constexpr const char* kBeat = "K.H.S.H.K.KHS.H.";
constexpr const char* kBeatTurn = "K.H.S.H.K.KHS.SS";
constexpr const char* kBeatDrive = "K.HKS.HhK.HKS.HO";
constexpr const char* kBeatBroken = "K..KS..hK.K.S.HO";
constexpr const char* kFill = "K.H.S.H.S.SSSSSS";
constexpr const char* kHats = "h.h.h.h.h.h.h.O.";

// Bass grooves (one bar each, repeated over every chord).
constexpr const char* kBassHeld = "R...............";
constexpr const char* kBassPulse = "R.R.R.R.R.R.R.O.";
constexpr const char* kBassOctaves = "R.O.R.O.R.O.R.O.";
constexpr const char* kBassBounce = "R.RO.RO.R.RO.RF.";
constexpr const char* kBassFunk = "R..R-.O.R..RO-F.";

class Song {
 public:
  explicit Song(int positions) : s_(positions) {}

  // One four-bar section: the beat for bars 1..3 and the bar that ends it;
  // an empty beat leaves the drums out.
  void Beat(int pos, const char* first, const char* beat, const char* last) {
    const int row = pos * kRows;
    std::string bars = first;
    bars += beat;
    bars += beat;
    bars += last;
    s_.Drums(kDrums, row, bars);
  }
  void Drums(int pos, const std::string& bars) { s_.Drums(kDrums, pos * kRows, bars); }
  void Bass(int pos, const char* chords, const char* groove) {
    s_.Bass(kBassCh, pos * kRows, ParseChords(chords), groove);
  }
  void Pads(int pos, const char* chords, int volume) { s_.Pads(kChordCh, pos * kRows, ParseChords(chords), volume); }
  void Arp(int pos, const char* chords, const char* rhythm) {
    s_.Arpeggio(kChordCh, pos * kRows, ParseChords(chords), rhythm);
  }
  void Lead(int pos, const char* tune) {
    const int end = s_.Melody(kLeadCh, pos * kRows, kLead, tune);
    if (end != (pos + 1) * kRows) throw std::invalid_argument("tune at position " + std::to_string(pos) + " is not 64 rows");
  }
  Score& score() { return s_; }

 private:
  Score s_;
};

}  // namespace

Module ComposeSong() {
  // Position: section.
  //  0- 1 intro   2- 5 theme A twice   6- 7 chorus   8-11 interlude and solo
  // 12-13 break  14-15 theme A      16-19 chorus twice, ending   20-21 outro
  constexpr int kPositions = 22;
  Song song(kPositions);
  Score& s = song.score();
  s.Effect(kDrums, 0, kSetSpeed, kSpeed);
  s.Effect(kLeadCh, 0, kSetSpeed, kTempo);

  // Intro: the pads alone with a held bass, then hats and a pulsing bass
  // that run into a fill.
  song.Pads(0, kVerse1, 44);
  song.Bass(0, kVerse1, kBassHeld);
  song.Drums(0, std::string(32, '.') + "h...h...h...h...h.h.h.h.h.h.h.O.");
  song.Pads(1, kVerse2, 40);
  song.Bass(1, kVerse2, kBassPulse);
  song.Beat(1, kHats, kHats, "h.h.h.h.S.S.SSSS");

  // Theme A, plain then ornate.
  const char* verses[] = {kVerse1, kVerse2, kVerse1, kVerse2};
  const char* tunes[] = {kThemeA1, kThemeA2, kThemeA1Ornate, kThemeA2Ornate};
  for (int i = 0; i < 4; ++i) {
    const int pos = 2 + i;
    song.Pads(pos, verses[i], 30);
    song.Bass(pos, verses[i], i < 2 ? kBassOctaves : kBassBounce);
    song.Lead(pos, tunes[i]);
    song.Beat(pos, i == 0 ? "X.H.S.H.K.KHS.H." : kBeat, kBeat, i == 3 ? kFill : kBeatTurn);
  }

  // Chorus.
  song.Pads(6, kChorus1, 32);
  song.Pads(7, kChorus2, 32);
  song.Bass(6, kChorus1, kBassBounce);
  song.Bass(7, kChorus2, kBassBounce);
  song.Lead(6, kThemeB1);
  song.Lead(7, kThemeB2);
  song.Beat(6, "X.HKS.HhK.HKS.HO", kBeatDrive, kBeatDrive);
  song.Beat(7, kBeatDrive, kBeatDrive, kFill);

  // Interlude: the chip arpeggio in place of the pads, a broken beat.
  const char* interludes[] = {kInterlude1, kInterlude2, kInterlude1, kInterlude2};
  const char* interlude_tunes[] = {kThemeC1, kThemeC2, kSolo1, kSolo2};
  for (int i = 0; i < 4; ++i) {
    const int pos = 8 + i;
    song.Arp(pos, interludes[i], i < 2 ? "X.x.X.x.X.x.X.x." : "X.xxX.x.X.xxX.x.");
    song.Bass(pos, interludes[i], kBassFunk);
    song.Lead(pos, interlude_tunes[i]);
    song.Beat(pos, i == 0 ? "X..KS..hK.K.S.HO" : kBeatBroken, kBeatBroken, i == 3 ? kFill : kBeatBroken);
  }

  // Break: no drums, held bass, the theme slowed down; then the drums come
  // back in: kicks on the beat and a snare roll, the bass bending down.
  song.Pads(12, kVerse1, 40);
  song.Bass(12, kVerse1, kBassHeld);
  song.Lead(12, kBreakTune1);
  song.Pads(13, kBreak2, 40);
  s.Bass(kBassCh, 13 * kRows, ParseChords("Am F Dm"), kBassHeld);
  s.Bass(kBassCh, 13 * kRows + 3 * kBarRows, ParseChords("E"), "R.......O...dddd");
  song.Lead(13, kBreakTune2);
  song.Drums(13, std::string(32, '.') + "K...K...K...K..." + "s.s.s.s.S.S.SSSS");

  // Theme A returns over the arpeggio.
  song.Arp(14, kVerse1, "X...x.x.X...x.x.");
  song.Arp(15, kVerse2, "X...x.x.X...x.x.");
  song.Bass(14, kVerse1, kBassOctaves);
  song.Bass(15, kVerse2, kBassOctaves);
  song.Lead(14, kThemeA1Ornate);
  song.Lead(15, kThemeA2Ornate);
  song.Beat(14, "X.H.S.H.K.KHS.H.", kBeat, kBeatTurn);
  song.Beat(15, kBeat, kBeat, kFill);

  // Chorus twice, the second time resolving on A minor.
  const char* choruses[] = {kChorus1, kChorus2, kChorus1, kChorusEnd};
  const char* chorus_tunes[] = {kThemeB1, kThemeB2, kThemeB1, kThemeBEnd};
  for (int i = 0; i < 4; ++i) {
    const int pos = 16 + i;
    song.Pads(pos, choruses[i], 34);
    song.Bass(pos, choruses[i], kBassBounce);
    song.Lead(pos, chorus_tunes[i]);
    song.Beat(pos, i % 2 == 0 ? "X.HKS.HhK.HKS.HO" : kBeatDrive, kBeatDrive, i == 1 ? kFill : kBeatDrive);
  }

  // Outro: the groove thins out and the pads fade back into the intro.
  song.Pads(20, kVerse1, 34);
  song.Bass(20, kVerse1, kBassOctaves);
  song.Lead(20, kOutroTune1);
  song.Beat(20, "X.H.S.H.K.H.S.H.", "K.H.S.H.K.H.S.H.", "K.h.S.h.K.h.S.h.");
  song.Pads(21, kVerse1, 34);
  song.Bass(21, kVerse1, kBassHeld);
  song.Lead(21, kOutroTune2);
  song.Drums(21, "K.h.h.h.K.h.h.h." "h.h.h.h.h.h.h.h." "h...h...h...h..." "................");
  s.Slide(kChordCh, 21 * kRows + 3 * kBarRows + 1, 22 * kRows, 3, 0x01);

  return s.ToModule("brenthaly", MakeInstruments());
}

}  // namespace music
