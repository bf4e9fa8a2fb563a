// The leaf linker of the ARM64 image writers: binds, in place in the
// writer's code buffer, the code's data references and the function and
// data imports of one SBIN image against what the image defines and what
// the writer supplies (C import veneers, entry stubs, C import slots); finds
// the image's initialiser chain; and tells whether the image holds anything
// but code data references.
//
// Contract: the image is one block, header first, as the SBIN reader gave
// it. Nothing moves, no code is added and no absolute pointer is rebased.
// A failure prints one line on the standard error stream, beginning with
// the writer's name, and answers 0; what was patched before it stays
// patched (the writer discards the buffer). Unsynchronised: one writer at a
// time.
#pragma once

#include <cstdint>

namespace zav::link {

// While not 0, thread-local imports (kind 5) are left to the writer.
extern uint64_t g_LeafDeferTlsImports;

// 1 when every code data reference and every import undertaken is patched;
// 0 after a message about the first failure. veneer i lies at veneerAddress
// + 128 i, the entry stub of stubbedOffsets[i] at entryStubAddress + 16 i,
// the C import slot i at gotAddress + 8 i (gotAddress 0: C data imports are
// not bound).
int64_t LeafLinkImports(const uint8_t* image, uint8_t* code, uint32_t codeSize, uint32_t symbolOffset,
                        uint32_t stringOffset, uint64_t codeAddress, uint64_t dataAddress,
                        const char* messagePrefix, const char* const* cImportNames,
                        const uint64_t* cImportNameLengths, int64_t cImportCount, uint64_t veneerAddress,
                        const uint64_t* stubbedOffsets, int64_t stubbedCount, uint64_t entryStubAddress,
                        uint64_t gotAddress);
// The code offset of the initialiser chain, or -1: the chain symbol, else
// (allowPrologue not 0) offset 0 when the code begins with an initialiser.
int64_t FindModuleInitChain(const uint8_t* image, const uint8_t* code, uint64_t codeSize, uint32_t symbolOffset,
                            uint32_t stringOffset, int64_t allowPrologue);
// 1 when every relocation is a code data reference; else 0 after a message.
int64_t CountAbsoluteRelocs(const uint8_t* image, const char* messagePrefix);

}  // namespace zav::link
