// The routines of later work that the keyword operators call, in the least
// form object creation needs: no class has a method table in the module's
// data yet.
#include "codegen/keyword_operators.h"

namespace zav {

// Least form: PlaceDataConstant (the method tables of the class image in the
// module's data); no table is placed, so no method-table word is written.
uint64_t PlaceDataConstant(TYantCompiler*, ClassRecord*) { return 0; }

}  // namespace zav
