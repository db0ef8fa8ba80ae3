// The study window: the picture on the left, one study view on the right,
// the frame's facts under the picture. Everything is drawn into one ARGB
// picture in software and shown through one streaming texture.
//
// Keys (as on the study page): Left and Right a frame, Shift+Left and
// Shift+Right a step, Space plays and pauses, P, S and R go to the next
// frame where the palette, the display start or a register changes, A marks
// the frame shown as A for the comparison, 1 to 7 (or Tab) pick the view,
// Up and Down choose the scan line of the "as scanned" view (the mouse over
// its pictures too), Escape or Ctrl+Q quits. The mouse over the picture or video memory names
// the byte under it. The window's title names the frame shown, its hash and
// the view.
#include "host/core/study/window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/core/study/control.h"
#include "machine/recorder.h"
#include "machine/rom_font.h"
#include "machine/scanout.h"
#include "machine/vga_state.h"

namespace brenthaly::host {

namespace {

constexpr int kWidth = 1320;
constexpr int kHeight = 900;
constexpr int kViewX = 664;  // the view's column
constexpr std::uint32_t kBackground = 0xFF181818u;
constexpr std::uint32_t kText = 0xFFDDDDDDu;
constexpr std::uint32_t kDim = 0xFF909090u;
constexpr std::uint32_t kYellow = 0xFFFFFF40u;
constexpr std::uint32_t kCyan = 0xFF40FFFFu;
constexpr std::uint32_t kGreen = 0xFF40FF40u;
constexpr std::uint32_t kRed = 0xFFFF5050u;
constexpr const char* kViews[] = {"memory", "planes", "palette", "ports", "registers", "compare", "scanned"};
constexpr int kViewCount = 7;

// An ARGB picture with the drawing the views need.
class Canvas {
 public:
  Canvas() : pixels_(static_cast<std::size_t>(kWidth) * kHeight, kBackground) {}
  std::uint32_t* Data() { return pixels_.data(); }
  void Clear() { std::fill(pixels_.begin(), pixels_.end(), kBackground); }
  void Put(int x, int y, std::uint32_t c) {
    if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) pixels_[static_cast<std::size_t>(y) * kWidth + x] = c;
  }
  void Fill(int x, int y, int w, int h, std::uint32_t c) {
    for (int j = std::max(0, y); j < std::min(kHeight, y + h); ++j) {
      for (int i = std::max(0, x); i < std::min(kWidth, x + w); ++i) pixels_[static_cast<std::size_t>(j) * kWidth + i] = c;
    }
  }
  void Frame(int x, int y, int w, int h, std::uint32_t c) {
    Fill(x, y, w, 1, c);
    Fill(x, y + h - 1, w, 1, c);
    Fill(x, y, 1, h, c);
    Fill(x + w - 1, y, 1, h, c);
  }
  // Text in the machine's 8 x 16 font; returns the x after it.
  int Text(int x, int y, const std::string& text, std::uint32_t c = kText) {
    const auto& font = machine::RomFont8x16();
    for (const char ch : text) {
      const auto& glyph = font[static_cast<unsigned char>(ch)];
      for (int row = 0; row < 16; ++row) {
        for (int dot = 0; dot < 8; ++dot) {
          if (glyph[static_cast<std::size_t>(row)] & (0x80 >> dot)) Put(x + dot, y + row, c);
        }
      }
      x += 8;
    }
    return x;
  }

 private:
  std::vector<std::uint32_t> pixels_;
};

std::uint32_t Colour(const std::array<std::uint8_t, 768>& dac, int index) {
  const auto i = static_cast<std::size_t>(index) * 3;
  return 0xFF000000u | std::uint32_t{machine::Frame::Expand6(dac[i])} << 16 |
         std::uint32_t{machine::Frame::Expand6(dac[i + 1])} << 8 | machine::Frame::Expand6(dac[i + 2]);
}

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// What the comparison keeps of frame A.
struct Marked {
  std::uint64_t frame = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  machine::VgaPlanes planes{};
  std::array<std::uint8_t, 768> dac{};
  machine::VgaRegisters registers;
};

// Steers the run: its keys are the study's, never the show's (a wait for a
// key ends by itself, as in a run nobody watches), and a frame back runs the
// show again from its start, since the recorder's record (the steps' counts,
// who wrote each byte) is of a run from the start.
class StudyWindow : public SteeringSink {
 public:
  StudyWindow(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture, std::uint64_t first, StepTable steps)
      : window_(window), renderer_(renderer), texture_(texture), control_(first), steps_(std::move(steps)) {}
  ~StudyWindow() override {
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool NeedsSound() const override { return false; }
  bool NeedsPixels() const override { return session_ == nullptr || control_.NeedsPixels(session_->Machine().FramesScanned()); }
  std::optional<machine::RecorderOptions> Recording() const override { return machine::RecorderOptions{true}; }
  std::optional<machine::ScanoutOptions> Scanout() const override {
    machine::ScanoutOptions options;
    options.keep_lines = true;
    return options;
  }
  bool PressesKeys() const override { return false; }
  bool WantsSnapshots() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    session_ = &session;
    machine::Machine& m = session.Machine();
    const machine::Recorder* recorder = m.Recording();
    if (recorder == nullptr) return true;
    const machine::FrameRecord& record = recorder->LastFrame();
    const machine::VgaRegisters now = m.Adapter().Registers();
    bool go_on = true;
    if (control_.Arrived(frame, record, now)) {
      busy_.clear();
      go_on = Hold(frame, m, session);
    } else if (control_.Playing()) {
      go_on = Play(frame, m, session);
    } else if (SDL_GetTicks() - last_events_ > 100) {
      // Unseen on the way to a frame: the window stays alive.
      last_events_ = SDL_GetTicks();
      Draw(frame, m, true);
      go_on = EventsResult(frame, m, session) != kQuit || Quit(session);
    }
    control_.Passed(record, now);
    return go_on;
  }

