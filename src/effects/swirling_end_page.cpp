// The end page swirled apart: the last text page's picture, twisted with the
// same column and row moves as the swirling picture, while colours 0 to 55
// wash out to white.
#include "effects/effects.h"
#include "vga/draw.h"
#include "vga/palette.h"

namespace brenthaly {

void SwirlingEndPage() {
  BuildSwirlTables();
  CopyPage(1, 0);  // page 0 is twisted, page 1 shows it between moves
  SetDrawPage(1);
  SwirlFrames();
}

}  // namespace brenthaly
