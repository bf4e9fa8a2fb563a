// Private helpers of the class layout and the module image writers.
#pragma once

#include <cstdint>

#include "codegen/classes/class_layout.h"
#include "codegen/compiler/compiler.h"
#include "exec/exec.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav::layout {

inline bool Native(const TYantCompiler* c) { return c->nativeMode == kNativeForm; }

// Storage size of a type code.
inline uint64_t TypeSize(int64_t type) { return GetTypeSize(static_cast<uint64_t>(type) - 1); }

// A text of at most 4000 bytes formatted into a work buffer of the page
// allocator, handed to deliver and freed.
template <class Deliver, class... Args>
void WithText(Deliver deliver, const char* format, Args... args) {
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  platform_snprintf(text, kReportBufferBytes, format, args...);
  deliver(text);
  (void)PgFreeSized(text);  // our own block
}

// Through the error report (which marks the compilation failed).
template <class... Args>
void Report(TYantCompiler* c, const char* format, Args... args) {
  WithText([c](const char* text) { c->ReportError(text); }, format, args...);
}

// Through the parser's error callback.
template <class... Args>
void Callback(TYantCompiler* c, const char* format, Args... args) {
  WithText([c](const char* text) { (void)InvokeHook2(c->errorHook, c, text); }, format, args...);
}

// A pointee of a struct or class held by value (769): 771 or 772.
inline bool IsValuePointee(int64_t pointee) {
  return pointee == TypeCode::StructType || pointee == TypeCode::ClassType;
}

// The product of a variable's dimension sizes (none: 1).
inline uint64_t DimProduct(const VarRecord* v) {
  uint64_t n = 1;
  if (v->dimList == nullptr) return n;
  for (int64_t i = 0; i < v->dims; ++i) n *= static_cast<uint64_t>(v->dimList[i]);
  return n;
}

// A class imported from another module's class tables: laid out there.
inline bool IsImportedShared(const ClassRecord* cls) {
  return cls->modifier == 4 && !HasRealName(cls->sourceName);
}

// A heap copy of a text (length + 1 bytes, freed with FreeBlock as the
// front end frees the names of its variable and class records).
inline char* HeapText(const char* text) {
  uint64_t n = 0;
  while (text[n] != 0) ++n;
  auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  CopyBytes(copy, text, n);
  copy[n] = 0;
  return copy;
}

// A name for a message: the text, or "?" for a record without one.
inline const char* NameOr(const char* name, const char* none) {
  return HasRealName(name) ? name : none;
}

}  // namespace zav::layout
