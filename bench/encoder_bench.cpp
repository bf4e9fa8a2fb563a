// One instruction through the code generator's emit entry (AsmEmit) against
// the same instruction through AsmJit's and Xbyak's assemblers, where those
// libraries are installed (libasmjit-dev, libxbyak-dev).
//
// Each iteration encodes one instruction of a mix that a code generator
// writes most (loads and stores of frame slots, register moves, arithmetic
// with immediates, lea, push, compare), cycling through it, so the time is
// the time of one instruction. Every side writes into a buffer of its own
// that is rewound now and then; the engine's request is filled field by
// field as a generator fills it.
//
//   build/bench/encoder_bench --benchmark_repetitions=5
#include <cstdint>
#include <cstdlib>
#include <string>

#include "asm/asm.h"
#include "memory/memory.h"
#include "peer_ratio.h"
#include "tests/asm/emit_rows.h"
#include "text/text.h"

#ifdef ZAV_BENCH_ASMJIT
#include <asmjit/x86.h>
#endif
#ifdef ZAV_BENCH_XBYAK
#include <xbyak/xbyak.h>
#endif

namespace {

using zav_bench::kEngine;
using zav_bench::ZavPeerBenchmark;

using zav_test::RAX;
using zav_test::RBP;
using zav_test::RBX;
using zav_test::RCX;
using zav_test::RDX;
using zav_test::RSP;

// The mix, as requests (operation, operand count, operand 1: memory flag,
// register, value; operand 2: memory flag, register, index, value; the
// rest unset).
const zav_test::Req kMix[] = {
    {1, 2, 0, RAX, 0, 1, RBP, 0, 16, 0, 0, 0, "", "mov rax, [rbp+16]"},
    {1, 2, 1, RBP, -8, 0, RCX, 0, 0, 0, 0, 0, "", "mov [rbp-8], rcx"},
    {1, 2, 0, RAX, 0, 0, RCX, 0, 0, 0, 0, 0, "", "mov rax, rcx"},
    {5, 2, 0, RAX, 0, 0, 0, 0, 8, 0, 0, 0, "", "add rax, 8"},
    {6, 2, 0, RSP, 0, 0, 0, 0, 40, 0, 0, 0, "", "sub rsp, 40"},
    {16, 2, 0, RDX, 0, 1, RBP, 0, -24, 0, 0, 0, "", "lea rdx, [rbp-24]"},
    {17, 1, 0, RBX, 0, 0, 0, 0, 0, 0, 0, 0, "", "push rbx"},
    {19, 2, 0, RAX, 0, 0, RDX, 0, 0, 0, 0, 0, "", "cmp rax, rdx"},
};
constexpr int kMixSize = sizeof kMix / sizeof kMix[0];
// Instructions between two rewinds of a buffer.
constexpr int kRewind = 4096;

zav::TAsmBinZAV* EngineObject() {
  static zav::TAsmBinZAV* a = [] {
    auto* obj = static_cast<zav::TAsmBinZAV*>(PgMemoryAlloc(1));
    obj->b32 = 1;
    zav::AsmResetOperands(obj);
    SetExeDir(ZAV_DATA_DIR "/");
    zav::LoadX86Table(obj);
    return obj;
  }();
  return a;
}

// The requests of rows[0..count) in turn, each filled as a generator
// fills it.
void EngineOver(benchmark::State& state, const zav_test::Req* rows, size_t count) {
  zav::TAsmBinZAV* a = EngineObject();
  static uint8_t out[64];
  a->outPtr = out;
  size_t i = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    const zav_test::Req& r = rows[i];
    i = i + 1 == count ? 0 : i + 1;
    zav_test::FillRequest(a, r);
    if (zav::AsmEmit(a, r.op) != 1) ++failures;
    benchmark::DoNotOptimize(out[0]);
  }
  if (failures != 0) state.SkipWithError("a request was refused");
}

void Engine(benchmark::State& state) { EngineOver(state, kMix, kMixSize); }

// Every request of the encoder's test table in turn: all operations, sizes,
// registers and addressing forms the code generators use, refusals left out.
void EngineRows(benchmark::State& state) {
  EngineOver(state, zav_test::kEmitRows, sizeof zav_test::kEmitRows / sizeof zav_test::kEmitRows[0]);
}

#ifdef ZAV_BENCH_ASMJIT
void AsmJit(benchmark::State& state) {
  using namespace asmjit;
  CodeHolder code;
  code.init(Environment(Arch::kX64));
  x86::Assembler as(&code);
  int i = 0, n = 0;
  for (auto _ : state) {
    switch (i) {
      case 0: as.mov(x86::rax, x86::qword_ptr(x86::rbp, 16)); break;
      case 1: as.mov(x86::qword_ptr(x86::rbp, -8), x86::rcx); break;
      case 2: as.mov(x86::rax, x86::rcx); break;
      case 3: as.add(x86::rax, 8); break;
      case 4: as.sub(x86::rsp, 40); break;
      case 5: as.lea(x86::rdx, x86::qword_ptr(x86::rbp, -24)); break;
      case 6: as.push(x86::rbx); break;
      default: as.cmp(x86::rax, x86::rdx); break;
    }
    i = i + 1 == kMixSize ? 0 : i + 1;
    if (++n == kRewind) {
      n = 0;
      as.setOffset(0);
    }
  }
  benchmark::DoNotOptimize(code.textSection()->data());
}
#endif

#ifdef ZAV_BENCH_XBYAK
struct XbyakGen : Xbyak::CodeGenerator {
  XbyakGen() : Xbyak::CodeGenerator(1 << 20, Xbyak::DontSetProtectRWE) {}
};

void Xbyak_(benchmark::State& state) {
  using namespace Xbyak::util;
  static XbyakGen g;
  int i = 0, n = 0;
  for (auto _ : state) {
    switch (i) {
      case 0: g.mov(rax, g.qword[rbp + 16]); break;
      case 1: g.mov(g.qword[rbp - 8], rcx); break;
      case 2: g.mov(rax, rcx); break;
      case 3: g.add(rax, 8); break;
      case 4: g.sub(rsp, 40); break;
      case 5: g.lea(rdx, g.qword[rbp - 24]); break;
      case 6: g.push(rbx); break;
      default: g.cmp(rax, rdx); break;
    }
    i = i + 1 == kMixSize ? 0 : i + 1;
    if (++n == kRewind) {
      n = 0;
      g.setSize(0);
    }
  }
  benchmark::DoNotOptimize(g.getCode());
}
#endif

void Register() {
  ZavPeerBenchmark("instruction", kEngine, Engine);
  ZavPeerBenchmark("table_rows", kEngine, EngineRows);
#ifdef ZAV_BENCH_ASMJIT
  ZavPeerBenchmark("instruction", "asmjit", AsmJit);
#endif
#ifdef ZAV_BENCH_XBYAK
  ZavPeerBenchmark("instruction", "xbyak", Xbyak_);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return zav_bench::RunWithRatios(argc, argv);
}
