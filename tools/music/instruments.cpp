/*
 * Renders each instrument as a vector of doubles, then hands it to Finish, which pads it, converts
 * it to 8 bits and sets the loop. Drums are computed at the rate of the note DrumNote gives them,
 * so changing that note changes their sample count and filter coefficients but not their pitch or
 * duration. Pitched instruments are computed at the C-2 rate: an opening part whose tone or level
 * still moves, then a loop that ends the sample. MakeInstruments fixes the order, which has to
 * agree with the Instrument enum because the enum values serve as sample numbers.
 */
#include "instruments.h"

#include <stdexcept>

#include "dsp.h"

namespace music {
namespace {

// Amiga PAL clock / 2: playback rate in Hz = kPaulaRate / period.
constexpr double kPaulaRate = 3546894.6;

// Note 24 has period 214 and so plays at about 16574 Hz; note 35, period 113, at about 31388 Hz.
double RateOfNote(int note) { return kPaulaRate / NotePeriod(note); }

// A rate of 8287 Hz (C-2) for a waveform of `cycle` samples: 8287 / cycle Hz.
constexpr double kRateC2 = kPaulaRate / 428.0;

// Loop points are given relative to the signal before padding, and a loop_length of 0 makes a
// one-shot. A silent signal makes Quantize throw.
Sample Finish(const char* name, std::vector<double> signal, double peak, std::uint8_t volume,
              std::size_t loop_start, std::size_t loop_length) {
  // Two leading zeros, as trackers expect; loop points shift with them.
  signal.insert(signal.begin(), 2, 0.0);
  // The file stores lengths in 16-bit words, so an odd count gets one more zero. A looped signal
  // has to be even already, because the extra value would land after the loop and trip the check
  // below.
  if (signal.size() % 2 != 0) signal.push_back(0.0);
  Sample s;
  s.name = name;
  s.data = Quantize(signal, peak);
  s.volume = volume;
  if (loop_length != 0) {
    s.loop_start = loop_start + 2;
    s.loop_length = loop_length;
    // For the bass, 1920 + 2 + 128 = 2050 equals the data size. Data after the loop end would not
    // be reached by the loop, so a mismatch means the caller computed its lengths wrongly.
    if (s.loop_start + s.loop_length != s.data.size())
      throw std::logic_error(std::string(name) + ": loop must end the sample");
  }
  return s;
}

// Turns the fade time into a sample count at the given rate, so a fade lasts equally long whatever
// note the drum is played at: 0.03 s at 16574 Hz is 497 samples.
std::vector<double> OneShotEnd(std::vector<double> signal, double rate, double fade_s) {
  FadeOut(signal, static_cast<std::size_t>(fade_s * rate));
  return signal;
}

// Truncates, then rounds an odd result up: 1325.94 becomes 1325, then 1326. Loop starts need this
// because the file counts them in words.
std::size_t Even(double x) {
  const auto n = static_cast<std::size_t>(x);
  return n + (n % 2);
}

// Takes the rate as a parameter because Kick and KickCrash render the same sound for different
// notes.
std::vector<double> KickSound(double rate) {
  const auto length = static_cast<std::size_t>(0.34 * rate);
  Noise noise(0x4b1c3u);
  LowPass click_tone(OnePoleCoefficient(3000.0, rate));
  std::vector<double> out(length);
  double phase = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The pitch starts at 47 + 105 + 60 = 212 Hz and falls towards 47 Hz, the 60 Hz part dying
    // away first.
    const double f = 47.0 + 105.0 * Exp(-t / 0.03) + 60.0 * Exp(-t / 0.004);
    const double body = Sine(phase) * Exp(-t / 0.17);
    // Adding up the frequency step by step keeps the phase continuous while f changes; Sine(f * t)
    // would sound a different pitch curve.
    phase += f / rate;
    const double click = click_tone(noise.Next()) * Exp(-t / 0.0025) * 0.8;
    // Saturate rounds off peaks where body and click add up. Rise is 0 at t = 0, so the drum
    // starts from silence without a step.
    out[i] = Saturate(1.7 * (body + click)) * Rise(t / 0.0008);
  }
  return OneShotEnd(out, rate, 0.03);
}

Sample Kick() { return Finish("kick", KickSound(RateOfNote(DrumNote(kKick))), 0.95, 64, 0, 0); }

// Mixes two decaying tones with noise limited to a band by a high-pass and a low-pass.
Sample Snare() {
  const double rate = RateOfNote(DrumNote(kSnare));
  const auto length = static_cast<std::size_t>(0.27 * rate);
  Noise noise(0x5a4e7u);
  HighPass low_cut(OnePoleCoefficient(1100.0, rate));
  LowPass high_cut(OnePoleCoefficient(9000.0, rate));
  std::vector<double> out(length);
  double p1 = 0.0;
  double p2 = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double tone = 0.55 * Sine(p1) * Exp(-t / 0.05) + 0.25 * Sine(p2) * Exp(-t / 0.03);
    // The lower tone begins at 185 * 1.4 = 259 Hz and settles at 185 Hz, while the second stays at
    // 334 Hz.
    p1 += 185.0 * (1.0 + 0.4 * Exp(-t / 0.008)) / rate;
    p2 += 334.0 / rate;
    const double hiss = high_cut(low_cut(noise.Next())) * Exp(-t / 0.075) * 1.1;
    out[i] = Saturate(1.3 * (tone + hiss)) * Rise(t / 0.0008);
  }
  return Finish("snare", OneShotEnd(out, rate, 0.04), 0.95, 56, 0, 0);
}

