// The script of the show: every effect, fade and text page in order.
#include <array>
#include <span>

#include "data/files.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "show/entry.h"
#include "text/writer.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

struct TextLine {
  const char* text;
  std::int16_t x;
  std::int16_t y;
};

constexpr std::array<TextLine, 7> kTextPage1{{
    {"   brenthaly is our first release*", 40, 30},
    {"     and it is our contribution *", 50, 45},
    {"    for the nuvra 95 democompo   *", 35, 60},
    {"                             *", 40, 110},
    {"            quorvaxe         *", 40, 135},
    {"       ..you do  it now..    *", 40, 150},
    {"       ..we do it later..    *", 40, 165},
}};

constexpr std::array<TextLine, 10> kTextPage2{{
    {"     ..........................  *", 30, 35},
    {"  we dont want to write here that*", 30, 50},
    {"previous effect was a zoomerrotator*", 35, 65},
    {"har..har..har...and the resolution*", 30, 80},
    {" was 320x240..but one pixel was 4x4 and*", 20, 95},
    {"            because of that                 *", 10, 110},
    {"  the resolution of the picture was 80x80*", 10, 125},
    {"  and next we will see a picture called*", 10, 155},
    {"            tursas from space*", 10, 170},
    {"                         *", 10, 180},
}};

constexpr std::array<TextLine, 7> kTextPage3{{
    {"     lets play with the picture *", 20, 50},
    {"                                    *", 30, 80},
    {" its a zoomer again but who cares*", 30, 65},
    {"                                    *", 30, 80},
    {"actually it does not matter what we write here*", 0, 170},
    {" coz nobody reads this shit anyway...*", 30, 185},
    {"            *", 30, 110},
}};

constexpr std::array<TextLine, 7> kTextPage4{{
    {"    that was nice...wasnt it*", 30, 60},
    {" and because we are so good*", 40, 75},
    {" we want to show you the hottest effect*", 10, 90},
    {"in the history of humankind...*", 30, 105},
    {"...it is called sineplasma with cosine*", 30, 120},
    {"                  *", 30, 140},
    {" wow....wowowowowow.....*", 30, 200},
}};

constexpr std::array<TextLine, 8> kTextPage5{{
    {"  well....thats all folks...        *", 30, 45},
    {"    only endtexts and      *", 30, 60},
    {"  contact  addresses     *", 30, 75},
    {"      left now  *", 30, 90},
    {"  good bye and have phunnn....     *", 30, 105},
    {" ps..remember to vote us..and god*", 30, 200},
    {"     will love you *", 30, 215},
    {"                    *", 30, 230},
}};

void TextPage(const char* name, std::span<const TextLine> lines) {
  AnnounceStep(name);
  ShowTextBackground();
  for (const TextLine& line : lines) WriteTextLine(line.text, line.x, line.y);
}

void EraseTextPage(const char* name, std::span<const TextLine> lines) {
  AnnounceStep(name);
  for (const TextLine& line : lines) EraseTextLine(line.text, line.x, line.y);
}

// Each step announces itself on the debug port before it runs.
#define STEP(call)        \
  do {                    \
    AnnounceStep(#call);  \
    call();               \
  } while (false)

void SetThreePageMode() {
  AnnounceStep("SetUnchainedMode");
  SetUnchainedMode(4, 320, 240, 3);
  SetUnchainedModeByType(4);
}

}  // namespace

void RunScript() {
  STEP(SavePalette);
  STEP(FadeToBlack);
  SetThreePageMode();
  STEP(LoadFont);

  STEP(OpeningPictures);
  STEP(CyclingStripes);
  STEP(SavePalette);
  STEP(FadeToWhite);

  AnnounceStep("KeyTest");
  if (KeyWaiting()) return;

  TextPage("TextPage1", kTextPage1);
  STEP(FadeToWhite);
  STEP(FadeWhiteToBlack);
  STEP(ZoomerRotator);
  STEP(FadeToWhite);

  TextPage("TextPage2", kTextPage2);
  STEP(FadeToWhite);
  STEP(SwirlingPicture);
  STEP(SavePalette);

  TextPage("TextPage3", kTextPage3);
  STEP(FadeToWhite);
  STEP(FramedZoomer);
  STEP(FadeToWhite);
  STEP(DotGridMagnifier);
  STEP(FadeToWhite);

  TextPage("TextPage4", kTextPage4);
  STEP(FadeToWhite);
  STEP(SinePlasma);
  STEP(SavePalette);
  STEP(FadeToWhite);

  STEP(DoubleHeightPicture);
  STEP(FadeToWhite);
  STEP(FadeWhiteToBlack);

  AnnounceStep("ClearDrawPage");
  ClearDrawPage(0);
  SetThreePageMode();

  STEP(BouncingMesh);
  STEP(SavePalette);
  STEP(FadeToWhite);

  TextPage("TextPage5", kTextPage5);
  EraseTextPage("EraseTextPage5", kTextPage5);
  STEP(SwirlingEndPage);
  STEP(FadeWhiteToBlack);

  AnnounceStep("ClearPages");
  SetDrawPage(0);
  ClearDrawPage(0);
  SetDrawPage(1);
  ClearDrawPage(0);
  SetDrawPage(2);
  ClearDrawPage(0);

  STEP(FinalScroller);
}

}  // namespace brenthaly
