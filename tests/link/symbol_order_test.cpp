// The phases that find symbols through the by-name and by-value orders
// answer as a walk of every symbol does: the deduplication demotes the same
// symbols with the same "DEDUP" lines in the same order, the multiple-
// definition check says the same errors, and the dispatch
// rebasing and the stub redirects write the same words. Each is checked
// against a plain walk over random tables with many repeated names,
// values, sizes and kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "link/linker/link_phases.h"
#include "link/linker/symbol_order.h"
#include "tests/link/phase_fixture.h"

namespace zav::link {
namespace {

using test::PhaseState;
using test::ScopedEnv;

const std::vector<std::string> kNames = {"f", "g", "T::Init$$1", "Execute", "h$$2", "Execute$$9", "T::Run", ""};
const std::set<std::string> kRedirectable = {"T::Init$$1", "Execute", "Execute$$9"};

// The deduplication as a walk of every later symbol, with its lines.
std::string ModelDedup(const PhaseState& p, std::vector<SbinSymbol>* symbols) {
  std::string lines;
  std::vector<SbinSymbol>& y = *symbols;
  for (uint32_t i = 0; i < y.size(); ++i) {
    const std::string name = p.NameOf(y[i].name);
    if (y[i].visibility != kSbinGlobal || name.empty()) continue;
    for (uint32_t j = i + 1; j < y.size(); ++j) {
      if (y[j].visibility != kSbinGlobal || y[j].kind != y[i].kind || p.NameOf(y[j].name) != name) continue;
      const bool later = y[j].size > y[i].size;
      char line[256];
      snprintf(line, sizeof line, "DEDUP '%s': i[%u] off=0x%llx sz=%llu vs j[%u] off=0x%llx sz=%llu \xE2\x86\x92 %s\n",
               name.c_str(), i, static_cast<unsigned long long>(y[i].value),
               static_cast<unsigned long long>(y[i].size), j, static_cast<unsigned long long>(y[j].value),
               static_cast<unsigned long long>(y[j].size), later ? "i demoted" : "j demoted");
      lines += line;
      if (later) {
        y[i].visibility = kSbinLocal;
        break;
      }
      y[j].visibility = kSbinLocal;
    }
  }
  return lines;
}

TEST(SymbolOrder, DeduplicationKeepsTheOrderOfItsLinesAndDemotions) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    PhaseState p;
    const uint32_t n = 20 + rng() % 300;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t kinds[] = {kSbinKindFunction, kSbinKindData};
      const uint32_t visibilities[] = {kSbinGlobal, kSbinGlobal, kSbinGlobal, kSbinLocal, kSbinCommon};
      p.Symbol(kNames[rng() % kNames.size()], kinds[rng() % 2], visibilities[rng() % 5], kSbinSectionCode,
               16 * k, rng() % 4 * 8);
    }
    std::vector<SbinSymbol> model = p.symbols;
    const std::string expected = ModelDedup(p, &model);
    p.Finish();
    bool ok = false;
    const std::string lines = p.Run(
        [](LinkState* s) {
          DemoteDuplicateDefinitions(s);
          return true;
        },
        &ok);
    EXPECT_EQ(lines, expected) << "seed " << seed;
    for (uint32_t k = 0; k < n; ++k) {
      EXPECT_EQ(p.symbols[k].visibility, model[k].visibility) << "seed " << seed << " symbol " << k;
    }
  }
}

// The first local code function at target, by a walk.
const SbinSymbol* ModelLocalAt(const std::vector<SbinSymbol>& y, uint32_t target) {
  for (const SbinSymbol& sym : y) {
    if (sym.kind == kSbinKindFunction && sym.section == kSbinSectionCode && sym.visibility == kSbinLocal &&
        static_cast<uint32_t>(sym.value) == target) {
      return &sym;
    }
  }
  return nullptr;
}

// The first global code function of the name that lies elsewhere and, for
// a redirect, is larger, by a walk.
const SbinSymbol* ModelGlobalFor(const PhaseState& p, const std::vector<SbinSymbol>& y, const SbinSymbol& local,
                                 bool larger) {
  for (const SbinSymbol& sym : y) {
    if (sym.kind == kSbinKindFunction && sym.section == kSbinSectionCode && sym.visibility == kSbinGlobal &&
        sym.value != local.value && (!larger || sym.size > local.size) && p.NameOf(sym.name) == p.NameOf(local.name)) {
      return &sym;
    }
  }
  return nullptr;
}

// Random code functions on few offsets (some with high bits that only the
// low 32 bits tell apart), of the names above, and code-base references to
// those offsets, plain and through a lea (read once rebased).
struct Dispatch {
  PhaseState p;
  std::vector<uint32_t> sites;
  std::vector<bool> lea;
  std::vector<uint32_t> targets;
  std::vector<uint64_t> moduleCode{0};

