// The study window: the picture on the left, one study view on the right,
// the frame's facts under the picture. Everything is drawn into one ARGB
// picture in software and shown through one streaming texture.
//
// Keys (as on the study page): Left and Right a frame, Shift+Left and
// Shift+Right a step, Space plays and pauses, P, S and R go to the next
// frame where the palette, the display start or a register changes, / types
// a find (host/core/study/index.h) and F and Shift+F find again forward and
// back, A marks the frame shown as A for the comparison, 1 to 9 (or Tab)
// pick the view, Up and Down choose the scan line of the "as scanned" view
// (the mouse over its pictures too), Page Up and Page Down (or the wheel)
// scroll the list of port accesses (and a byte's writes in the history),
// 8 shows the timeline of the whole show (a click opens a frame) with the
// chapter's note, N opens the view, frame and marks that prove the note, 9
// the history of the byte and DAC entry last clicked (or under the mouse at
// H), Escape or Ctrl+Q quits. The last frame
// holds: the window stays open on it. The mouse over the picture or video memory names
// the byte under it. The window's title names the frame shown, its hash and
// the view.
#include "host/core/study/window.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/core/chapter_marks.h"
#include "host/core/study/control.h"
#include "host/core/study/notes.h"
#include "machine/recorder.h"
#include "machine/rom_font.h"
#include "machine/scanout.h"
#include "machine/vga_state.h"

namespace brenthaly::host {

namespace {

// The least the layout needs, in the font's dots: the picture's column and
// the view's fit a 1366 x 768 screen with a title bar and a panel. A larger
// window draws the layout at the largest whole multiple of the font that
// fits and gives the views what is left over.
constexpr int kMinWidth = 1320;
constexpr int kMinHeight = 680;
constexpr int kViewX = 664;  // the view's column
constexpr std::uint32_t kBackground = 0xFF181818u;
constexpr std::uint32_t kText = 0xFFDDDDDDu;
constexpr std::uint32_t kDim = 0xFF909090u;
constexpr std::uint32_t kYellow = 0xFFFFFF40u;
constexpr std::uint32_t kCyan = 0xFF40FFFFu;
constexpr std::uint32_t kGreen = 0xFF40FF40u;
constexpr std::uint32_t kRed = 0xFFFF5050u;
constexpr const char* kViews[] = {"memory",  "planes",  "palette",  "ports",  "registers",
                                  "compare", "scanned", "timeline", "history"};
constexpr int kViewCount = 9;

// An ARGB picture with the drawing the views need.
class Canvas {
 public:
  Canvas() { Resize(kMinWidth, kMinHeight); }
  void Resize(int w, int h) {
    width_ = w;
    height_ = h;
    pixels_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kBackground);
  }
  int W() const { return width_; }
  int H() const { return height_; }
  std::uint32_t* Data() { return pixels_.data(); }
  void Clear() { std::fill(pixels_.begin(), pixels_.end(), kBackground); }
  void Put(int x, int y, std::uint32_t c) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
  }
  void Fill(int x, int y, int w, int h, std::uint32_t c) {
    for (int j = std::max(0, y); j < std::min(height_, y + h); ++j) {
      for (int i = std::max(0, x); i < std::min(width_, x + w); ++i) pixels_[static_cast<std::size_t>(j) * width_ + i] = c;
    }
  }
  void Frame(int x, int y, int w, int h, std::uint32_t c) {
    Fill(x, y, w, 1, c);
    Fill(x, y + h - 1, w, 1, c);
    Fill(x, y, 1, h, c);
    Fill(x + w - 1, y, 1, h, c);
  }
  // Text in the machine's 8 x 16 font, up to `right` (the canvas's edge
  // when 0); returns the x after it.
  int Text(int x, int y, const std::string& text, std::uint32_t c = kText, int right = 0) {
    const auto& font = machine::RomFont8x16();
    if (right <= 0) right = width_;
    for (const char ch : text) {
      if (x + 8 > right) break;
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
  int width_ = 0;
  int height_ = 0;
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
// key ends by itself, as in a run nobody watches), and a frame back lands
// from the study run's snapshots with the whole run's record of who wrote
// each byte (host/core/study/landing.h).
class StudyWindow : public StudyViewSink {
 public:
  StudyWindow(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture, std::uint64_t first,
              std::unique_ptr<StudyRun> run, std::string find)
      : window_(window),
        renderer_(renderer),
        texture_(texture),
        run_(std::move(run)),
        control_(OpeningFrame(first, find, run_->index, opening_note_), &run_->index, &run_->landing),
        steps_(run_->steps),
        find_(std::move(find)) {
    if (opening_note_.empty()) opening_note_ = control_.Note();
    chapters_ = ChapterMarks(steps_.steps);
    Layout();
  }
  ~StudyWindow() override {
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool NeedsPixels() const override { return session_ == nullptr || control_.NeedsPixels(session_->Machine().FramesScanned()); }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    session_ = &session;
    machine::Machine& m = session.Machine();
    const machine::Recorder* recorder = m.Recording();
    if (recorder == nullptr) return true;
    const machine::FrameRecord& record = recorder->LastFrame();
    const machine::VgaRegisters now = m.Adapter().Registers();
    bool go_on = true;
    if (control_.Arrived(frame, record, now, session)) {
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
      // Presses that came meanwhile add up: a move counts from where the
      // one before goes.
      while (result == kGoOn) {
        const int more = EventsResult(frame, m, session);
        if (more == kStay) return true;
        if (more == kQuit) return Quit(session);
      }
      if (result == kQuit) return Quit(session);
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
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && Layout()) {
          Draw(frame, m, false);
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          Redraw();
        }
        return kStay;
      }
      if (event.type == SDL_MOUSEWHEEL) {
        list_top_ = std::max(0, list_top_ - event.wheel.y * 3);
        if (!control_.Playing()) Draw(frame, m, false);
        return kStay;
      }
      if (event.type == SDL_TEXTINPUT && typing_) {
        // The key that began the typing comes as text too: not typed.
        std::string text = event.text.text;
        if (skip_text_ != '\0' && text.size() == 1 && std::tolower(static_cast<unsigned char>(text[0])) == skip_text_) text.clear();
        skip_text_ = '\0';
        typed_ += text;
        Draw(frame, m, false);
        return kStay;
      }
      if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
        if (const auto to = LinkAt(mouse_x_, mouse_y_)) return GoToFrame(*to, frame, m, session);
        if (view_ == 3) {
          // The port view: a row or a dot selects its access.
          if (auto hit = Hit(mouse_x_, mouse_y_, m)) {
            selected_ = *hit;
            follow_selection_ = true;
          }
        } else {
          ChooseForHistory();
        }
        Draw(frame, m, false);
        return kStay;
      }
      if (event.type == SDL_MOUSEMOTION) {
        // From the window's points to the renderer's pixels to the canvas.
        int ww = 0;
        int wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        int ow = 0;
        int oh = 0;
        SDL_GetRendererOutputSize(renderer_, &ow, &oh);
        const SDL_Rect at = Placed(ow, oh);
        const int x = ww > 0 ? event.motion.x * ow / ww : event.motion.x;
        const int y = wh > 0 ? event.motion.y * oh / wh : event.motion.y;
        mouse_x_ = (x - at.x) * canvas_.W() / std::max(1, at.w);
        mouse_y_ = (y - at.y) * canvas_.H() / std::max(1, at.h);
        if (!control_.Playing()) Draw(frame, m, false);
        return kStay;
      }
      if (event.type != SDL_KEYDOWN) return kStay;
      const SDL_Keycode key = event.key.keysym.sym;
      const bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
      const bool ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
      if (typing_) {
        // A find typed after "/": Enter runs it, Escape drops it.
        if (key == SDLK_ESCAPE) {
          typing_ = false;
        } else if (key == SDLK_BACKSPACE && !typed_.empty()) {
          typed_.pop_back();
        } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
          typing_ = false;
          if (filtering_) {
            filtering_ = false;
            SetFilter(typed_);
            list_top_ = 0;
          } else if (!typed_.empty()) {
            find_ = typed_;
            return Run(FindCommand(find_, false), frame, m, session);
          }
        }
        Draw(frame, m, false);
        return kStay;
      }
      if (key == SDLK_ESCAPE || (ctrl && key == SDLK_q)) return kQuit;
      std::optional<StudyCommand> command;
      using Change = StudyCommand::Change;
      if (key == SDLK_LEFT || key == SDLK_RIGHT) {
        command = shift ? StepCommand(control_.Aim(frame.number), key == SDLK_RIGHT)
                        : StudyCommand::Move(key == SDLK_RIGHT ? 1 : -1);
      } else if (key == SDLK_SPACE) {
        command = control_.Playing() ? StudyCommand::Pause() : StudyCommand::Play();
        pace_set_ = false;
      } else if (key == SDLK_p) {
        command = StudyCommand::NextChange(Change::kPalette);
      } else if (key == SDLK_s) {
        command = StudyCommand::NextChange(Change::kStart);
      } else if (key == SDLK_r) {
        command = StudyCommand::NextChange(Change::kRegister);
      } else if (key == SDLK_SLASH || key == SDLK_k) {
        // "/" a find, K the port list's filter.
        typing_ = true;
        filtering_ = key == SDLK_k;
        skip_text_ = key == SDLK_k ? 'k' : '/';
        typed_.clear();
        Draw(frame, m, false);
        return kStay;
      } else if (key == SDLK_b) {
        beam_filter_ = (beam_filter_ + 1) % 4;
        list_top_ = 0;
        Draw(frame, m, false);
      } else if (key == SDLK_e) {
        show_reads_ = !show_reads_;
        Draw(frame, m, false);
      } else if (key == SDLK_f) {
        if (find_.empty()) {
          typing_ = true;
          skip_text_ = 'f';
          typed_.clear();
          Draw(frame, m, false);
          return kStay;
        }
        return Run(FindCommand(find_, shift), frame, m, session);
      } else if (key == SDLK_n) {
        command = ShowMe(control_.Aim(frame.number));
        if (!command) Draw(frame, m, false);
      } else if (key == SDLK_h) {
        ChooseForHistory();
        Draw(frame, m, false);
      } else if (view_ == kHistoryView && (key == SDLK_PAGEDOWN || key == SDLK_PAGEUP)) {
        history_top_ = std::max(0, history_top_ + (key == SDLK_PAGEDOWN ? 1 : -1));
        Draw(frame, m, false);
      } else if (key == SDLK_PAGEDOWN || key == SDLK_PAGEUP || key == SDLK_HOME || key == SDLK_END) {
        const int page = std::max(1, list_rows_ - 1);
        if (key == SDLK_PAGEDOWN) list_top_ += page;
        if (key == SDLK_PAGEUP) list_top_ = std::max(0, list_top_ - page);
        if (key == SDLK_HOME) list_top_ = 0;
        if (key == SDLK_END) list_top_ = 1 << 30;
        Draw(frame, m, false);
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
      if (!command) return kStay;
      return Run(command, frame, m, session);
    }
    return kStay;
  }

