// What the web page gives the program and takes from it: the page's
// settings, its keys and controls, its clock, the frames and sound it shows,
// and a way to hand control back to the browser while the show runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/clock.h"

namespace brenthaly::host::web {

// A setting from the page's address ("answer", "test", "bench", ...);
// nothing when the address does not have it.
std::optional<std::string> PageSetting(std::string_view name);

// Whether the browser can play sound (Web Audio with an AudioWorklet).
bool PageHasSound();

// One key the visitor pressed, as SDL numbers it (USB usage and KMOD_*
// bits); nothing when none waits.
struct PageKey {
  int scancode = 0;
  std::uint16_t mod = 0;
};
std::optional<PageKey> NextPageKey();

// A step the visitor clicked ("NAME#N"), once; nothing otherwise.
std::optional<std::string> TakeSeekRequest();

// How long the machine should wait before it goes on past a frame that ends
// at `frame_end`: the page's clock (the sound output while sound plays)
// against the frame, less the depth of sound kept queued; 0 or less to go on
// now. While the page is paused it stays positive.
double PageWaitMs(machine::Picos frame_end);

// The frame that ends at `end`, as RGBA bytes of width x height; an empty
// span when it shows the same picture as the frame before.
void PageFrame(std::uint64_t number, machine::Picos begin, machine::Picos end, int width, int height,
               std::span<const std::uint8_t> rgba);
// The sound of the period that begins at `begin`: interleaved 16-bit samples.
void PageSound(machine::Picos begin, int rate, int channels, std::span<const std::int16_t> samples);
// A step of the script, with its occurrence (counted from 1) and the time it
// began.
void PageStep(std::string_view name, std::uint64_t occurrence, machine::Picos time);
// The run is being restarted unseen up to a step.
void PageSeeking(std::string_view target);
// The first frame shown after a restart, for the page's status.
void PageSeekFrame(std::uint64_t number, std::uint64_t hash);
// The whole show for the answer: its steps, chapters and length, as a JSON
// object (ShowTableJson).
void PageStepList(std::string_view json);
// The options and the answer are good: the page shows its start button and
// this returns once the visitor has pressed it.
void PageWaitForStart();
// The second pass has ended: its snapshots, their memory and the music's
// (bytes), and the wall time it took.
void PageSecondPass(std::size_t snapshots, std::size_t bytes, std::size_t music_bytes, double seconds);
// Whether the visitor wants the show played again whenever it ends.
bool PageLoops();
// The end of the show: its exit code and a run-time error's line, if any.
void PageFinished(int code, std::string_view message);
// After an error: returns once the visitor has asked again (the page shows
// the error and the way on meanwhile).
void PageWaitForAskAgain();
// A plain notice for the visitor: what the page did in place of what its
// address asked for.
void PageNotice(std::string_view text);
// The player's keys, as the one key table lists them (PlayerKeysJson).
void PagePlayerKeys(std::string_view json);
// The name of the step that asks the start-up question, as step marks name it.
void PageQuestionStep(std::string_view name);
// The end of a test run, with its trace text (lines as the trace file holds
// them), the sound's hash and, for a bench, its figures.
void PageTestResult(int code, std::string_view message, std::string_view trace, std::string_view sound_hash,
                    double virtual_seconds, double wall_seconds, std::uint64_t frames);

// Milliseconds of the browser's monotonic clock.
double PageNowMs();
// Gives control back to the browser at once and comes back as soon as the
// browser has run what waited (no timer clamping).
void YieldToBrowser();
// Gives control back to the browser for about `ms` milliseconds, or less:
// the page ends the wait early when the visitor does something (a key, a
// click, Start, a seek), so that a long wait costs nothing and loses nothing.
void SleepMs(double ms);

}  // namespace brenthaly::host::web
