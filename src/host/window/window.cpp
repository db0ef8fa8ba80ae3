// The window: every frame the machine scans out, scaled sharply to a 4:3
// picture and shown at its own time on the wall clock, with the music
// through the audio queue, resampled by a fraction of a percent so that the
// queue keeps its depth; the host's keys steer the show like a media player.
#include "host/core/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "host/core/bios_keys.h"
#include "host/core/sinks.h"
#include "host/window/audio.h"
#include "host/window/input.h"
#include "host/window/mpris.h"
#include "host/window/osd.h"
#include "host/window/pacing.h"
#include "host/window/present.h"
#include "host/window/settings.h"
#include "host/window/study_launch.h"
#include "show/chapters.h"

namespace brenthaly::host {

namespace {

constexpr std::string_view kTitle = "BrEnthaLy";
// Audio queued ahead of the picture: enough to ride over a slow frame (a
// file load, a window move, a loaded machine's late wake-up), little enough
// that the picture and the music stay together to the eye.
constexpr double kQueueSeconds = 0.08;
// How long the first picture waits at most for the sound device to play:
// PulseAudio takes 0.9 to 1.7 s to start a stream.
constexpr auto kDeviceStartLimit = std::chrono::seconds(3);
// A queue this many times its depth is cut back by a block: the device
// has stalled and caught up, or it takes its samples slower than it says.
constexpr double kQueueOverflow = 3.0;
// How long the display stays after a host key, and the pointer without
// movement.
constexpr auto kOsdTime = std::chrono::seconds(2);
constexpr auto kPointerTime = std::chrono::seconds(2);
// Said on standard error and in the display when the host has no sound
// output: the show plays on, silent.
constexpr const char* kNoSoundNotice = "no sound output: the show plays silent";
// The most frames a seek's landing runs unpaced to fill the sound queue:
// its depth and the device's block are six frames' sound.
constexpr int kRefillFrames = 12;
// How long a window run shows its card of keys at the start.
constexpr auto kCardTime = std::chrono::seconds(6);
// How long the display shows that notice.
constexpr auto kNoticeTime = std::chrono::seconds(5);
// The environment variable that names a file for the window's pace, one
// line per frame (frame, times, queue depth, rate), for a debug run.
constexpr const char* kPaceLogVariable = "BRENTHALY_PACE_LOG";
// The environment variable that names a display rate to simulate, for
// trying the display's pace where there is no display that waits (Xvfb):
// each present waits for the next refresh of a clock at that rate, and the
// system is taken to name that rate.
constexpr const char* kSimulatedDisplayVariable = "BRENTHALY_SIMULATED_DISPLAY";

// A name in `folder` that no file has: brenthaly-000123.png, or with a
// count after it.
std::filesystem::path FreeScreenshotName(const std::filesystem::path& folder, std::uint64_t frame_number) {
  for (int n = 0;; ++n) {
    char name[64];
    if (n == 0) {
      std::snprintf(name, sizeof name, "brenthaly-%06llu.png", static_cast<unsigned long long>(frame_number));
    } else {
      std::snprintf(name, sizeof name, "brenthaly-%06llu-%d.png", static_cast<unsigned long long>(frame_number),
                    n);
    }
    std::error_code ec;
    const auto file = folder / name;
    if (!std::filesystem::exists(file, ec) || n >= 1000) return std::filesystem::absolute(file, ec);
  }
}

// The program's icon as a file:// address, for the desktop's media
// controls: beside the program in the build tree, or installed.
std::string IconUrl() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto dir = exe.parent_path();
  for (const auto& icon : {dir / "icons/256x256/apps/brenthaly.png",
                           dir / "../share/icons/hicolor/256x256/apps/brenthaly.png"}) {
    if (std::filesystem::is_regular_file(icon, ec)) return "file://" + icon.lexically_normal().string();
  }
  return {};
}

// A path as a person reads it: under the home folder with ~.
std::string Shown(const std::filesystem::path& file) {
  const char* home = std::getenv("HOME");
  const std::string text = file.string();
  if (home != nullptr && *home == '/') {
    const std::string prefix = std::string(home) + "/";
    if (text.compare(0, prefix.size(), prefix) == 0) return "~/" + text.substr(prefix.size());
  }
  return text;
}

double Seconds(WallClock::duration d) { return std::chrono::duration<double>(d).count(); }

class WindowSink : public SteeringSink {
 public:
  WindowSink(SDL_Window* window, SDL_Renderer* renderer, std::unique_ptr<AudioOutput> audio,
             std::filesystem::path settings_file, const WindowSettings& settings, bool settings_damaged,
             std::string data_folder, bool vsync)
      : data_folder_(std::move(data_folder)), vsync_(vsync), window_(window), renderer_(renderer), presenter_(std::make_unique<Presenter>(window, renderer)),
        audio_(std::move(audio)), rate_(0.0), settings_file_(std::move(settings_file)), settings_(settings),
        started_(WallClock::now()), last_motion_(started_) {
    settings_damaged_ = settings_damaged;
    mpris_ = Mpris::Connect();
    art_url_ = IconUrl();
    volume_.Set(settings.volume_percent, settings.muted);
    keys_to_show_ = settings.keys_to_show;
    if (const char* hz = std::getenv(kSimulatedDisplayVariable); hz != nullptr && *hz != '\0') {
      char* end = nullptr;
      const double rate = std::strtod(hz, &end);
      if (end != hz && *end == '\0' && rate >= 20.0 && rate <= 500.0) {
        simulated_hz_ = rate;
        vsync_ = true;
      } else {
        std::fprintf(stderr, "brenthaly: %s=%s is not a display rate from 20 to 500 Hz: ignored\n",
                     kSimulatedDisplayVariable, hz);
      }
    }
    if (const char* log = std::getenv(kPaceLogVariable); log != nullptr && *log != '\0') {
      pace_log_name_ = log;
      pace_log_ = std::fopen(log, "w");
      if (pace_log_ == nullptr) {
        std::fprintf(stderr, "brenthaly: cannot write the pace log %s\n", log);
        failed_ = true;
      }
    }
    UpdateDisplay();
    UpdatePointer();
    // The first seconds show the keys a person looks for.
    card_until_ = WallClock::now() + kCardTime;
    osd_until_ = card_until_;
    // The show's first frames come at once: the notice shows over them.
    if (!audio_->Open()) {
      status_ = kNoSoundNotice;
      osd_until_ = std::max(osd_until_, WallClock::now() + kNoticeTime);
    }
  }
  ~WindowSink() override { Finish(); }


  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    // The seeks asked for have landed: keys count from here again.
    if (seeking_) {
      aimed_chapter_.reset();
      aimed_time_.reset();
    }
    seeking_ = false;
    if (seek_began_) {
      Log("seek %.1f ms\n", Seconds(WallClock::now() - *seek_began_) * 1000.0);
      seek_began_.reset();
    }
    // When the second pass makes its snapshots, for the frames' pace.
    if (const bool running = session.Snapshots().second_pass_running; running != second_pass_running_) {
      second_pass_running_ = running;
      Log(running ? "second pass running\n" : "second pass done\n");
    }
    HandleEvents(session, &frame);
    while (paused_ && !quit_) {
      if (Session::interrupted.load()) {
        session.RequestQuit(kExitInterrupted);
        return false;
      }
      SDL_WaitEventTimeout(nullptr, 50);
      HandleEvents(session, &frame);
      UpdatePointer();
      RefreshStill(session);
    }
    if (quit_) return false;
    if (sound_cut_pending_) {
      sound_cut_pending_ = false;
      // A device that plays goes on playing the old sound while the
      // landing's sound is made, and the new sound takes the old one's
      // place in the queue at once when there is enough of it: no silence
      // at all. A device held starts again from an empty queue.
      splicing_ = audio_->Ready() && audio_->Playing() && sound_rate_ != 0;
      splice_.clear();
      if (!splicing_) audio_->Clear();
      // The machine runs ahead until the queue has its depth again (a few
      // frames; never more than kRefillFrames, should the sound stop).
      refilling_ = audio_->Ready() && sound_rate_ != 0;
      refill_frames_ = 0;
    }
    if (refilling_ && (audio.samples.empty() || ++refill_frames_ > kRefillFrames)) {
      refilling_ = false;
      if (splicing_) Splice();
    }
    // The show's rate, for the display's lock.
    if (last_frame_time_ && frame.time > *last_frame_time_) {
      frame_period_ = frame.time - *last_frame_time_;
      lock_.FramePeriod(frame_period_);
    }
    last_frame_time_ = frame.time;
    LogPace();
    FeedSound(audio);
    fed_until_ = frame.time;
    UpdateTitle(session);
    UpdatePointer();
    // The picture waits in line until its sound is heard; the machine goes
    // on at the frame's own time.
    pictures_.push_back({frame, StudyFrameOf(frame, session)});
    if (awaiting_device_) AwaitDevice(session);
    PresentUntil(&session, frame.time);
    return !quit_;
  }

