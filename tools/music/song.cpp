#include "song.h"

#include "instruments.h"
#include "score.h"

namespace music {
namespace {

// Channels: drums and pads on the left, lead and bass on the right.
constexpr int kDrums = 0;
constexpr int kLeadCh = 1;
constexpr int kBassCh = 2;
constexpr int kPadCh = 3;

constexpr int kPositions = 4;

}  // namespace

Module ComposeSong() {
  Score s(kPositions);
  const auto verse = ParseChords("Am F C G Am F C E");
  int row = 0;

  // Intro: pads and a held bass.
  s.Effect(kDrums, 0, kSetSpeed, 6);
  s.Effect(kLeadCh, 0, kSetSpeed, 125);
  s.Pads(kPadCh, row, verse, 40);
  s.Bass(kBassCh, row, verse, "R.......O.....-.");
  s.Drums(kDrums, row + 4 * kBarRows,
          "h.h.h.h.h.h.h.O. h.h.h.h.h.h.h.O. h.h.h.h.h.h.h.O. h.h.h.h.S.S.SSSS");
  row += 2 * kRows;

  // Main theme.
  s.Pads(kPadCh, row, verse, 32);
  s.Bass(kBassCh, row, verse, "R.O.R.O.R.O.R.O.");
  for (int bar = 0; bar < 8; ++bar)
    s.Drums(kDrums, row + bar * kBarRows, bar == 0 ? "C.H.S.H.K.KHS.H." : "K.H.S.H.K.KHS.H.");
  s.Melody(kLeadCh, row, kLead,
           "E5:6 A4:2 C5:2 E5:2 D5:2 C5:2 | C5:6 A4:4 C5:2 D5:2 C5:2 | "
           "E5:6 G5:2 E5:2 D5:2 C5:2 D5:2 | D5:8 B4:4 G4:4 | "
           "E5:6 A4:2 C5:2 E5:2 A5:4 | G5:4 F5:2 E5:2 F5:4 A5:4 | "
           "G5:6 E5:2 C5:4 E5:2 D5:2 | B4:8 G#4:4 B4:2 r:2 |");
  return s.ToModule("brenthaly", MakeInstruments());
}

}  // namespace music
