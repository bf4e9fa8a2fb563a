// Stand-ins for the parts of the Mach-O writer that other pieces bring.
#include "link/arm64_code.h"
#include "link/leaf_linker.h"
#include "link/link_io.h"
#include "link/macho/macho_state.h"
#include "link/symbol_index.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

// Least form: EnterRoutine and TcDestructor; never reached with an empty
// entry table.
void WriteEnterRoutine(MachORun&) {}

// Least form: WriteMachOSideFiles, the .dbge and .emap files; writes none.
int64_t WriteMachOSideFiles(MachORun&) { return 1; }

}  // namespace zav::macho
