// The PE parts of the x86-64 writer: the KERNEL32 import directory that
// sits in the generated code right after the start-up code, and the
// 4096-byte header page (MS-DOS stub header, COFF and PE32+ optional
// headers, section table, debug directory and CodeView record).
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

// Every PE image imports these, in this order: the index is the function's
// slot in the import address table.
constexpr const char* kPeImports[] = {
    "ExitProcess", "VirtualAlloc", "GetStdHandle", "WriteFile", "CreateFileW", "ReadFile", "CloseHandle",
    "GetLastError", "SetFilePointerEx", "GetFileInformationByHandle", "GetFileType", "VirtualFree",
    "VirtualProtect", "QueryPerformanceCounter", "QueryPerformanceFrequency", "GetSystemTimePreciseAsFileTime",
    "Sleep", "SetConsoleOutputCP", "GetCurrentProcessId", "GetCurrentThreadId", "GetModuleFileNameW",
    "OpenProcess", "QueryFullProcessImageNameW", "CreateThread", "ExitThread", "AcquireSRWLockExclusive",
    "ReleaseSRWLockExclusive", "SleepConditionVariableSRW", "WakeAllConditionVariable", "GetCommandLineW",
    "GetEnvironmentStringsW", "SetEndOfFile", "FlushFileBuffers", "DeleteFileW", "GetFileAttributesW",
    "FindFirstFileW", "FindNextFileW", "FindClose", "CreateDirectoryW", "RemoveDirectoryW", "MoveFileExW",
    "SetFileAttributesW", "DuplicateHandle", "SetCurrentDirectoryW", "GetCurrentDirectoryW",
    "GetDiskFreeSpaceExW", "GlobalMemoryStatusEx", "GetTickCount64", "GetConsoleMode", "SetConsoleMode",
    "LockFileEx", "UnlockFileEx", "CreateSymbolicLinkW", "TerminateProcess", "WaitForSingleObject", "TlsAlloc",
    "TlsSetValue", "AddVectoredExceptionHandler", "SetUnhandledExceptionFilter", "VirtualQuery", "IsBadReadPtr",
    "LoadLibraryW", "GetProcAddress", "FreeLibrary", "GetModuleHandleW", "GetModuleHandleExW",
    "GetDynamicTimeZoneInformation"};
static_assert(sizeof kPeImports / sizeof kPeImports[0] == kPeImportCount);

// Offsets inside the directory.
constexpr uint64_t kLookupTable = 40;
constexpr uint64_t kAddressTable = 584;
constexpr uint64_t kHintNames = 1128;
constexpr uint64_t kTableBytes = (kPeImportCount + 1) * 8;
static_assert(kAddressTable == kLookupTable + kTableBytes && kHintNames == kAddressTable + kTableBytes);
constexpr char kLibrary[] = "KERNEL32.dll";

constexpr uint64_t kDebugDirectory = 0xE00;
constexpr uint64_t kCodeView = 0xE20;
constexpr uint64_t kSectionTable = 328;

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

}  // namespace

const char* PeImportName(uint64_t index) { return index < kPeImportCount ? kPeImports[index] : ""; }

uint64_t PeWriteHintName(uint8_t* buffer, uint64_t offset, const char* name) {
  buffer[offset++] = 0;
  buffer[offset++] = 0;
  const uint64_t n = LinkStrLen(name);
  LinkMemCpy(buffer + offset, name, n);
  offset += n;
  buffer[offset++] = 0;
  if (offset % 2 != 0) buffer[offset++] = 0;
  return offset;
}

uint64_t WritePeImportDirectory(uint8_t* buffer, uint64_t d, uint64_t r, const uint64_t* sites,
                                const uint64_t* indices, uint64_t siteCount, uint32_t* importRva,
                                uint32_t* importSize, uint32_t* iatRva, uint32_t* iatSize) {
  LinkMemSet(buffer + d, 0, kHintNames);
  uint64_t cursor = d + kHintNames;
  for (uint64_t i = 0; i < kPeImportCount; ++i) {
    SbinPut64(buffer, d + kLookupTable + 8 * i, r + cursor);
    SbinPut64(buffer, d + kAddressTable + 8 * i, r + cursor);
    cursor = PeWriteHintName(buffer, cursor, PeImportName(i));
  }
  const uint64_t nameRva = r + cursor;
  LinkMemCpy(buffer + cursor, kLibrary, sizeof kLibrary);
  cursor += sizeof kLibrary;
  SbinPut32(buffer, d, r + d + kLookupTable);
  SbinPut32(buffer, d + 4, 0);
  SbinPut32(buffer, d + 8, 0);
  SbinPut32(buffer, d + 12, nameRva);
  SbinPut32(buffer, d + 16, r + d + kAddressTable);
  for (uint64_t k = 0; k < siteCount; ++k) {
    const int64_t disp = static_cast<int64_t>(d + kAddressTable + 8 * indices[k]) - static_cast<int64_t>(sites[k] + 4);
    SbinPut32(buffer, sites[k], static_cast<uint64_t>(disp));
  }
  *importRva = static_cast<uint32_t>(r + d);
  *importSize = 40;
  *iatRva = static_cast<uint32_t>(r + d + kAddressTable);
  *iatSize = static_cast<uint32_t>(kTableBytes);
  return cursor;
}