// Makes both hats, which differ in decay, length, fade, seed and volume. Two high-passes in series
// cut the low end more steeply than one would.
Sample Hat(const char* name, Instrument which, double decay_s, double length_s, double fade_s,
           std::uint32_t seed, std::uint8_t volume) {
  const double rate = RateOfNote(DrumNote(which));
  const auto length = static_cast<std::size_t>(length_s * rate);
  Noise noise(seed);
  HighPass cut1(OnePoleCoefficient(6500.0, rate));
  HighPass cut2(OnePoleCoefficient(6500.0, rate));
  std::vector<double> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate;
    out[i] = cut2(cut1(noise.Next())) * Exp(-t / decay_s) * Rise(t / 0.0006);
  }
  return Finish(name, OneShotEnd(out, rate, fade_s), 0.9, volume, 0, 0);
}

std::vector<double> CrashSound(double rate) {
  const auto length = static_cast<std::size_t>(1.7 * rate);
  Noise noise(0xc7a54u);
  HighPass cut(OnePoleCoefficient(2500.0, rate));
  LowPass soft(OnePoleCoefficient(12000.0, rate));
  std::vector<double> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The weights add up to 1 at the start; the fast part forms the strike and the slow part the
    // long tail.
    const double env = 0.6 * Exp(-t / 0.6) + 0.4 * Exp(-t / 0.08);
    out[i] = soft(cut(noise.Next())) * env * Rise(t / 0.001);
  }
  return OneShotEnd(out, rate, 0.4);
}

Sample Crash() { return Finish("crash", CrashSound(RateOfNote(DrumNote(kCrash))), 0.9, 48, 0, 0); }

// A kick and a crash struck together, for the first beat of a section on the
// single drum channel.
Sample KickCrash() {
  // Both parts are rendered at this one rate, so equal indexes mean equal times and they can be
  // added sample by sample.
  const double rate = RateOfNote(DrumNote(kKickCrash));
  std::vector<double> out = CrashSound(rate);
  const std::vector<double> kick = KickSound(rate);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] *= 0.45;
  // The kick lasts 0.34 s and the crash 1.7 s, so i stays inside out. A kick longer than the crash
  // would write past its end.
  for (std::size_t i = 0; i < kick.size(); ++i) out[i] += kick[i];
  return Finish("kick crash", out, 0.95, 64, 0, 0);
}

// Position within a cycle of `period` samples, in cycles, exact for any n.
double Cycle(std::size_t n, std::size_t period) {
  // The remainder is taken on integers before dividing, so samples a whole period apart get the
  // identical double, with no drift: Cycle(130, 128) equals Cycle(2, 128).
  return static_cast<double>(n % period) / static_cast<double>(period);
}

