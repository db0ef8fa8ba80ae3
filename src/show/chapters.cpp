#include "show/chapters.h"

#include "show/script.h"

namespace brenthaly {

std::size_t ChapterOfScriptStep(std::size_t script_index) {
  const auto script = Script();
  std::size_t chapter = 0;
  for (std::size_t i = 0; i < script.size() && i <= script_index; ++i) {
    if (const auto begins = ChapterAt(script[i].name)) chapter = *begins;
  }
  return chapter;
}

}  // namespace brenthaly
