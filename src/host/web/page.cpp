// The page's side of page.h: each call goes to the page's script object
// Module.page (web/page.js).
#include "host/web/page.h"

#include <emscripten.h>

#include <cstdlib>

namespace brenthaly::host::web {

namespace {

// How often the program looks whether the visitor has pressed Start (or
// Ask again); the press itself ends the wait at once.
constexpr double kStartPollMs = 1000.0;

double Seconds(machine::Picos t) { return static_cast<double>(t) / static_cast<double>(machine::kPicosPerSecond); }

// A string the page returns is allocated with malloc; nullptr for none.
std::optional<std::string> Take(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  std::free(text);
  return value;
}

}  // namespace

// Strings from the page: malloc'ed UTF-8, or 0.
EM_JS(char*, page_string, (const char* what, const char* name), {
  const value = Module.page.string(UTF8ToString(what), UTF8ToString(name));
  if (value === null || value === undefined) return 0;
  const size = lengthBytesUTF8(value) + 1;
  const text = _malloc(size);
  stringToUTF8(value, text, size);
  return text;
});
EM_JS(int, page_has_sound, (), { return Module.page.hasSound() ? 1 : 0; });
EM_JS(int, page_next_key, (), { return Module.page.nextKey(); });
EM_JS(double, page_wait_ms, (double frame_end), { return Module.page.waitMs(frame_end); });
EM_JS(void, page_frame, (double number, double begin, double end, int width, int height, const void* rgba, int size), {
  Module.page.frame(number, begin, end, width, height, rgba ? HEAPU8.subarray(rgba, rgba + size) : null);
});
EM_JS(void, page_sound, (double begin, int rate, int channels, const void* samples, int count), {
  Module.page.sound(begin, rate, channels, HEAP16.subarray(samples >> 1, (samples >> 1) + count));
});
EM_JS(void, page_step, (const char* name, double occurrence, double time), {
  Module.page.step(UTF8ToString(name), occurrence, time);
});
EM_JS(void, page_seeking, (const char* target), { Module.page.seeking(UTF8ToString(target)); });
EM_JS(void, page_seek_frame, (double number, const char* hash), { Module.page.seekFrame(number, UTF8ToString(hash)); });
EM_JS(void, page_step_list, (const char* json), { Module.page.stepList(JSON.parse(UTF8ToString(json))); });
EM_JS(int, page_started, (), { return Module.page.started() ? 1 : 0; });
EM_JS(int, page_loops, (), { return Module.page.loops() ? 1 : 0; });
EM_JS(int, page_asked_again, (), { return Module.page.askedAgain() ? 1 : 0; });
EM_JS(void, page_second_pass, (double snapshots, double bytes, double music_bytes, double seconds), {
  Module.page.secondPass(snapshots, bytes, music_bytes, seconds);
});
EM_JS(void, page_finished, (int code, const char* message), { Module.page.finished(code, UTF8ToString(message)); });
EM_JS(void, page_notice, (const char* text), { Module.page.notice(UTF8ToString(text)); });
EM_JS(void, page_player_keys, (const char* json), { Module.page.playerKeys(JSON.parse(UTF8ToString(json))); });
EM_JS(void, page_question_step, (const char* name), { Module.page.questionStep(UTF8ToString(name)); });
EM_JS(void, page_test_result,
      (int code, const char* message, const char* trace, int trace_size, const char* sound_hash, double virtual_seconds,
       double wall_seconds, double frames),
      {
        Module.page.testResult(code, UTF8ToString(message), UTF8ToString(trace, trace_size), UTF8ToString(sound_hash),
                               virtual_seconds, wall_seconds, frames);
      });
// The two waits that give the browser its turn: a message through a channel
// (no timer's clamping) and a timer. Each returns to the program once its
// promise is resolved: under JavaScript Promise Integration the loader wraps
// them as suspending imports (tools/web/jspi-loader.js); under Asyncify they
// unwind the program and rewind it.
#ifdef BRENTHALY_JSPI
EM_JS(void, page_yield, (), {
  return new Promise(resolve => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
});
EM_JS(void, page_sleep, (double ms), {
  return new Promise(resolve => {
    const done = () => { clearTimeout(timer); Module.pageWake = null; resolve(); };
    const timer = setTimeout(done, ms);
    Module.pageWake = done;
  });
});
#else
EM_ASYNC_JS(void, page_yield, (), {
  await new Promise(resolve => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
});
EM_ASYNC_JS(void, page_sleep, (double ms), {
  await new Promise(resolve => {
    const done = () => { clearTimeout(timer); Module.pageWake = null; resolve(); };
    const timer = setTimeout(done, ms);
    Module.pageWake = done;
  });
});
#endif

std::optional<std::string> PageSetting(std::string_view name) {
  const std::string n(name);
  return Take(page_string("setting", n.c_str()));
}

bool PageHasSound() { return page_has_sound() != 0; }

std::optional<PageKey> NextPageKey() {
  const int key = page_next_key();
  if (key < 0) return std::nullopt;
  return PageKey{key >> 16, static_cast<std::uint16_t>(key & 0xFFFF)};
}

std::optional<std::string> TakeSeekRequest() { return Take(page_string("seek", "")); }

double PageWaitMs(machine::Picos frame_end) { return page_wait_ms(Seconds(frame_end)); }

void PageFrame(std::uint64_t number, machine::Picos begin, machine::Picos end, int width, int height,
               std::span<const std::uint8_t> rgba) {
  page_frame(static_cast<double>(number), Seconds(begin), Seconds(end), width, height,
             rgba.empty() ? nullptr : rgba.data(), static_cast<int>(rgba.size()));
}

void PageSound(machine::Picos begin, int rate, int channels, std::span<const std::int16_t> samples) {
  page_sound(Seconds(begin), rate, channels, samples.data(), static_cast<int>(samples.size()));
}

void PageStep(std::string_view name, std::uint64_t occurrence, machine::Picos time) {
  const std::string n(name);
  page_step(n.c_str(), static_cast<double>(occurrence), Seconds(time));
}

void PageSeeking(std::string_view target) {
  const std::string t(target);
  page_seeking(t.c_str());
}

void PageSeekFrame(std::uint64_t number, std::uint64_t hash) {
  char text[17];
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) text[i] = kDigits[(hash >> (60 - 4 * i)) & 0xF];
  text[16] = '\0';
  page_seek_frame(static_cast<double>(number), text);
}

void PageStepList(std::string_view json) {
  const std::string j(json);
  page_step_list(j.c_str());
}

void PageWaitForStart() {
  // Through the wait both programs have (no suspending import of its own).
  while (page_started() == 0) page_sleep(kStartPollMs);
}

bool PageLoops() { return page_loops() != 0; }

void PageWaitForAskAgain() {
  // The press ends the wait at once, as Start's does.
  while (page_asked_again() == 0) page_sleep(kStartPollMs);
}

void PageSecondPass(std::size_t snapshots, std::size_t bytes, std::size_t music_bytes, double seconds) {
  page_second_pass(static_cast<double>(snapshots), static_cast<double>(bytes), static_cast<double>(music_bytes),
                   seconds);
}

void PageFinished(int code, std::string_view message) {
  const std::string m(message);
  page_finished(code, m.c_str());
}

void PageNotice(std::string_view text) {
  const std::string t(text);
  page_notice(t.c_str());
}

void PagePlayerKeys(std::string_view json) {
  const std::string j(json);
  page_player_keys(j.c_str());
}

void PageQuestionStep(std::string_view name) {
  const std::string n(name);
  page_question_step(n.c_str());
}

void PageTestResult(int code, std::string_view message, std::string_view trace, std::string_view sound_hash,
                    double virtual_seconds, double wall_seconds, std::uint64_t frames) {
  const std::string m(message);
  const std::string h(sound_hash);
  page_test_result(code, m.c_str(), trace.data(), static_cast<int>(trace.size()), h.c_str(), virtual_seconds,
                   wall_seconds, static_cast<double>(frames));
}

double PageNowMs() { return emscripten_get_now(); }

void YieldToBrowser() { page_yield(); }

void SleepMs(double ms) { page_sleep(ms); }

}  // namespace brenthaly::host::web