 private:
  // Paused on the frame until a key takes the run on (or the window closes).
  bool Hold(const machine::Frame& frame, machine::Machine& m, Session& session) {
    Draw(frame, m, false);
    for (;;) {
      // A signal ends the wait (the session's handlers set the flag).
      if (Session::interrupted.load()) return Interrupted(session);
      SDL_Event event;
      if (!SDL_WaitEventTimeout(&event, 100)) continue;
      int result = Handle(event, frame, m, session);
      if (result == kStay) result = EventsResult(frame, m, session);
      if (result == kQuit) return Quit(session);
      if (result == kGoOn) return true;
    }
  }

  bool Play(const machine::Frame& frame, machine::Machine& m, Session& session) {
    using Clock = std::chrono::steady_clock;
    if (!pace_set_) {
      pace_set_ = true;
      pace_wall_ = Clock::now();
      pace_time_ = frame.time;
    }
    control_.PlayOn(frame.number);
    if (Clock::now() - last_draw_ > std::chrono::milliseconds(100)) Draw(frame, m, false);
    const auto due = pace_wall_ + std::chrono::nanoseconds((frame.time - pace_time_) / 1000);
    for (;;) {
      if (Session::interrupted.load()) return Interrupted(session);
      const int result = EventsResult(frame, m, session);
      if (result == kQuit) return Quit(session);
      if (result == kGoOn) return true;
      if (!control_.Playing()) return Hold(frame, m, session);
      if (Clock::now() >= due) return true;
      std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(10)));
    }
  }

  bool Quit(Session& session) {
    session.RequestQuit(0);
    return false;
  }

  bool Interrupted(Session& session) {
    session.RequestQuit(kExitInterrupted);
    return false;
  }

  static constexpr int kStay = 0;
  static constexpr int kGoOn = 1;
  static constexpr int kQuit = 2;

  int EventsResult(const machine::Frame& frame, machine::Machine& m, Session& session) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      const int result = Handle(event, frame, m, session);
      if (result != kStay) return result;
    }
    return kStay;
  }

  int Handle(const SDL_Event& event, const machine::Frame& frame, machine::Machine& m, Session& session) {
    {
      if (event.type == SDL_QUIT) return kQuit;
      if (event.type == SDL_WINDOWEVENT) {
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) Redraw();
        return kStay;
      }
      if (event.type == SDL_MOUSEMOTION) {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        mouse_x_ = event.motion.x * kWidth / std::max(1, w);
        mouse_y_ = event.motion.y * kHeight / std::max(1, h);
        if (!control_.Playing()) Draw(frame, m, false);
        return kStay;
      }
      if (event.type != SDL_KEYDOWN) return kStay;
      const SDL_Keycode key = event.key.keysym.sym;
      const bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
      const bool ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
      if (key == SDLK_ESCAPE || (ctrl && key == SDLK_q)) return kQuit;
      std::string command;
      if (key == SDLK_LEFT || key == SDLK_RIGHT) {
        command = shift ? StepCommand(frame.number, key == SDLK_RIGHT)
                        : "goto:" + std::to_string(key == SDLK_RIGHT ? frame.number + 1 : (frame.number > 0 ? frame.number - 1 : 0));
      } else if (key == SDLK_SPACE) {
        command = control_.Playing() ? "pause" : "play";
        pace_set_ = false;
      } else if (key == SDLK_p) {
        command = "change:palette";
      } else if (key == SDLK_s) {
        command = "change:start";
      } else if (key == SDLK_r) {
        command = "change:register";
      } else if (key == SDLK_a) {
        Mark(frame, m);
        Draw(frame, m, false);
      } else if (key >= SDLK_1 && key < SDLK_1 + kViewCount) {
        view_ = static_cast<int>(key - SDLK_1);
        Draw(frame, m, false);
      } else if ((key == SDLK_UP || key == SDLK_DOWN) && view_ == kScannedView) {
        scan_line_ = std::max(0, scan_line_ + (key == SDLK_DOWN ? 1 : -1) * (shift ? 16 : 1));
        Draw(frame, m, false);
      } else if (key == SDLK_TAB) {
        view_ = (view_ + (shift ? kViewCount - 1 : 1)) % kViewCount;
        Draw(frame, m, false);
      }
      if (command.empty()) return kStay;
      if (control_.Obey(command, frame.number, session, busy_)) {
        if (!busy_.empty()) Draw(frame, m, true);
        return kGoOn;
      }
      Draw(frame, m, false);
    }
    return kStay;
  }

  // The first frame of the next step, or of the step before.
  std::string StepCommand(std::uint64_t frame, bool forward) {
    std::optional<std::uint64_t> to;
    for (const StepMark& step : steps_.steps) {
      if (forward && step.first_frame > frame) {
        to = step.first_frame;
        break;
      }
      if (!forward && step.first_frame < frame) to = step.first_frame;
    }
    return to ? "goto:" + std::to_string(*to) : "";
  }

  void Mark(const machine::Frame& frame, machine::Machine& m) {
    marked_ = Marked{};
    marked_->frame = frame.number;
    marked_->width = frame.width;
    marked_->height = frame.height;
    frame.ToRgb24(rgb_);
    marked_->rgb.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
    for (std::size_t i = 0; i < marked_->rgb.size(); ++i) {
      marked_->rgb[i] = 0xFF000000u | std::uint32_t{rgb_[3 * i]} << 16 | std::uint32_t{rgb_[3 * i + 1]} << 8 | rgb_[3 * i + 2];
    }
    marked_->planes = m.Adapter().Planes();
    marked_->dac = m.Adapter().Dac();
    marked_->registers = m.Adapter().Registers();
  }

  void Redraw() {
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }

  // --- Drawing --------------------------------------------------------------------------
  void Draw(const machine::Frame& frame, machine::Machine& m, bool on_the_way) {
    last_draw_ = std::chrono::steady_clock::now();
    shown_start_ = frame.start;
    canvas_.Clear();
    const machine::Vga& vga = m.Adapter();
    const machine::Recorder& recorder = *m.Recording();
    const machine::FrameRecord& record = recorder.LastFrame();
    const machine::VgaDecoded d = machine::Decode(vga.Registers(), vga.Timing());
    if (on_the_way) {
      canvas_.Text(8, 8, "Going to " + (busy_.empty() ? std::string("the next frame") : busy_) +
                             Format("... (frame %" PRIu64 ")", frame.number), kYellow);
      Show();
      return;
    }
    const bool have_pixels = !frame.pixels.empty();
    if (have_pixels && hashed_frame_ != frame.number) {
      hash_ = frame.Hash();
      hashed_frame_ = frame.number;
    }
    // The picture, scaled to fit 640 x 480.
    const int sx = std::max(1, 640 / std::max(1, frame.width));
    const int sy = std::max(1, 480 / std::max(1, frame.height));
    if (have_pixels) {
      for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
          const std::uint32_t c = Colour(vga.Dac(), frame.pixels[static_cast<std::size_t>(y) * frame.width + x]);
          canvas_.Fill(8 + x * sx, 8 + y * sy, sx, sy, c);
        }
      }
    }
    int y = 500;
    canvas_.Text(8, y, Format("frame %" PRIu64 "  t %.3f s  %s", frame.number,
                              static_cast<double>(frame.time) / machine::kPicosPerSecond,
                              recorder.StepLabel(record.step).c_str()));
    y += 18;
    canvas_.Text(8, y, Format("start %" PRIu32 " panning %u (shown from %" PRIu32 ")  hash %016" PRIx64, record.start,
                              static_cast<unsigned>(record.panning), frame.start, hash_));
    y += 18;
    int blocks = 0;
    for (const auto& plane : record.blocks) {
      for (const std::uint8_t b : plane) blocks += __builtin_popcount(b);
    }
    int entries = 0;
    for (const std::uint8_t b : record.dac) entries += __builtin_popcount(b);
    canvas_.Text(8, y, Format("%zu port accesses, %d blocks written, %d DAC entries changed", record.ports.size(), blocks,
                              entries));
    y += 18;
    if (marked_) canvas_.Text(8, y, Format("A = frame %" PRIu64, marked_->frame), kYellow);
    y += 26;
    for (const char* help : {"Left/Right a frame, Shift+Left/Right a step, Space plays and pauses",
                             "P, S, R: the next palette, start, register change; A marks A",
                             "1-7 or Tab: memory planes palette ports registers compare scanned",
                             "Escape quits"}) {
      canvas_.Text(8, y, help, kDim);
      y += 18;
    }
    // The hover line: the byte under the mouse.
    std::string hover;
    if (have_pixels && mouse_x_ >= 8 && mouse_y_ >= 8 && mouse_x_ < 8 + frame.width * sx && mouse_y_ < 8 + frame.height * sy) {
      const int px = (mouse_x_ - 8) / sx;
      const int py = (mouse_y_ - 8) / sy;
      const int index = frame.pixels[static_cast<std::size_t>(py) * frame.width + px];
      hover = Format("(%d, %d) DAC %d = %d,%d,%d", px, py, index, vga.Dac()[index * 3], vga.Dac()[index * 3 + 1],
                     vga.Dac()[index * 3 + 2]);
      if (d.graphics) {
        const int pan = px + ((control_.ShownPanning() & 7) >> 1);
        const auto offset = static_cast<std::uint32_t>((frame.start + static_cast<std::uint32_t>(py * d.row_pitch_bytes) +
                                                         static_cast<std::uint32_t>(pan >> 2)) & 0xFFFF);
        hover += ByteText(pan & 3, offset, vga, recorder);
      }
    }
    canvas_.Text(8, kHeight - 24, hover, kYellow);
    // The title says which frame is shown, with its hash, for whoever
    // checks the window from outside.
    const std::string title = Format("brenthaly study: frame %" PRIu64 " hash %016" PRIx64 " view %s", frame.number, hash_,
                                     kViews[view_]);
    SDL_SetWindowTitle(window_, title.c_str());
    // The view.
    int x = kViewX;
    for (int v = 0; v < kViewCount; ++v) {
      const std::string name = Format("%d %s", v + 1, kViews[v]);
      if (v == view_) canvas_.Fill(x - 2, 6, static_cast<int>(name.size()) * 8 + 4, 20, 0xFF505018u);
      x = canvas_.Text(x, 8, name, v == view_ ? kYellow : kDim) + 16;
    }
    switch (view_) {
      case 0:
        DrawMemory(vga, record, d, recorder, false);
        break;
      case 1:
        DrawMemory(vga, record, d, recorder, true);
        break;
      case 2:
        DrawPalette(vga, record);
        break;
      case 3:
        DrawPorts(record, d, recorder);
        break;
      case 4:
        DrawRegisters(vga, d, record);
        break;
      case 5:
        DrawCompare(frame, vga);
        break;
      default:
        DrawScanned(frame, vga, m.Scanout());
        break;
    }
    Show();
  }

  // The picture as the beam scanned it beside the mask of where it differs
  // from the frame, and the registers and the DAC as of one scan line.
  static constexpr int kScannedView = 6;
  void DrawScanned(const machine::Frame& frame, const machine::Vga& vga, const machine::BeamScanout* scanout) {
    if (scanout == nullptr || frame.pixels.empty() || frame.width <= 0 || frame.height <= 0) {
      canvas_.Text(kViewX, 48, "no picture as scanned for this frame", kDim);
      return;
    }
    const bool differs = scanout->Differs();
    const machine::Frame& scanned = differs ? scanout->Scanned() : frame;
    const auto& mask = scanout->DiffMask();
    const int lines = std::max(1, vga.Timing().display_lines);
    const int lines_per_pixel = std::max(1, lines / frame.height);
    scan_line_ = std::min(scan_line_, lines - 1);
    // Wider than 320 pixels: every other pixel and line.
    const int step = frame.width > 320 ? 2 : 1;
    const int w = frame.width / step;
    const int h = frame.height / step;
    const int top = 64;
    const int mask_x = kViewX + w + 12;
    // The mouse over either picture chooses the line.
    for (const int x0 : {kViewX, mask_x}) {
      if (mouse_x_ >= x0 && mouse_x_ < x0 + w && mouse_y_ >= top && mouse_y_ < top + h) {
        scan_line_ = std::min(lines - 1, (mouse_y_ - top) * step * lines_per_pixel);
      }
    }
    const int chosen_row = scan_line_ / lines_per_pixel / step;
    int differing = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * step) * static_cast<std::size_t>(frame.width) +
                              static_cast<std::size_t>(x * step);
        const std::uint8_t* c = &scanned.palette[scanned.pixels[i] * 3u];
        const std::uint32_t colour = 0xFF000000u | std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
        canvas_.Put(kViewX + x, top + y, colour);
        const bool off = !mask.empty() && mask[i] != 0;
        canvas_.Put(mask_x + x, top + y, off ? kRed : ((colour >> 2) & 0x3F3F3F) | 0xFF000000u);
      }
    }
    for (const std::uint8_t b : mask) differing += b;
    canvas_.Text(kViewX, 44, "as scanned", kDim);
    canvas_.Text(mask_x, 44, "differs from the frame (red)", kDim);
    canvas_.Fill(kViewX - 6, top + chosen_row, 4, 1, kYellow);
    canvas_.Fill(mask_x + w + 2, top + chosen_row, 4, 1, kYellow);
    int y = top + h + 12;
    if (differs) {
      canvas_.Text(kViewX, y, Format("%d pixels differ; the first write the scan-out reads came at line %d", differing,
                                     scanout->FirstChangedLine()));
    } else {
      canvas_.Text(kViewX, y, "the same as the frame: nothing it shows changed while it was scanned", kDim);
    }
    y += 24;
    // The registers as of the chosen line, beside the state at the retrace.
    const machine::ScanLineState at = scanout->LineState(scan_line_);
    const machine::VgaRegisters now = vga.Registers();
    canvas_.Text(kViewX, y, Format("scan line %d (row %d), Up/Down to choose; yellow: not as at the retrace (hex)", scan_line_,
                                   scan_line_ / lines_per_pixel), kYellow);
    y += 20;
    struct Named {
      const char* name;
      std::uint8_t value;
      std::uint8_t retrace;
    };
    const Named named[] = {
        {"offset", at.crtc[machine::crtc::kOffset], now.crtc[machine::crtc::kOffset]},
        {"max scan line", at.crtc[machine::crtc::kMaxScanLine], now.crtc[machine::crtc::kMaxScanLine]},
        {"underline", at.crtc[machine::crtc::kUnderlineLocation], now.crtc[machine::crtc::kUnderlineLocation]},
        {"CRTC mode", at.crtc[machine::crtc::kModeControl], now.crtc[machine::crtc::kModeControl]},
        {"pel panning", at.attr[machine::attr::kPelPanning], now.attr[machine::attr::kPelPanning]},
        {"attr mode", at.attr[machine::attr::kModeControl], now.attr[machine::attr::kModeControl]},
        {"clocking", at.seq[machine::seq::kClockingMode], now.seq[machine::seq::kClockingMode]},
        {"misc output", at.misc_output, now.misc_output},
    };
    int x = kViewX;
    for (const Named& n : named) {
      const bool same = n.value == n.retrace;
      x = canvas_.Text(x, y, Format("%s %02x%s", n.name, static_cast<unsigned>(n.value),
                                    same ? "" : Format(" (%02x)", static_cast<unsigned>(n.retrace)).c_str()),
                       same ? kText : kYellow) + 16;
      if (x > kViewX + 480) {
        x = kViewX;
        y += 18;
      }
    }
    y += 26;
    // The DAC as of the line: 16 x 16 entries, an outline where the entry is
    // not yet as the retrace found it.
    int changed = 0;
    for (int e = 0; e < 256; ++e) {
      const int cx = kViewX + (e % 16) * 22;
      const int cy = y + (e / 16) * 16;
      canvas_.Fill(cx + 2, cy + 2, 16, 12, Colour(at.dac, e));
      if (!std::equal(&at.dac[static_cast<std::size_t>(e) * 3], &at.dac[static_cast<std::size_t>(e) * 3 + 3],
                      &vga.Dac()[static_cast<std::size_t>(e) * 3])) {
        canvas_.Frame(cx, cy, 20, 16, kYellow);
        ++changed;
      }
    }
    canvas_.Text(kViewX + 16 * 22 + 8, y, Format("DAC as of line %d", scan_line_), kDim);
    canvas_.Text(kViewX + 16 * 22 + 8, y + 18, Format("%d entries", changed), changed ? kYellow : kDim);
    canvas_.Text(kViewX + 16 * 22 + 8, y + 36, "not yet as at", changed ? kYellow : kDim);
    canvas_.Text(kViewX + 16 * 22 + 8, y + 54, "the retrace", changed ? kYellow : kDim);
  }

  std::string ByteText(int plane, std::uint32_t offset, const machine::Vga& vga, const machine::Recorder& recorder) {
    std::string text = Format(" plane %d offset %" PRIu32 " = %u", plane, offset,
                              static_cast<unsigned>(vga.PlaneByte(plane, offset)));
    const std::uint32_t step = recorder.WriterStep(plane, offset);
    if (step != 0) text += Format(" by %s in frame %" PRIu32, recorder.StepLabel(step).c_str(), recorder.WriterFrame(plane, offset));
    return text;
  }

  // Video memory at the row pitch: one unchained picture, or the four planes
  // side by side; pages, windows and written blocks marked.
  void DrawMemory(const machine::Vga& vga, const machine::FrameRecord& record, const machine::VgaDecoded& d,
                  const machine::Recorder& recorder, bool planes) {
    const int top = 48;
    const int pitch = std::max(1, d.row_pitch_bytes);
    const int rows = std::min((65536 + pitch - 1) / pitch, kHeight - top - 40);
    const machine::VgaPlanes memory = vga.Planes();
    const int gap = 6;
    const int width = planes ? 4 * pitch + 3 * gap : 4 * pitch;
    for (int r = 0; r < rows; ++r) {
      for (int x = 0; x < width; ++x) {
        int plane = x & 3;
        int column = x >> 2;
        if (planes) {
          plane = x / (pitch + gap);
          column = x - plane * (pitch + gap);
          if (column >= pitch) continue;
        }
        const int offset = r * pitch + column;
        if (offset >= 65536) continue;
        std::uint32_t c = Colour(vga.Dac(), memory[static_cast<std::size_t>(plane)][static_cast<std::size_t>(offset)]);
        if (record.BlockWritten(plane, offset / machine::kBlockBytes)) c = (c & 0xFF7F7F7Fu) | 0x00C00000u;
        canvas_.Put(kViewX + x, top + r, c);
      }
    }
    if (!planes) {
      const int page_rows = std::max(1, d.picture_lines);
      for (int k = 0; k * page_rows < rows; ++k) {
        canvas_.Fill(kViewX, top + k * page_rows, width, 1, kCyan);
        canvas_.Text(kViewX + width + 6, top + k * page_rows, Format("page %d @ %d", k, k * page_rows * pitch), kCyan);
      }
      auto window = [&](std::uint32_t start, std::uint8_t panning, std::uint32_t colour, const char* name, int inset) {
        const int row = static_cast<int>(start) / pitch;
        const int x = static_cast<int>(start) % pitch * 4 + ((panning & 7) >> 1);
        canvas_.Frame(kViewX + x + inset, top + row + inset, d.pixels_per_line - 2 * inset, page_rows - 2 * inset, colour);
        canvas_.Text(kViewX + width + 6, top + row + 18 + 18 * inset, Format("%s %" PRIu32, name, start), colour);
      };
      window(record.start, record.panning, kGreen, "next", 1);
      window(shown_start_, control_.ShownPanning(), kYellow, "shown", 0);
    }
    canvas_.Text(kViewX, kHeight - 60, planes ? "planes 0-3 at the row pitch; written blocks red"
                                             : "unchained at the row pitch: pages cyan, shown yellow, next green, written red",
                 kDim);
    // The byte under the mouse.
    const int mx = mouse_x_ - kViewX;
    const int my = mouse_y_ - top;
    if (mx >= 0 && my >= 0 && mx < width && my < rows) {
      int plane = mx & 3;
      int column = mx >> 2;
      if (planes) {
        plane = mx / (pitch + gap);
        column = mx - plane * (pitch + gap);
      }
      if (column < pitch && my * pitch + column < 65536) {
        canvas_.Text(kViewX, kHeight - 42, ByteText(plane, static_cast<std::uint32_t>(my * pitch + column), vga, recorder), kYellow);
      }
    }
  }

  void DrawPalette(const machine::Vga& vga, const machine::FrameRecord& record) {
    const int cell = 30;
    const int top = 48;
    for (int i = 0; i < 256; ++i) {
      const int x = kViewX + (i & 15) * cell;
      const int y = top + (i >> 4) * cell;
      canvas_.Fill(x, y, cell - 2, cell - 2, Colour(vga.Dac(), i));
      if (record.DacChanged(i)) {
        canvas_.Frame(x + 2, y + 2, cell - 6, cell - 6, 0xFFFFFFFFu);
        canvas_.Frame(x + 4, y + 4, cell - 10, cell - 10, 0xFF000000u);
      }
    }
    const int mx = (mouse_x_ - kViewX) / cell;
    const int my = (mouse_y_ - top) / cell;
    if (mouse_x_ >= kViewX && mouse_y_ >= top && mx < 16 && my < 16) {
      const int i = my * 16 + mx;
      canvas_.Text(kViewX, top + 16 * cell + 8,
                   Format("entry %d: %d, %d, %d%s", i, vga.Dac()[i * 3], vga.Dac()[i * 3 + 1], vga.Dac()[i * 3 + 2],
                          record.DacChanged(i) ? " (changed this frame)" : ""),
                   kYellow);
    }
    canvas_.Text(kViewX, top + 16 * cell + 28, "the entries changed this frame are framed", kDim);
  }

  void DrawPorts(const machine::FrameRecord& record, const machine::VgaDecoded& d, const machine::Recorder& recorder) {
    const int top = 48;
    const int w = d.horizontal_total_dots / 2;
    const int h = std::min(d.vertical_total_lines, 540);
    canvas_.Fill(kViewX, top, w, h, 0xFF111111u);
    canvas_.Fill(kViewX, top, d.display_dots / 2, std::min(d.display_lines, h), 0xFF222233u);
    canvas_.Fill(kViewX, top + d.retrace_start_line, w, d.retrace_lines, 0xFF552222u);
    std::vector<int> masks(static_cast<std::size_t>(h), 0);
    for (const machine::PortEvent& e : record.ports) {
      if (e.line >= h) continue;
      if (e.port == machine::port::kSeqData && e.index == machine::seq::kMapMask) {
        ++masks[static_cast<std::size_t>(e.line)];
        continue;
      }
      std::uint32_t c = 0xFFFFFFFFu;
      if (e.port == 0x3C8 || e.port == 0x3C9 || e.port == 0x3C7) c = kRed;
      if (e.port == 0x3C4 || e.port == 0x3C5) c = kGreen;
      if (e.port == 0x3CE || e.port == 0x3CF) c = kCyan;
      if (e.port == 0x3D4 || e.port == 0x3D5) c = kYellow;
      if (e.port == 0x3C0) c = 0xFFFF40FFu;
      canvas_.Fill(kViewX + e.dot / 2, top + e.line, 2, 1, c);
    }
    for (int line = 0; line < h; ++line) {
      const int n = masks[static_cast<std::size_t>(line)];
      if (n > 0) canvas_.Fill(kViewX + w + 2, top + line, std::min(60, 1 + 6 * (31 - __builtin_clz(static_cast<unsigned>(n)))), 1, kGreen);
    }
    for (const machine::StepEvent& s : record.steps) canvas_.Fill(kViewX + s.dot / 2 - 2, top + s.line - 2, 5, 5, 0xFFFFFFFFu);
    // The first writes of the frame, listed.
    int y = top + h + 8;
    canvas_.Text(kViewX, y, "line dot port  register               value meaning", kDim);
    y += 16;
    for (std::size_t i = 0; i < record.ports.size() && y < kHeight - 48; ++i, y += 16) {
      const machine::PortEvent& e = record.ports[i];
      const machine::RegisterMeaning meaning =
          e.bios ? machine::RegisterMeaning{"video BIOS", ""} : machine::DescribePortWrite(e.port, e.index, e.component, e.is_index, e.value);
      std::string text = Format("%4d %3d %03x%s %-22.22s 0x%02x  %-22.22s %s", e.line, e.dot, static_cast<unsigned>(e.port),
                                e.read ? "r" : " ", meaning.name.c_str(), static_cast<unsigned>(e.value), meaning.meaning.c_str(),
                                recorder.StepLabel(e.step).c_str());
      canvas_.Text(kViewX, y, text, e.in_retrace ? 0xFFFF9090u : kText);
    }
    canvas_.Text(kViewX, kHeight - 42, Format("%zu accesses: a dot per write on the lines x dots raster, retrace red", record.ports.size()),
                 kDim);
  }

  void DrawRegisters(const machine::Vga& vga, const machine::VgaDecoded& d, const machine::FrameRecord& record) {
    int y = 48;
    const machine::VgaRegisters r = vga.Registers();
    const machine::VgaRegisters& b = control_.Before();
    for (const std::string& line :
         {Format("dot clock %.3f MHz, %d-dot characters", static_cast<double>(d.dot_clock_hz) / 1e6, d.dots_per_char),
          Format("%d dots x %d lines, shown %d x %d, refresh %.3f Hz", d.horizontal_total_dots, d.vertical_total_lines,
                 d.display_dots, d.display_lines, d.refresh_hz),
          Format("retrace lines %d-%d, row pitch %d, %d lines a row", d.retrace_start_line,
                 d.retrace_start_line + d.retrace_lines - 1, d.row_pitch_bytes, d.lines_per_row),
          Format("%s, map mask %x, read plane %d, write mode %d, bit mask %02x", d.addressing, d.map_mask, d.read_plane,
                 d.write_mode, d.bit_mask),
          Format("start register %" PRIu32 ", taken over %" PRIu32 ", pel panning %u", d.start_register, record.start,
                 static_cast<unsigned>(record.panning)),
          Format("indices: seq %u gfx %u crtc %u attr %u (%s), DAC write %d.%d", r.seq_index, r.gfx_index, r.crtc_index,
                 r.attr_index & 0x1F, r.attr_expect_data ? "data" : "index", r.dac_write_index, r.dac_write_component)}) {
      canvas_.Text(kViewX, y, line);
      y += 18;
    }
    y += 8;
    auto group = [&](int x, int top, const char* name, const std::uint8_t* now, const std::uint8_t* before, int count) {
      canvas_.Text(x, top, name, kDim);
      for (int i = 0; i < count; ++i) {
        const bool changed = now[i] != before[i];
        canvas_.Text(x, top + 16 * (i + 1), Format("%02x %02x%s", i, now[i], changed ? Format(" was %02x", before[i]).c_str() : ""),
                     changed ? kYellow : kText);
      }
    };
    group(kViewX, y, "seq", r.seq.data(), b.seq.data(), machine::seq::kCount);
    group(kViewX, y + 120, "gfx", r.gfx.data(), b.gfx.data(), machine::gfx::kCount);
    group(kViewX + 150, y, "crtc", r.crtc.data(), b.crtc.data(), machine::crtc::kCount);
    group(kViewX + 300, y, "attr", r.attr.data(), b.attr.data(), machine::attr::kCount);
    group(kViewX + 450, y, "misc", &r.misc_output, &b.misc_output, 1);
  }

  void DrawCompare(const machine::Frame& frame, const machine::Vga& vga) {
    if (!marked_) {
      canvas_.Text(kViewX, 48, "A marks this frame; go to another and this view compares them", kDim);
      return;
    }
    frame.ToRgb24(rgb_);
    int pixels = 0;
    const bool same_size = marked_->width == frame.width && marked_->height == frame.height;
    for (int y = 0; y < frame.height && 48 + y < kHeight - 100; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * frame.width + x;
        const std::uint32_t now = 0xFF000000u | std::uint32_t{rgb_[3 * i]} << 16 | std::uint32_t{rgb_[3 * i + 1]} << 8 | rgb_[3 * i + 2];
        const bool differs = !same_size || marked_->rgb[i] != now;
        pixels += differs ? 1 : 0;
        canvas_.Put(kViewX + x, 48 + y, differs ? kRed : ((now >> 2) & 0x3F3F3F) | 0xFF000000u);
      }
    }
    int bytes = 0;
    const machine::VgaPlanes planes = vga.Planes();
    for (std::size_t p = 0; p < 4; ++p) {
      for (std::size_t o = 0; o < machine::kPlaneBytes; ++o) bytes += marked_->planes[p][o] != planes[p][o] ? 1 : 0;
    }
    int entries = 0;
    for (std::size_t e = 0; e < 256; ++e) {
      entries += !std::equal(&marked_->dac[e * 3], &marked_->dac[e * 3 + 3], &vga.Dac()[e * 3]) ? 1 : 0;
    }
    const machine::VgaRegisters r = vga.Registers();
    int registers = 0;
    for (std::size_t i = 0; i < r.crtc.size(); ++i) registers += r.crtc[i] != marked_->registers.crtc[i];
    for (std::size_t i = 0; i < r.seq.size(); ++i) registers += r.seq[i] != marked_->registers.seq[i];
    for (std::size_t i = 0; i < r.gfx.size(); ++i) registers += r.gfx[i] != marked_->registers.gfx[i];
    for (std::size_t i = 0; i < r.attr.size(); ++i) registers += r.attr[i] != marked_->registers.attr[i];
    registers += r.misc_output != marked_->registers.misc_output;
    canvas_.Text(kViewX, kHeight - 80,
                 Format("A = frame %" PRIu64 ", B = frame %" PRIu64 ": %d pixels differ (red)", marked_->frame, frame.number, pixels));
    canvas_.Text(kViewX, kHeight - 62, Format("%d plane bytes, %d DAC entries, %d registers differ", bytes, entries, registers));
  }

  void Show() {
    SDL_UpdateTexture(texture_, nullptr, canvas_.Data(), kWidth * 4);
    Redraw();
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  StudyControl control_;
  StepTable steps_;
  Session* session_ = nullptr;
  Canvas canvas_;
  int view_ = 0;
  int scan_line_ = 0;
  int mouse_x_ = -1;
  int mouse_y_ = -1;
  std::string busy_;
  std::uint64_t hash_ = 0;
  std::uint64_t hashed_frame_ = ~0ull;
  std::uint32_t shown_start_ = 0;
  std::optional<Marked> marked_;
  std::vector<std::uint8_t> rgb_;
  Uint32 last_events_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
  bool pace_set_ = false;
  std::chrono::steady_clock::time_point pace_wall_{};
  machine::Picos pace_time_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> CreateStudyWindowSink(std::uint64_t first_frame, StepTable steps, std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  // Without a display SDL falls back to drivers that show nothing, as the
  // player's window says.
  const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
  if (std::getenv("SDL_VIDEODRIVER") == nullptr && (driver == "offscreen" || driver == "dummy")) {
    error = "SDL found only its " + std::string(driver) + " video driver";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_Window* window = SDL_CreateWindow("brenthaly study", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  SDL_Texture* texture = renderer == nullptr ? nullptr
                                             : SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                                 SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
  if (texture == nullptr) {
    error = SDL_GetError();
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<StudyWindow>(window, renderer, texture, first_frame, std::move(steps));
}

}  // namespace brenthaly::host
