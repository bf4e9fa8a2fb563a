// Text to double against the C library's strtod on three corpora, and word
// matching on the operand names of an instruction table and on the type
// words of a declaration parser.
//
//   short:      "%.6g" renderings of doubles below a million (the fast path)
//   round-trip: "%.17g" renderings of doubles from the whole range
//   long:       decimals of 120 significant digits with random exponents
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "text/text.h"

namespace {

using zav::g_StrUtil;

double RandomDouble(std::mt19937_64& rng) {
  for (;;) {
    uint64_t b = rng();
    double d;
    std::memcpy(&d, &b, 8);
    if (d == d && d != 0 && d - d == 0) return d;
  }
}

const std::vector<std::string>& Corpus(int64_t kind) {
  static std::vector<std::string> corpora[3];
  std::vector<std::string>& c = corpora[kind];
  if (!c.empty()) return c;
  std::mt19937_64 rng(42 + kind);
  char buf[64];
  for (int i = 0; i < 4096; ++i) {
    if (kind == 0) {
      std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(rng() % 100000000) / 100.0);
      c.emplace_back(buf);
    } else if (kind == 1) {
      std::snprintf(buf, sizeof buf, "%.17g", RandomDouble(rng));
      c.emplace_back(buf);
    } else {
      std::string s = "0.";
      for (int k = 0; k < 120; ++k) s += static_cast<char>('0' + rng() % 10);
      s += "e" + std::to_string(static_cast<int>(rng() % 600) - 300);
      c.push_back(s);
    }
  }
  return c;
}

const char* const kCorpusNames[] = {"short", "round-trip", "long"};

void BM_StrToDouble(benchmark::State& state) {
  const auto& corpus = Corpus(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const char* c = corpus[i].c_str();
    double d;
    benchmark::DoNotOptimize(g_StrUtil.StrToDouble(&c, nullptr, &d));
    benchmark::DoNotOptimize(d);
    if (++i == corpus.size()) i = 0;
  }
  state.SetLabel(kCorpusNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

void BM_Strtod(benchmark::State& state) {
  const auto& corpus = Corpus(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strtod(corpus[i].c_str(), nullptr));
    if (++i == corpus.size()) i = 0;
  }
  state.SetLabel(kCorpusNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StrToDouble)->DenseRange(0, 2);
BENCHMARK(BM_Strtod)->DenseRange(0, 2);

// Operand names as an x86 instruction table writes them, looked up in
// order the way the table reader does: case-insensitive, followed by a
// carriage return, a space, a comma or the end.
const char* const kOperandNames[] = {
    "imm8",   "imm16",  "imm32",   "imm64",    "r8",       "r16",      "r32",     "r64",
    "r/m8",   "r/m16",  "r/m32",   "r/m64",    "m8",       "m16",      "m32",     "m64",
    "m128",   "m32real", "m64real", "m80real", "xmm",      "xmm/m32",  "xmm/m64", "xmm/m128",
    "rel8",   "rel32",  "moffs8",  "moffs16",  "moffs32",  "moffs64",  "Sreg",    "AL",
    "AX",     "EAX",    "RAX",     "CL",       "DX",       "ST(0)",    "ST(i)",   "m",
};
const char* const kOperandLines[] = {
    "r/m32, imm8\r", "R64, R/M64\r", "xmm, xmm/m128\r", "EAX, imm32\r", "m80real\r",
    "rel32\r",       "AL, moffs8\r", "r/m16, CL\r",     "Sreg, r/m16\r", "m64real, ST(0)\r",
};

// Steps over an operand that is in no list.
void SkipOperand(const char** p) {
  while (**p != 0 && **p != '\r' && **p != ',' && **p != ' ') ++*p;
}

// Finds each operand of each line in the name list; returns the matches.
int64_t LookUpOperands() {
  int64_t found = 0;
  for (const char* line : kOperandLines) {
    const char* p = line;
    while (*p != 0 && *p != '\r') {
      bool known = false;
      for (const char* name : kOperandNames) {
        const char* c = p;
        if (g_StrUtil.MatchWord(&c, name, "\\C\\D ,\\0") == 1) {
          p = c;
          ++found;
          known = true;
          break;
        }
      }
      if (!known) SkipOperand(&p);
      while (*p == ',' || *p == ' ') ++p;
    }
  }
  return found;
}

// The same lookups with strncasecmp and a delimiter test, for scale.
int64_t LookUpOperandsBaseline() {
  int64_t found = 0;
  for (const char* line : kOperandLines) {
    const char* p = line;
    while (*p != 0 && *p != '\r') {
      bool known = false;
      for (const char* name : kOperandNames) {
        size_t n = std::strlen(name);
        if (strncasecmp(p, name, n) == 0 &&
            (p[n] == 0 || p[n] == '\r' || p[n] == ' ' || p[n] == ',')) {
          p += n;
          ++found;
          known = true;
          break;
        }
      }
      if (!known) SkipOperand(&p);
      while (*p == ',' || *p == ' ') ++p;
    }
  }
  return found;
}

void BM_MatchWordOperands(benchmark::State& state) {
  if (LookUpOperands() != 18 || LookUpOperandsBaseline() != 18) {
    state.SkipWithError("the lookups do not find all 18 operands");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(LookUpOperands());
  state.SetItemsProcessed(state.iterations() * 18);
}

void BM_StrncasecmpOperands(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LookUpOperandsBaseline());
  state.SetItemsProcessed(state.iterations() * 18);
}

BENCHMARK(BM_MatchWordOperands);
BENCHMARK(BM_StrncasecmpOperands);

// Type words of a declaration parser, tried on the words of a declaration
// list (followed by a space, a "*" or the end), and whole-text comparisons
// with a null list.
const char* const kTypeWords[] = {"void",   "char",  "short",  "int",   "int64", "uint",
                                  "float",  "double", "bool",  "string", "variant", "vector",
                                  "colour", "arena",  "class", "struct", "enum",    "const"};
const char* const kDeclWords[] = {"int x", "double* p", "string name", "variant v", "int64 n",
                                  "colour c", "myType t", "const char* s", "vector a", "enum E"};

void BM_MatchWordTypes(benchmark::State& state) {
  for (auto _ : state) {
    int64_t found = 0;
    for (const char* w : kDeclWords) {
      for (const char* t : kTypeWords) {
        const char* c = w;
        if (g_StrUtil.MatchWord(&c, t, " *\\0") == 1) {
          ++found;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 10);
}

void BM_MatchWordWhole(benchmark::State& state) {
  for (auto _ : state) {
    int64_t found = 0;
    for (const char* t : kTypeWords) {
      for (const char* u : kTypeWords) {
        const char* c = t;
        found += g_StrUtil.MatchWord(&c, u, nullptr) == 1;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 18 * 18);
}

BENCHMARK(BM_MatchWordTypes);
BENCHMARK(BM_MatchWordWhole);

}  // namespace

BENCHMARK_MAIN();
