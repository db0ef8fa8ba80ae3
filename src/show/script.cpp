#include "show/script.h"

#include <array>
#include <span>

#include "data/files.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "machine/pc.h"
#include "show/entry.h"
#include "show/music.h"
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

void TextPage(std::span<const TextLine> lines) {
  ShowTextBackground();
  for (const TextLine& line : lines) WriteTextLine(line.text, line.x, line.y);
}

void EraseTextPage(std::span<const TextLine> lines) {
  for (const TextLine& line : lines) EraseTextLine(line.text, line.x, line.y);
}

constexpr std::array<const char*, 3> kTitle{
    "     QuOrVaXe PRresenTS : BrEnthaLy DeMo ",
    "       If YoU HaVe 486, PrEss NuMbEr 1.",
    "  But If YoU HaVe 386, PleAsE PrEsS BuTToN 0.",
};

// A step that always goes on to the next.
template <void (*Call)()>
bool Do() {
  Call();
  return true;
}

bool Title() {
  for (const char* line : kTitle) pc::WriteLine(line);
  return true;
}

bool SetThreePageMode() {
  SetUnchainedMode(4, 320, 240, 3);
  SetUnchainedModeByType(4);
  return true;
}

// The script's only keyboard test: a key waiting after the two opening
// effects skips the whole rest of the show.
bool KeyTest() { return !KeyWaiting(); }

template <const auto& Lines>
bool ShowTextPage() {
  TextPage(Lines);
  return true;
}

bool ClearFirstPage() {
  ClearDrawPage(0);
  return true;
}

bool EraseTextPage5() {
  EraseTextPage(kTextPage5);
  return true;
}

bool ClearPages() {
  SetDrawPage(0);
  ClearDrawPage(0);
  SetDrawPage(1);
  ClearDrawPage(0);
  SetDrawPage(2);
  ClearDrawPage(0);
  return true;
}

bool TextMode() {
  pc::SetBiosVideoMode(0x02);
  return true;
}

// The whole program from the title lines to the return to text mode, each
// step under the name its line on the debug port gives.
constexpr std::array<ScriptStep, 47> kScript{{
    {"Title", Title},
    {"AskCpuClassAndStartMusic", Do<AskCpuClassAndStartMusic>},
    {"SavePalette", Do<SavePalette>},
    {"FadeToBlack", Do<FadeToBlack>},
    {"SetUnchainedMode", SetThreePageMode},
    {"LoadFont", Do<LoadFont>},

    {"OpeningPictures", Do<OpeningPictures>},
    {"CyclingStripes", Do<CyclingStripes>},
    {"SavePalette", Do<SavePalette>},
    {"FadeToWhite", Do<FadeToWhite>},
    {"KeyTest", KeyTest},

    {"TextPage1", ShowTextPage<kTextPage1>},
    {"FadeToWhite", Do<FadeToWhite>},
    {"FadeWhiteToBlack", Do<FadeWhiteToBlack>},
    {"ZoomerRotator", Do<ZoomerRotator>},
    {"FadeToWhite", Do<FadeToWhite>},

    {"TextPage2", ShowTextPage<kTextPage2>},
    {"FadeToWhite", Do<FadeToWhite>},
    {"SwirlingPicture", Do<SwirlingPicture>},
    {"SavePalette", Do<SavePalette>},

    {"TextPage3", ShowTextPage<kTextPage3>},
    {"FadeToWhite", Do<FadeToWhite>},
    {"FramedZoomer", Do<FramedZoomer>},
    {"FadeToWhite", Do<FadeToWhite>},
    {"DotGridMagnifier", Do<DotGridMagnifier>},
    {"FadeToWhite", Do<FadeToWhite>},

    {"TextPage4", ShowTextPage<kTextPage4>},
    {"FadeToWhite", Do<FadeToWhite>},
    {"SinePlasma", Do<SinePlasma>},
    {"SavePalette", Do<SavePalette>},
    {"FadeToWhite", Do<FadeToWhite>},

    {"DoubleHeightPicture", Do<DoubleHeightPicture>},
    {"FadeToWhite", Do<FadeToWhite>},
    {"FadeWhiteToBlack", Do<FadeWhiteToBlack>},

    // The one-page mode of the double-height picture ends: the three pages
    // are set up afresh.
    {"ClearDrawPage", ClearFirstPage},
    {"SetUnchainedMode", SetThreePageMode},

    {"BouncingMesh", Do<BouncingMesh>},
    {"SavePalette", Do<SavePalette>},
    {"FadeToWhite", Do<FadeToWhite>},

    {"TextPage5", ShowTextPage<kTextPage5>},
    {"EraseTextPage5", EraseTextPage5},
    {"SwirlingEndPage", Do<SwirlingEndPage>},
    {"FadeWhiteToBlack", Do<FadeWhiteToBlack>},
    {"ClearPages", ClearPages},
    {"FinalScroller", Do<FinalScroller>},

    {"StopMusic", Do<StopMusic>},
    {"TextMode", TextMode},
}};

}  // namespace

std::span<const ScriptStep> Script() { return kScript; }

std::optional<std::size_t> ScriptStepIndex(std::string_view name, std::uint64_t occurrence) {
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kScript.size(); ++i) {
    if (name == kScript[i].name && ++seen == occurrence) return i;
  }
  return std::nullopt;
}

std::string_view QuestionStepName() {
  static const std::string_view name = [] {
    for (const ScriptStep& step : kScript) {
      if (step.run == Do<AskCpuClassAndStartMusic>) return std::string_view(step.name);
    }
    return std::string_view();
  }();
  return name;
}

std::size_t StopMusicStep() {
  static const std::size_t index = *ScriptStepIndex("StopMusic");
  return index;
}

}  // namespace brenthaly
