// The Mach-O header and load commands, written from offset 0 of the output
// buffer through one cursor, exactly the commands the layout counted.
#include "link/arm64/arm64_code.h"
#include "link/link_io.h"
#include "link/macho/macho_state.h"

namespace zav::macho {

using namespace zav::link;

namespace {

constexpr uint32_t kSegment = 0x19;
constexpr uint32_t kSymtab = 2;
constexpr uint32_t kDysymtab = 11;
constexpr uint32_t kLoadDylib = 12;
constexpr uint32_t kLoadDylinker = 14;
constexpr uint32_t kUuid = 27;
constexpr uint32_t kCodeSignature = 29;
constexpr uint32_t kBuildVersion = 50;
// The top bit marks a command that the dynamic linker must understand; it refuses the image
// otherwise.
constexpr uint32_t kMain = 0x80000028;
constexpr uint32_t kChainedFixups = 0x80000034;

// The command itself is 72 bytes and each section adds 80, so size must be 72 + 80 * sections, and
// that many Section calls must follow directly. The protection goes in twice, as the maximum and
// the initial one: 1 is read, 2 write, 4 execute.
void Segment(MachORun& run, uint32_t size, const char* name, uint64_t address, uint64_t memorySize,
             uint64_t fileOffset, uint64_t fileSize, uint32_t protection, uint32_t sections, uint32_t flags) {
  MachOPut32(run, kSegment);
  MachOPut32(run, size);
  MachOPutName16(run, name);
  MachOPut64(run, address);
  MachOPut64(run, memorySize);
  MachOPut64(run, fileOffset);
  MachOPut64(run, fileSize);
  MachOPut32(run, protection);
  MachOPut32(run, protection);
  MachOPut32(run, sections);
  MachOPut32(run, flags);
}

// Writes 80 bytes. The alignment is an exponent of two: 2 means 4 bytes, 3 means 8.
void Section(MachORun& run, const char* name, const char* segment, uint64_t address, uint64_t size,
             uint32_t fileOffset, uint32_t alignment, uint32_t flags) {
  MachOPutName16(run, name);
  MachOPutName16(run, segment);
  MachOPut64(run, address);
  MachOPut64(run, size);
  MachOPut32(run, fileOffset);
  MachOPut32(run, alignment);
  MachOPut32(run, 0);  // relocation offset
  MachOPut32(run, 0);  // relocations
  MachOPut32(run, flags);
  for (int i = 0; i < 3; ++i) MachOPut32(run, 0);
}

}  // namespace

void MachOPut32(MachORun& run, uint64_t value) {
  LinkPut32(run.out, run.cursor, value);
  run.cursor += 4;
}

void MachOPut64(MachORun& run, uint64_t value) {
  LinkPut64(run.out, run.cursor, value);
  run.cursor += 8;
}

// A name of 16 characters fills the field without a NUL, as the format allows; a longer one is
// cut.
void MachOPutName16(MachORun& run, const char* name) {
  uint64_t i = 0;
  for (; i < 16 && name[i] != 0; ++i) run.out[run.cursor + i] = static_cast<uint8_t>(name[i]);
  for (; i < 16; ++i) run.out[run.cursor + i] = 0;
  run.cursor += 16;
}

// Needs the finished layout and the zero-filled output buffer. The bytes written after the 32-byte
// header must add up to loadCommandBytes, so a command added or resized here needs the same change
// in ComputeMachOLayout.
void WriteMachOLoadCommands(MachORun& run) {
  const MachOLayout& l = run.layout;
  const MachOSettings& s = g_MachOSettings;
  const uint32_t P = kSegmentPage;
  const bool got = l.gotCount != 0;
  run.cursor = 0;
  MachOPut32(run, 0xFEEDFACF);
  MachOPut32(run, 0x0100000C);  // 64-bit ARM
  MachOPut32(run, 0);           // every ARM64 processor
  MachOPut32(run, 2);           // executable
  MachOPut32(run, l.loadCommandCount);
  MachOPut32(run, l.loadCommandBytes);
  MachOPut32(run, 0x00200085);  // no undefined references, dyld, two-level namespace, PIE
  MachOPut32(run, 0);

  // Reserves the low 4 GB without access, so a null or truncated 32-bit pointer faults.
  Segment(run, 72, "__PAGEZERO", 0, kMachOBase, 0, 0, 0, 0, 0);
  // The segment starts at file offset 0 and so maps the header and these commands too.
  Segment(run, 152, "__TEXT", kMachOBase, l.textSegmentSize, 0, l.textSegmentSize, 5, 1, 0);
  Section(run, "__text", "__TEXT", l.textAddress, l.textLength, l.textStart, 2, 0x80000400);
  if (got) {
    // Writable at first, because the dynamic linker stores the bound addresses here; flag 0x10 has
    // it make the segment read-only afterwards.
    Segment(run, 152, "__DATA_CONST", l.dataConstAddress, P, l.textSegmentSize, P, 3, 1, 0x10);
    Section(run, "__got", "__DATA_CONST", l.dataConstAddress, 8ull * l.gotCount, l.textSegmentSize, 3, 0);
  }
  Segment(run, 152, "__DATA", l.dataAddress, l.dataMemorySize, l.dataOffset, l.dataFileSize, 3, 1, 0);
  Section(run, "__data", "__DATA", l.dataAddress, run.dataSize, l.dataOffset, 2, 0);

  MachOPut32(run, kMain);
  MachOPut32(run, 24);
  MachOPut64(run, l.textStart);  // the process entry begins __text
  MachOPut64(run, 0);

  MachOPut32(run, kLoadDylinker);
  MachOPut32(run, 32);
  // The name starts 12 bytes into the command, and the five words fill the remaining 20 of its 32
  // bytes.
  MachOPut32(run, 12);
  for (uint32_t word : {0x7273752Fu, 0x62696C2Fu, 0x6C79642Fu, 0x00000064u, 0u}) MachOPut32(run, word);

  // The order matters: symbol bindings name a library by its position among these commands,
  // counted from 1.
  for (uint32_t d = 0; d < run.dylibCount; ++d) {
    // The same rounding as in the layout; the two must agree.
    const uint32_t size = static_cast<uint32_t>((24 + run.dylibLength[d] + 1 + 7) / 8 * 8);
    MachOPut32(run, kLoadDylib);
    MachOPut32(run, size);
    MachOPut32(run, 24);          // name offset
    MachOPut32(run, 2);           // time stamp
    MachOPut32(run, 0x050F0100);  // current version
    MachOPut32(run, 0x00010000);  // compatibility version
    LinkMemCpy(run.out + run.cursor, run.dylibPath[d], run.dylibLength[d]);
    // Steps over the NUL and padding without writing them, which relies on the zero-filled buffer.
    run.cursor += size - 24;
  }

  MachOPut32(run, kUuid);
  MachOPut32(run, 24);
  // The 16 bytes stay zero here; their place is kept for the final assembly.
  run.uuidOffset = static_cast<uint32_t>(run.cursor);
  run.cursor += 16;

  Segment(run, 72, "__LINKEDIT", l.linkEditAddress, l.linkEditMemorySize, l.linkEditOffset, l.linkEditFileSize, 1,
          0, 0);

  MachOPut32(run, kSymtab);
  MachOPut32(run, 24);
  MachOPut32(run, l.afterFixupsOffset);
  // No symbols, and a string table of a single byte, for which the layout leaves room before the
  // signature.
  MachOPut32(run, 0);
  MachOPut32(run, l.afterFixupsOffset);
  MachOPut32(run, 1);

  MachOPut32(run, kDysymtab);
  MachOPut32(run, 80);
  for (int i = 0; i < 18; ++i) MachOPut32(run, 0);

  MachOPut32(run, kBuildVersion);
  MachOPut32(run, 24);
  // Versions are packed as major in the high 16 bits, then minor and patch in 8 each: the defaults
  // are macOS, 12.0 at least, and SDK 15.1.
  MachOPut32(run, s.platform != 0 ? static_cast<uint32_t>(s.platform) : 1);
  MachOPut32(run, s.minOs != 0 ? s.minOs : 0x000C0000);
  MachOPut32(run, s.sdk != 0 ? s.sdk : 0x000F0100);
  MachOPut32(run, 0);  // tools

  MachOPut32(run, kCodeSignature);
  MachOPut32(run, 16);
  MachOPut32(run, l.signatureOffset);
  MachOPut32(run, l.signatureSize);

  // The same condition under which the layout counted this command; without a __got there is
  // nothing to bind.
  if (got) {
    MachOPut32(run, kChainedFixups);
    MachOPut32(run, 16);
    MachOPut32(run, l.linkEditOffset);
    MachOPut32(run, l.chainedFixupsSize);
  }
}

}  // namespace zav::macho