  // A find typed as text; `reverse` turns its direction round. Nothing (and
  // the control says why) when it cannot be read.
  std::optional<StudyCommand> FindCommand(const std::string& text, bool reverse) {
    std::string error;
    auto condition = ParseFind(text, error);
    if (!condition) {
      control_.Say(error);
      return std::nullopt;
    }
    if (reverse) condition->back = !condition->back;
    return StudyCommand::Find(*condition);
  }

  // A command for the control.
  int Run(const std::optional<StudyCommand>& command, const machine::Frame& frame, machine::Machine& m, Session& session) {
    opening_note_.clear();
    if (command && control_.Obey(*command, frame.number, session, busy_)) {
      if (!busy_.empty()) Draw(frame, m, true);
      list_top_ = 0;
      return kGoOn;
    }
    Draw(frame, m, false);
    return kStay;
  }

  // A frame the timeline or a history names.
  int GoToFrame(std::uint64_t to, const machine::Frame& frame, machine::Machine& m, Session& session) {
    return Run(StudyCommand::GoTo(to), frame, m, session);
  }
  // The byte and DAC entry under the mouse become the history view's.
  void ChooseForHistory() {
    if (hovered_place_ < 0 && hovered_entry_ < 0) return;
    if (hovered_place_ >= 0) {
      history_place_ = static_cast<std::uint32_t>(hovered_place_);
      history_top_ = 0;
    }
    if (hovered_entry_ >= 0) history_entry_ = hovered_entry_;
    view_ = kHistoryView;
  }

  // The first frame of the next step, or of the step before.
  std::optional<StudyCommand> StepCommand(std::uint64_t frame, bool forward) {
    std::optional<std::uint64_t> to;
    for (const StepMark& step : steps_.steps) {
      if (forward && step.first_frame > frame) {
        to = step.first_frame;
        break;
      }
      if (!forward && step.first_frame < frame) to = step.first_frame;
    }
    if (!to) return std::nullopt;
    return StudyCommand::GoTo(*to);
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

  // The canvas for a renderer of w x h pixels: the font at the largest whole
  // multiple at which the layout fits, the canvas as large as the window at
  // that multiple (the views get the room); never under the layout's least.
  static int ScaleFor(int w, int h) { return std::max(1, std::min(w / kMinWidth, h / kMinHeight)); }
  static std::pair<int, int> CanvasFor(int w, int h) {
    const int scale = ScaleFor(w, h);
    return {std::max(kMinWidth, w / scale), std::max(kMinHeight, h / scale)};
  }
  // Where the canvas goes in the renderer's w x h pixels: at its whole
  // multiple, centred; in a window smaller than the layout, scaled down to
  // fit at its own proportions.
  SDL_Rect Placed(int w, int h) const {
    const int cw = canvas_.W();
    const int ch = canvas_.H();
    const int scale = ScaleFor(w, h);
    if (cw * scale <= w && ch * scale <= h) return SDL_Rect{(w - cw * scale) / 2, (h - ch * scale) / 2, cw * scale, ch * scale};
    const double fit = std::min(static_cast<double>(w) / cw, static_cast<double>(h) / ch);
    const int pw = std::max(1, static_cast<int>(cw * fit));
    const int ph = std::max(1, static_cast<int>(ch * fit));
    return SDL_Rect{(w - pw) / 2, (h - ph) / 2, pw, ph};
  }
  // After the window's size changed: a canvas (and texture) of the size it
  // now takes; true when it changed.
  bool Layout() {
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    const auto [cw, ch] = CanvasFor(w, h);
    if (cw == canvas_.W() && ch == canvas_.H()) return false;
    SDL_Texture* texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, cw, ch);
    if (texture == nullptr) return false;  // the canvas it has goes on, scaled
    SDL_DestroyTexture(texture_);
    texture_ = texture;
    canvas_.Resize(cw, ch);
    return true;
  }

