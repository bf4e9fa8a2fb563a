// The x86-64 image writer: one SBIN object in, one executable out, an ELF
// executable for Linux (mode 0) or a PE image for Windows (mode 1). Every
// entry returns 1 when the image was written and 0 after a message on the
// error stream; nothing is written before the layout is fixed.
#pragma once

#include <cstdint>

namespace zav::elfpe {

constexpr uint64_t kImageBase = 0x400000;
constexpr uint64_t kTextOffset = 0x1000;
constexpr uint64_t kTextAddress = kImageBase + kTextOffset;
constexpr uint64_t kZeroBlockBytes = 4096;
constexpr uint64_t kExecTableWords = 303;
constexpr uint64_t kAdvTableWords = 256;
constexpr uint64_t kRoutineBlockBytes = 256;
constexpr uint64_t kNoteOffset = 1024;
constexpr uint64_t kBuildIdOffset = 1040;

int64_t SbinToElfPe(const char* sbinPath, const char* outPath, const char* entryName, int64_t stubFlag,
                    int64_t mode);
int64_t SbinToElf(const char* sbinPath, const char* outPath, const char* entryName, int64_t stubFlag);
int64_t SbinToPe(const char* sbinPath, const char* outPath, const char* entryName, int64_t stubFlag);
int64_t SbinToElfDefault(const char* sbinPath, const char* outPath);
// An ARM64 module as a static AArch64 ELF executable (whatever the mode of
// the core that hands it over): 1, or 0 after a message. A null entry name
// means the module's first function.
int64_t SbinToElfArm64(const char* sbinPath, const char* outPath, const char* entryName);

// 256 plus what raises code size + 256 to a multiple of 4096.
uint64_t DataGapAfterCode(uint64_t codeSize);
// mov qword [r13 + slot*8], r (7 bytes) and mov qword [r12 + slot*8], r
// (8 bytes), the register chosen by the ModRM byte; no bounds check.
uint64_t EmitMovToR13Slot(uint8_t* buffer, uint64_t p, uint8_t modrm, uint64_t slot);
uint64_t EmitMovToR12Slot(uint8_t* buffer, uint64_t p, uint8_t modrm, uint64_t slot);

// The 256 bytes of native routines placed after the module code.
void BuildRoutineBlock(uint8_t* block);
// The exec table's default words for routine block address h, exec table
// address x, data base and code base.
void BuildExecTable(uint64_t* words, uint64_t h, uint64_t x, uint64_t dataBase, uint64_t codeBase);
void BuildAdvTable(uint64_t* words, uint64_t h);
// The exec-table slot that a module function's base name binds, or -1.
int64_t CopSlotOfName(const char* name, uint64_t length);

}  // namespace zav::elfpe

namespace zav::elfpe {

// The settings of the AArch64 shared-object and PIE writer that the driver
// takes from its switches before it calls the writer: -off pie and the
// -libsyms path (or null).
struct SoWriterSettings {
  int64_t pie = 0;
  const char* libsymsPath = nullptr;
};
extern SoWriterSettings g_SoWriterSettings;

// One linked ARM64 SBIN to an AArch64 shared object (or, with the PIE
// setting, a position-independent executable). exportList and neededList
// are the -entry and -needed texts, names separated by commas, or null.
// 1 when the image was written, 0 after a message.
int64_t SbinToSoArm64(const char* sbinPath, const char* outPath, const char* exportList, const char* neededList);

}  // namespace zav::elfpe
