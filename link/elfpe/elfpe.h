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
// Compiled code calls a built-in through the table that exec-table word
// kBuiltinTableWord names, at its id. An image carries no built-ins, so it
// gives that word a table of its own after the AdvTable, one word per id,
// every word the routine block's trap: a built-in call stops the program on
// an invalid instruction (SIGILL), as a call of a name no module defines
// does, rather than return a result nothing computed (a test checks that
// every id fits).
constexpr uint64_t kBuiltinTableWord = 237;
constexpr uint64_t kBuiltinTableWords = 625;
// Bytes of the three tables from the exec table's start.
constexpr uint64_t kImageTablesBytes = (kExecTableWords + kAdvTableWords + kBuiltinTableWords) * 8;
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
uint64_t CodeToDataGap(uint64_t codeSize);
// mov qword [r13 + slot*8], r (7 bytes) and mov qword [r12 + slot*8], r
// (8 bytes), the register chosen by the ModRM byte; no bounds check.
uint64_t X64EmitStoreQword(uint8_t* buffer, uint64_t p, uint8_t modrm, uint64_t slot);
uint64_t X64EmitStoreQwordSib(uint8_t* buffer, uint64_t p, uint8_t modrm, uint64_t slot);

// The start-up code's Windows calls: and rsp, -16 and the 32-byte home area
// (8 bytes); call qword [rip+disp32] through import slot `index`, its
// displacement left 0 and its place noted in sites/indices (6 bytes).
uint64_t PeAlignCallFrame(uint8_t* buffer, uint64_t p);
uint64_t PeEmitImportCall(uint8_t* buffer, uint64_t p, uint64_t index, uint64_t* sites, uint64_t* indices,
                          uint64_t* count);

// The KERNEL32 import directory at buffer offset d (rva r of buffer byte
// 0): descriptors, lookup and address tables, hint/name entries and the
// library name; the noted call sites are pointed at their address-table
// slots. The offset past the library name (d + kPeImportDirectoryBytes).
constexpr uint64_t kPeImportCount = 67;
constexpr uint64_t kPeImportDirectoryBytes = 2455;
uint64_t WritePeImportDirectory(uint8_t* buffer, uint64_t d, uint64_t r, const uint64_t* sites,
                                const uint64_t* indices, uint64_t siteCount, uint32_t* importRva,
                                uint32_t* importSize, uint32_t* iatRva, uint32_t* iatSize);
// The imported function of that slot, "" outside the list.
const char* PeImportName(uint64_t index);
// Hint 0, the name, its NUL, a pad byte to an even end; the end.
uint64_t PeWriteHintName(uint8_t* buffer, uint64_t offset, const char* name);

// The PE header page: every field but the TLS descriptor at 0xF00.
constexpr uint64_t kPeHeaderBytes = 4096;
constexpr uint64_t kPeTlsDescriptor = 0xF00;
constexpr uint64_t kPeIdOffset = 3620;
void BuildPeHeaders(uint8_t* page, uint64_t entryRva, uint64_t imageSize, uint64_t bssExtra,
                    uint64_t stackReserve, uint64_t stackCommit, uint64_t importRva, uint64_t importSize,
                    uint64_t iatRva, uint64_t iatSize, uint64_t codePartSize);
// Little-endian stores at page + cursor that advance the cursor; its address.
uint64_t* PePut16(uint8_t* page, uint64_t& cursor, uint64_t value);
uint64_t* PePut32(uint8_t* page, uint64_t& cursor, uint64_t value);
uint64_t* PePut64(uint8_t* page, uint64_t& cursor, uint64_t value);

// The 256 bytes of native routines placed after the module code.
void BuildRoutineBlock(uint8_t* block);
// The exec table's default words for routine block address h, exec table
// address x, data base and code base.
void BuildExecTable(uint64_t* words, uint64_t h, uint64_t x, uint64_t dataBase, uint64_t codeBase);
void BuildAdvTable(uint64_t* words, uint64_t h);
void BuildBuiltinTable(uint64_t* words, uint64_t h);
// The exec-table slot that a module function's base name binds, or -1.
int64_t CopSlotOfName(const char* name, uint64_t length);
// The bindable names in their fixed order: name i (null past the last) and
// the exec-table slot it binds (-1 past the last).
const char* CopListedName(uint64_t index);
int64_t CopListedSlot(uint64_t index);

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
