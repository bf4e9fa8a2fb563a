// The hot cells of the typed-operation table, called as compiled code
// calls them (an indirect call through the cell word with r12 = the
// module's ExecFuncTable; bench/cell_loop.S): int add, string append,
// string assignment and variant assignment, with an empty cell for the cost
// of the call itself; and a script call's frame pair.
// Each benchmark iteration runs a batch of cell calls; the counters are
// per cell call.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_exec.h"
#include "exec/exec.h"
#include "text/text.h"

namespace {

using namespace zav;

struct BenchCellCall {
  ExecFuncTable* table;
  ThreadContext* context;
  uint64_t word;
  uint64_t left;
  uint64_t right;
  uint64_t third;
  uint64_t fourth;
  uint64_t count;
};
static_assert(sizeof(BenchCellCall) == 64);

constexpr uint64_t kBatch = 1024;

ExecFuncTable* Table() {
  static ExecFuncTable* table = [] {
    (void)bench::QuietExec();
    return AllocExecFuncTable(0);
  }();
  return table;
}

template <class L, class R>
BenchCellCall Cell(uint64_t row, uint64_t type, L* left, R* right, uint64_t third = 0,
                   uint64_t fourth = 0) {
  return {Table(),
          platform_current_tc(),
          TypedOpCellWord(row, type),
          reinterpret_cast<uint64_t>(left),
          reinterpret_cast<uint64_t>(right),
          third,
          fourth,
          kBatch};
}

void Finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}

}  // namespace

extern "C" uint64_t BenchCellLoop(const BenchCellCall* call);

namespace {

// UnPlus on an int: a cell that does nothing.
void BM_EmptyCell(benchmark::State& state) {
  int64_t v = 1;
  const BenchCellCall call = Cell(RowUnPlus, kTypeInt, &v, &v);
  for (auto _ : state) BenchCellLoop(&call);
  benchmark::DoNotOptimize(v);
  Finish(state);
}

// int += int (COP_ExecPlusEq_INT).
void BM_IntAdd(benchmark::State& state) {
  int64_t left = 0;
  const int64_t right = 3;
  const BenchCellCall call = Cell(RowPlusEq, kTypeInt, &left, &right);
  for (auto _ : state) BenchCellLoop(&call);
  benchmark::DoNotOptimize(left);
  Finish(state);
}

// string += string (ExecPlusEq_STRING): 1024 appends of range(0) bytes to
// one slot per iteration, which then starts empty again.
void BM_StringAppend(benchmark::State& state) {
  const uint64_t piece_length = static_cast<uint64_t>(state.range(0));
  StringSlot piece = {};
  char* text = AllocCh(&piece.buffer, static_cast<int64_t>(piece_length + 1));
  std::memset(text, 'x', piece_length);
  piece.length = piece_length;
  StringSlot slot = {};
  const BenchCellCall call = Cell(RowPlusEq, kTypeString, &slot, &piece);
  for (auto _ : state) {
    BenchCellLoop(&call);
    FreeCh(&slot.buffer);
    slot.length = 0;
  }
  FreeCh(&piece.buffer);
  Finish(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * piece_length));
}

// string = string (ExecEq_STRING): a new chunk of range(0) + 1 bytes for
// each assignment, the previous one freed; the copy runs under the
// assignment's fault guard.
void BM_StringAssign(benchmark::State& state) {
  const uint64_t length = static_cast<uint64_t>(state.range(0));
  StringSlot text = {};
  char* chunk = AllocCh(&text.buffer, static_cast<int64_t>(length + 1));
  std::memset(chunk, 's', length);
  chunk[length] = 0;
  text.length = length;
  StringSlot slot = {};
  const BenchCellCall call = Cell(RowEq, kTypeString, &slot, &text);
  for (auto _ : state) BenchCellLoop(&call);
  FreeCh(&slot.buffer);
  FreeCh(&text.buffer);
  Finish(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * length));
}

// variant = int (ExecEq_VARIANT with source type 6, kind 0).
void BM_VariantAssignInt(benchmark::State& state) {
  Variant v = {};
  const int64_t value = 42;
  const BenchCellCall call = Cell(RowEq, kTypeVariant, &v, &value, kTypeInt, 0);
  for (auto _ : state) BenchCellLoop(&call);
  benchmark::DoNotOptimize(v.value);
  Finish(state);
}

// variant = variant holding a double.
void BM_VariantAssignVariant(benchmark::State& state) {
  Variant v = {};
  Variant source = {kTypeFloat, 0x4004000000000000, 0};  // 2.5
  const BenchCellCall call = Cell(RowEq, kTypeVariant, &v, &source, kTypeVariant, 0);
  for (auto _ : state) BenchCellLoop(&call);
  benchmark::DoNotOptimize(v.value);
  Finish(state);
}

// variant = string of 16 bytes: a new chunk each time, the old one freed.
void BM_VariantAssignString(benchmark::State& state) {
  StringSlot text = {};
  char* chunk = AllocCh(&text.buffer, 17);
  std::memset(chunk, 's', 16);
  text.length = 16;
  Variant v = {};
  const BenchCellCall call = Cell(RowEq, kTypeVariant, &v, &text, kTypeString, 0);
  for (auto _ : state) BenchCellLoop(&call);
  ClearVariant(&v);
  FreeCh(&text.buffer);
  Finish(state);
}

// variant += int through the VARIANT column (the INT cell of its type).
void BM_VariantPlusEqInt(benchmark::State& state) {
  Variant v = {kTypeInt, 0, 0};
  const int64_t right = 1;
  const BenchCellCall call = Cell(RowPlusEq, kTypeVariant, &v, &right, kTypeInt, 0);
  for (auto _ : state) BenchCellLoop(&call);
  benchmark::DoNotOptimize(v.value);
  Finish(state);
}

// A script call's frame: the guarded allocation and release, as a call of
// a function whose frame takes state.range(0) bytes makes them, on a block
// the thread shares (the brief hold of the block semaphore) or owns (no
// semaphore).
void FramePair(benchmark::State& state, bool owned) {
  (void)Table();
  (void)ExecEnsureThreadContext();
  ExecPageBlock* block = AllocExecPages(1 << 16);
  if (owned) ClaimStackBlock(block);
  const auto size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    for (uint64_t i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(AllocStackDataGuardedFor(block, size, 0, nullptr));
      FreeStackDataGuarded(block);
    }
  }
  Finish(state);
  FreeExecPages(block);
}
void BM_FramePair(benchmark::State& state) { FramePair(state, false); }
void BM_FramePairOwned(benchmark::State& state) { FramePair(state, true); }

BENCHMARK(BM_EmptyCell);
BENCHMARK(BM_FramePair)->Arg(40)->Arg(96)->Arg(184)->Arg(500)->Arg(3000)->Arg(8000);
BENCHMARK(BM_FramePairOwned)->Arg(40)->Arg(96)->Arg(184)->Arg(500)->Arg(3000)->Arg(8000);
BENCHMARK(BM_IntAdd);
BENCHMARK(BM_StringAppend)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_StringAssign)->Arg(0)->Arg(16)->Arg(256);
BENCHMARK(BM_VariantAssignInt);
BENCHMARK(BM_VariantAssignVariant);
BENCHMARK(BM_VariantAssignString);
BENCHMARK(BM_VariantPlusEqInt);

}  // namespace

BENCHMARK_MAIN();
