// The DBGE section of a compiled native module: a small script compiled
// with its debug side file, its functions made symbols the way an object
// lists them, and every field of the section checked against the compiler's
// own records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../codegen/compiler_fixture.h"
#include "codegen/classes/symbol_names.h"
#include "codegen/module/module.h"
#include "codegen/records.h"
#include "dbge_fixture.h"

namespace zav::link::test {
namespace {

constexpr char kScript[] =
    "native_only_flag 1\n"
    "int add(int a, int64 b) {\n"
    "  int s;\n"
    "  s = a + b;\n"
    "  return s;\n"
    "}\n"
    "int main() {\n"
    "  BYTE* p;\n"
    "  double d;\n"
    "  return add(1, 2);\n"
    "}\n";

// The script compiled with its side file open, the side file's bytes and
// the function symbols of the code (sorted, each sized to the next).
class CompiledModule {
 public:
  explicit CompiledModule(const char* source) {
    f_.c->scanner->fileName = const_cast<char*>("prog.zav");
    EXPECT_NE(f_.Parse(source), 0);
    f_.c->DgFile = FileOpen(side_.path(), "wn");
    EXPECT_GT(f_.c->DgFile, 0);
    EXPECT_EQ(CompileLL(f_.c), 1);
    (void)FileClose(f_.c->DgFile);
    f_.c->DgFile = 0;
    f_.c->firstNode = f_.c->lastNode = nullptr;
    EXPECT_TRUE(f_.log.texts.empty()) << f_.log.texts.front();
    stream_ = side_.Read();
    codeSize_ = f_.c->CodeSize;

    syms_.Add(kSbinDataAnchor, 0, f_.c->DataSize, kSbinKindData, kSbinSectionData);
    std::vector<std::pair<uint64_t, std::string>> funcs;
    for (FuncRecord* r = f_.c->funcList; IsRecord(r); r = r->next) {
      const int64_t at = FuncCodeOffset(r);
      if (at <= 0 || static_cast<uint64_t>(at) >= codeSize_) continue;
      char name[1152];
      MakeNativeSymbolName(f_.c, r->name, r, name, sizeof name);
      funcs.emplace_back(static_cast<uint64_t>(at), name);
      records_.push_back(r);
    }
    std::stable_sort(records_.begin(), records_.end(),
                     [](FuncRecord* x, FuncRecord* y) { return FuncCodeOffset(x) < FuncCodeOffset(y); });
    std::stable_sort(funcs.begin(), funcs.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (size_t i = 0; i < funcs.size(); ++i) {
      const uint64_t end = i + 1 < funcs.size() ? funcs[i + 1].first : codeSize_;
      syms_.Add(funcs[i].second.c_str(), funcs[i].first, end - funcs[i].first);
    }
  }

  // The statement records of the stream with a line, as (code offset,
  // line), in stream order.
  std::vector<std::pair<uint32_t, uint16_t>> Statements() const {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (size_t at = 8; at + 8 <= stream_.size();) {
      const uint32_t kind = SbinGet32(stream_.data(), at);
      if (kind == kDgGlobalRecord || kind == kDgFuncRecord || kind == kDgVarRecord) {
        at += 51 + (stream_[at + 48] | stream_[at + 49] << 8);
        continue;
      }
      const uint64_t line = SbinGet64(stream_.data(), at + 16);
      if (line != 0) out.emplace_back(SbinGet32(stream_.data(), at + 32), static_cast<uint16_t>(line));
      at += kind == 4 ? 64 : kind == 5 ? 48 : 40;
    }
    return out;
  }

  const std::vector<uint8_t>& stream() const { return stream_; }
  const Symbols& symbols() const { return syms_; }
  const std::vector<FuncRecord*>& functions() const { return records_; }
  uint64_t codeSize() const { return codeSize_; }

 private:
  codegen_test::CompilerFixture<> f_;
  TempFile side_;
  std::vector<uint8_t> stream_;
  Symbols syms_;
  std::vector<FuncRecord*> records_;
  uint64_t codeSize_ = 0;
};

const VarRecord* FindVar(const FuncRecord* f, const std::string& name) {
  for (const VarRecord* v = f->params; IsRecord(v); v = v->next)
    if (v->name != nullptr && name == v->name) return v;
  for (const VarRecord* v = f->locals; IsRecord(v); v = v->next)
    if (v->name != nullptr && name == v->name) return v;
  return nullptr;
}

TEST(DbgeCompiled, EveryFieldOfASmallModulesSection) {
  CompiledModule m(kScript);
  ASSERT_EQ(m.functions().size(), 2u);
  const FuncRecord* mainFn = m.functions()[0];
  const FuncRecord* addFn = m.functions()[1];
  ASSERT_STREQ(mainFn->name, "main");
  ASSERT_STREQ(addFn->name, "add");
  const auto mainAt = static_cast<uint32_t>(FuncCodeOffset(mainFn));
  const auto addAt = static_cast<uint32_t>(FuncCodeOffset(addFn));

  Stream s;
  s.Raw(std::vector<uint8_t>(m.stream().begin() + 8, m.stream().end()));
  const Section d(WriteSection(s, m.symbols(), m.codeSize(), "prog.sbin"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.h.magic, kDbgeMagic);
  EXPECT_EQ(d.h.version, kDbgeVersion);
  EXPECT_EQ(d.Str(0), "prog.sbin");

  // Line rows: the statements of the stream, by code offset; the call in
  // main on line 10, the sum in add on line 4.
  std::vector<std::pair<uint32_t, uint16_t>> want = m.Statements();
  std::stable_sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<uint32_t, uint16_t>> got;
  for (const DbgeLineRow& r : d.lines) {
    got.emplace_back(r.codeOff, r.line);
    EXPECT_EQ(r.pad, 0);
  }
  EXPECT_EQ(got, want);
  const auto lineIn = [&](uint16_t line, uint32_t from, uint32_t to) {
    return std::any_of(got.begin(), got.end(), [&](const auto& r) {
      return r.second == line && r.first >= from && r.first < to;
    });
  };
  EXPECT_TRUE(lineIn(10, mainAt, addAt)) << "main's call";
  EXPECT_TRUE(lineIn(4, addAt, static_cast<uint32_t>(m.codeSize()))) << "add's sum";

  // Function rows: both functions, named and sized as their symbols, with
  // the script's name as their shared source.
  ASSERT_EQ(d.funcs.size(), 2u);
  const std::vector<SbinSymbol>& sy = m.symbols().records;
  for (size_t i = 0; i < 2; ++i) {
    const SbinSymbol& sym = sy[i + 1];
    EXPECT_EQ(d.Str(d.funcs[i].nameOff),
              std::string(SbinName(m.symbols().strings(), static_cast<uint32_t>(m.symbols().table.size),
                                   sym.name)));
    EXPECT_EQ(d.funcs[i].start, sym.value);
    EXPECT_EQ(d.funcs[i].size, sym.size);
    EXPECT_EQ(d.funcs[i].reserved, 0u);
    EXPECT_EQ(d.Str(d.funcs[i].srcOff), "prog.zav");
  }
  EXPECT_EQ(d.Str(d.funcs[0].nameOff).rfind("main$$0", 0), 0u);
  EXPECT_EQ(d.Str(d.funcs[1].nameOff).rfind("add$$2", 0), 0u);
  EXPECT_EQ(d.funcs[0].start, mainAt);
  EXPECT_EQ(d.funcs[1].start, addAt);
  EXPECT_EQ(d.funcs[0].srcOff, d.funcs[1].srcOff);

  // Variable rows in the order of the records: main's then add's (the
  // order in which their bodies ended), parameters before locals, the
  // locals as the function's list holds them (the last declared first);
  // each with its type class, its function and its frame offset.
  struct Want {
    const char* name;
    uint8_t typeClass;
    uint16_t funcIndex;
  };
  const Want vars[] = {{"d", 7, 0}, {"p", 10, 0}, {"a", 1, 1}, {"b", 1, 1}, {"s", 1, 1}};
  ASSERT_EQ(d.vars.size(), std::size(vars));
  for (size_t i = 0; i < std::size(vars); ++i) {
    const DbgeVarRow& r = d.vars[i];
    const FuncRecord* fn = vars[i].funcIndex == 0 ? mainFn : addFn;
    EXPECT_EQ(d.Str(r.nameOff), vars[i].name) << i;
    EXPECT_EQ(r.kind, kDbgeVarKind) << vars[i].name;
    EXPECT_EQ(r.typeClass, vars[i].typeClass) << vars[i].name;
    EXPECT_EQ(r.funcIndex, vars[i].funcIndex) << vars[i].name;
    const VarRecord* v = FindVar(fn, vars[i].name);
    ASSERT_NE(v, nullptr) << vars[i].name;
    EXPECT_EQ(r.frameOff, static_cast<uint32_t>(v->offset)) << vars[i].name;
    EXPECT_EQ(r.funcStart, d.funcs[vars[i].funcIndex].start) << vars[i].name;
    EXPECT_EQ(r.funcEnd, d.funcs[vars[i].funcIndex].start + d.funcs[vars[i].funcIndex].size)
        << vars[i].name;
  }
}

}  // namespace
}  // namespace zav::link::test