  explicit Dispatch(uint32_t seed) {
    std::mt19937 rng(seed);
    const uint32_t codeBytes = 0x4000;
    p.Put(0, std::vector<uint8_t>(codeBytes, 0x90));
    const uint32_t n = 10 + rng() % 120;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t visibilities[] = {kSbinGlobal, kSbinLocal, kSbinLocal, kSbinCommon};
      const uint32_t sections[] = {kSbinSectionCode, kSbinSectionCode, kSbinSectionCode, kSbinSectionData};
      const uint64_t value = 0x40 * (rng() % 24) + (rng() % 8 == 0 ? uint64_t{1} << 32 : 0);
      p.Symbol(kNames[rng() % kNames.size()], rng() % 6 == 0 ? kSbinKindData : kSbinKindFunction,
               visibilities[rng() % 4], sections[rng() % 4], value, rng() % 5 * 16);
    }
    for (uint32_t r = 0; r < 60; ++r) {
      const uint32_t site = 0x1000 + 16 * r;
      const bool viaLea = rng() % 3 == 0;
      const uint32_t target = 0x40 * (rng() % 26);
      if (viaLea) p.Put(site - 3, {0x48, 0x8D, 0x05});
      p.PutWord(site, target);  // an offset in its module; a lea's becomes a displacement
      targets.push_back(target);
      p.Reloc(site, kRelocCodeBase, kSbinSectionCode);
      sites.push_back(site);
      lea.push_back(viaLea);
    }
    p.Finish();
    p.s.moduleCodeOffset = moduleCode.data();
  }
  uint32_t TargetAt(uint32_t r) const {
    const uint32_t word = p.Word(sites[r]);
    return lea[r] ? word + sites[r] + 4 : word;
  }
};

TEST(SymbolOrder, DispatchRebasingAndStubRedirectsReachWhatAWalkFinds) {
  ScopedEnv quiet("LNKDBG", nullptr);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Dispatch d(seed);
    const std::vector<SbinSymbol> y = d.p.symbols;
    std::vector<uint32_t> rebased;
    for (uint32_t r = 0; r < d.sites.size(); ++r) {
      uint32_t target = d.targets[r];
      const SbinSymbol* local = ModelLocalAt(y, target);
      const SbinSymbol* global = local == nullptr || d.p.NameOf(local->name).empty()
                                     ? nullptr
                                     : ModelGlobalFor(d.p, y, *local, false);
      if (global != nullptr) target = static_cast<uint32_t>(global->value);
      rebased.push_back(target);
    }
    std::vector<uint32_t> redirected;
    for (uint32_t target : rebased) {
      const SbinSymbol* copy = ModelLocalAt(y, target);
      const SbinSymbol* definition =
          copy == nullptr || kRedirectable.count(d.p.NameOf(copy->name)) == 0 ? nullptr
                                                                               : ModelGlobalFor(d.p, y, *copy, true);
      redirected.push_back(definition != nullptr ? static_cast<uint32_t>(definition->value) : target);
    }
    bool ok = false;
    (void)d.p.Run(
        [](LinkState* s) {
          RebasePointers(s);
          return true;
        },
        &ok);
    for (uint32_t r = 0; r < d.sites.size(); ++r) EXPECT_EQ(d.TargetAt(r), rebased[r]) << "seed " << seed << " r " << r;
    (void)d.p.Run(LinkCodeBaseRedirects, &ok);
    EXPECT_TRUE(ok);
    for (uint32_t r = 0; r < d.sites.size(); ++r) {
      EXPECT_EQ(d.TargetAt(r), redirected[r]) << "seed " << seed << " r " << r;
    }
  }
}

// The multiple-definition check as a walk: each named data definition
// against the later ones of its name, unless the name has a common or a
// data import.
std::string ModelMultipleDefinitions(const PhaseState& p, const char* const* paths, const uint64_t* starts,
                                     uint64_t span) {
  const std::vector<SbinSymbol>& y = p.symbols;
  auto label = [&](uint64_t value) -> std::string {
    for (int i = 0; i < 2; ++i) {
      if (value >= starts[i] && value < starts[i] + span) return paths[i];
    }
    return "?";
  };
  auto definition = [](const SbinSymbol& sym) { return sym.kind == kSbinKindData && sym.visibility == kSbinGlobal; };
  std::string lines;
  int errors = 0;
  for (uint32_t i = 0; i < y.size(); ++i) {
    const std::string name = p.NameOf(y[i].name);
    if (!definition(y[i]) || name.empty()) continue;
    bool excused = false;
    for (const SbinSymbol& c : y) {
      excused |= c.kind == kSbinKindData && c.visibility == kSbinCommon && p.NameOf(c.name) == name;
    }
    for (const SbinImport& imp : p.imports) {
      excused |= (imp.flags & 0xFF) == kSbinKindData && p.NameOf(imp.name) == name;
    }
    for (uint32_t j = i + 1; j < y.size() && !excused; ++j) {
      if (!definition(y[j]) || p.NameOf(y[j].name) != name) continue;
      lines += "Error: multiple definition of '" + name + "' (" + label(y[i].value) + " and " + label(y[j].value) +
               ")\n";
      ++errors;
      break;
    }
  }
  if (errors != 0) lines += "Error: " + std::to_string(errors) + " multiple definition(s): the link is not written\n";
  return lines;
}

