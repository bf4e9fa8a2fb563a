// Helpers of the value-layer tests: a module function table and calls into
// its cells as compiled code makes them (r12 = the table), string slots
// and variants built in place (a chunk's owner is the word it lives in),
// and a stand-in for the fault handler's recovery into a try frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "exec/detail/values_internal.h"

namespace value_test {

// The executive of the tests (current on the calling thread) and a module
// function table copied from the filled template.
zav::TScriptExec* Exec();
zav::ExecFuncTable* Table();
// Makes Exec() the calling thread's current executive.
void UseExec();

// The routine of a cell of Table().
uint64_t Cell(uint64_t row, uint64_t type_code);
// Calls routine with r12 = Table() and up to four arguments; its rax.
uint64_t Call(uint64_t routine, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0);
template <class P>
uint64_t W(P* p) {
  return reinterpret_cast<uint64_t>(p);
}
// Calls the cell of row and type_code with (left, right[, type, kind]).
uint64_t CallCell(uint64_t row, uint64_t type_code, const void* left, const void* right = nullptr,
                  uint64_t a2 = 0, uint64_t a3 = 0);

// A slot holding text in a chunk of exactly text.size() + 1 bytes.
void SetText(zav::StringSlot* slot, const std::string& text);
// Its text (length bytes), "" for a slot without buffer.
std::string TextOf(const zav::StringSlot& slot);
// The capacity of the slot's chunk.
uint64_t CapacityOf(const zav::StringSlot& slot);
void FreeText(zav::StringSlot* slot);

// Variants.
void SetInt(zav::Variant* v, int64_t value);
void SetDouble(zav::Variant* v, double value);
void SetTextVariant(zav::Variant* v, const std::string& text);
void SetTriple(zav::Variant* v, uint64_t type, const double c[3]);
void SetTripleInt(zav::Variant* v, const int64_t c[3]);
double D(uint64_t word);
uint64_t U(double d);

// Runs fn inside a try frame, as compiled code arms one. A memory fault or
// an arithmetic fault in fn resumes here after the recovery the fault
// handler makes (address and string stripes released, the try frame
// cleared); returns true then, with the signal and its code.
bool InTryBlock(const std::function<void()>& fn, int* signal_number = nullptr,
                int* signal_code = nullptr);

// Standard error (or output) of fn.
std::string Stderr(const std::function<void()>& fn);
std::string Stdout(const std::function<void()>& fn);

// Sets or clears an environment variable for the next first read.
void SetEnv(const char* name, const char* value);

}  // namespace value_test
