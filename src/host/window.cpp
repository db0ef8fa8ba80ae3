// The window: every frame the machine scans out, scaled sharply to a 4:3
// picture, with the music through the audio queue, which is the run's clock
// while sound plays (the wall clock otherwise).
#include "host/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "host/bios_keys.h"
#include "host/window_audio.h"
#include "host/window_input.h"
#include "host/window_pacing.h"
#include "host/window_present.h"

namespace brenthaly::host {

namespace {

// Audio queued ahead of the picture, in frames of sound: enough to ride over
// a slow frame (a file load, a window move), few enough that the picture and
// the music stay together to the eye (3 frames are about 50 ms).
constexpr Uint32 kQueueFrames = 3;

std::filesystem::path FreeScreenshotName(std::uint64_t frame_number) {
  for (int n = 0;; ++n) {
    char name[64];
    if (n == 0) {
      std::snprintf(name, sizeof name, "brenthaly-%06llu.png", static_cast<unsigned long long>(frame_number));
    } else {
      std::snprintf(name, sizeof name, "brenthaly-%06llu-%d.png", static_cast<unsigned long long>(frame_number),
                    n);
    }
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return std::filesystem::absolute(name, ec);
  }
}

class WindowSink : public FrameSink {
 public:
  WindowSink(SDL_Window* window, SDL_Renderer* renderer, std::unique_ptr<AudioOutput> audio)
      : window_(window), renderer_(renderer), presenter_(std::make_unique<Presenter>(window, renderer)),
        audio_(std::move(audio)) {}
  ~WindowSink() override { Finish(); }

  bool Interactive() const override { return true; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    HandleEvents(session, &frame);
    while (paused_ && !quit_) {
      SDL_WaitEventTimeout(nullptr, 50);
      HandleEvents(session, &frame);
    }
    if (!quit_) Pace(frame, audio, session);
    if (quit_) return false;
    presenter_->Present(frame);
    return !quit_;
  }

  // While the run seeks its start point at full speed, the window still
  // answers (it can be closed), a few times a second.
  void Seeking(Session& session) override {
    const auto now = WallClock::now();
    if (now - last_seek_events_ < std::chrono::milliseconds(50)) return;
    last_seek_events_ = now;
    HandleEvents(session, nullptr);
  }

  void Finish() override {
    if (window_ == nullptr) return;
    audio_->Close();
    presenter_.reset();
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
    window_ = nullptr;
  }

 private:
  void HandleEvents(Session& session, const machine::Frame* frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          quit_ = true;
          session.RequestQuit(0);
          break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            quit_ = true;
            session.RequestQuit(0);
          } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            // The next frame is drawn even when it repeats the last one;
            // a paused show is drawn now.
            presenter_->RequestRedraw();
            if (paused_) presenter_->Present(presenter_->Shown());
          }
          break;
        case SDL_KEYDOWN:
          OnKey(event.key, session, frame);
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
    // The host's own keys never reach the show.
    switch (ClassifyKey(code, mod)) {
      case HostKey::kFullscreen:
        if (first) ToggleFullscreen();
        return;
      case HostKey::kPause:
        if (first) SetPaused(!paused_);
        return;
      case HostKey::kScreenshot:
        if (first) Screenshot(frame);
        return;
      case HostKey::kNone:
        break;
    }
    if (paused_) return;
    if (const auto bios = BiosKeyCode(code, mod)) session.Machine().Keys().Push(*bios);
  }

  void ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  void SetPaused(bool paused) {
    paused_ = paused;
    SDL_SetWindowTitle(window_, paused ? "BrEnthaLy (paused: Alt+Pause goes on)" : "BrEnthaLy");
    audio_->SetPaused(paused);
    if (!paused) pacer_.Restart();  // the wall clock starts again from here
  }

  void Screenshot(const machine::Frame* frame) {
    if (frame == nullptr || frame->width == 0) return;
    const auto file = FreeScreenshotName(frame->number);
    if (WritePng(*frame, file)) {
      std::fprintf(stderr, "brenthaly: screenshot of frame %llu saved as %s\n",
                   static_cast<unsigned long long>(frame->number), file.c_str());
    } else {
      std::fprintf(stderr, "brenthaly: cannot write the screenshot %s\n", file.c_str());
    }
  }

  // Holds the machine back until the frame is due: by the audio queue while
  // sound plays, by the wall clock otherwise.
  void Pace(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) {
    if (audio_->Open() && audio.rate != 0 && !audio.samples.empty() && audio_->Queue(audio)) {
      const auto bytes = static_cast<Uint32>(audio.samples.size() * sizeof(std::int16_t));
      const Uint32 target = kQueueFrames * bytes;
      if (!audio_->Playing()) {
        if (audio_->QueuedBytes() >= target) audio_->Start();
      } else {
        const auto give_up = WallClock::now() + std::chrono::milliseconds(250);
        while (audio_->QueuedBytes() > target && !quit_ && !paused_) {
          if (WallClock::now() > give_up) break;  // a stalled device must not stop the show
          SDL_Delay(1);
          HandleEvents(session, &frame);
        }
      }
      pacer_.Restart();
      return;
    }
    if (const auto due = pacer_.Due(frame.time, WallClock::now())) std::this_thread::sleep_until(*due);
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  std::unique_ptr<Presenter> presenter_;
  std::unique_ptr<AudioOutput> audio_;
  WallPacer pacer_;
  bool quit_ = false;
  bool paused_ = false;
  WallClock::time_point last_seek_events_{};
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

WindowOpened CreateWindowSink(const Options&, std::string& error) {
  WindowOpened opened;
  // Ctrl+C is the program's own (exit code 130), not a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The software renderer draws into the window's own memory, not through
  // an emulated OpenGL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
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
  SDL_Rect usable{0, 0, 1280, 1024};
  SDL_GetDisplayUsableBounds(0, &usable);
  int w = 0;
  int h = 0;
  DefaultWindowSize(usable, w, h);
  SDL_Window* window = SDL_CreateWindow("BrEnthaLy", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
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
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  SDL_StopTextInput();

  // The sound output, opened now so that the kit knows whether there is one;
  // reopened at the kit's own rate and channels once it plays.
  SDL_AudioDeviceID audio = 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) audio = OpenAudioOutput(44100, 2);
  opened.sound_device = audio != 0;
  opened.sink = std::make_unique<WindowSink>(window, renderer, std::make_unique<AudioOutput>(audio, 44100, 2));
  return opened;
}

}  // namespace brenthaly::host
