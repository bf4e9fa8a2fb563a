// The merge over objects the object writer wrote from compiled modules:
// two modules laid out one after the other, their symbols merged as the
// linker merges them, and every row of the merged section checked against
// the rows of the inputs' own sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbge_merge_fixture.h"
#include "link/objects/object_writer.h"
#include "parse/syntax.h"
#include "tests/codegen/compiler_fixture.h"
#include "tests/fd_capture.h"

namespace zav::link::test {
namespace {

// One native module compiled under its source name and written as an
// object; the object's bytes.
std::vector<uint8_t> CompileObject(const char* sourceName, const std::string& source) {
  const int64_t quiet = EngineQuietFlag;
  const uint64_t syntaxErrors = g_ScannerCounters.syntaxErrorCount;
  EngineQuietFlag = 1;
  g_ScannerCounters.syntaxErrorCount = 0;
  TempFile out;
  {
    codegen_test::CompilerFixture<> f;
    f.c->scanner->fileName = const_cast<char*>(sourceName);
    EXPECT_NE(f.Parse("native_only_flag 1\n" + source), 0);
    int64_t result = 0;
    const std::string err = zav_test::Capture(2, [&] { result = CompileToSbin(f.c, out.path()); });
    EXPECT_EQ(result, 1) << err;
    f.c->firstNode = f.c->lastNode = nullptr;
  }
  EngineQuietFlag = quiet;
  g_ScannerCounters.syntaxErrorCount = syntaxErrors;
  return out.Read();
}

// An object's header, symbols and names, and its own section.
struct Object {
  SbinHeader h{};
  std::vector<SbinSymbol> symbols;
  const uint8_t* strings = nullptr;
  Section own;

  explicit Object(const std::vector<uint8_t>& b) : own(b, Debug(b)) {
    EXPECT_TRUE(DecodeSbinHeader(b.data(), b.size(), &h));
    const SbinLayout l = SbinPartOffsets(h);
    for (uint32_t i = 0; i < h.symbolCount; ++i) symbols.push_back(DecodeSbinSymbol(&b[l.symbols + 32 * i]));
    strings = b.data() + l.strings;
  }
  static size_t Debug(const std::vector<uint8_t>& b) {
    SbinHeader h{};
    return DecodeSbinHeader(b.data(), b.size(), &h) ? SbinPartOffsets(h).debug : b.size() + 1;
  }
  std::string Name(uint32_t at) const { return std::string(SbinName(strings, h.stringsSize, at)); }
  // The source name of the object's own row that starts at start.
  std::string SourceAt(uint32_t start) const {
    for (const DbgeFuncRow& r : own.funcs)
      if (r.start == start && r.srcOff != 0) return own.Str(r.srcOff);
    return "";
  }
};

TEST(DbgeMergeCompiled, TwoCompiledObjectsMergeRowByRow) {
  const std::vector<uint8_t> a = CompileObject(
      "alpha.zav",
      "int twice(int a) {\n  int t;\n  t = a + a;\n  return t;\n}\n"
      "int add(int a, int b) {\n  return twice(a) + b;\n}\n");
  const std::vector<uint8_t> b = CompileObject(
      "beta.zav", "int mul(int x, int y) {\n  int64 p;\n  p = x * y;\n  return p;\n}\n");
  const Object oa(a), ob(b);
  ASSERT_TRUE(oa.own.ok && ob.own.ok) << "both objects carry a section";
  ASSERT_GE(oa.own.funcs.size(), 2u);
  ASSERT_GE(ob.own.funcs.size(), 1u);
  ASSERT_FALSE(oa.own.vars.empty() || ob.own.vars.empty() || oa.own.lines.empty() || ob.own.lines.empty());

  // The link as the linker lays it out: code back to back, symbols in input
  // order with code values rebased, names interned into one table.
  MergeLink l;
  const Object* objects[] = {&oa, &ob};
  const uint64_t bases[] = {0, oa.h.codeSize};
  l.Input(a, bases[0]).Input(b, bases[1]);
  for (int i = 0; i < 2; ++i) {
    for (const SbinSymbol& s : objects[i]->symbols) {
      const std::string name = objects[i]->Name(s.name);
      l.symbols.Add(name.c_str(), s.section == kSbinSectionCode ? s.value + bases[i] : s.value, s.size, s.kind,
                    s.section);
    }
  }
  l.Run();
  const Section d = l.Merged();
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.Str(0), "linked.sbin");

