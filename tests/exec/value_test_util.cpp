/*
 * Builds operands for the value-layer tests, runs routines of the function table on them and turns
 * faults into results a test can check. One executive and one table, each made on first use, serve
 * the whole process. The variant setters clear their target before filling it, so a Variant must
 * be zeroed or hold a valid value beforehand. A fault under InTryBlock reaches Recover, which
 * finds the armed record through the thread's globals and jumps back to the frame that owns it.
 */
#include "tests/exec/value_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstring>

#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace value_test {

TScriptExec* Exec() {
  static TScriptExec* exec = exec_test::NewQuietExec();
  return exec;
}

ExecFuncTable* Table() {
  static ExecFuncTable* table = [] {
    // Called for its effect: the executive exists before the table is allocated, whichever helper
    // runs first.
    Exec();
    return AllocExecFuncTable(0);
  }();
  return table;
}

void UseExec() { SetCurExec(Exec()); }

uint64_t Cell(uint64_t row, uint64_t type_code) {
  // Cell words count from one, so word 1 is Cells[0].
  return Table()->Cells[TypedOpCellWord(row, type_code) - 1];
}

uint64_t Call(uint64_t routine, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
  return CallWithFuncTable(routine, Table(), a0, a1, a2, a3, 0, 0);
}

uint64_t CallCell(uint64_t row, uint64_t type_code, const void* left, const void* right,
                  uint64_t a2, uint64_t a3) {
  const uint64_t routine = Cell(row, type_code);
  EXPECT_NE(routine, 0u) << "row " << row << " type " << type_code;
  // EXPECT_NE does not end the function; without this return address 0 would be called.
  if (routine == 0) return 0;
  return Call(routine, W(left), W(right), a2, a3);
}

void SetText(StringSlot* slot, const std::string& text) {
  char* chunk = AllocCh(&slot->buffer, static_cast<int64_t>(text.size() + 1));
  std::memcpy(chunk, text.data(), text.size());
  chunk[text.size()] = 0;
  slot->length = text.size();
}

std::string TextOf(const StringSlot& slot) {
  if (StrNoBuffer(slot.buffer)) return "";
  // Built from the length, so zero bytes inside the text survive: "x\0y" gives three characters.
  return std::string(reinterpret_cast<const char*>(slot.buffer), slot.length);
}

uint64_t CapacityOf(const StringSlot& slot) {
  // The header lies directly before the text, so the slot must have a buffer.
  return reinterpret_cast<const ChHeader*>(slot.buffer - sizeof(ChHeader))->size;
}

void FreeText(StringSlot* slot) {
  if (!StrNoBuffer(slot->buffer)) FreeCh(&slot->buffer);
  slot->buffer = 0;
  slot->length = 0;
}

void SetInt(Variant* v, int64_t value) {
  ClearVariant(v);
  v->type = kTypeInt;
  v->value = static_cast<uint64_t>(value);
}

void SetDouble(Variant* v, double value) {
  ClearVariant(v);
  v->type = kTypeFloat;
  v->value = U(value);
}

void SetTextVariant(Variant* v, const std::string& text) {
  ClearVariant(v);
  v->type = kTypeString;
  // The slot overlays the variant's last two words: value is the length, value2 the chunk's
  // address.
  SetText(reinterpret_cast<StringSlot*>(&v->value), text);
}

void SetTriple(Variant* v, uint64_t type, const double c[3]) {
  // Clearing comes before c is read, so c must not point into v's own block.
  ClearVariant(v);
  auto* block = static_cast<double*>(AllocSFill(kValueBlockBytes, 0));
  for (int i = 0; i < 3; ++i) block[i] = c[i];
  v->type = type;
  v->value = W(block);
}

void SetTripleInt(Variant* v, const int64_t c[3]) {
  ClearVariant(v);
  auto* block = static_cast<int64_t*>(AllocSFill(kValueBlockBytes, 0));
  for (int i = 0; i < 3; ++i) block[i] = c[i];
  v->type = kTypeI64_3;
  v->value = W(block);
}

double D(uint64_t word) {
  double d;
  std::memcpy(&d, &word, 8);
  return d;
}

uint64_t U(double d) {
  uint64_t w;
  // Copies the bits without converting: 2.5 becomes 0x4004000000000000.
  std::memcpy(&w, &d, 8);
  return w;
}

namespace {

thread_local int tls_signal = 0;
thread_local int tls_code = 0;

// The recovery of the fault handler: what the faulting thread holds of the
// value layer is released and the thread resumes at its try frame.
void Recover(int signal_number, siginfo_t* info, void*) {
  ExecTableBlock* g = ExecThreadGlobals();
  if (g->CurTryRecord == 0) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    // The raised signal stays blocked while this handler runs; its default action follows the
    // return.
    return;
  }
  tls_signal = signal_number;
  tls_code = info != nullptr ? info->si_code : 0;
  // The jump skips the interrupted code's own releases, so held stripes are given up first.
  AddrStripeReleaseAll();
  StrStripeReleaseAll();
  auto* record = reinterpret_cast<TryRecord*>(g->CurTryRecord);
  // Cleared before the jump, so a further fault cannot re-enter the same record.
  g->CurTryRecord = 0;
  platform_siglongjmp(&record->Jump, 1);
}

// Installed on every use: a test that armed another handler (the engine's
// own recovery road) must not leave it to the tests after it.
void InstallRecovery() {
  struct sigaction action = {};
  action.sa_sigaction = Recover;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  const bool installed = sigaction(SIGSEGV, &action, nullptr) == 0 && sigaction(SIGFPE, &action, nullptr) == 0 &&
                         sigaction(SIGBUS, &action, nullptr) == 0;
  EXPECT_TRUE(installed);
}

}  // namespace

bool InTryBlock(const std::function<void()>& fn, int* signal_number, int* signal_code) {
  InstallRecovery();
  ExecTableBlock* g = ExecThreadGlobals();
  // Kept for nesting: an inner call puts the outer record back on both ways out.
  const uint64_t saved = g->CurTryRecord;
  TryRecord record = {};
  record.Saved[0] = saved;
  g->CurTryRecord = W(&record);
  tls_signal = 0;
  tls_code = 0;
  // The direct call yields 0 and runs fn; the handler's jump arrives here with 1.
  if (platform_sigsetjmp(&record.Jump, 1) == 0) {
    fn();
    ExecThreadGlobals()->CurTryRecord = saved;
    return false;
  }
  ExecThreadGlobals()->CurTryRecord = saved;
  if (signal_number != nullptr) *signal_number = tls_signal;
  if (signal_code != nullptr) *signal_code = tls_code;
  return true;
}

std::string Stderr(const std::function<void()>& fn) { return exec_test::Capture(2, fn); }
std::string Stdout(const std::function<void()>& fn) { return exec_test::Capture(1, fn); }

void SetEnv(const char* name, const char* value) {
  // Null removes the variable, while "" leaves it set but empty.
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

}  // namespace value_test
