// Drawing on the pages of the unchained modes: pixels, lines, blocks, page
// selection and the page on display. Nothing is clipped: an address wraps in
// 16 bits and lands elsewhere in video memory, never outside it.
#pragma once

#include <array>
#include <cstdint>

namespace brenthaly {

inline constexpr std::array<std::uint8_t, 4> LeftMask{0x0F, 0x0E, 0x0C, 0x08};
inline constexpr std::array<std::uint8_t, 4> RightMask{0x01, 0x03, 0x07, 0x0F};

void ClearDrawPage(std::uint16_t colour);
void PutPixel(std::uint16_t x, std::uint16_t y, std::uint16_t colour);
std::uint8_t GetPixel(std::uint16_t x, std::uint16_t y);
// out[i] = GetPixel(xs[i], ys[i]) for each i < count, in that order.
void GetPixels(const std::uint16_t* xs, const std::uint16_t* ys, std::uint32_t count, std::uint8_t* out);
void DrawLine(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2,
              std::uint16_t colour);
void FillBlock(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2,
               std::uint16_t colour);
void SetDrawPage(std::uint16_t page);
std::uint8_t GetDrawPage();
void ShowPage(std::uint16_t page);
std::uint8_t GetShownPage();
void SetViewWindow(std::uint16_t page, std::uint16_t x, std::uint16_t y);
std::uint16_t GetViewX();
std::uint16_t GetViewY();
void WaitRetrace();
void PutImage(const std::uint8_t* source, std::uint16_t x, std::uint16_t y, std::uint16_t width,
              std::uint16_t height);
void PutImageTransparent(const std::uint8_t* source, std::uint16_t x, std::uint16_t y,
                         std::uint16_t width, std::uint16_t height);
bool CopyBlock(std::uint16_t source_page, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
               std::uint16_t y2, std::uint16_t destination_page, std::uint16_t tx,
               std::uint16_t ty);

// The map mask and read map select, as the operations above set them.
void SetMapMask(std::uint8_t planes);
void SetReadMap(std::uint8_t plane);

}  // namespace brenthaly
