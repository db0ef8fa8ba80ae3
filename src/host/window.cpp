// The window: every frame the machine scans out, scaled sharply to a 4:3
// picture, with the music through the audio queue, which is the run's clock
// while sound plays (the wall clock otherwise).
#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "host/bios_keys.h"

namespace brenthaly::host {

namespace {

using Clock = std::chrono::steady_clock;

// Audio queued ahead of the picture, in frames of sound: enough to ride over
// a slow frame (a file load, a window move), few enough that the picture and
// the music stay together to the eye (3 frames are about 50 ms).
constexpr Uint32 kQueueFrames = 3;
// The device's own buffer: 512 samples are 11.6 ms at 44,100 Hz.
constexpr Uint16 kDeviceSamples = 512;
// Behind the wall clock by more than this, the run stops trying to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(100);

// The largest 4:3 rectangle centred in a w x h output.
SDL_Rect Letterbox(int w, int h) {
  SDL_Rect box{0, 0, w, h};
  if (static_cast<long>(w) * 3 > static_cast<long>(h) * 4) {
    box.w = h * 4 / 3;
  } else {
    box.h = w * 3 / 4;
  }
  box.x = (w - box.w) / 2;
  box.y = (h - box.h) / 2;
  return box;
}

// A default window of 640 x 480 times a whole number, as large as fits in
// 85 % of the desktop (960 x 720 on a 1080-line screen).
void DefaultWindowSize(int& w, int& h) {
  SDL_Rect usable{0, 0, 1280, 1024};
  SDL_GetDisplayUsableBounds(0, &usable);
  int height = 480;
  for (int candidate = 480; candidate <= 2880; candidate += 240) {
    if (candidate <= usable.h * 85 / 100 && candidate * 4 / 3 <= usable.w * 85 / 100) height = candidate;
  }
  h = height;
  w = height * 4 / 3;
}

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
  WindowSink(SDL_Window* window, SDL_Renderer* renderer, SDL_AudioDeviceID audio, SDL_AudioSpec spec)
      : window_(window), renderer_(renderer), audio_(audio), spec_(spec) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    software_ = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    max_texture_ = std::min(info.max_texture_width > 0 ? info.max_texture_width : 4096,
                            info.max_texture_height > 0 ? info.max_texture_height : 4096);
  }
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
    Present(frame);
    return !quit_;
  }

  // While the run seeks its start point at full speed, the window still
  // answers (it can be closed), a few times a second.
  void Seeking(Session& session) override {
    const auto now = Clock::now();
    if (now - last_seek_events_ < std::chrono::milliseconds(50)) return;
    last_seek_events_ = now;
    HandleEvents(session, nullptr);
  }

  void Finish() override {
    if (window_ == nullptr) return;
    if (audio_ != 0) SDL_CloseAudioDevice(audio_);
    if (scaled_ != nullptr) SDL_DestroyTexture(scaled_);
    if (source_ != nullptr) SDL_DestroyTexture(source_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
    audio_ = 0;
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
            redraw_ = true;
            if (paused_) Present(shown_);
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
    const bool alt = (mod & KMOD_ALT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    // The host's own keys never reach the show.
    if ((alt && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) || code == SDL_SCANCODE_F11) {
      if (key.repeat == 0) ToggleFullscreen();
      return;
    }
    if (code == SDL_SCANCODE_PAUSE) {
      if (key.repeat == 0) SetPaused(!paused_);
      return;
    }
    if (ctrl && code == SDL_SCANCODE_F5) {
      if (key.repeat == 0) Screenshot(frame);
      return;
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
    if (audio_ != 0 && audio_playing_) SDL_PauseAudioDevice(audio_, paused ? 1 : 0);
    if (!paused) wall_based_ = false;  // the wall clock starts again from here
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
    if (audio_ != 0 && audio.rate != 0 && !audio.samples.empty() && QueueSound(audio)) {
      const auto bytes = static_cast<Uint32>(audio.samples.size() * sizeof(std::int16_t));
      const Uint32 target = kQueueFrames * bytes;
      if (!audio_playing_) {
        if (SDL_GetQueuedAudioSize(audio_) >= target) {
          SDL_PauseAudioDevice(audio_, 0);
          audio_playing_ = true;
        }
      } else {
        const auto give_up = Clock::now() + std::chrono::milliseconds(250);
        while (SDL_GetQueuedAudioSize(audio_) > target && !quit_ && !paused_) {
          if (Clock::now() > give_up) break;  // a stalled device must not stop the show
          SDL_Delay(1);
          HandleEvents(session, &frame);
        }
      }
      wall_based_ = false;
      return;
    }
    const auto now = Clock::now();
    if (!wall_based_ || now > WallTime(frame.time) + kMaxLag) {
      wall_based_ = true;
      wall_base_ = now;
      virtual_base_ = frame.time;
      return;
    }
    std::this_thread::sleep_until(WallTime(frame.time));
  }

  Clock::time_point WallTime(machine::Picos t) const {
    return wall_base_ + std::chrono::nanoseconds((t - virtual_base_) / 1000);
  }

  // Queues one frame's sound, reopening the output when the kit's rate or
  // channels differ from the device's. False when there is no output.
  bool QueueSound(const machine::AudioBlock& audio) {
    if (audio.rate != spec_.freq || audio.channels != spec_.channels) {
      SDL_CloseAudioDevice(audio_);
      audio_ = 0;
      audio_playing_ = false;
      SDL_AudioSpec want{};
      want.freq = audio.rate;
      want.format = AUDIO_S16SYS;
      want.channels = static_cast<Uint8>(audio.channels);
      want.samples = kDeviceSamples;
      SDL_AudioSpec have{};
      audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
      if (audio_ == 0) {
        std::fprintf(stderr, "brenthaly: cannot reopen the sound output: %s\n", SDL_GetError());
        return false;
      }
      spec_ = want;
    }
    return SDL_QueueAudio(audio_, audio.samples.data(),
                          static_cast<Uint32>(audio.samples.size() * sizeof(std::int16_t))) == 0;
  }

  void Present(const machine::Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return;
    // A frame like the one on screen needs no drawing: the window keeps it,
    // unless the desktop asked for it again.
    if (!redraw_ && source_w_ == frame.width && source_h_ == frame.height && frame.palette == shown_.palette &&
        frame.pixels == shown_.pixels) {
      return;
    }
    redraw_ = false;
    if (&frame != &shown_) {
      shown_.width = frame.width;
      shown_.height = frame.height;
      shown_.pixels = frame.pixels;
      shown_.palette = frame.palette;
    }
    std::array<Uint32, 256> colours;
    for (std::size_t i = 0; i < 256; ++i) {
      colours[i] = 0xFF000000u | Uint32{frame.palette[i * 3]} << 16 | Uint32{frame.palette[i * 3 + 1]} << 8 |
                   Uint32{frame.palette[i * 3 + 2]};
    }
    int out_w = 0;
    int out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    const SDL_Rect box = Letterbox(out_w, out_h);
    // The largest whole multiple of the frame that fits the box.
    const int kx = std::clamp(box.w / frame.width, 1, std::max(1, max_texture_ / frame.width));
    const int ky = std::clamp(box.h / frame.height, 1, std::max(1, max_texture_ / frame.height));
    // The software renderer scales slowly: there the frame is scaled by
    // whole multiples here, as it is coloured.
    const int scale_x = software_ ? kx : 1;
    const int scale_y = software_ ? ky : 1;
    if (source_ == nullptr || frame.width != source_w_ || frame.height != source_h_ ||
        frame.width * scale_x != source_scaled_w_ || frame.height * scale_y != source_scaled_h_) {
      if (source_ != nullptr) SDL_DestroyTexture(source_);
      source_scaled_w_ = frame.width * scale_x;
      source_scaled_h_ = frame.height * scale_y;
      source_ = SDL_CreateTexture(renderer_, TextureFormat(), SDL_TEXTUREACCESS_STREAMING, source_scaled_w_,
                                  source_scaled_h_);
      if (source_ == nullptr) return;
      SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
      source_w_ = frame.width;
      source_h_ = frame.height;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(source_, nullptr, &pixels, &pitch) != 0) return;
    const std::uint8_t* in = frame.pixels.data();
    auto* out = static_cast<std::uint8_t*>(pixels);
    const std::size_t row_bytes = static_cast<std::size_t>(source_scaled_w_) * sizeof(Uint32);
    for (int y = 0; y < frame.height; ++y) {
      auto* row = reinterpret_cast<Uint32*>(out);
      for (int x = 0; x < frame.width; ++x) {
        const Uint32 colour = colours[*in++];
        for (int k = 0; k < scale_x; ++k) *row++ = colour;
      }
      for (int k = 1; k < scale_y; ++k) std::memcpy(out + static_cast<std::ptrdiff_t>(k) * pitch, out, row_bytes);
      out += static_cast<std::ptrdiff_t>(scale_y) * pitch;
    }
    SDL_UnlockTexture(source_);
    Draw(box, kx, ky, box.w != out_w || box.h != out_h);
  }

  // The colours are written as 0xFFRRGGBB: the window's own format when it
  // is one of the two that reads them so, so that copying is plain copying.
  Uint32 TextureFormat() const {
    const Uint32 format = SDL_GetWindowPixelFormat(window_);
    return format == SDL_PIXELFORMAT_RGB888 ? format : static_cast<Uint32>(SDL_PIXELFORMAT_ARGB8888);
  }

  // Nearest-neighbour to the largest whole multiple of the frame that fits
  // the 4:3 box, then smooth to the box: square-edged pixels at any size.
  void Draw(const SDL_Rect& box, int kx, int ky, bool letterboxed) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // A box of a whole multiple of the frame needs only the first step, and
    // the software renderer has had it done already.
    const bool whole = box.w == source_w_ * kx && box.h == source_h_ * ky;
    if (targets_ && !whole && !software_) {
      if (scaled_ == nullptr || scaled_w_ != source_w_ * kx || scaled_h_ != source_h_ * ky) {
        if (scaled_ != nullptr) SDL_DestroyTexture(scaled_);
        scaled_w_ = source_w_ * kx;
        scaled_h_ = source_h_ * ky;
        scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, scaled_w_,
                                    scaled_h_);
        if (scaled_ != nullptr) SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
      }
    }
    if (targets_ && !whole && !software_ && scaled_ != nullptr && SDL_SetRenderTarget(renderer_, scaled_) == 0) {
      SDL_RenderCopy(renderer_, source_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      SDL_RenderClear(renderer_);
      SDL_RenderCopy(renderer_, scaled_, nullptr, &box);
    } else {
      // A whole multiple, or a renderer without target textures: one step,
      // nearest-neighbour (the source texture's own mode).
      if (letterboxed || !software_) SDL_RenderClear(renderer_);
      SDL_RenderCopy(renderer_, source_, nullptr, &box);
    }
    SDL_RenderPresent(renderer_);
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_AudioDeviceID audio_;
  SDL_AudioSpec spec_;
  bool targets_ = false;
  bool software_ = false;
  int max_texture_ = 4096;
  SDL_Texture* source_ = nullptr;
  int source_w_ = 0;
  int source_h_ = 0;
  SDL_Texture* scaled_ = nullptr;
  int scaled_w_ = 0;
  int scaled_h_ = 0;
  int source_scaled_w_ = 0;  // the source texture's size: the frame's, or a
  int source_scaled_h_ = 0;  // whole multiple of it for the software renderer
  machine::Frame shown_;     // what the window shows
  bool redraw_ = false;

  bool quit_ = false;
  bool paused_ = false;
  bool audio_playing_ = false;
  bool wall_based_ = false;
  Clock::time_point wall_base_{};
  machine::Picos virtual_base_ = 0;
  Clock::time_point last_seek_events_{};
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
  int w = 0;
  int h = 0;
  DefaultWindowSize(w, h);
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
  SDL_AudioSpec spec{};
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kDeviceSamples;
    SDL_AudioSpec have{};
    audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio != 0) spec = want;
  }
  opened.sound_device = audio != 0;
  opened.sink = std::make_unique<WindowSink>(window, renderer, audio, spec);
  return opened;
}

}  // namespace brenthaly::host