  // While the run seeks at full speed, the window still answers (it can be
  // closed), a few times a second; keys for the show wait for the show.
  void OnUnseenFrame(Session& session) override {
    seeking_ = true;
    const auto now = WallClock::now();
    if (now - last_seek_events_ < std::chrono::milliseconds(50)) return;
    last_seek_events_ = now;
    HandleEvents(session, nullptr);
  }

  void OnSeekStart(Session&) override {
    if (!seek_began_) seek_began_ = WallClock::now();
    seeking_ = true;
    // The sound queued plays on while the seek runs and while the landing
    // makes its sound, which then takes its place: no silence at all.
    sound_cut_pending_ = true;
    resampler_.Reset();
    rate_.Reset();
    pacer_.Restart();
    lock_.Break();
    locked_base_.reset();
    last_frame_time_.reset();
    // The pictures that waited for their sound are of the old place.
    pictures_.clear();
    awaiting_device_ = false;
    ShowOsd();
  }

  bool HoldAfterEnd(Session& session) override {
    if (window_ == nullptr || quit_) return false;
    PresentUntil(&session, std::nullopt);
    audio_->Suspend();
    hold_seek_ = false;
    holding_ = true;
    presenter_->RequestRedraw();
    RefreshStill(session);
    while (!quit_ && !hold_seek_) {
      if (Session::interrupted.load()) {
        session.RequestQuit(kExitInterrupted);
        break;
      }
      SDL_WaitEventTimeout(nullptr, 50);
      HandleEvents(session, &presenter_->Shown());
      UpdatePointer();
      RefreshStill(session);
    }
    holding_ = false;
    return hold_seek_ && !quit_;
  }

  // A run-time error of the show (a typo at its question): the show's own
  // words in the window with the ways on, until one is taken. Enter asks
  // the question again; Escape, Ctrl+Q or closing the window quits, with
  // the show's exit code.
  bool AskAgainAfterError(Session& session, int code, std::string_view message) override {
    if (window_ == nullptr || quit_) return false;
    PresentUntil(&session, std::nullopt);
    audio_->Suspend();
    error_code_ = code;
    error_message_ = std::string(message);
    ask_again_ = false;
    if (paused_) SetPaused(false);
    ApplyTitle();
    presenter_->RequestRedraw();
    RefreshStill(session);
    while (!quit_ && !ask_again_) {
      if (Session::interrupted.load()) break;
      SDL_WaitEventTimeout(nullptr, 50);
      HandleEvents(session, &presenter_->Shown());
      UpdatePointer();
      RefreshStill(session);
    }
    error_code_ = 0;
    error_message_.clear();
    ApplyTitle();
    if (!ask_again_ || quit_) return false;
    ShowStatus("the question again");
    return true;
  }

  void Finish() override {
    if (window_ == nullptr) return;
    // The show's last pictures, with the end of its sound.
    if (!quit_ && !Session::interrupted.load()) PresentUntil(nullptr, std::nullopt);
    Log("pace summary: %llu presents locked to the display, %llu refreshes missed, %llu pictures passed over to "
        "catch up; %llu pictures passed over by time\n",
        static_cast<unsigned long long>(locked_presents_), static_cast<unsigned long long>(locked_repeats_),
        static_cast<unsigned long long>(locked_dropped_), static_cast<unsigned long long>(left_out_));
    SaveWindowSettings();
    audio_->Close();
    presenter_.reset();
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
    window_ = nullptr;
    if (pace_log_ != nullptr) {
      const bool written = std::ferror(pace_log_) == 0;
      if (std::fclose(pace_log_) != 0 || !written) {
        std::fprintf(stderr, "brenthaly: cannot write the pace log %s\n", pace_log_name_.c_str());
        failed_ = true;
      }
    }
    pace_log_ = nullptr;
  }

  bool Failed() const override { return failed_; }