  // Lines: each input's rows at its base, sorted, input 0 first on ties.
  std::vector<std::pair<uint32_t, uint16_t>> lines;
  for (int i = 0; i < 2; ++i)
    for (const DbgeLineRow& r : objects[i]->own.lines)
      lines.emplace_back(r.codeOff + static_cast<uint32_t>(bases[i]), r.line);
  std::stable_sort(lines.begin(), lines.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<uint32_t, uint16_t>> got;
  for (const DbgeLineRow& r : d.lines) got.emplace_back(r.codeOff, r.line);
  EXPECT_EQ(got, lines);

  // Functions: one per code function of the linked symbols, by start, with
  // the source of the input row at the same place.
  struct Func {
    std::string name;
    uint32_t start, size;
    std::string source;
  };
  std::vector<Func> funcs;
  for (int i = 0; i < 2; ++i) {
    for (const SbinSymbol& s : objects[i]->symbols) {
      if (s.kind != kSbinKindFunction || s.section != kSbinSectionCode) continue;
      const std::string source = objects[i]->SourceAt(static_cast<uint32_t>(s.value));
      funcs.push_back({objects[i]->Name(s.name), static_cast<uint32_t>(s.value + bases[i]),
                       static_cast<uint32_t>(s.size), source.empty() ? "linked.sbin" : source});
    }
  }
  std::stable_sort(funcs.begin(), funcs.end(), [](const Func& x, const Func& y) { return x.start < y.start; });
  ASSERT_EQ(d.funcs.size(), funcs.size());
  for (size_t k = 0; k < funcs.size(); ++k) {
    EXPECT_EQ(d.Str(d.funcs[k].nameOff), funcs[k].name) << k;
    EXPECT_EQ(d.funcs[k].start, funcs[k].start) << k;
    EXPECT_EQ(d.funcs[k].size, funcs[k].size) << k;
    EXPECT_EQ(d.funcs[k].reserved, 0u) << k;
    EXPECT_EQ(d.Str(d.funcs[k].srcOff), funcs[k].source) << k;
  }
  EXPECT_TRUE(std::any_of(funcs.begin(), funcs.end(), [](const Func& f) { return f.source == "alpha.zav"; }));
  EXPECT_TRUE(std::any_of(funcs.begin(), funcs.end(), [](const Func& f) { return f.source == "beta.zav"; }));

  // Variables: in input order, rebased, on the linked row of their function.
  std::vector<DbgeVarRow> vars;
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    for (DbgeVarRow r : objects[i]->own.vars) {
      r.funcStart += static_cast<uint32_t>(bases[i]);
      if (r.funcEnd != 0) r.funcEnd += static_cast<uint32_t>(bases[i]);
      vars.push_back(r);
      names.push_back(objects[i]->own.Str(r.nameOff));
    }
  }
  ASSERT_EQ(d.vars.size(), vars.size());
  for (size_t k = 0; k < vars.size(); ++k) {
    const DbgeVarRow& r = d.vars[k];
    EXPECT_EQ(d.Str(r.nameOff), names[k]) << k;
    EXPECT_EQ(r.kind, vars[k].kind) << names[k];
    EXPECT_EQ(r.typeClass, vars[k].typeClass) << names[k];
    EXPECT_EQ(r.frameOff, vars[k].frameOff) << names[k];
    EXPECT_EQ(r.funcStart, vars[k].funcStart) << names[k];
    EXPECT_EQ(r.funcEnd, vars[k].funcEnd) << names[k];
    ASSERT_LT(r.funcIndex, d.funcs.size()) << names[k];
    EXPECT_EQ(d.funcs[r.funcIndex].start, vars[k].funcStart) << names[k] << " sits on its own function";
  }
}

}  // namespace
}  // namespace zav::link::test
