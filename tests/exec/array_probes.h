// The probes that call an array entry of generated code as generated code
// does (the arguments in the entry's own registers, the index pairs on
// the stack, or the typed store's value and table), and the body of
// generated code's variant assignment (the table in r12 as its fifth
// argument).
#pragma once

#include <cstdint>

#include "exec/values.h"

extern "C" zav::Variant* ArrayThunkProbe(uint64_t entry, uint64_t count, zav::Variant* array,
                                         const uint64_t* pairs, uint64_t n, int64_t* drift);
extern "C" zav::Variant* ArrayThunkProbeAligned(uint64_t entry, uint64_t count, zav::Variant* array,
                                                const uint64_t* pairs, uint64_t n, int64_t* drift);
extern "C" zav::Variant* TypedStoreProbe(uint64_t entry, zav::Variant* array, const uint64_t* pair,
                                         const void* source, uint64_t type, zav::ExecFuncTable* table);
extern "C" zav::Variant* TypedStoreProbeAligned(uint64_t entry, zav::Variant* array, const uint64_t* pair,
                                                const void* source, uint64_t type, zav::ExecFuncTable* table);
extern "C" int64_t ExecEq_VARIANT_Body(zav::Variant* dst, const void* src, uint64_t src_type, uint64_t dst_kind,
                                       zav::ExecFuncTable* table);
