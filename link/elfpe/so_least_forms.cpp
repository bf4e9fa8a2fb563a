// Stand-ins for the phases of the AArch64 shared-object and PIE writer
// that its other pieces bring: the code patching, the exec table, the PIE
// start code and the generated code forms.
#include "link/elfpe/so_state.h"

namespace zav::elfpe {

// Least form: ApplyRipDataRelocs, the data references of the module code;
// leaves the code as it is.
int64_t ApplyRipDataRelocs(SoWriter&) { return 1; }

// Least form: BuildTlsMarks, the bitmap of thread-local code words; makes none.
int64_t BuildTlsMarks(SoWriter&) { return 1; }

// Least form: PatchImportSites, the binding of the import sites; leaves
// every site as it is.
int64_t PatchImportSites(SoWriter&) { return 1; }

// Least form: RewriteTlsRefs, the thread-local offsets in the code; leaves
// them as they are.
int64_t RewriteTlsRefs(SoWriter&) { return 1; }

// Least form: FillExecTable; every exec-table and AdvTable word points at
// the ret stub and no name is bound.
void FillExecTable(SoWriter& w) {
  for (uint64_t& t : w.execTargets) t = w.L.retStubOff;
  for (uint64_t& t : w.advTargets) t = w.L.retStubOff;
  w.execResolved = 0;
}

// Least form: WritePieStart, the start code of a PIE; writes nothing.
int64_t WritePieStart(SoWriter&) { return 1; }

// Least form: the trap stub; writes nothing.
void WriteTrapStub(SoWriter&, int64_t) {}

// Least form: the trap routine; writes nothing.
void WriteTrapRoutine(SoWriter&) {}

// Least form: the ret stub; writes nothing.
void WriteRetStub(SoWriter&) {}

// Least form: the cache-clear routine; writes nothing.
void WriteClearCache(SoWriter&) {}

// Least form: the entry stub; writes nothing.
void WriteEntryStub(SoWriter&, int64_t) {}

// Least form: the C import veneer; writes nothing.
void WriteCImportVeneer(SoWriter&, int64_t) {}

}  // namespace zav::elfpe
