// SbinToMachO: the writer's settings and its run from the SBIN to the file.
#include "link/macho/macho_state.h"

namespace zav::macho {

MachOSettings g_MachOSettings;

}  // namespace zav::macho
