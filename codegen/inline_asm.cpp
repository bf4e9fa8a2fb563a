// Inline assembler blocks: asm and asma blocks, and the listing of the
// bytes the assembler encodes.
#include "codegen/codegen.h"

namespace zav {

// The assembler object's emitted-bytes callback: the bytes go to the
// listing (an inline assembler statement also lists its bytes through it
// before it appends them). The encoders enter it only while the listing
// file is open: Compile sets the assembler object's listing flag.
void ListingCallback(uint8_t* bytes, int64_t count, void* compiler) {
  (void)WriteListing(static_cast<TYantCompiler*>(compiler), bytes, count);  // always 0
}

}  // namespace zav