TEST(SymbolOrder, MultipleDefinitionCheckSaysWhatAWalkSays) {
  const char* const paths[2] = {"a.sbin", "b.sbin"};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    PhaseState p;
    const uint32_t n = 10 + rng() % 300;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t kinds[] = {kSbinKindFunction, kSbinKindData, kSbinKindData};
      const uint32_t visibilities[] = {kSbinGlobal, kSbinGlobal, kSbinLocal, kSbinCommon};
      const uint32_t commonOdds = seed % 3 == 0 ? 4 : 3;  // some tables have no commons
      p.Symbol(kNames[rng() % kNames.size()], kinds[rng() % 3], visibilities[rng() % commonOdds], kSbinSectionData,
               rng() % 2500, rng() % 4 * 8);
    }
    const uint32_t importCount = seed % 4 == 0 ? 0 : rng() % 4;
    for (uint32_t k = 0; k < importCount; ++k) {
      p.Import(kNames[rng() % kNames.size()], rng() % 2 == 0 ? kSbinKindData : kSbinKindFunction | 0x100, 0);
    }
    uint64_t starts[2] = {0, 1200};
    const std::string expected = ModelMultipleDefinitions(p, paths, starts, 1000);
    p.Finish({importCount, 0});
    p.s.inputPaths = paths;
    p.s.moduleDataOffset = starts;
    p.s.moduleHeaders[0].dataSize = p.s.moduleHeaders[1].dataSize = 1000;
    bool ok = false;
    const std::string lines = p.Run(CheckMultipleDefinitions, &ok);
    EXPECT_EQ(lines, expected) << "seed " << seed;
    EXPECT_EQ(ok, expected.empty()) << "seed " << seed;
  }
}

TEST(SymbolOrder, FindsTheLowestIndexOfANameOrAValue) {
  PhaseState p;
  p.Function("b", 0x20, 1).Function("a", 0x10, 1).Function("b", 0x10, 1).Function("a", 0x20, 1);
  p.Symbol("c", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x10, 1);
  p.Finish();
  SymbolOrder byName = OrderSymbolsByName(p.s, IsGlobalCodeFunction);
  ASSERT_TRUE(byName.held);
  ASSERT_EQ(byName.count, 4u);
  EXPECT_EQ(byName.index[FirstOfName(p.s, byName, "a")], 1u);
  EXPECT_EQ(byName.index[FirstOfName(p.s, byName, "b")], 0u);
  EXPECT_EQ(FirstOfName(p.s, byName, "c"), byName.count) << "a local is not in the order of globals";
  EXPECT_EQ(FirstOfName(p.s, byName, ""), byName.count);
  SymbolOrder byValue = OrderSymbolsByValue(p.s, IsGlobalCodeFunction);
  ASSERT_TRUE(byValue.held);
  EXPECT_EQ(byValue.index[FirstAtValue(p.s, byValue, 0x10)], 1u);
  EXPECT_EQ(byValue.index[FirstAtValue(p.s, byValue, 0x20)], 0u);
  EXPECT_EQ(FirstAtValue(p.s, byValue, 0x30), byValue.count);
  ReleaseSymbolOrder(&byName);
  ReleaseSymbolOrder(&byValue);
  EXPECT_EQ(byName.index, nullptr);
}

// The input that holds an offset of the merged code or data is the one a
// walk of every input finds first, for inputs laid out back to back as the
// linker lays them (data at 16-byte steps), empty ones among them, and
// for offsets before, between and past them all.
TEST(SymbolOrder, TheInputOfAnOffsetIsTheOneAWalkFinds) {
  const std::vector<std::vector<uint64_t>> layouts = {
      {}, {0}, {5}, {0, 0, 7}, {3, 0, 0, 9, 1}, {16, 17, 0, 1, 31, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
  for (const std::vector<uint64_t>& sizes : layouts) {
    const int64_t n = static_cast<int64_t>(sizes.size());
    std::vector<uint64_t> code(sizes.size()), data(sizes.size());
    std::vector<SbinHeader> headers(sizes.size());
    uint64_t codeEnd = 0, dataEnd = 0;
    for (int64_t i = 0; i < n; ++i) {
      code[i] = codeEnd;
      data[i] = (dataEnd + 15) & ~uint64_t{15};
      headers[i].codeSize = sizes[i];
      headers[i].dataSize = sizes[i];
      codeEnd += sizes[i];
      dataEnd = data[i] + sizes[i];
    }
    LinkState s{};
    s.inputCount = n;
    s.moduleCodeOffset = code.data();
    s.moduleDataOffset = data.data();
    s.moduleHeaders = headers.data();
    for (const bool inCode : {true, false}) {
      const std::vector<uint64_t>& starts = inCode ? code : data;
      for (uint64_t offset = 0; offset < (inCode ? codeEnd : dataEnd) + 3; ++offset) {
        int64_t walked = -1;
        for (int64_t i = 0; i < n && walked < 0; ++i) {
          if (offset >= starts[i] && offset < starts[i] + sizes[i]) walked = i;
        }
        EXPECT_EQ(InputOfOffset(s, offset, inCode), walked) << sizes.size() << " inputs, offset " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace zav::link
