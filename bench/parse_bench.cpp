// Scanning speed: a large generated source scanned by a counting owner
// (keywords, symbols with longest match, numbers of every form, words, line
// ends), in tokens per second; and the evaluator reducing a short
// expression, in evaluations per second.
#include <cstring>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "memory/memory.h"
#include "parse/parse.h"

namespace {

using namespace zav;

uint64_t g_Tokens = 0;

int64_t CountKeyword(TSyntax*, IrpNode*) {
  ++g_Tokens;
  return ScanDone;
}
int64_t CountWord(TSyntax*, IrpNode*, const char*, uint64_t) {
  ++g_Tokens;
  return ScanDone;
}
int64_t CountNumber(TSyntax*, IrpNode*, int64_t, uint64_t) {
  ++g_Tokens;
  return ScanDone;
}

// About size bytes of C-like statements.
std::string MakeSource(size_t size) {
  static const char* const lines[] = {
      "int count = first_value + 42 * (other - 7);\r\n",
      "if (ptr->next != 0 && index <= limit) { total += 1.5e3; }\n",
      "while (x >= 0x1F) x = x >> 1;\n",
      "return alpha_beta_gamma(delta, 3.25f, .5, 2.) - omega;\n",
      "for (i = 0; i < 100; i++) sum = sum + table[i] / 2;\n",
      "flags = flags | mask & ~bits ^ 0x7fff;\n",
  };
  std::string s;
  s.reserve(size + 128);
  for (size_t i = 0; s.size() < size; ++i) s += lines[i % (sizeof(lines) / sizeof(lines[0]))];
  return s;
}

TSyntax* MakeScanner(uint64_t* owner) {
  auto* s = static_cast<TSyntax*>(AllocS(sizeof(TSyntax)));
  std::memset(static_cast<void*>(s), 0, sizeof(TSyntax));
  InitSyntax(s);
  *owner = AddOwner(s, nullptr);
  SelectOwner(s, *owner);
  AddNoIrpIrp(s, &CountWord, *owner);
  AddChifrIrp(s, &CountNumber, *owner);
  for (const char* k : {"int", "if", "while", "for", "return", "(", ")", "{", "}", "[", "]", ";",
                        ",", "=", "==", "!=", "<", "<=", ">", ">=", ">>", "+", "+=", "++", "-",
                        "->", "*", "/", "&", "&&", "|", "^", "~", "!"}) {
    AddIrp(s, k, &CountKeyword, *owner);
  }
  return s;
}

void BM_ScanTokens(benchmark::State& state) {
  std::string source = MakeSource(static_cast<size_t>(state.range(0)));
  uint64_t owner = 0;
  TSyntax* s = MakeScanner(&owner);
  uint64_t tokens = 0;
  for (auto _ : state) {
    g_Tokens = 0;
    SetScanBuf(s, source.data(), source.size());
    ExecuteScan(s);
    tokens += g_Tokens;
    benchmark::DoNotOptimize(s->scanOk);
  }
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
  DestroySyntax(s);
}
BENCHMARK(BM_ScanTokens)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

int64_t FloatsOnly(int64_t, uint64_t* cell, void** data, uint64_t fromCell, void*) {
  return *cell == fromCell ? 1 : 0;
}
int64_t IgnoreWord(TSyntax*, IrpNode*, const char*, uint64_t) { return 0; }

void BM_EvaluateExpression(benchmark::State& state) {
  auto* e = new (AllocS(sizeof(TEvaluator))) TEvaluator();
  e->AddEvalCell(4, &FloatOpTable);
  e->convertHook = &FloatsOnly;
  AddNoIrpIrp(e->scanner, &IgnoreWord, e->ownerNumber);
  SelectOwner(e->scanner, e->ownerNumber);
  const std::string text = "1.5 * (2 + 3.25) - max(4, sqrt(16)) / 2 + -0.5 * 8";
  std::string buffer = text;
  for (auto _ : state) {
    buffer = text;
    SetScanBuf(e->scanner, buffer.data(), buffer.size() + 1);
    ExecuteScan(e->scanner);
    uint64_t result = 0;
    benchmark::DoNotOptimize(EvalExpression(e, &result));
    benchmark::DoNotOptimize(result);
    e->FreeExprItems();
  }
  state.counters["evaluations/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  DestroySyntax(e->scanner);
  e->FreeEvaluator();
}
BENCHMARK(BM_EvaluateExpression);

}  // namespace

BENCHMARK_MAIN();
