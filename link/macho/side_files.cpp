// The side files beside a written Mach-O image: its debug file and its map,
// from the run's SBIN and layout (the map's id is the image's UUID).
#include "link/macho/macho_state.h"
#include "link/maps/maps.h"

namespace zav::macho {

int64_t WriteMachOSideFiles(MachORun& run) {
  const MachOLayout& l = run.layout;
  return maps::WriteMachOSideFiles(run.outPath, run.sbinPath, run.image, run.imageSize, run.stringOff,
                                   run.out + run.uuidOffset, kMachOBase, l.textAddress, l.textSegmentSize,
                                   l.entryArea, l.cImportArea, l.stubArea, l.codeAddress, run.codeSize,
                                   l.dataConstAddress, l.dataConstSize, l.dataAddress, l.dataMemorySize,
                                   static_cast<uint64_t>(run.dataSize) + run.bssSize);
}

}  // namespace zav::macho
