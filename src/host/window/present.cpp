#include "host/window/present.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace brenthaly::host {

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

void DefaultWindowSize(const SDL_Rect& usable, int& w, int& h) {
  int height = 480;
  for (int candidate = 480; candidate <= 2880; candidate += 240) {
    if (candidate <= usable.h * 85 / 100 && candidate * 4 / 3 <= usable.w * 85 / 100) height = candidate;
  }
  h = height;
  w = height * 4 / 3;
}

Presenter::Presenter(SDL_Window* window, SDL_Renderer* renderer) : window_(window), renderer_(renderer) {
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_, &info);
  targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
  software_ = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  max_texture_ = std::min(info.max_texture_width > 0 ? info.max_texture_width : 4096,
                          info.max_texture_height > 0 ? info.max_texture_height : 4096);
}

Presenter::~Presenter() {
  if (osd_ != nullptr) SDL_DestroyTexture(osd_);
  if (scaled_ != nullptr) SDL_DestroyTexture(scaled_);
  if (source_ != nullptr) SDL_DestroyTexture(source_);
}

void Presenter::Show() {
  if (!prepared_) return;
  prepared_ = false;
  SDL_RenderPresent(renderer_);
}

void Presenter::Prepare(const machine::Frame& frame, const OsdContent* osd) {
  prepared_ = false;
  if (frame.width <= 0 || frame.height <= 0) return;
  // A frame like the one on screen needs no drawing: the window keeps it,
  // unless the desktop asked for it again or the display comes or goes
  // (the display itself changes with the time it shows).
  if (!redraw_ && osd == nullptr && !osd_shown_ && source_w_ == frame.width && source_h_ == frame.height && frame.palette == shown_.palette &&
      frame.pixels == shown_.pixels) {
    return;
  }
  redraw_ = false;
  if (&frame != &shown_) {
    shown_.number = frame.number;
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
  Draw(box, kx, ky, box.w != out_w || box.h != out_h, osd);
}

// The colours are written as 0xFFRRGGBB: the window's own format when it
// is one of the two that reads them so, so that copying is plain copying.
Uint32 Presenter::TextureFormat() const {
  const Uint32 format = SDL_GetWindowPixelFormat(window_);
  return format == SDL_PIXELFORMAT_RGB888 ? format : static_cast<Uint32>(SDL_PIXELFORMAT_ARGB8888);
}

// Nearest-neighbour to the largest whole multiple of the frame that fits
// the 4:3 box, then smooth to the box: square-edged pixels at any size.
void Presenter::Draw(const SDL_Rect& box, int kx, int ky, bool letterboxed, const OsdContent* osd) {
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
  osd_shown_ = osd != nullptr;
  if (osd != nullptr) DrawOsd(box, *osd);
  // The renderer's queued commands run now, not in the swap.
  SDL_RenderFlush(renderer_);
  prepared_ = true;
}

// The display across the bottom of the picture, its pixels a whole multiple
// of the font's: one up to a 959-line picture, two on a 1080-line screen.
void Presenter::DrawOsd(const SDL_Rect& box, const OsdContent& osd) {
  const int scale = std::max(1, box.h / 480);
  const OsdImage image = RenderOsd(osd, box.w / scale);
  if (osd_ == nullptr || osd_w_ != image.width || osd_h_ != image.height) {
    if (osd_ != nullptr) SDL_DestroyTexture(osd_);
    osd_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, image.width,
                             image.height);
    osd_w_ = image.width;
    osd_h_ = image.height;
    if (osd_ == nullptr) return;
    SDL_SetTextureBlendMode(osd_, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(osd_, SDL_ScaleModeNearest);
  }
  if (SDL_UpdateTexture(osd_, nullptr, image.pixels.data(), image.width * static_cast<int>(sizeof(std::uint32_t))) !=
      0) {
    return;
  }
  const SDL_Rect strip{box.x, box.y + box.h - image.height * scale, image.width * scale, image.height * scale};
  SDL_RenderCopy(renderer_, osd_, nullptr, &strip);
}

}  // namespace brenthaly::host