  void Redraw() {
    int w = 0;
    int h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    const SDL_Rect at = Placed(w, h);
    SDL_SetRenderDrawColor(renderer_, 0x18, 0x18, 0x18, 0xFF);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &at);
    SDL_RenderPresent(renderer_);
  }

  // --- Drawing --------------------------------------------------------------------------
  void Draw(const machine::Frame& frame, machine::Machine& m, bool on_the_way) {
    last_draw_ = std::chrono::steady_clock::now();
    links_.clear();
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
    // The frame's facts, in the column under the picture (81 characters).
    constexpr int kRight = kViewX - 8;
    int y = 496;
    const auto line = [&](const std::string& text, std::uint32_t colour = kText) {
      canvas_.Text(8, y, text, colour, kRight);
      y += 16;
    };
    line(Format("frame %" PRIu64 " of 0-%" PRIu64 "  t %.3f s  %s", frame.number, control_.Last(),
                static_cast<double>(frame.time) / machine::kPicosPerSecond, recorder.StepLabel(record.step).c_str()));
    line(Format("shown from %" PRIu32 " (pan %u); taken over for the next frame: %" PRIu32 " (pan %u)", frame.start,
                static_cast<unsigned>(control_.ShownPanning()), record.start, static_cast<unsigned>(record.panning)));
    int blocks = 0;
    for (const auto& plane : record.blocks) {
      for (const std::uint8_t b : plane) blocks += __builtin_popcount(b);
    }
    int entries = 0;
    for (const std::uint8_t b : record.dac) entries += __builtin_popcount(b);
    line(Format("%zu port accesses, %d blocks written, %d DAC entries changed", record.ports.size(), blocks, entries));
    line(Format("hash %016" PRIx64, hash_) + (marked_ ? Format("   A = frame %" PRIu64, marked_->frame) : std::string()));
    const std::string note = !opening_note_.empty() ? opening_note_ : control_.Note();
    line(note, kYellow);
    if (typing_) {
      line((filtering_ ? "filter (port[:register][=value]): " : "find: ") + typed_ + "_", kYellow);
    } else if (!find_.empty()) {
      line("find: " + find_ + " (F again, Shift+F back)", kDim);
    } else {
      y += 16;
    }
    y += 6;
    for (const char* help : {"Left/Right a frame, Shift a step, Space plays; P S R: next palette/start/register",
                             "/ finds dac:N port:3d4:0c vram:P:O mode (- back); F again; A marks A; Esc quits",
                             "1-9 or Tab: the views; ports: K filter, B beam, PgUp/PgDn, click a row or dot",
                             "E: blocks read; H or a click: a byte's or colour's history; N: the note's proof"}) {
      line(help, kDim);
    }
    // The hover line: the byte under the mouse.
    std::string hover;
    hovered_place_ = -1;
    hovered_entry_ = -1;
    if (have_pixels && mouse_x_ >= 8 && mouse_y_ >= 8 && mouse_x_ < 8 + frame.width * sx && mouse_y_ < 8 + frame.height * sy) {
      const int px = (mouse_x_ - 8) / sx;
      const int py = (mouse_y_ - 8) / sy;
      const int index = frame.pixels[static_cast<std::size_t>(py) * frame.width + px];
      hovered_entry_ = index;
      hover = Format("(%d, %d) DAC %d = %d,%d,%d", px, py, index, vga.Dac()[index * 3], vga.Dac()[index * 3 + 1],
                     vga.Dac()[index * 3 + 2]);
      if (d.graphics) {
        const int pan = px + ((control_.ShownPanning() & 7) >> 1);
        const auto offset = static_cast<std::uint32_t>((frame.start + static_cast<std::uint32_t>(py * d.row_pitch_bytes) +
                                                         static_cast<std::uint32_t>(pan >> 2)) & 0xFFFF);
        hover += ByteText(pan & 3, offset, vga, recorder);
        hovered_place_ = static_cast<int>(static_cast<std::uint32_t>(pan & 3) << 16 | offset);
      }
    }
    canvas_.Text(8, H() - 16, hover, kYellow, kRight);
    // The title says which frame is shown, with its hash, for whoever
    // checks the window from outside.
    const std::string title = Format("brenthaly study: frame %" PRIu64 " hash %016" PRIx64 " view %s", frame.number, hash_,
                                     kViews[view_]);
    SDL_SetWindowTitle(window_, title.c_str());
    // The view.
    // The views' tabs, in two rows above the view.
    int x = kViewX;
    for (int v = 0; v < kViewCount; ++v) {
      const std::string name = Format("%d %s", v + 1, kViews[v]);
      const int row = v < 5 ? 4 : 22;
      if (v == 5) x = kViewX;
      if (v == view_) canvas_.Fill(x - 2, row - 1, static_cast<int>(name.size()) * 8 + 4, 18, 0xFF505018u);
      x = canvas_.Text(x, row, name, v == view_ ? kYellow : kDim) + 16;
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
        DrawPorts(record, d, recorder, vga.Registers());
        break;
      case 4:
        DrawRegisters(vga, d, record);
        break;
      case 5:
        DrawCompare(frame, vga);
        break;
      case kScannedView:
        DrawScanned(frame, vga, m.Scanout());
        break;
      case kTimelineView:
        DrawTimeline(frame.number);
        break;
      default:
        DrawHistory(vga, frame.number);
        break;
    }
    Show();
  }

  // --- The whole show: the timeline and the histories ---------------------------------------
  static constexpr int kTimelineView = 7;
  static constexpr int kHistoryView = 8;

  // A place on the canvas that opens a frame on a click: frame
  // first + (x - left) * count / width.
  struct FrameLink {
    int x = 0;
    int y = 0;
    int w = 1;
    int h = 1;
    std::uint64_t first = 0;
    std::uint64_t count = 1;
  };
  std::optional<std::uint64_t> LinkAt(int x, int y) const {
    for (const FrameLink& l : links_) {
      if (x >= l.x && x < l.x + l.w && y >= l.y && y < l.y + l.h) {
        return l.first + static_cast<std::uint64_t>(x - l.x) * l.count / static_cast<std::uint64_t>(std::max(1, l.w));
      }
    }
    return std::nullopt;
  }
  // The x of frame `n` on a strip of `width` dots from `left` for the whole
  // show, and the frames under dot `px` of it.
  static int StripX(std::uint64_t n, std::uint64_t frames, int left, int width) {
    return left + static_cast<int>(n * static_cast<std::uint64_t>(width) / std::max<std::uint64_t>(1, frames));
  }
  static std::pair<std::uint64_t, std::uint64_t> StripFrames(int px, std::uint64_t frames, int width) {
    const auto w = static_cast<std::uint64_t>(width);
    const std::uint64_t a = static_cast<std::uint64_t>(px) * frames / w;
    return {a, std::max(a + 1, static_cast<std::uint64_t>(px + 1) * frames / w)};
  }
  std::optional<std::uint64_t> MouseFrame(int left, int top, int width, int height, std::uint64_t frames) const {
    if (mouse_x_ < left || mouse_x_ >= left + width || mouse_y_ < top || mouse_y_ >= top + height) return std::nullopt;
    return std::min(frames - 1, static_cast<std::uint64_t>(mouse_x_ - left) * frames / static_cast<std::uint64_t>(width));
  }
  std::string ChapterAt(std::uint64_t n) const {
    std::string title;
    for (const ChapterMark& c : chapters_) {
      if (c.first_frame <= n) title = std::string(c.Title()) + Format(" (from frame %" PRIu64 ")", c.first_frame);
    }
    return title;
  }

  // Per frame of the whole show: port writes by kind, blocks written and
  // read, DAC entries changed, the start address; the chapters; the frames
  // the last find finds. A click opens the frame.
  void DrawTimeline(std::uint64_t shown) {
    const StudyIndex& index = run_->index;
    const std::uint64_t frames = index.Frames();
    if (frames == 0) {
      canvas_.Text(kViewX, 48, "the index of the whole show is empty", kDim);
      return;
    }
    const int left = kViewX + 15 * 8;
    const int plot = std::max(64, W() - 8 - left);
    const int row_h = 22;
    const int top = 48;
    struct Row {
      const char* name;
      std::uint32_t colour;
      std::uint32_t (*value)(const StudyFrameSummary&);
    };
    static constexpr Row kRows[] = {
        {"DAC writes", kRed, [](const StudyFrameSummary& s) { return s.writes[kWriteDac]; }},
        {"sequencer", kGreen, [](const StudyFrameSummary& s) { return s.writes[kWriteSeq]; }},
        {"graphics", kCyan, [](const StudyFrameSummary& s) { return s.writes[kWriteGfx]; }},
        {"CRTC", kYellow, [](const StudyFrameSummary& s) { return s.writes[kWriteCrtc]; }},
        {"attribute", 0xFFFF40FFu, [](const StudyFrameSummary& s) { return s.writes[kWriteAttr]; }},
        {"other ports", 0xFFFFFFFFu, [](const StudyFrameSummary& s) { return s.writes[kWriteMisc]; }},
        {"blocks written", 0xFFFF8800u, [](const StudyFrameSummary& s) { return std::uint32_t{s.blocks}; }},
        {"blocks read", 0xFF00CCFFu, [](const StudyFrameSummary& s) { return std::uint32_t{s.reads}; }},
        {"DAC changed", 0xFFFF9999u, [](const StudyFrameSummary& s) { return std::uint32_t{s.dac_changed}; }},
    };
    int y = top;
    for (const Row& row : kRows) {
      canvas_.Text(kViewX, y + 3, row.name, kDim);
      std::uint32_t most = 1;
      for (const StudyFrameSummary& s : index.Summaries()) most = std::max(most, row.value(s));
      for (int px = 0; px < plot; ++px) {
        const auto [a, b] = StripFrames(px, frames, plot);
        std::uint32_t high = 0;
        for (std::uint64_t n = a; n < b && n < frames; ++n) high = std::max(high, row.value(index.Summary(n)));
        if (high == 0) continue;
        const int h = std::max(1, static_cast<int>(std::lround((row_h - 4) * std::log1p(high) / std::log1p(most))));
        canvas_.Fill(left + px, y + row_h - 2 - h, 1, h, row.colour);
      }
      y += row_h;
    }
    // The start address, 0 at the bottom and 65535 at the top.
    canvas_.Text(kViewX, y + 3, "start address", kDim);
    for (int px = 0; px < plot; ++px) {
      const std::uint32_t start = index.Summary(StripFrames(px, frames, plot).first).start & 0xFFFF;
      canvas_.Put(left + px, y + row_h - 2 - static_cast<int>((row_h - 4) * start / 65536), kYellow);
    }
    y += row_h;
    canvas_.Text(kViewX, y + 3, "chapters", kDim);
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
      const int from = StripX(chapters_[i].first_frame, frames, left, plot);
      const int to = i + 1 < chapters_.size() ? StripX(chapters_[i + 1].first_frame, frames, left, plot) : left + plot;
      canvas_.Fill(from, y + 2, std::max(1, to - from - 1), row_h - 4, i % 2 ? 0xFF334455u : 0xFF445533u);
      canvas_.Text(from + 2, y + 3, std::string(chapters_[i].Title()), kText, to - 2);
    }
    y += row_h;
    std::string error;
    const std::optional<FindCondition> find = find_.empty() ? std::nullopt : ParseFind(find_, error);
    canvas_.Text(kViewX, y + 3, find ? "find " + find_ : std::string("find (none)"), kDim, left - 4);
    int found = 0;
    if (find) {
      for (std::uint64_t n = 0; n < frames; ++n) {
        if (!index.Meets(*find, n)) continue;
        ++found;
        canvas_.Fill(StripX(n, frames, left, plot), y + 3, 1, row_h - 6, 0xFFFF66FFu);
      }
    }
    y += row_h;
    canvas_.Fill(StripX(shown, frames, left, plot), top, 1, y - top, 0xFFFFFFFFu);
    links_.push_back(FrameLink{left, top, plot, y - top, 0, frames});
    std::uint64_t every = 500;
    while (every * static_cast<std::uint64_t>(plot) / frames < 48) every *= 2;
    for (std::uint64_t n = 0; n < frames; n += every) canvas_.Text(StripX(n, frames, left, plot), y, Format("%" PRIu64, n), kDim);
    y += 22;
    // The frame under the mouse, or the one shown.
    const std::uint64_t n = MouseFrame(left, top, plot, y - 22 - top, frames).value_or(std::min(shown, frames - 1));
    const StudyFrameSummary& s = index.Summary(n);
    canvas_.Text(kViewX, y, Format("frame %" PRIu64 ": writes: DAC %u, sequencer %u, graphics %u, CRTC %u, attr %u, other %u",
                                   n, s.writes[kWriteDac], s.writes[kWriteSeq], s.writes[kWriteGfx], s.writes[kWriteCrtc],
                                   s.writes[kWriteAttr], s.writes[kWriteMisc]), kYellow);
    y += 16;
    canvas_.Text(kViewX, y, Format("  blocks written %u, read %u; DAC changed %u; start %" PRIu32 ", pan %u%s",
                                   static_cast<unsigned>(s.blocks), static_cast<unsigned>(s.reads),
                                   static_cast<unsigned>(s.dac_changed), s.start, static_cast<unsigned>(s.panning),
                                   find && index.Meets(*find, n) ? "; the find holds" : ""), kYellow);
    y += 16;
    canvas_.Text(kViewX, y, "  " + ChapterAt(n), kYellow);
    y += 24;
    canvas_.Text(kViewX, y, Format("The whole show, %" PRIu64 " frames, left to right; each row scaled to its own", frames), kDim);
    y += 16;
    canvas_.Text(kViewX, y, "largest, logarithmically; white: the frame shown. A click opens a frame.", kDim);
    y += 16;
    if (find) {
      canvas_.Text(kViewX, y, Format("The find (/ to type another) holds in %d frames.", found), kDim);
      y += 16;
    }
    y += 8;
    // The chapters, by their first frames.
    const int column = (W() - 8 - kViewX) / 2;
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
      const int cx = kViewX + static_cast<int>(i % 2) * column;
      const int cy = y + static_cast<int>(i / 2) * 16;
      if (cy + 16 > H()) break;
      canvas_.Text(cx, cy, Format("%5" PRIu64 " %s", chapters_[i].first_frame, std::string(chapters_[i].Title()).c_str()),
                   kText, cx + column - 8);
      links_.push_back(FrameLink{cx, cy, column - 8, 16, chapters_[i].first_frame, 1});
    }
    // The note of the chapter shown, and where N shows its evidence.
    y += static_cast<int>((chapters_.size() + 1) / 2) * 16 + 8;
    if (const ChapterMark* chapter = ChapterOf(shown)) {
      const StudyNote& note = NoteOfChapter(chapter->chapter);
      const int chars = (W() - 8 - kViewX) / 8;
      std::string text(note.text);
      while (!text.empty() && y + 16 <= H() - 16) {
        std::size_t cut = text.size() <= static_cast<std::size_t>(chars) ? text.size() : text.rfind(' ', static_cast<std::size_t>(chars));
        if (cut == std::string::npos || cut == 0) cut = std::min(text.size(), static_cast<std::size_t>(chars));
        canvas_.Text(kViewX, y, text.substr(0, cut), kCyan);
        text = text.substr(std::min(text.size(), cut + 1));
        y += 16;
      }
      canvas_.Text(kViewX, y, Format("N shows the evidence: the %s view at frame %" PRIu64 "%s%s", std::string(note.view).c_str(),
                                     chapter->first_frame + note.frame_offset, note.marks.empty() ? "" : ", marks ",
                                     std::string(note.marks).c_str()), kYellow);
    }
  }

  const ChapterMark* ChapterOf(std::uint64_t n) const {
    const ChapterMark* at = nullptr;
    for (const ChapterMark& c : chapters_) {
      if (c.first_frame <= n) at = &c;
    }
    return at;
  }
  // "Show me": the note's view, frame and marks (the blocks read, the port
  // list's filter) for the chapter of frame `n`.
  std::optional<StudyCommand> ShowMe(std::uint64_t n) {
    const ChapterMark* chapter = ChapterOf(n);
    if (chapter == nullptr) return std::nullopt;
    const StudyNote& note = NoteOfChapter(chapter->chapter);
    for (int v = 0; v < kViewCount; ++v) {
      if (note.view == kViews[v]) view_ = v;
    }
    std::string_view marks = note.marks;
    while (!marks.empty()) {
      const std::size_t comma = marks.find(',');
      const std::string_view mark = marks.substr(0, comma);
      marks = comma == std::string_view::npos ? std::string_view() : marks.substr(comma + 1);
      if (mark == "reads") show_reads_ = true;
      if (mark.rfind("ports:", 0) == 0) {
        const std::string_view what = mark.substr(6);
        beam_filter_ = 0;
        SetFilter("");
        for (int b = 1; b < 4; ++b) {
          if (what == kBeams[b]) beam_filter_ = b;
        }
        if (beam_filter_ == 0) SetFilter(std::string(what));
      }
    }
    return StudyCommand::GoTo(chapter->first_frame + note.frame_offset);
  }

  // One byte's writes over the whole show (by the processor or the BIOS),
  // and one DAC entry's colour over it. A listed frame opens on a click.
  void DrawHistory(const machine::Vga& vga, std::uint64_t shown) {
    const StudyIndex& index = run_->index;
    const std::uint64_t frames = index.Frames();
    if (frames == 0) {
      canvas_.Text(kViewX, 48, "the index of the whole show is empty", kDim);
      return;
    }
    const int width = W() - 8 - kViewX;
    const int plane = static_cast<int>(history_place_ >> 16);
    const std::uint32_t offset = history_place_ & 0xFFFF;
    if (history_of_ != history_place_ || byte_writes_.empty()) {
      byte_writes_ = index.HistoryOf(history_place_);
      history_of_ = history_place_;
    }
    int y = 48;
    canvas_.Text(kViewX, y, "Click a byte (picture, memory, planes) or a palette entry (or H over it).", kDim);
    y += 24;
    canvas_.Text(kViewX, y, Format("plane %d offset %" PRIu32 " (0x%04" PRIx32 "), now %u: written in %zu frames", plane,
                                   offset, offset, static_cast<unsigned>(vga.PlaneByte(plane, offset)), byte_writes_.size()));
    y += 18;
    // The frames that wrote it, on a strip of the whole show.
    canvas_.Fill(kViewX, y, width, 12, 0xFF222222u);
    for (const StudyIndex::ByteWrite& w : byte_writes_) canvas_.Fill(StripX(w.frame, frames, kViewX, width), y, 1, 12, 0xFFFF8800u);
    canvas_.Fill(StripX(shown, frames, kViewX, width), y - 2, 1, 16, 0xFFFFFFFFu);
    links_.push_back(FrameLink{kViewX, y, width, 12, 0, frames});
    std::string hover;
    if (const auto n = MouseFrame(kViewX, y, width, 12, frames)) {
      const auto step = index.WriterOf(*n, history_place_);
      hover = Format("frame %" PRIu64 ": ", *n) + (step ? "written by " + index.StepLabel(*step) + Operated(index.OperationName(index.OperationOf(*n, history_place_)))
                                                           : std::string("not written"));
    }
    y += 20;
    // Its writes, by frame and step, in columns.
    const int column = std::max(22 * 8, width / 2);
    const int columns = std::max(1, width / column);
    const int byte_rows = std::max(2, (H() - 48 - y) / 2 / 16 - 3);
    const int byte_pages = static_cast<int>((byte_writes_.size() + static_cast<std::size_t>(columns * byte_rows) - 1) /
                                            static_cast<std::size_t>(columns * byte_rows));
    history_top_ = std::max(0, std::min(history_top_, byte_pages - 1));
    const std::size_t first = static_cast<std::size_t>(history_top_) * static_cast<std::size_t>(columns * byte_rows);
    for (std::size_t k = first; k < byte_writes_.size() && k < first + static_cast<std::size_t>(columns * byte_rows); ++k) {
      const int at = static_cast<int>(k - first);
      const int cx = kViewX + (at / byte_rows) * column;
      const int cy = y + (at % byte_rows) * 16;
      const StudyIndex::ByteWrite& w = byte_writes_[k];
      canvas_.Text(cx, cy, Format("%5" PRIu64 " %s%s", w.frame, index.StepLabel(w.step).c_str(), Operated(index.OperationName(w.operation)).c_str()),
                   w.frame == shown ? kYellow : kText, cx + column - 8);
      links_.push_back(FrameLink{cx, cy, column - 8, 16, w.frame, 1});
    }
    y += byte_rows * 16;
    canvas_.Text(kViewX, y, byte_pages > 1 ? Format("page %d of %d (PgUp/PgDn)", history_top_ + 1, byte_pages) : std::string(), kDim);
    y += 26;

    const int e = history_entry_;
    if (entry_changes_of_ != e) {
      entry_changes_ = index.DacHistoryOf(e);
      entry_changes_of_ = e;
    }
    const std::uint8_t* now = &vga.Dac()[static_cast<std::size_t>(e) * 3];
    canvas_.Text(kViewX, y, Format("DAC entry %d, now %u, %u, %u: changed in %zu frames; its colour over the show:", e,
                                   static_cast<unsigned>(now[0]), static_cast<unsigned>(now[1]), static_cast<unsigned>(now[2]),
                                   entry_changes_.size()));
    y += 18;
    for (int px = 0; px < width; ++px) {
      const std::uint8_t* c = index.DacAt(StripFrames(px, frames, width).first) + static_cast<std::size_t>(e) * 3;
      canvas_.Fill(kViewX + px, y, 1, 20, 0xFF000000u | std::uint32_t{machine::Frame::Expand6(c[0])} << 16 |
                                              std::uint32_t{machine::Frame::Expand6(c[1])} << 8 | machine::Frame::Expand6(c[2]));
    }
    canvas_.Fill(kViewX, y + 21, width, 6, 0xFF222222u);
    for (const std::uint64_t n : entry_changes_) canvas_.Fill(StripX(n, frames, kViewX, width), y + 21, 1, 6, 0xFFFF9999u);
    canvas_.Fill(StripX(shown, frames, kViewX, width), y - 2, 1, 31, 0xFFFFFFFFu);
    links_.push_back(FrameLink{kViewX, y, width, 27, 0, frames});
    if (const auto n = MouseFrame(kViewX, y, width, 27, frames)) {
      const std::uint8_t* c = index.DacAt(*n) + static_cast<std::size_t>(e) * 3;
      hover = Format("frame %" PRIu64 ": entry %d = %u, %u, %u%s", *n, e, static_cast<unsigned>(c[0]), static_cast<unsigned>(c[1]),
                     static_cast<unsigned>(c[2]), std::binary_search(entry_changes_.begin(), entry_changes_.end(), *n) ? " (changed)" : "");
    }
    y += 34;
    // The frames that changed it, with the colour they left.
    const int entry_rows = std::max(1, (H() - 40 - y) / 16);
    const std::size_t shown_changes = static_cast<std::size_t>(columns * entry_rows);
    for (std::size_t k = 0; k < entry_changes_.size() && k < shown_changes; ++k) {
      const int cx = kViewX + static_cast<int>(k) / entry_rows * column;
      const int cy = y + static_cast<int>(k) % entry_rows * 16;
      const std::uint64_t n = entry_changes_[k];
      const std::uint8_t* c = index.DacAt(n) + static_cast<std::size_t>(e) * 3;
      canvas_.Fill(cx, cy + 3, 10, 10, 0xFF000000u | std::uint32_t{machine::Frame::Expand6(c[0])} << 16 |
                                          std::uint32_t{machine::Frame::Expand6(c[1])} << 8 | machine::Frame::Expand6(c[2]));
      canvas_.Text(cx + 14, cy, Format("%5" PRIu64 " %u,%u,%u", n, static_cast<unsigned>(c[0]), static_cast<unsigned>(c[1]),
                                       static_cast<unsigned>(c[2])), n == shown ? kYellow : kText, cx + column - 8);
      links_.push_back(FrameLink{cx, cy, column - 8, 16, n, 1});
    }
    if (entry_changes_.size() > shown_changes) {
      canvas_.Text(kViewX, H() - 40, Format("... and %zu more (the strip above has them all)", entry_changes_.size() - shown_changes), kDim);
    }
    canvas_.Text(kViewX, H() - 20, hover, kYellow);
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

  // The graphics layer's operation beside a step: " (PutPixel)", or ""
  // where the show's own loop or the BIOS wrote.
  static std::string Operated(const char* operation) {
    return operation[0] == '\0' ? std::string() : " (" + std::string(operation) + ")";
  }

  std::string ByteText(int plane, std::uint32_t offset, const machine::Vga& vga, const machine::Recorder& recorder) {
    std::string text = Format(" plane %d offset %" PRIu32 " = %u", plane, offset,
                              static_cast<unsigned>(vga.PlaneByte(plane, offset)));
    const std::uint32_t step = recorder.WriterStep(plane, offset);
    if (step != 0) {
      text += Format(" by %s%s in frame %" PRIu32, recorder.StepLabel(step).c_str(),
                     Operated(recorder.OperationName(recorder.WriterOperation(plane, offset))).c_str(), recorder.WriterFrame(plane, offset));
    }
    return text;
  }

  // Video memory at the row pitch: one unchained picture, or the four planes
  // side by side; pages, windows and written blocks marked.
  void DrawMemory(const machine::Vga& vga, const machine::FrameRecord& record, const machine::VgaDecoded& d,
                  const machine::Recorder& recorder, bool planes) {
    if (!d.graphics && !planes) {
      DrawTextCells(vga, record, recorder);
      return;
    }
    const int top = 48;
    const int pitch = std::max(1, d.row_pitch_bytes);
    const machine::VgaPlanes memory = vga.Planes();
    const int gap = 6;
    const int width = planes ? 4 * pitch + 3 * gap : 4 * pitch;
    // All of memory in one column where the window is tall enough, else in
    // two side by side where they fit (mode 13h's three pages at 1366 x 768).
    const int needed = (65536 + pitch - 1) / pitch;
    const int room = H() - top - 64;
    const int split = !planes && needed > room && 2 * width + 8 <= W() - 8 - kViewX ? 2 : 1;
    const int per_column = std::max(1, std::min(room, (needed + split - 1) / split));
    const int rows = std::min(needed, split * per_column);
    const auto at = [&](int r) { return std::pair<int, int>{kViewX + r / per_column * (width + 8), top + r % per_column}; };
    for (int r = 0; r < rows; ++r) {
      const auto [x0, y0] = at(r);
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
        // Marks no palette hides: a block written this frame hatched white
        // and black, one read (E) hatched the other way in cyan and black.
        const int block = offset / machine::kBlockBytes;
        if (record.BlockWritten(plane, block) && ((x + r) & 7) < 2) c = ((x + r) & 7) == 0 ? 0xFFFFFFFFu : 0xFF000000u;
        if (show_reads_ && record.BlockRead(plane, block) && ((x - r) & 7) >= 4 && ((x - r) & 7) < 6) {
          c = ((x - r) & 7) == 4 ? 0xFF00FFFFu : 0xFF000000u;
        }
        canvas_.Put(x0 + x, y0, c);
      }
    }
    std::string legend = planes ? "planes 0-3 at the row pitch; written blocks hatched, read (E) cyan"
                                : "pages cyan, shown from yellow, next green; written hatched, read (E) cyan";
    if (!planes) {
      const int page_rows = std::max(1, d.picture_lines);
      for (int k = 0; k * page_rows < rows; ++k) {
        const auto [x0, y0] = at(k * page_rows);
        canvas_.Fill(x0, y0, width, 1, kCyan);
        const std::string name = Format("page %d @ %d", k, k * page_rows * pitch);
        if (split == 1) {
          canvas_.Text(x0 + width + 6, y0, name, kCyan);
        } else {
          canvas_.Fill(x0 + 1, y0 + 2, static_cast<int>(name.size()) * 8 + 4, 16, 0xC0000000u);
          canvas_.Text(x0 + 3, y0 + 2, name, kCyan);
        }
      }
      // A page's window, in pieces where it runs on into the next column.
      auto window = [&](std::uint32_t start, std::uint8_t panning, std::uint32_t colour, const char* name, int inset) {
        const int row = static_cast<int>(start) / pitch;
        const int x = static_cast<int>(start) % pitch * 4 + ((panning & 7) >> 1);
        for (int r = row; r < std::min(rows, row + page_rows);) {
          const int end = std::min({rows, row + page_rows, (r / per_column + 1) * per_column});
          const auto [x0, y0] = at(r);
          canvas_.Frame(x0 + x + inset, y0 + inset, d.pixels_per_line - 2 * inset, end - r - 2 * inset, colour);
          r = end;
        }
        if (split == 1) canvas_.Text(kViewX + width + 6, top + row + 18 + 18 * inset, Format("%s %" PRIu32, name, start), colour);
      };
      window(record.start, record.panning, kGreen, "next", 1);
      window(shown_start_, control_.ShownPanning(), kYellow, "shown", 0);
      if (split == 2) legend = Format("shown from %" PRIu32 ", next %" PRIu32 "; ", shown_start_, record.start) + legend;
    } else if (rows < needed) {
      legend = Format("rows 0-%d of %d (a taller window shows more); ", rows - 1, needed) + legend;
    }
    canvas_.Text(kViewX, H() - 40, legend, kDim);
    // The byte under the mouse.
    const int column_at = (mouse_x_ - kViewX) / (width + 8);
    const int mx = mouse_x_ - kViewX - column_at * (width + 8);
    const int my = mouse_y_ - top;
    const int r = column_at * per_column + my;
    if (mouse_x_ >= kViewX && column_at < split && my >= 0 && mx < width && my < per_column && r < rows) {
      int plane = mx & 3;
      int column = mx >> 2;
      if (planes) {
        plane = mx / (pitch + gap);
        column = mx - plane * (pitch + gap);
      }
      if (column < pitch && r * pitch + column < 65536) {
        hovered_place_ = plane << 16 | (r * pitch + column);
        canvas_.Text(kViewX, H() - 20, ByteText(plane, static_cast<std::uint32_t>(r * pitch + column), vga, recorder), kYellow);
      }
    }
  }

  // Text-mode memory as the screen's character cells: the character in
  // plane 0, its attribute (foreground, background) in plane 1, 80 x 25
  // cells from offset 0; written blocks hatched.
  void DrawTextCells(const machine::Vga& vga, const machine::FrameRecord& record, const machine::Recorder& recorder) {
    const int top = 48;
    const auto& font = machine::RomFont8x16();
    const machine::VgaRegisters regs = vga.Registers();
    const auto colour = [&](int attribute_index) { return Colour(vga.Dac(), regs.attr[static_cast<std::size_t>(attribute_index & 15)]); };
    for (int cell = 0; cell < 80 * 25; ++cell) {
      const auto offset = static_cast<std::uint32_t>(cell);
      const std::uint8_t ch = vga.PlaneByte(0, offset);
      const std::uint8_t attribute = vga.PlaneByte(1, offset);
      const int x0 = kViewX + cell % 80 * 8;
      const int y0 = top + cell / 80 * 16;
      const std::uint32_t fg = colour(attribute & 15);
      const std::uint32_t bg = colour(attribute >> 4 & 7);
      const bool written = record.BlockWritten(0, static_cast<int>(offset) / machine::kBlockBytes);
      for (int row = 0; row < 16; ++row) {
        for (int dot = 0; dot < 8; ++dot) {
          std::uint32_t c = (font[ch][static_cast<std::size_t>(row)] & (0x80 >> dot)) ? fg : bg;
          if (written && ((x0 + dot + y0 + row) & 7) == 0) c = 0xFFFFFFFFu;
          canvas_.Put(x0 + dot, y0 + row, c);
        }
      }
    }
    canvas_.Text(kViewX, top + 25 * 16 + 8, "text mode: 80 x 25 cells, characters in plane 0, attributes in plane 1;", kDim);
    canvas_.Text(kViewX, top + 25 * 16 + 24, "the cells of blocks written this frame hatched white", kDim);
    const int mx = mouse_x_ - kViewX;
    const int my = mouse_y_ - top;
    if (mx >= 0 && my >= 0 && mx < 640 && my < 400) {
      const auto cell = static_cast<std::uint32_t>(my / 16 * 80 + mx / 8);
      hovered_place_ = static_cast<int>(cell);
      canvas_.Text(kViewX, H() - 40, Format("cell %" PRIu32 " (row %" PRIu32 ", column %" PRIu32 "): attribute %02x", cell,
                                            cell / 80, cell % 80, static_cast<unsigned>(vga.PlaneByte(1, cell))), kYellow);
      canvas_.Text(kViewX, H() - 20, ByteText(0, cell, vga, recorder), kYellow);
    }
  }

  // The 256 entries in rows of 16, numbered: a row by its first entry, a
  // column by what it adds.
  void DrawPalette(const machine::Vga& vga, const machine::FrameRecord& record) {
    const int cell = 30;
    const int top = 66;
    const int left = kViewX + 32;
    for (int c = 0; c < 16; ++c) canvas_.Text(left + c * cell + (c < 10 ? 10 : 6), top - 18, Format("%d", c), kDim);
    for (int r = 0; r < 16; ++r) canvas_.Text(kViewX, top + r * cell + 7, Format("%3d", r * 16), kDim);
    for (int i = 0; i < 256; ++i) {
      const int x = left + (i & 15) * cell;
      const int y = top + (i >> 4) * cell;
      canvas_.Fill(x, y, cell - 2, cell - 2, Colour(vga.Dac(), i));
      if (record.DacChanged(i)) {
        canvas_.Frame(x + 2, y + 2, cell - 6, cell - 6, 0xFFFFFFFFu);
        canvas_.Frame(x + 4, y + 4, cell - 10, cell - 10, 0xFF000000u);
      }
    }
    const int mx = (mouse_x_ - left) / cell;
    const int my = (mouse_y_ - top) / cell;
    if (mouse_x_ >= left && mouse_y_ >= top && mx < 16 && my < 16) {
      const int i = my * 16 + mx;
      hovered_entry_ = i;
      canvas_.Text(kViewX, top + 16 * cell + 8,
                   Format("entry %d: %d, %d, %d%s", i, vga.Dac()[i * 3], vga.Dac()[i * 3 + 1], vga.Dac()[i * 3 + 2],
                          record.DacChanged(i) ? " (changed this frame)" : ""),
                   kYellow);
    }
    canvas_.Text(kViewX, top + 16 * cell + 28, "the entries changed this frame are framed; click one for its history", kDim);
  }

  // The port list's filter: "3d5", "3d5:0c", "3c9=63", "" for none.
  void SetFilter(const std::string& text) {
    filter_port_ = -1;
    filter_index_ = -1;
    filter_value_ = -1;
    std::string rest = text;
    const auto eq = rest.find('=');
    if (eq != std::string::npos) {
      filter_value_ = static_cast<int>(std::strtol(rest.c_str() + eq + 1, nullptr, 0));
      rest = rest.substr(0, eq);
    }
    const auto colon = rest.find(':');
    if (colon != std::string::npos) {
      filter_index_ = static_cast<int>(std::strtol(rest.c_str() + colon + 1, nullptr, 16));
      rest = rest.substr(0, colon);
    }
    if (!rest.empty()) filter_port_ = static_cast<int>(std::strtol(rest.c_str(), nullptr, 16));
    filter_text_ = text;
  }
  static constexpr const char* kBeams[] = {"all", "display", "blanking", "retrace"};
  static int BeamOf(const machine::PortEvent& e) { return e.in_retrace ? 3 : e.in_display ? 1 : 2; }
  bool Passes(const machine::PortEvent& e) const {
    if (filter_port_ >= 0 && e.port != filter_port_) return false;
    if (filter_index_ >= 0 && (e.is_index || e.index != filter_index_)) return false;
    if (filter_value_ >= 0 && e.value != filter_value_) return false;
    return beam_filter_ == 0 || BeamOf(e) == beam_filter_;
  }
  // The raster's geometry, for drawing and for the mouse.
  struct Raster {
    int top = 48;
    int left = 0;
    int total = 1;
    int first = 0;  // the line the frame's record begins at: its retrace
    int per = 1;    // scan lines a row of the raster shows
    int h = 0;      // rows drawn
    int Row(int line) const { return ((line - first) % total + total) % total / per; }
  };
  Raster RasterOf(const machine::VgaDecoded& d) const {
    Raster r;
    r.left = kViewX + 36;
    r.total = std::max(1, d.vertical_total_lines);
    r.first = d.retrace_start_line;
    // One line a row where the list below keeps a dozen rows, else two.
    r.per = H() - r.top - r.total - 100 >= 12 * 16 ? 1 : 2;
    r.h = (std::min(r.total, 540 * r.per) + r.per - 1) / r.per;
    return r;
  }
  // The access under the mouse: a row of the list, or the nearest dot.
  std::optional<int> Hit(int x, int y, machine::Machine& m) {
    const machine::Recorder* recorder = m.Recording();
    if (recorder == nullptr) return std::nullopt;
    const machine::FrameRecord& record = recorder->LastFrame();
    for (const auto& [row_y, index] : rows_drawn_) {
      if (y >= row_y && y < row_y + 16 && x >= kViewX) return index;
    }
    const Raster r = RasterOf(machine::Decode(m.Adapter().Registers(), m.Adapter().Timing()));
    if (y < r.top || y >= r.top + r.h || x < r.left) return std::nullopt;
    int best = -1;
    int best_d = 64;
    for (std::size_t i = 0; i < record.ports.size(); ++i) {
      const machine::PortEvent& e = record.ports[i];
      if (!Passes(e)) continue;
      const int dx = r.left + e.dot / 2 - x;
      const int dy = r.top + r.Row(e.line) - y;
      if (dx * dx + dy * dy < best_d) {
        best_d = dx * dx + dy * dy;
        best = static_cast<int>(i);
      }
    }
    if (best < 0) return std::nullopt;
    return best;
  }

  // The frame's accesses on a raster of its lines and dots from the
  // retrace that began it (lines labelled), and the list of those the
  // filter passes, scrolled.
  void DrawPorts(const machine::FrameRecord& record, const machine::VgaDecoded& d, const machine::Recorder& recorder,
                 const machine::VgaRegisters& regs) {
    const Raster r = RasterOf(d);
    const int w = d.horizontal_total_dots / 2;
    // The vertical blank: from the start register (0x15, bit 8 in the
    // overflow's bit 3, bit 9 in the maximum scan line's bit 5) to the line
    // whose low 8 bits are the end register (0x16).
    const int blank_start = regs.crtc[0x15] | ((regs.crtc[0x07] >> 3) & 1) << 8 | ((regs.crtc[0x09] >> 5) & 1) << 9;
    int blank_end = blank_start + 1;
    while (blank_end < blank_start + r.total && (blank_end & 0xFF) != regs.crtc[0x16]) ++blank_end;
    canvas_.Fill(r.left, r.top, w, r.h, 0xFF111111u);
    auto band = [&](int line, int lines, int dots, std::uint32_t c) {
      for (int k = 0; k < lines; ++k) {
        const int row = r.Row(line + k);
        if (row < r.h) canvas_.Fill(r.left, r.top + row, dots, 1, c);
      }
    };
    band(blank_start, blank_end - blank_start, w, 0xFF2A2A2Au);
    band(d.retrace_start_line, d.retrace_lines, w, 0xFF552222u);
    band(0, d.display_lines, d.display_dots / 2, 0xFF222233u);
    canvas_.Frame(r.left, r.top + r.Row(0), d.display_dots / 2, std::min(d.display_lines / r.per, r.h - r.Row(0)), 0xFF6688FFu);
    for (int row = 0; row < r.h; row += 64 / r.per) {
      canvas_.Text(kViewX, r.top + row, Format("%d", (row * r.per + r.first) % r.total), kDim);
    }
    std::vector<int> masks(static_cast<std::size_t>(r.total), 0);
    for (const machine::PortEvent& e : record.ports) {
      const int row = r.Row(e.line);
      if (row >= r.h) continue;
      if (e.port == machine::port::kSeqData && e.index == machine::seq::kMapMask) ++masks[static_cast<std::size_t>(row)];
      std::uint32_t c = 0xFFFFFFFFu;
      if (e.port == 0x3C8 || e.port == 0x3C9 || e.port == 0x3C7) c = kRed;
      if (e.port == 0x3C4 || e.port == 0x3C5) c = kGreen;
      if (e.port == 0x3CE || e.port == 0x3CF) c = kCyan;
      if (e.port == 0x3D4 || e.port == 0x3D5) c = kYellow;
      if (e.port == 0x3C0) c = 0xFFFF40FFu;
      if (!Passes(e)) c = 0xFF444444u;  // left out by the filter
      canvas_.Fill(r.left + e.dot / 2, r.top + row, 2, 1, c);
    }
    for (int row = 0; row < r.h; ++row) {
      const int n = masks[static_cast<std::size_t>(row)];
      if (n > 0) canvas_.Fill(r.left + w + 2, r.top + row, std::min(60, 1 + 6 * (31 - __builtin_clz(static_cast<unsigned>(n)))), 1, kGreen);
    }
    for (const machine::StepEvent& s : record.steps) canvas_.Fill(r.left + s.dot / 2 - 2, r.top + r.Row(s.line) - 2, 5, 5, 0xFFFFFFFFu);
    if (selected_ >= 0 && static_cast<std::size_t>(selected_) < record.ports.size()) {
      const machine::PortEvent& e = record.ports[static_cast<std::size_t>(selected_)];
      canvas_.Frame(r.left + e.dot / 2 - 5, r.top + r.Row(e.line) - 5, 11, 11, 0xFFFFFFFFu);
    }
    // The accesses the filter passes, listed from list_top_ on.
    std::vector<int> passing;
    for (std::size_t i = 0; i < record.ports.size(); ++i) {
      if (Passes(record.ports[i])) passing.push_back(static_cast<int>(i));
    }
    int y = r.top + r.h + 4;
    canvas_.Text(kViewX, y, Format("filter (K) %s, beam (B) %s: %zu of %zu", filter_text_.empty() ? "none" : filter_text_.c_str(),
                                   kBeams[beam_filter_], passing.size(), record.ports.size()),
                 kDim);
    y += 16;
    canvas_.Text(kViewX, y, Format("%4s %4s %3s %-4s %-16s %-5s  %-12s %s", "#", "line", "dot", "port", "register", "value", "meaning", "step (operation)"), kDim);
    y += 16;
    list_rows_ = std::max(1, (H() - 48 - y) / 16);
    const int count = static_cast<int>(passing.size());
    if (selected_ >= 0 && follow_selection_) {
      const auto at = std::find(passing.begin(), passing.end(), selected_);
      if (at != passing.end()) list_top_ = std::max(0, static_cast<int>(at - passing.begin()) - list_rows_ / 2);
    }
    list_top_ = std::max(0, std::min(list_top_, count - list_rows_));
    rows_drawn_.clear();
    for (int k = list_top_; k < count && k < list_top_ + list_rows_; ++k, y += 16) {
      const auto i = static_cast<std::size_t>(passing[static_cast<std::size_t>(k)]);
      const machine::PortEvent& e = record.ports[i];
      const machine::RegisterMeaning meaning =
          e.bios ? machine::RegisterMeaning{"video BIOS", ""} : machine::DescribePortWrite(e.port, e.index, e.component, e.is_index, e.value);
      std::string text = Format("%4zu %4d %3d %03x%s %-16.16s 0x%02x   %-12.12s %s", i, e.line, e.dot, static_cast<unsigned>(e.port),
                                e.read ? "r" : " ", meaning.name.c_str(), static_cast<unsigned>(e.value), meaning.meaning.c_str(),
                                (recorder.StepLabel(e.step) + Operated(recorder.OperationName(e.operation))).c_str());
      if (static_cast<int>(i) == selected_) canvas_.Fill(kViewX - 2, y, W() - kViewX, 16, 0xFF505018u);
      canvas_.Text(kViewX, y, text, e.in_retrace ? 0xFFFF9090u : e.in_display ? kText : 0xFFB0B0B0u);
      rows_drawn_.emplace_back(y, static_cast<int>(i));
    }
    follow_selection_ = false;
    canvas_.Text(kViewX, H() - 42,
                 Format("%d-%d of %d (PgUp/PgDn); display blue, vertical blank grey, retrace red", count == 0 ? 0 : list_top_,
                        std::max(0, std::min(count, list_top_ + list_rows_) - 1), count),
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
    static constexpr const char* kSeq[] = {"reset", "clocking mode", "map mask", "character map", "memory mode"};
    static constexpr const char* kGfx[] = {"set/reset", "enable set/reset", "colour compare", "data rotate",
                                           "read map select", "mode", "miscellaneous", "colour don't care", "bit mask"};
    static constexpr const char* kCrtc[] = {
        "horizontal total", "h display end", "start h blank", "end h blank", "start h retrace", "end h retrace",
        "vertical total", "overflow", "preset row scan", "max scan line", "cursor start", "cursor end",
        "start address high", "start address low", "cursor high", "cursor low", "v retrace start", "v retrace end",
        "v display end", "offset", "underline", "start v blank", "end v blank", "mode control", "line compare"};
    static constexpr const char* kAttr[] = {"mode control", "overscan", "colour plane enable", "pel panning",
                                            "colour select"};
    static constexpr const char* kMisc[] = {"miscellaneous output"};
    // Each register by index and name, its value, and what it was.
    auto group = [&](int x, int top, const char* name, const std::uint8_t* now, const std::uint8_t* before, int count,
                     const char* const* names) {
      const int first = names == kAttr ? 16 : 0;
      canvas_.Text(x, top, name, kDim);
      for (int i = 0; i < count; ++i) {
        const bool changed = now[i] != before[i];
        canvas_.Text(x, top + 16 * (i + 1),
                     Format("%02x %-19.19s %02x%s", first + i, names[i], now[i], changed ? Format(" was %02x", before[i]).c_str() : ""),
                     changed ? kYellow : kText);
      }
      return top + 16 * (count + 1) + 6;
    };
    int left = group(kViewX, y, "sequencer", r.seq.data(), b.seq.data(), machine::seq::kCount, kSeq);
    left = group(kViewX, left, "graphics", r.gfx.data(), b.gfx.data(), machine::gfx::kCount, kGfx);
    left = group(kViewX, left, "misc", &r.misc_output, &b.misc_output, 1, kMisc);
    group(kViewX + 330, y, "CRT controller", r.crtc.data(), b.crtc.data(), machine::crtc::kCount, kCrtc);
    // The attribute controller: its 16 palette registers in two rows, then
    // the rest by name.
    canvas_.Text(kViewX, left, "attribute: palette 00-0f", kDim);
    for (int i = 0; i < 16; ++i) {
      const auto at = static_cast<std::size_t>(i);
      canvas_.Text(kViewX + (i % 8) * 24, left + 16 * (1 + i / 8), Format("%02x", r.attr[at]),
                   r.attr[at] != b.attr[at] ? kYellow : kText);
    }
    group(kViewX, left + 48, "", r.attr.data() + 16, b.attr.data() + 16, machine::attr::kCount - 16, kAttr);
  }

  void DrawCompare(const machine::Frame& frame, const machine::Vga& vga) {
    if (!marked_) {
      canvas_.Text(kViewX, 48, "A marks this frame; go to another and this view compares them", kDim);
      return;
    }
    frame.ToRgb24(rgb_);
    int pixels = 0;
    const bool same_size = marked_->width == frame.width && marked_->height == frame.height;
    for (int y = 0; y < frame.height && 48 + y < H() - 100; ++y) {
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
    canvas_.Text(kViewX, H() - 80,
                 Format("A = frame %" PRIu64 ", B = frame %" PRIu64 ": %d pixels differ (red)", marked_->frame, frame.number, pixels));
    canvas_.Text(kViewX, H() - 62, Format("%d plane bytes, %d DAC entries, %d registers differ", bytes, entries, registers));
  }

  int W() const { return canvas_.W(); }
  int H() const { return canvas_.H(); }

  void Show() {
    SDL_UpdateTexture(texture_, nullptr, canvas_.Data(), canvas_.W() * 4);
    Redraw();
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  std::unique_ptr<StudyRun> run_;
  std::string opening_note_;  // what the opening frame has to say
  StudyControl control_;
  const StepTable& steps_;
  std::string find_;  // the last find (--study-find, or typed after "/")
  bool typing_ = false;
  std::string typed_;
  int list_top_ = 0;   // the first access listed
  int list_rows_ = 1;  // how many the list shows
  bool filtering_ = false;  // typing the list's filter, not a find
  char skip_text_ = '\0';    // the key that began the typing
  std::string filter_text_;
  int filter_port_ = -1;
  int filter_index_ = -1;
  int filter_value_ = -1;
  int beam_filter_ = 0;  // kBeams
  int selected_ = -1;    // the access selected, in the list and on the raster
  bool follow_selection_ = false;
  bool show_reads_ = false;
  std::vector<std::pair<int, int>> rows_drawn_;  // y and access of each row listed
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
  std::vector<ChapterMark> chapters_;
  std::vector<FrameLink> links_;  // of the view drawn last
  int hovered_place_ = -1;        // the byte under the mouse (p * 65536 + o), or -1
  int hovered_entry_ = -1;        // the DAC entry under it, or -1
  std::uint32_t history_place_ = 0;  // the history view's byte and entry
  int history_entry_ = 0;
  int history_top_ = 0;  // its page of the byte's writes
  std::uint32_t history_of_ = ~0u;
  std::vector<StudyIndex::ByteWrite> byte_writes_;
  int entry_changes_of_ = -1;
  std::vector<std::uint64_t> entry_changes_;
  std::vector<std::uint8_t> rgb_;
  Uint32 last_events_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
  bool pace_set_ = false;
  std::chrono::steady_clock::time_point pace_wall_{};
  machine::Picos pace_time_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> CreateStudyWindowSink(std::uint64_t first_frame, std::unique_ptr<StudyRun> run,
                                                 std::string find, std::string& error) {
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
  // The layout at the largest whole multiple of the font that the screen's
  // usable part holds, with room for a title bar; on a screen smaller than
  // the layout, scaled down to fit.
  int width = kMinWidth;
  int height = kMinHeight;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    const int room_w = usable.w - 16;
    const int room_h = usable.h - 48;
    const int multiple = std::max(1, std::min(room_w / kMinWidth, room_h / kMinHeight));
    const double fit = std::min({1.0, static_cast<double>(room_w) / kMinWidth, static_cast<double>(room_h) / kMinHeight});
    width = static_cast<int>(kMinWidth * multiple * fit);
    height = static_cast<int>(kMinHeight * multiple * fit);
  }
  SDL_Window* window = SDL_CreateWindow("brenthaly study", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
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
                                                                 SDL_TEXTUREACCESS_STREAMING, kMinWidth, kMinHeight);
  if (texture == nullptr) {
    error = SDL_GetError();
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<StudyWindow>(window, renderer, texture, first_frame, std::move(run), std::move(find));
}

}  // namespace brenthaly::host