uint64_t* PePut16(uint8_t* page, uint64_t& cursor, uint64_t value) {
  SbinPut16(page, cursor, value);
  cursor += 2;
  return &cursor;
}

uint64_t* PePut32(uint8_t* page, uint64_t& cursor, uint64_t value) {
  SbinPut32(page, cursor, value);
  cursor += 4;
  return &cursor;
}

uint64_t* PePut64(uint8_t* page, uint64_t& cursor, uint64_t value) {
  SbinPut64(page, cursor, value);
  cursor += 8;
  return &cursor;
}

void BuildPeHeaders(uint8_t* page, uint64_t entryRva, uint64_t imageSize, uint64_t bssExtra,
                    uint64_t stackReserve, uint64_t stackCommit, uint64_t importRva, uint64_t importSize,
                    uint64_t iatRva, uint64_t iatSize, uint64_t codePartSize) {
  LinkMemSet(page, 0, kPeHeaderBytes);
  const uint64_t rawSize = RoundUp(imageSize, 512) & 0xFFFFFFFF;
  const uint64_t virtSize = (imageSize + bssExtra) & 0xFFFFFFFF;
  const uint64_t sizeOfImage = RoundUp(4096 + virtSize, 4096);
  const bool split = codePartSize > 0 && codePartSize < imageSize && codePartSize % 4096 == 0;
  page[0] = 'M';
  page[1] = 'Z';
  uint64_t c = 60;
  PePut32(page, c, 64);
  PePut32(page, c, 0x00004550);  // "PE"
  // COFF file header.
  PePut16(page, c, 0x8664);
  PePut16(page, c, split ? 2 : 1);
  PePut32(page, c, 0);
  PePut32(page, c, 0);
  PePut32(page, c, 0);
  PePut16(page, c, 240);
  PePut16(page, c, 0x23);
  // PE32+ optional header.
  PePut16(page, c, 0x20B);
  page[c++] = 14;
  page[c++] = 0;
  PePut32(page, c, split ? codePartSize : rawSize);
  PePut32(page, c, split ? rawSize - codePartSize : 0);
  PePut32(page, c, 0);
  PePut32(page, c, entryRva);
  PePut32(page, c, 0x1000);
  PePut64(page, c, kImageBase);
  PePut32(page, c, 0x1000);
  PePut32(page, c, 512);
  PePut16(page, c, 6);
  PePut16(page, c, 0);
  PePut16(page, c, 0);
  PePut16(page, c, 0);
  PePut16(page, c, 6);
  PePut16(page, c, 0);
  PePut32(page, c, 0);
  PePut32(page, c, sizeOfImage);
  PePut32(page, c, 0x1000);
  PePut32(page, c, 0);
  PePut16(page, c, 3);
  PePut16(page, c, 0x8000);
  PePut64(page, c, stackReserve);
  PePut64(page, c, stackCommit);
  PePut64(page, c, 0x100000);
  PePut64(page, c, 0x1000);
  PePut32(page, c, 0);
  PePut32(page, c, 16);
  // The debug directory below lies in the header page, which no section
  // covers; object-file readers that resolve a directory through the
  // section table refuse the whole image when it is listed, so its
  // directory entry stays empty and the record is found at its fixed offset.
  for (uint64_t i = 0; i < 16; ++i) {
    uint64_t rva = 0, size = 0;
    if (i == 1) rva = importRva, size = importSize;
    if (i == 12) rva = iatRva, size = iatSize;
    PePut32(page, c, rva);
    PePut32(page, c, size);
  }
  // Section table: the code part and, when it splits off, the rest. A
  // name goes in as two words: ".tex" "t" and ".dat" "a".
  c = kSectionTable;
  auto section = [&](uint64_t name0, uint64_t name1, uint64_t size, uint64_t at, uint64_t raw, uint64_t flags) {
    PePut32(page, c, name0);
    PePut32(page, c, name1);
    PePut32(page, c, size);
    PePut32(page, c, at);
    PePut32(page, c, raw);
    PePut32(page, c, at);
    PePut32(page, c, 0);
    PePut32(page, c, 0);
    PePut16(page, c, 0);
    PePut16(page, c, 0);
    PePut32(page, c, flags);
  };
  if (split) {
    section(0x7865742E, 0x74, codePartSize, 0x1000, codePartSize, 0x60000020);
    section(0x7461642E, 0x61, virtSize - codePartSize, 0x1000 + codePartSize, rawSize - codePartSize, 0xC0000040);
  } else {
    section(0x7865742E, 0x74, virtSize, 0x1000, rawSize, 0xE0000060);
  }
  // Debug directory with one CodeView record, its GUID stamped later.
  c = kDebugDirectory;
  PePut32(page, c, 0);
  PePut32(page, c, 0);
  PePut16(page, c, 0);
  PePut16(page, c, 0);
  PePut32(page, c, 2);
  PePut32(page, c, 25);
  PePut32(page, c, kCodeView);
  PePut32(page, c, kCodeView);
  c = kCodeView;
  PePut32(page, c, 0x53445352);  // "RSDS"
  c = kCodeView + 20;
  PePut32(page, c, 1);
}

}  // namespace zav::elfpe
