// Presenting in the window: the machine's frame coloured into a streaming
// texture and scaled sharply into the largest 4:3 box of the output.
#pragma once

#include <SDL.h>

#include "host/window/osd.h"
#include "machine/frame.h"

namespace brenthaly::host {

// The largest 4:3 rectangle centred in a w x h output.
SDL_Rect Letterbox(int w, int h);

// A default window of 640 x 480 times a whole number, as large as fits in
// 85 % of the desktop `usable` (960 x 720 on a 1080-line screen).
void DefaultWindowSize(const SDL_Rect& usable, int& w, int& h);

class Presenter {
 public:
  Presenter(SDL_Window* window, SDL_Renderer* renderer);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Draws the frame, unless it is the one on screen and nothing asked for
  // the picture again; with the on-screen display over it, if given (the
  // display is drawn over the picture on screen only, never into the frame).
  void Present(const machine::Frame& frame, const OsdContent* osd = nullptr) {
    Prepare(frame, osd);
    Show();
  }
  // The two halves of Present: all the drawing, done before the frame is
  // due, and the swap that puts it on screen, at its time.
  void Prepare(const machine::Frame& frame, const OsdContent* osd = nullptr);
  void Show();
  // The next Present draws even a repeated frame (the window was exposed
  // or resized).
  void RequestRedraw() { redraw_ = true; }
  bool RedrawPending() const { return redraw_; }
  // What the window shows: the last frame presented.
  const machine::Frame& Shown() const { return shown_; }

 private:
  Uint32 TextureFormat() const;
  void Draw(const SDL_Rect& box, int kx, int ky, bool letterboxed, const OsdContent* osd);
  void DrawOsd(const SDL_Rect& box, const OsdContent& osd);

  SDL_Window* window_;
  SDL_Renderer* renderer_;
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
  SDL_Texture* osd_ = nullptr;
  int osd_w_ = 0;
  int osd_h_ = 0;
  machine::Frame shown_;
  bool redraw_ = false;
  bool osd_shown_ = false;  // whether the picture on screen has the display over it
  bool prepared_ = false;   // a picture is drawn and waits for Show
};

}  // namespace brenthaly::host