Sample Bass() {
  constexpr std::size_t kCycle = 128;  // 64.7 Hz at C-2
  const double settle = 0.22 * kRateC2;
  // The next whole cycle after the settling time: 1823 / 128 = 14, plus 1, times 128 = 1920. By
  // then bright is 0 and Rise is 1, so the looped cycle has a constant tone and level.
  const std::size_t loop_start = ((static_cast<std::size_t>(settle) / kCycle) + 1) * kCycle;
  const std::size_t length = loop_start + kCycle;
  std::vector<double> out(length);
  for (std::size_t n = 0; n < length; ++n) {
    const double u = static_cast<double>(n) / settle;
    const double bright = u < 1.0 ? (1.0 - u) * (1.0 - u) * (1.0 - u) : 0.0;
    // The filter corner glides from harmonic 14 down to harmonic 3 as bright falls from 1 to 0.
    const double corner = 3.0 + 11.0 * bright;
    double sum = 0.0;
    for (std::size_t k = 1; k <= 32; ++k) {
      const double kd = static_cast<double>(k);
      const double r = kd / corner;
      // A 1/k sawtooth spectrum with a steep roll-off: a partial at the corner is halved, one at
      // twice the corner is divided by 17.
      double a = 1.0 / (kd * (1.0 + r * r * r * r));
      if (k == 1) a += 0.6;
      sum += a * Sine(Cycle(k * n, kCycle));
    }
    const double env = (0.85 + 0.15 * bright) * Rise(static_cast<double>(n) / 24.0);
    out[n] = Saturate(0.9 * sum) * env;
  }
  return Finish("bass", out, 0.95, 27, loop_start, kCycle);
}

// Two copies of a waveform, the second with its phase swept by a slow sine
// whose period is the loop length: a gentle chorus that loops exactly.
// `partials(n, bright)` gives the waveform's partial amplitudes.
struct Partial {
  // Has to be a whole number, as Chorus casts it to an integer for the unswept copy and the loop
  // closes only on whole cycles.
  double multiple;  // of the loop's base frequency 1/period
  double amplitude;
};

// Adds the plain wave at weight 1, a copy shifted by +sweep at 0.8 and one shifted by -sweep at
// 0.6. loop must be a multiple of period; otherwise base would not return to its value when the
// loop wraps.
double Chorus(const std::vector<Partial>& partials, std::size_t n, std::size_t period, std::size_t loop,
              double depth) {
  const double base = Cycle(n, period);
  const double sweep = depth * Sine(Cycle(n, loop));
  double sum = 0.0;
  for (const Partial& p : partials) {
    const auto m = static_cast<std::size_t>(p.multiple);
    sum += p.amplitude * (Sine(Cycle(m * n, period)) + 0.8 * Sine(p.multiple * (base + sweep)) +
                          0.6 * Sine(p.multiple * (base - sweep)));
  }
  return sum;
}

// Depth of the chorus sweep, in base cycles, for a pitch swing of `ratio`.
double ChorusDepth(double ratio, std::size_t period, std::size_t loop) {
  // The sweep's steepest slope is depth * 2 pi / loop cycles per sample; setting that to ratio /
  // period and solving gives this. For the lead, 0.005 * 4096 / (2 pi * 32) is about 0.102 cycles.
  return ratio * static_cast<double>(loop) / (2.0 * kPi * static_cast<double>(period));
}

Sample Lead() {
  constexpr std::size_t kCycle = 32;  // 259 Hz (C4) at C-2
  constexpr std::size_t kLoop = kCycle * 128;
  const double settle = 0.16 * kRateC2;
  // The start, 1326, need not be a multiple of kCycle: bright is 0 from there on, and everything
  // else repeats after kLoop samples.
  const std::size_t loop_start = Even(settle);
  const std::size_t length = loop_start + kLoop;
  const double depth = ChorusDepth(0.005, kCycle, kLoop);
  std::vector<double> out(length);
  std::vector<Partial> partials;
  for (std::size_t n = 0; n < length; ++n) {
    const double u = static_cast<double>(n) / settle;
    const double bright = u < 1.0 ? (1.0 - u) * (1.0 - u) : 0.0;
    const double corner = 5.0 + 6.0 * bright;
    // The list is rebuilt for each sample because the corner moves with bright.
    partials.clear();
    // Partials have to stay below half of kCycle, here 16, or they would alias.
    for (int k = 1; k <= 12; ++k) {
      const double kd = static_cast<double>(k);
      const double r = kd / corner;
      // A pulse of duty 0.3, softened.
      partials.push_back({kd, Sine(kd * 0.15) / kd / (1.0 + r * r)});
    }
    const double env = (0.8 + 0.2 * bright) * Rise(static_cast<double>(n) / 30.0);
    out[n] = Chorus(partials, n, kCycle, kLoop, depth) * env;
  }
  return Finish("lead", out, 0.95, 58, loop_start, kLoop);
}