 private:
  void HandleEvents(Session& session, const machine::Frame* frame) {
    session_for_still_ = &session;
    ReapStudy();
    HandleMpris(session, frame);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          Quit(session);
          break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            Quit(session);
          } else if (event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED ||
                     event.window.event == SDL_WINDOWEVENT_MOVED) {
            UpdateDisplay();
          } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && !Fullscreen()) {
              window_w_ = event.window.data1;
              window_h_ = event.window.data2;
            }
            // The next frame is drawn even when it repeats the last one;
            // a still picture is drawn now.
            presenter_->RequestRedraw();
            if (paused_ || holding_) RefreshStill(session);
          }
          break;
        case SDL_MOUSEMOTION:
          last_motion_ = WallClock::now();
          UpdatePointer();
          break;
        case SDL_KEYDOWN:
          OnKey(event.key, session, frame);
          break;
        case SDL_MOUSEBUTTONDOWN:
          OnMouseButton(event.button);
          break;
        case SDL_MOUSEWHEEL:
          OnWheel(event.wheel);
          break;
        case SDL_KEYUP:
          if (event.key.keysym.scancode == SDL_SCANCODE_TAB) {
            tab_held_ = false;
            osd_until_ = WallClock::now();
          }
          break;
        default:
          break;
      }
    }
  }

  void OnKey(const SDL_KeyboardEvent& key, Session& session, const machine::Frame* frame) {
    const SDL_Scancode code = key.keysym.scancode;
    const Uint16 mod = key.keysym.mod;
    const bool first = key.repeat == 0;
    if (error_code_ != 0) {
      OnErrorKey(code, mod);
      return;
    }
    KeyContext context;
    context.asking = session.Asking() && !seeking_;
    context.keys_to_show = keys_to_show_;
    // The host's own keys never reach the show.
    const HostKey action = ClassifyKey(code, mod, key.keysym.sym, context);
    switch (action) {
      case HostKey::kFullscreen:
        if (first) ToggleFullscreen();
        return;
      case HostKey::kLeave:
        if (!first) return;
        if (Fullscreen()) {
          ToggleFullscreen();
        } else if (key_card_) {
          key_card_ = false;
          osd_until_ = WallClock::now();
        }
        return;
      case HostKey::kPause:
        if (first) TogglePause();
        return;
      case HostKey::kScreenshot:
        if (first) Screenshot(frame);
        return;
      case HostKey::kQuit:
        Quit(session);
        return;
      case HostKey::kNextPart:
      case HostKey::kPreviousPart:
      case HostKey::kRestart:
      case HostKey::kEnd:
      case HostKey::kSeekForward:
      case HostKey::kSeekBack:
      case HostKey::kSeekForwardShort:
      case HostKey::kSeekBackShort:
        Seek(action, session);
        return;
      case HostKey::kVolumeUp:
        volume_.Up();
        ShowStatus(volume_.Text());
        return;
      case HostKey::kVolumeDown:
        volume_.Down();
        ShowStatus(volume_.Text());
        return;
      case HostKey::kMute:
        if (first) {
          volume_.ToggleMute();
          ShowStatus(volume_.Text());
        }
        return;
      case HostKey::kDisplay:
        tab_held_ = true;
        return;
      case HostKey::kKeyCard:
        if (!first) return;
        key_card_ = !key_card_;
        if (!key_card_) osd_until_ = WallClock::now();
        return;
      case HostKey::kSkip:
        // The show's "press a key": a space bar on its keyboard.
        if (first && !paused_ && !seeking_ && !holding_) {
          if (const auto bios = BiosKeyCode(SDL_SCANCODE_SPACE, KMOD_NONE)) session.Machine().Keys().Push(*bios);
          ShowStatus("a key pressed for the show");
        }
        return;
      case HostKey::kStudy:
        if (first) OpenStudy(session);
        return;
      case HostKey::kKeysToShow:
        if (!first) return;
        keys_to_show_ = !keys_to_show_;
        ApplyTitle();
        ShowStatus(keys_to_show_ ? "" : "keys to the player again");
        return;
      case HostKey::kNone:
        break;
    }
    // Keys pressed while the show is held, seeking or over are nobody's.
    if (paused_ || seeking_ || holding_) return;
    if (!context.asking && !keys_to_show_) {
      // A key of neither: said so, with the way to the show's keyboard.
      if (first && BiosKeyCode(code, mod)) ShowStatus("? shows the keys; S presses one for the show");
      return;
    }
    if (const auto bios = BiosKeyCode(code, mod)) session.Machine().Keys().Push(*bios);
  }

  // The number of `frame` in a run of the study view: the show's frames
  // after the start-up question come later in a window where the answer
  // was typed than in a run that gives it at once, by the time it took.
  // The time in the show (which leaves that time out) falls in a step of
  // the whole run, whose first frame and its start are known: the frame is
  // that one plus the frames of this one's length since. While the
  // question waits, its frames beyond the whole run's are its last one.
  // Without the whole run's steps, the numbers are the same (no answer
  // typed yet, or a seek's landing, which gives it at once).
  std::uint64_t StudyFrameOf(const machine::Frame& frame, Session& session) const {
    const std::vector<StepMark>& steps = session.Steps();
    if (!session.StepsKnown() || steps.empty() || frame_period_ <= 0) return frame.number;
    const machine::Picos t = session.ShowTime();
    std::size_t step = 0;
    for (std::size_t i = 0; i < steps.size() && steps[i].first_frame_time <= t; ++i) step = i;
    const machine::Picos since = t - steps[step].first_frame_time;
    std::uint64_t study = steps[step].first_frame;
    if (since > 0) study += static_cast<std::uint64_t>((since + frame_period_ / 2) / frame_period_);
    for (std::size_t next = step + 1; next < steps.size(); ++next) {
      if (steps[next].first_frame > steps[step].first_frame) {
        study = std::min(study, steps[next].first_frame - 1);
        break;
      }
    }
    return study;
  }

  // "How is this done?": the study view of the frame on screen, a program
  // of its own, while the show here pauses. It is not waited for; its end
  // is reaped as the window handles its events.
  void OpenStudy(Session& session) {
    if (study_.Running()) {
      ShowStatus("the study view is open");
      return;
    }
    const std::uint64_t frame = presenter_->Shown().width != 0 ? shown_study_frame_ : 0;
    // The answer as typed, its line's end left out (before it is given,
    // every answer's frames are the same).
    std::string answer = session.Answer().value_or("0");
    answer = answer.substr(0, answer.find_first_of("\r\n"));
    std::string error;
    if (!study_.Start("/proc/self/exe", StudyArguments(frame, answer, data_folder_), error)) {
      std::fprintf(stderr, "brenthaly: the study view did not start: %s\n", error.c_str());
      ShowNotice("the study view did not start: " + error);
      return;
    }
    Log("study view of frame %llu started\n", static_cast<unsigned long long>(frame));
    if (!paused_ && !holding_) SetPaused(true);
    ShowNotice("the study view of frame " + std::to_string(frame) + " opens in a window of its own");
  }

  void ReapStudy() {
    const std::optional<int> code = study_.Reap();
    if (!code) return;
    Log("study view ended with %d\n", *code);
    if (*code != 0) {
      std::fprintf(stderr, "brenthaly: the study view ended with exit code %d\n", *code);
      ShowNotice("the study view ended with exit code " + std::to_string(*code));
    } else {
      ShowNotice(paused_ ? "the study view closed: Space goes on" : "the study view closed");
    }
    if ((paused_ || holding_) && session_for_still_ != nullptr) RefreshStill(*session_for_still_);
  }

  // The desktop's media controls: what they asked, done as the keys do it,
  // and what the window shows, told to them.
  void HandleMpris(Session& session, const machine::Frame* frame) {
    if (mpris_ == nullptr) return;
    mpris_->Process();
    while (mpris_->Pending()) {
      const MprisRequest request = mpris_->Take();
      if (error_code_ != 0) {
        if (request.command == MprisCommand::kQuit) quit_ = true;
        continue;
      }
      switch (request.command) {
        case MprisCommand::kPlay:
          if (paused_) TogglePause();
          break;
        case MprisCommand::kPause:
          if (!paused_) TogglePause();
          break;
        case MprisCommand::kPlayPause:
          TogglePause();
          break;
        case MprisCommand::kNext:
          Seek(HostKey::kNextPart, session);
          break;
        case MprisCommand::kPrevious:
          Seek(HostKey::kPreviousPart, session);
          break;
        case MprisCommand::kSeekBy:
        case MprisCommand::kSetPosition: {
          const double base = request.command == MprisCommand::kSeekBy
                                  ? static_cast<double>(session.ShowTime()) / static_cast<double>(machine::kPicosPerSecond)
                                  : 0.0;
          SeekToSeconds(std::max(0.0, base + static_cast<double>(request.micros) / 1e6), session);
          break;
        }
        case MprisCommand::kVolume:
          volume_.Set(static_cast<int>(request.volume * 100.0 + 0.5), false);
          ShowStatus(volume_.Text());
          break;
        case MprisCommand::kRaise:
          SDL_RaiseWindow(window_);
          break;
        case MprisCommand::kQuit:
          Quit(session);
          break;
      }
    }
    (void)frame;
    MprisState state;
    state.paused = paused_ || error_code_ != 0;
    state.ended = holding_;
    state.position_micros = session.ShowTime() / 1000000;
    state.length_micros = session.ShowLength() / 1000000;
    state.chapter = part_;
    state.volume = volume_.Muted() ? 0.0 : volume_.Percent() / 100.0;
    state.art_url = art_url_;
    mpris_->Update(state, seek_began_.has_value() && !mpris_seek_told_);
    mpris_seek_told_ = seek_began_.has_value();
  }

  // A seek to a time within the show, as the keys' seeks go.
  void SeekToSeconds(double seconds, Session& session) {
    if (!seek_began_) seek_began_ = WallClock::now();
    ShowPoint point;
    point.seconds = seconds;
    session.RequestSeek(point);
    aimed_chapter_.reset();
    aimed_time_ = static_cast<machine::Picos>(seconds * static_cast<double>(machine::kPicosPerSecond));
    if (paused_) SetPaused(false);
    if (holding_) hold_seek_ = true;
    ShowOsd();
  }

  // The ways on from the error screen.
  void OnErrorKey(SDL_Scancode code, Uint16 mod) {
    if (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) {
      if ((mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0) ask_again_ = true;
      return;
    }
    const HostKey action = ClassifyKey(code, mod);
    if (code == SDL_SCANCODE_ESCAPE || action == HostKey::kQuit) quit_ = true;
    if (action == HostKey::kFullscreen) ToggleFullscreen();
  }

  // The mouse over the picture: a click pauses or goes on, a double click
  // toggles fullscreen (and takes back its first click's pause), the wheel
  // sets the volume.
  void OnMouseButton(const SDL_MouseButtonEvent& button) {
    if (button.button != SDL_BUTTON_LEFT || error_code_ != 0) return;
    if (button.clicks >= 2) {
      if (button.clicks == 2) {
        TogglePause();
        ToggleFullscreen();
      }
      return;
    }
    TogglePause();
  }

  void OnWheel(const SDL_MouseWheelEvent& wheel) {
    const int steps = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -wheel.y : wheel.y;
    if (steps == 0) return;
    for (int i = 0; i < std::abs(steps); ++i) steps > 0 ? volume_.Up() : volume_.Down();
    ShowStatus(volume_.Text());
  }

  void TogglePause() {
    if (!holding_) SetPaused(!paused_);
  }

  // Quits at once: the sound stops now, the run ends at the end of this frame.
  void Quit(Session& session) {
    quit_ = true;
    audio_->Clear();
    // After the show's error the run is over: its exit code stays.
    if (error_code_ == 0) session.RequestQuit(0);
  }

  // The host's steering keys: chapters, restart and ten-second steps. Keys
  // pressed while a seek runs count from where it goes, so that they add
  // up: the last seek asked for is the one that lands.
  void Seek(HostKey key, Session& session) {
    ShowPosition at;
    at.chapter = aimed_chapter_.value_or(session.CurrentChapter());
    at.aimed = aimed_chapter_.has_value();
    at.time = aimed_time_.value_or(session.ShowTime());
    at.length = session.ShowLength();
    at.ended = holding_ && !at.aimed && !aimed_time_;
    const std::optional<SeekAim> target = SeekTarget(key, ChapterMarks(session.Steps()), at);
    if (!target) return;
    if (!seek_began_) seek_began_ = WallClock::now();
    session.RequestSeek(target->point);
    aimed_chapter_ = target->chapter;
    aimed_time_.reset();
    if (target->point.IsTime()) {
      aimed_time_ = static_cast<machine::Picos>(target->point.seconds * static_cast<double>(machine::kPicosPerSecond));
    }
    if (paused_) SetPaused(false);
    if (holding_) hold_seek_ = true;
    ShowOsd();
  }

  bool Fullscreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }

  void ToggleFullscreen() {
    SDL_SetWindowFullscreen(window_, Fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    UpdatePointer();
  }

  void SetPaused(bool paused) {
    paused_ = paused;
    // The stream goes while the show is paused; the next frame's sound
    // opens it again, and the picture waits for it to play.
    if (paused) audio_->Suspend();
    ApplyTitle();
    if (!paused) pacer_.Restart();  // the wall clock starts again from here
    lock_.Break();
    locked_base_.reset();
    ShowStatus(paused ? "paused" : "");
  }

  // Saves the frame on screen (the pictures waiting for their sound are not
  // yet) into the pictures folder, and says so on screen; nothing while a
  // seek runs (no `current` frame).
  void Screenshot(const machine::Frame* current) {
    if (current == nullptr) {
      ShowStatus("not saved: the show is seeking");
      return;
    }
    const machine::Frame* frame = presenter_->Shown().width != 0 ? &presenter_->Shown() : current;
    if (frame->width == 0) return;
    const auto file = FreeScreenshotName(PicturesFolder(settings_), frame->number);
    std::string error;
    if (WritePng(*frame, file, error)) {
      std::fprintf(stderr, "brenthaly: screenshot of frame %llu saved as %s\n",
                   static_cast<unsigned long long>(frame->number), file.c_str());
      ShowNotice("saved as " + Shown(file));
    } else {
      std::fprintf(stderr, "brenthaly: cannot write the screenshot %s: %s\n", file.c_str(), error.c_str());
      ShowNotice("not saved: " + Shown(file) + ": " + error);
    }
    if ((paused_ || holding_ || error_code_ != 0) && session_for_still_ != nullptr) RefreshStill(*session_for_still_);
  }

  // The settings as the window leaves them, written whole; a failure is
  // said once and counts as one.
  void SaveWindowSettings() {
    WindowSettings now = settings_;
    now.volume_percent = volume_.Percent();
    now.muted = volume_.Muted();
    now.fullscreen = Fullscreen();
    now.keys_to_show = keys_to_show_;
    if (window_w_ > 0 && window_h_ > 0) {
      now.width = window_w_;
      now.height = window_h_;
    }
    // A damaged file is written again whole, with the defaults where it
    // was damaged.
    std::error_code ec;
    if (now == settings_ && !settings_damaged_ && std::filesystem::exists(settings_file_, ec)) return;
    std::string error;
    if (!SaveSettings(settings_file_, now, error)) {
      std::fprintf(stderr, "brenthaly: the settings are not kept: %s\n", error.c_str());
      failed_ = true;
    }
  }

  // Queues the frame's sound, resampled so that the queue keeps its depth.
  // The queue never holds the machine back: the wall clock does.
  void FeedSound(const machine::AudioBlock& audio) {
    if (!audio_->Open() || audio.rate <= 0 || audio.channels <= 0 || audio.samples.empty()) return;
    if (!audio_->Ready() || audio.rate != sound_rate_ || audio.channels != sound_channels_) {
      if (!audio_->Prepare(audio.rate, audio.channels)) return;
      sound_rate_ = audio.rate;
      sound_channels_ = audio.channels;
      resampler_.Reset();
      rate_.Reset();
      rate_.SetTarget(kQueueSeconds * audio.rate);
    }
    const double block = static_cast<double>(audio.samples.size()) / audio.channels;
    if (splicing_) {
      // The landing's sound, gathered to take the old sound's place.
      ratio_ = lock_.SoundRatio();
      resampled_.clear();
      resampler_.Process(audio.samples, audio.channels, ratio_, volume_.Gain(), resampled_);
      splice_.insert(splice_.end(), resampled_.begin(), resampled_.end());
      const auto frames = static_cast<double>(splice_.size() / static_cast<std::size_t>(audio.channels));
      if (lock_.Locked()) {
        // Locked, the pictures wait a number of frames: the splice comes
        // with that many (this one's picture is about to join them), less
        // the device's block of the old sound still to be heard before it,
        // so that each picture and its sound meet as they will from here.
        if (pictures_.size() + 1 >= LockedDelayFrames()) {
          const auto cut = std::min(splice_.size(), static_cast<std::size_t>(kDeviceSamples) *
                                                        static_cast<std::size_t>(audio.channels));
          splice_.erase(splice_.begin(), splice_.begin() + static_cast<std::ptrdiff_t>(cut));
          refilling_ = false;
          Splice();
        }
      } else if (frames >= rate_.Target()) {
        refilling_ = false;
        Splice();
      }
      return;
    }
    double queued = audio_->QueuedFrames();
    if (audio_->Playing() && queued == 0) {
      // Run dry (a slow frame, a device faster than it says): fill up to
      // the depth again before playing on.
      audio_->Hold();
      rate_.Reset();
      // Filled again at once, not at the wall clock's pace: the hole is
      // as short as the machine is fast.
      refilling_ = true;
      refill_frames_ = 0;
      Log("queue ran dry\n");
    }
    if (queued > kQueueOverflow * rate_.Target() + block) {
      Log("queue over its bound at %.0f: a block left out\n", queued);
      return;
    }
    // Locked to the display, the sound plays at the display's rate; the
    // rate control takes the device's own drift on top.
    ratio_ = (audio_->Playing() ? rate_.Ratio(queued) : 1.0) * lock_.SoundRatio();
    resampled_.clear();
    resampler_.Process(audio.samples, audio.channels, ratio_, volume_.Gain(), resampled_);
    if (!audio_->Queue(resampled_)) return;
    queued = audio_->QueuedFrames();
    // The device starts with a block more than the depth: what it takes
    // before it is heard to play.
    if (!audio_->Playing() && queued >= rate_.Target() + kDeviceSamples) {
      refilling_ = false;
      audio_->Start();
      rate_.Reset();
      awaiting_device_ = true;
      queued_at_start_ = audio_->QueuedFrames();
      device_started_ = WallClock::now();
    }
    queue_depth_ = queued;
  }

  // The landing's sound in place of the old sound still queued, in one
  // step that the device's thread does not see halfway.
  void Splice() {
    splicing_ = false;
    const std::uint32_t old = audio_->QueuedFrames();
    if (!audio_->Replace(splice_)) audio_->Clear();
    Log("the landing's sound spliced in: %u old frames replaced by %zu new\n", old,
        splice_.size() / static_cast<std::size_t>(std::max(1, sound_channels_)));
    queue_depth_ = audio_->QueuedFrames();
    rate_.Reset();
    splice_.clear();
    // The frame that filled the queue sets the pace, as any frame does
    // whose sound goes into a queue at its depth.
    pacer_.Restart();
  }

  // How long a picture waits after its time: as long as its sound waits in
  // the queue and then in the device's own buffer. Without sound, none.
  WallClock::duration PictureDelay() const {
    if (sound_rate_ == 0 || !audio_->Open()) return {};
    return std::chrono::duration_cast<WallClock::duration>(
        std::chrono::duration<double>(kQueueSeconds + static_cast<double>(kDeviceSamples) / sound_rate_));
  }

  // Shows the waiting pictures at their times until the machine's frame at
  // virtual time `t` is due (every waiting picture, for none); a signal or
  // a quit ends the wait.
  void PresentUntil(Session* session, std::optional<machine::Picos> t) {
    if (t && lock_.Locked() && !refilling_ && !awaiting_device_) {
      // The display sets the pace: a picture for each frame made, each
      // waiting for its refreshes, as many frames behind as its sound.
      if (!was_locked_) {
        AlignLockedSound();
        locked_base_.reset();
      }
      while (!quit_ && !Session::interrupted.load() && pictures_.size() > LockedDelayFrames()) {
        // Behind the display by more than a frame (the machine or the
        // system was slow, and refreshes went by): pictures are left out
        // and the machine makes its frames at once until it has caught up,
        // so that the show and its sound keep the display's rate.
        if (LockedBehind()) {
          ++locked_dropped_;
          ++locked_count_;
          shown_study_frame_ = pictures_.front().study_frame;
          pictures_.pop_front();
          break;
        }
        PresentLocked(session);
      }
      was_locked_ = true;
      return;
    }
    if (was_locked_) {
      // By time again from here.
      was_locked_ = false;
      pacer_.Restart();
    }
    // A queue filling up after a seek: the next frame at once, and the
    // landing's pictures wait with their sound (the pace starts again
    // from the frame that fills the queue).
    if (t && refilling_ && audio_->Ready()) return;
    std::optional<WallClock::time_point> machine_due;
    if (t) {
      machine_due = pacer_.Due(*t, WallClock::now());
      // A frame more than a second ahead is a jump of the clock, not a wait.
      if (machine_due && *machine_due - WallClock::now() > std::chrono::seconds(1)) {
        pacer_.Restart();
        machine_due = pacer_.Due(*t, WallClock::now());
      }
      if (!machine_due) machine_due = WallClock::now();
    }
    const auto delay = PictureDelay();
    while (!quit_ && !Session::interrupted.load()) {
      const auto now = WallClock::now();
      std::optional<WallClock::time_point> wake = machine_due;
      if (!pictures_.empty()) {
        const auto picture_due = pacer_.WallTime(pictures_.front().frame.time) + delay;
        // Where a present waits for the refresh, a picture that the next
        // one replaces before the refresh comes is left out, rather than
        // each costing a refresh of waiting.
        if (vsync_ && pictures_.size() > 1 && picture_due <= now && last_return_ &&
            SupersededBeforeRefresh(Seconds(now - started_), Seconds(*last_return_ - started_),
                                    1.0 / std::max(1.0, lock_.RefreshHz()),
                                    Seconds(pacer_.WallTime(pictures_[1].frame.time) + delay - started_))) {
          ++left_out_;
          shown_study_frame_ = pictures_.front().study_frame;
          pictures_.pop_front();
          continue;
        }
        // Due more than a second from now: a pace that starts again, not a wait.
        if (picture_due <= now || picture_due - now > std::chrono::seconds(1)) {
          PresentNext(session);
          continue;
        }
        wake = wake ? std::min(*wake, picture_due) : picture_due;
      }
      if (!wake || (machine_due && *machine_due <= now)) break;
      std::this_thread::sleep_until(std::min(*wake, now + std::chrono::milliseconds(20)));
    }
  }

  // Draws the oldest waiting picture and swaps it onto the screen. The
  // whole run's steps are asked for only once the display is: the first
  // time, that may wait for a run of the machine.
  void PresentNext(Session* session) {
    std::optional<OsdContent> osd;
    if (session != nullptr && OsdVisible()) osd = Display(*session);
    const auto drawing_began = WallClock::now();
    presenter_->Prepare(pictures_.front().frame, osd ? &*osd : nullptr);
    const auto called = WallClock::now();
    ShowPicture();
    last_return_ = WallClock::now();
    // Presents by time keep the show's pace: no measure of the display's.
    lock_.Break();
    shown_study_frame_ = pictures_.front().study_frame;
    LogFrame(pictures_.front().frame, called, *last_return_, called - drawing_began);
    pictures_.pop_front();
  }

  // Locked to the display: the oldest waiting picture, presented for its
  // refreshes (every present drawn, so that each waits for a refresh of
  // its own, a repeated frame too). A present that did not wait is waited
  // for here, a refresh from its call, until the lock sees it and is off.
  void PresentLocked(Session* session) {
    std::optional<OsdContent> osd;
    if (session != nullptr && OsdVisible()) osd = Display(*session);
    const int refreshes = lock_.RefreshesPerFrame();
    const auto drawing_began = WallClock::now();
    for (int i = 0; i < refreshes; ++i) {
      presenter_->RequestRedraw();
      presenter_->Prepare(pictures_.front().frame, osd ? &*osd : nullptr);
      const auto called = WallClock::now();
      ShowPicture();
      const auto returned = WallClock::now();
      last_return_ = returned;
      if (i == 0) LogFrame(pictures_.front().frame, called, returned, called - drawing_began);
      // A return more than half a refresh late: a refresh was missed, and
      // the display showed the frame before once more.
      const double refresh = 1.0 / lock_.RefreshHz();
      if (last_locked_return_ && Seconds(returned - *last_locked_return_) > 1.5 * refresh) ++locked_repeats_;
      last_locked_return_ = returned;
      ++locked_presents_;
      const double next = lock_.Presented(Seconds(called - started_), Seconds(returned - started_));
      const auto next_at = started_ + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(next));
      if (next_at > WallClock::now()) std::this_thread::sleep_until(next_at);
    }
    shown_study_frame_ = pictures_.front().study_frame;
    pictures_.pop_front();
    if (!locked_base_) {
      locked_base_ = last_locked_return_;
      locked_count_ = 0;
    }
    ++locked_count_;
  }

  // Whether the frames made since the lock's base are more than one frame
  // fewer than the display's refreshes since then call for.
  bool LockedBehind() const {
    if (!locked_base_) return false;
    const double frame = lock_.RefreshesPerFrame() / std::max(1.0, lock_.RefreshHz());
    const double due = Seconds(WallClock::now() - *locked_base_) / frame;
    return due > static_cast<double>(locked_count_) + 1.5;
  }

  // The swap; with a simulated display, after the wait for its next refresh.
  void ShowPicture() {
    if (simulated_hz_ > 0.0) {
      const double refresh = 1.0 / simulated_hz_;
      const double since = Seconds(WallClock::now() - started_);
      const double next = (std::floor(since / refresh) + 1.0) * refresh;
      std::this_thread::sleep_until(started_ + std::chrono::duration_cast<WallClock::duration>(
                                                   std::chrono::duration<double>(next)));
    }
    presenter_->Show();
  }

  // Locked to the display, the pictures wait a number of frames: as the
  // lock begins, or the device plays again (it takes its first blocks as
  // it likes), the sound queued beyond what the waiting pictures cover is
  // let play before the next picture, so that each picture and its sound
  // meet from here. (Fewer queued, the pictures catch up by themselves:
  // each waits for a refresh while the queue goes down.)
  void AlignLockedSound() {
    if (sound_rate_ <= 0 || !audio_->Playing()) return;
    const double frame = lock_.RefreshesPerFrame() / std::max(1.0, lock_.RefreshHz());
    const double covered =
        static_cast<double>(pictures_.size()) * frame - static_cast<double>(kDeviceSamples) / sound_rate_;
    const double want = std::max(0.0, covered + frame / 2) * sound_rate_;
    const auto began = WallClock::now();
    while (audio_->QueuedFrames() > want && WallClock::now() - began < std::chrono::milliseconds(250) && !quit_ &&
           !Session::interrupted.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (const double waited = Seconds(WallClock::now() - began) * 1000.0; waited >= 0.5) {
      Log("sound let play %.1f ms before the pictures go on\n", waited);
    }
  }

  // The frames a picture waits for its sound when locked to the display:
  // as many as the queue's depth and the device's buffer hold. (Fixed: a
  // wait that followed the queue's depth would let the machine run ahead
  // as the queue deepens, and deepen it further.)
  std::size_t LockedDelayFrames() const {
    const double seconds = std::chrono::duration<double>(PictureDelay()).count();
    const double frame = lock_.RefreshesPerFrame() / std::max(1.0, lock_.RefreshHz());
    return static_cast<std::size_t>(std::lround(seconds / frame));
  }

  // What the renderer and the system say of the display the window is on.
  void UpdateDisplay() {
    SDL_DisplayMode mode{};
    double hz = SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 0.0;
    if (simulated_hz_ > 0.0) hz = std::round(simulated_hz_);  // named as SDL names rates: whole hertz
    lock_.SetDisplay(vsync_, hz);
  }

  // A line in the pace log whenever the pace changes: by the display or by
  // time, and why.
  void LogPace() {
    if (pace_log_ == nullptr) return;
    const std::string line = lock_.Describe();
    if (line == last_pace_line_) return;
    // The measure refines the display's rate by small steps: a new line
    // only when the lock comes or goes, or the rate moves by 0.1 Hz.
    const bool locked = lock_.Locked();
    if (locked == last_pace_locked_ && locked && std::abs(lock_.RefreshHz() - last_pace_hz_) < 0.1) return;
    last_pace_line_ = line;
    last_pace_locked_ = locked;
    last_pace_hz_ = lock_.RefreshHz();
    Log("pace %s\n", line.c_str());
  }

  // The first picture stays on screen until the sound device plays: until
  // it has taken its first block, which it takes only once it is heard
  // (PulseAudio takes over a second to start a stream). Picture and sound
  // then start together, and no block is left out meanwhile.
  void AwaitDevice(Session& session) {
    if (!pictures_.empty()) PresentNext(&session);
    auto last_events = WallClock::now();
    while (!quit_ && !paused_ && !Session::interrupted.load()) {
      const auto now = WallClock::now();
      if (audio_->QueuedFrames() + kDeviceSamples / 2 <= queued_at_start_) {
        Log("sound device playing after %.1f ms\n", Seconds(now - device_started_) * 1000.0);
        break;
      }
      if (now - device_started_ > kDeviceStartLimit) {
        Log("sound device not playing after %.1f ms: the picture goes on\n", Seconds(now - device_started_) * 1000.0);
        break;
      }
      if (now - last_events > std::chrono::milliseconds(50)) {
        last_events = now;
        HandleEvents(session, &presenter_->Shown());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (paused_) return;  // waits again once the show goes on
    if (lock_.Locked()) AlignLockedSound();
    locked_base_.reset();
    awaiting_device_ = false;
    pacer_.Restart();
    rate_.Reset();
  }

  // What the display shows now.
  OsdContent Display(Session& session) {
    OsdContent osd;
    const PlayerPlace place = PlaceOf(session);
    osd.step = place.title;
    osd.time = place.time;
    osd.length = place.length;
    for (const ChapterMark& chapter : ChapterMarks(session.Steps())) {
      osd.part_starts.push_back(chapter.first_frame_time);
    }
    if (WallClock::now() < osd_until_) osd.status = status_;
    if (paused_ && osd.status.empty()) osd.status = "paused";
    if (keys_to_show_ && osd.status.empty()) osd.status = "keys to the show: Ctrl+K comes back";
    if (error_code_ != 0) {
      osd.status = "the show stopped";
      osd.key_list = ErrorLines(error_message_, error_code_);
    } else if (tab_held_ || key_card_) {
      osd.key_list = KeyListLines();
    } else if (session.Asking() && !seeking_) {
      osd.key_list = QuestionLines();
    } else if (WallClock::now() < card_until_) {
      osd.key_list = KeyCardLines();
    }
    if (WallClock::now() < notice_until_) osd.key_list.insert(osd.key_list.begin(), notice_);
    return osd;
  }

  bool OsdVisible() const {
    return tab_held_ || key_card_ || keys_to_show_ || error_code_ != 0 || asking_ || WallClock::now() < osd_until_;
  }

  void ShowOsd() { osd_until_ = WallClock::now() + kOsdTime; }
  void ShowStatus(std::string status) {
    status_ = std::move(status);
    ShowOsd();
  }
  // A longer word than a status: above the strip, for a few seconds.
  void ShowNotice(std::string notice) {
    notice_ = std::move(notice);
    notice_until_ = WallClock::now() + kNoticeTime;
    osd_until_ = std::max(osd_until_, notice_until_);
  }

  // A paused or ended show: the picture on screen drawn again when the
  // display comes, changes or goes.
  void RefreshStill(Session& session) {
    const bool visible = OsdVisible();
    if (!visible && !still_osd_ && !presenter_->RedrawPending()) return;
    std::optional<OsdContent> osd;
    if (visible) osd = Display(session);
    presenter_->RequestRedraw();
    presenter_->Present(presenter_->Shown(), osd ? &*osd : nullptr);
    still_osd_ = visible;
  }

  // The title names the show and the chapter on screen: the chapter of the
  // last step whose line came before this frame, seen or not (after --from
  // or a seek too).
  void UpdateTitle(Session& session) {
    asking_ = session.Asking();
    part_ = PlaceOf(session).title;
    ApplyTitle();
  }

  void ApplyTitle() {
    if (title_known_ && part_ == title_part_ && paused_ == title_paused_ && keys_to_show_ == title_keys_ &&
        error_code_ == title_error_) {
      return;
    }
    title_error_ = error_code_;
    title_known_ = true;
    title_part_ = part_;
    title_paused_ = paused_;
    title_keys_ = keys_to_show_;
    std::string title(kTitle);
    if (!part_.empty()) title += " - " + part_;
    if (error_code_ != 0) title += " (stopped: run-time error " + std::to_string(error_code_) + ")";
    if (paused_) title += " (paused: Space goes on)";
    if (keys_to_show_) title += " (keys to the show: Ctrl+K comes back)";
    SDL_SetWindowTitle(window_, title.c_str());
  }

  // The pointer hides in fullscreen and after a while without movement.
  void UpdatePointer() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    const bool hide = full || WallClock::now() - last_motion_ > kPointerTime;
    if (hide == pointer_hidden_ && pointer_known_) return;
    SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
    pointer_hidden_ = hide;
    pointer_known_ = true;
  }

  // An event of the pace log, written through at once so that a script
  // watching the log sees it.
  template <typename... Args>
  void Log(const char* format, Args... args) {
    if (pace_log_ == nullptr) return;
    std::fprintf(pace_log_, format, args...);
    std::fflush(pace_log_);
  }
  void Log(const char* text) { Log("%s", text); }

  // The frame, its virtual time, the wall time at which it was swapped onto
  // the screen and how long the swap and the drawing before it took, the
  // queue's depth and the rate, the virtual time up to which sound was
  // queued and what of it the device had not taken at the swap (frames).
  // The picture comes on screen as the swap is called, or where the swap
  // waits for the refresh, as it returns.
  void LogFrame(const machine::Frame& frame, WallClock::time_point called, WallClock::time_point returned,
                WallClock::duration drawing) {
    if (pace_log_ == nullptr) return;
    const auto shown = vsync_ ? returned : called;
    std::fprintf(pace_log_,
                 "frame %llu t %.6f wall %.6f queue %.0f smoothed %.0f ratio %.5f swap %.3f draw %.3f "
                 "fed %.6f device %u\n",
                 static_cast<unsigned long long>(frame.number), static_cast<double>(frame.time) / 1e12,
                 Seconds(shown - started_), queue_depth_, rate_.SmoothedDepth(), ratio_,
                 Seconds(returned - called) * 1000.0, Seconds(drawing) * 1000.0,
                 static_cast<double>(fed_until_) / 1e12, audio_->QueuedFrames());
  }

  std::string data_folder_;  // --data's folder, for the study view
  bool vsync_;               // the renderer's presents wait for the display
  double simulated_hz_ = 0.0;  // a simulated display's rate, or 0
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  std::unique_ptr<Presenter> presenter_;
  std::unique_ptr<AudioOutput> audio_;
  WallPacer pacer_;
  DisplayLock lock_;
  bool was_locked_ = false;
  std::optional<machine::Picos> last_frame_time_;
  std::optional<WallClock::time_point> last_locked_return_;
  // The return of the first present since the lock began or broke, and
  // the frames presented or left out since.
  std::optional<WallClock::time_point> locked_base_;
  std::uint64_t locked_count_ = 0;
  std::uint64_t locked_dropped_ = 0;
  std::optional<WallClock::time_point> last_return_;  // of the last present, locked or not
  std::uint64_t locked_presents_ = 0;
  std::uint64_t locked_repeats_ = 0;
  std::uint64_t left_out_ = 0;
  std::string last_pace_line_;
  bool last_pace_locked_ = false;
  double last_pace_hz_ = 0.0;
  RateControl rate_;
  Resampler resampler_;
  std::vector<std::int16_t> resampled_;
  HostVolume volume_;
  std::filesystem::path settings_file_;
  WindowSettings settings_;  // as loaded
  bool settings_damaged_ = false;
  std::unique_ptr<Mpris> mpris_;  // none without a session bus
  std::string art_url_;
  bool mpris_seek_told_ = false;
  int sound_rate_ = 0;
  int sound_channels_ = 0;
  double ratio_ = 1.0;
  double queue_depth_ = 0.0;

  // A frame waiting for its sound, and its number in a run of the study
  // view (the same answer given at once).
  struct Picture {
    machine::Frame frame;
    std::uint64_t study_frame = 0;
  };
  std::deque<Picture> pictures_;  // shown once their sound is heard
  std::uint64_t shown_study_frame_ = 0;
  machine::Picos frame_period_ = 0;  // the virtual length of the last frame
  StudyLauncher study_;
  bool awaiting_device_ = false;  // the device is started and has taken nothing
  bool sound_cut_pending_ = false;  // a seek ran: the old sound goes at its landing
  bool refilling_ = false;          // the queue fills after a seek, unpaced
  bool splicing_ = false;           // the landing's sound is gathered in splice_
  std::vector<std::int16_t> splice_;
  int refill_frames_ = 0;
  std::uint32_t queued_at_start_ = 0;
  machine::Picos fed_until_ = 0;  // the virtual time up to which sound was queued
  WallClock::time_point device_started_{};
  bool quit_ = false;
  bool paused_ = false;
  bool seeking_ = false;
  bool holding_ = false;
  bool hold_seek_ = false;
  bool second_pass_running_ = false;
  // Where the seeks asked for and not yet landed go.
  std::optional<std::size_t> aimed_chapter_;
  std::optional<machine::Picos> aimed_time_;
  bool tab_held_ = false;
  bool still_osd_ = false;
  std::string status_;
  std::string part_;  // the chapter on screen
  std::string title_part_;
  bool title_paused_ = false;
  bool title_keys_ = false;
  int title_error_ = 0;
  int error_code_ = 0;         // the show's run-time error, while its screen shows
  std::string error_message_;  // and its words
  bool ask_again_ = false;
  bool asking_ = false;        // the show asks its question
  bool key_card_ = false;      // the card of keys, opened with ? or F1
  bool keys_to_show_ = false;  // every key to the show but Ctrl+K
  bool title_known_ = false;
  WallClock::time_point started_;
  WallClock::time_point osd_until_{};
  WallClock::time_point card_until_{};
  WallClock::time_point notice_until_{};
  std::string notice_;
  int window_w_ = 0;  // the window's size out of fullscreen, as last seen
  int window_h_ = 0;
  Session* session_for_still_ = nullptr;
  WallClock::time_point last_motion_;
  WallClock::time_point last_seek_events_{};
  std::optional<WallClock::time_point> seek_began_;
  bool pointer_hidden_ = false;
  bool pointer_known_ = false;
  std::FILE* pace_log_ = nullptr;
  std::string pace_log_name_;
  bool failed_ = false;  // the pace log could not be written
};

// Whether an OpenGL renderer runs on the processor (Mesa's llvmpipe, as
// under Xvfb): there SDL's own software renderer, drawing straight into the
// window's shared memory, costs a fifth of the processor time.
bool EmulatedGraphics(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
  if (std::string_view(info.name).find("opengl") == std::string_view::npos) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (get_string == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* name = get_string(kGlRenderer);
  if (name == nullptr) return false;
  const std::string_view text(reinterpret_cast<const char*>(name));
  return text.find("llvmpipe") != std::string_view::npos || text.find("softpipe") != std::string_view::npos ||
         text.find("Software") != std::string_view::npos;
}

}  // namespace

WindowOpened CreateWindowSink(const Options& options, std::string& error) {
  WindowOpened opened;
  // Ctrl+C is the program's own (exit code 130), not a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The software renderer draws into the window's own memory, not through
  // an emulated OpenGL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The window's class, as a desktop entry's StartupWMClass names it.
  setenv("SDL_VIDEO_X11_WMCLASS", "brenthaly", 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", "brenthaly", 0);
  SDL_SetHint(SDL_HINT_APP_NAME, "brenthaly");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = SDL_GetError();
    SDL_Quit();
    return opened;
  }
  // Without a display SDL falls back to drivers that show nothing; a window
  // there is no window, unless that driver was asked for by name.
  const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
  if (std::getenv("SDL_VIDEODRIVER") == nullptr && (driver == "offscreen" || driver == "dummy")) {
    error = "SDL found only its " + std::string(driver) + " video driver";
    SDL_Quit();
    return opened;
  }
  // What the window was left with last time.
  const std::filesystem::path settings_file = SettingsFile();
  std::string warning;
  const WindowSettings settings = LoadSettings(settings_file, warning);
  if (!warning.empty()) std::fprintf(stderr, "brenthaly: %s\n", warning.c_str());
  SDL_Rect usable{0, 0, 1280, 1024};
  SDL_GetDisplayUsableBounds(0, &usable);
  int w = 0;
  int h = 0;
  DefaultWindowSize(usable, w, h);
  if (settings.width > 0 && settings.height > 0) {
    w = std::min(settings.width, std::max(usable.w, 320));
    h = std::min(settings.height, std::max(usable.h, 240));
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen || settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* window =
      SDL_CreateWindow(std::string(kTitle).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (window == nullptr) {
    error = SDL_GetError();
    SDL_Quit();
    return opened;
  }
  SDL_SetWindowMinimumSize(window, 320, 240);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (renderer != nullptr && EmulatedGraphics(renderer)) {
    SDL_DestroyRenderer(renderer);
    renderer = nullptr;
  }
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) {
    error = SDL_GetError();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return opened;
  }
  // Presents wait for the display's refresh where the renderer can: no
  // frame torn, and the display's own pace to lock to.
  // (SDL's software renderer says it does, and copies to the window at
  // once.)
  SDL_RendererInfo info{};
  bool vsync = false;
  if (SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) == 0 &&
      SDL_RenderSetVSync(renderer, 1) == 0 && SDL_GetRendererInfo(renderer, &info) == 0) {
    vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  SDL_StopTextInput();

  // The sound output, opened now so that the kit knows whether there is one;
  // reopened at the kit's own rate and channels once it plays.
  SDL_AudioDeviceID audio = 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) audio = OpenAudioOutput(44100, 2);
  if (audio == 0) std::fprintf(stderr, "brenthaly: %s (%s)\n", kNoSoundNotice, SDL_GetError());
  opened.sink = std::make_unique<WindowSink>(window, renderer, std::make_unique<AudioOutput>(audio, 44100, 2),
                                             settings_file, settings, !warning.empty(),
                                             options.data ? options.data->string() : std::string(), vsync);
  return opened;
}

}  // namespace brenthaly::host