// A chord in just intonation: its tones are whole multiples of one base
// frequency, so the chord repeats exactly after `period` samples.
Sample Pad(const char* name, std::size_t period, const std::vector<std::pair<std::size_t, double>>& tones,
           std::size_t loop_cycles) {
  // The major pad loops over 256 * 32 = 8192 samples and the minor over 640 * 13 = 8320, so their
  // chorus sweeps run at nearly the same speed.
  const std::size_t loop = period * loop_cycles;
  const double attack = 0.35 * kRateC2;
  const std::size_t loop_start = Even(attack);
  const std::size_t length = loop_start + loop;
  const double depth = ChorusDepth(0.004, period, loop);
  std::vector<Partial> partials;
  for (const auto& [multiple, level] : tones) {
    // Stops at 0.2 cycles per sample, well under the limit of 0.5. Multiple 4 of period 256 gets
    // harmonics 1 to 12, since 48 / 256 = 0.1875 and 52 / 256 is above 0.2.
    for (std::size_t h = 1; static_cast<double>(multiple * h) / static_cast<double>(period) <= 0.2; ++h) {
      const double hd = static_cast<double>(h);
      const double r = hd / 3.0;
      partials.push_back({static_cast<double>(multiple * h), level / (hd * (1.0 + r * r))});
    }
  }
  std::vector<double> out(length);
  for (std::size_t n = 0; n < length; ++n)
    out[n] = Chorus(partials, n, period, loop, depth) * Rise(static_cast<double>(n) / attack);
  return Finish(name, out, 0.9, 40, loop_start, loop);
}

// Sums odd harmonics at 1/k up to the 11th, a softened square wave, and drops from full level to
// 0.4. The loop starts at 1024, after the drop has ended at about sample 994.
Sample Chip() {
  constexpr std::size_t kCycle = 32;
  const double settle = 0.12 * kRateC2;
  const std::size_t loop_start = ((static_cast<std::size_t>(settle) / kCycle) + 1) * kCycle;
  const std::size_t length = loop_start + 4 * kCycle;
  std::vector<double> out(length);
  for (std::size_t n = 0; n < length; ++n) {
    const double u = static_cast<double>(n) / settle;
    const double fall = u < 1.0 ? (1.0 - u) * (1.0 - u) : 0.0;
    double sum = 0.0;
    for (std::size_t k = 1; k <= 11; k += 2) sum += Sine(Cycle(k * n, kCycle)) / static_cast<double>(k);
    out[n] = sum * (0.4 + 0.6 * fall) * Rise(static_cast<double>(n) / 16.0);
  }
  return Finish("chip", out, 0.9, 30, loop_start, 4 * kCycle);
}

}  // namespace

int DrumNote(Instrument drum) {
  switch (drum) {
    case kKick: return 24;       // C-3
    case kSnare: return 34;      // A#3
    case kClosedHat:
    case kOpenHat:
    case kCrash:
    case kKickCrash: return 35;  // B-3
    default: throw std::invalid_argument("DrumNote: not a drum");
  }
}

int BaseMidi(Instrument pitched) {
  switch (pitched) {
    // 8287 / 128 = 64.7 Hz, close to MIDI note 36; each halving of the cycle adds an octave, hence
    // 48 and 60. A changed cycle length in a recipe has to be matched here.
    case kBass: return 36;  // 128-sample cycle
    case kPadMajor:
    case kPadMinor: return 48;  // 64-sample root cycle
    case kLead:
    case kChip: return 60;  // 32-sample cycle
    default: throw std::invalid_argument("BaseMidi: not a pitched instrument");
  }
}

// Score writes enum values into cells as sample numbers, so position i here must hold the
// instrument with value i + 1. A new instrument goes at the same place in both lists.
std::vector<Sample> MakeInstruments() {
  std::vector<Sample> s;
  s.push_back(Kick());
  s.push_back(Snare());
  s.push_back(Hat("closed hat", kClosedHat, 0.014, 0.08, 0.02, 0x1a7u, 34));
  s.push_back(Hat("open hat", kOpenHat, 0.11, 0.45, 0.12, 0x2b8u, 30));
  s.push_back(Crash());
  s.push_back(Bass());
  s.push_back(Lead());
  // Root = 64-sample cycle in both; 4:5:6 major and 10:12:15 minor, each with
  // the root an octave below and above.
  s.push_back(Pad("pad major", 256, {{2, 0.5}, {4, 1.0}, {5, 0.75}, {6, 0.75}, {8, 0.4}}, 32));
  s.push_back(Pad("pad minor", 640, {{5, 0.5}, {10, 1.0}, {12, 0.75}, {15, 0.75}, {20, 0.4}}, 13));
  s.push_back(Chip());
  s.push_back(KickCrash());
  return s;
}

}  // namespace music
