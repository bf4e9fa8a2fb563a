// The object writer over real compilations: every field of the object it
// writes, decoded back, and its ways out when something fails.
#include "link/objects/object_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codegen/classes/symbol_names.h"
#include "codegen/image/relocations.h"
#include "link/debug/dbge.h"
#include "link/link.h"
#include "parse/scanner/syntax.h"
#include "tests/codegen/compiler_fixture.h"
#include "tests/codegen/module_fixture.h"
#include "tests/fd_capture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link {
namespace {

using codegen_test::CompilerFixture;

using test::Object;
using test::ReadAll;
using test::Scratch;

// The object of a native module ends with one DBGE section right after its
// string table, and its header carries the debug flag and says its form.
void ExpectDebugSectionAtTheEnd(const Object& o) {
  EXPECT_EQ(o.h.flags, kSbinFlagDebug | kSbinFlagNativeForm);
  const uint64_t at = SbinPartOffsets(o.h).debug;
  ASSERT_LT(at, o.bytes.size());
  DbgeHeader d{};
  ASSERT_TRUE(DecodeDbgeHeader(o.bytes.data() + at, o.bytes.size() - at, &d));
  EXPECT_EQ(at + d.poolOff + d.poolSize, o.bytes.size()) << "the section ends the file";
}

// A native module parsed and handed to the writer; what it wrote to the
// error stream and the result.
class Writer {
 public:
  explicit Writer(const std::string& source) {
    quiet_ = EngineQuietFlag;
    EngineQuietFlag = 1;
    syntaxErrors_ = g_ScannerCounters.syntaxErrorCount;
    g_ScannerCounters.syntaxErrorCount = 0;
    f_.Parse("native_only_flag 1\n" + source);
    SetSbinErrorReport(&Report);
    Reports().clear();
  }
  ~Writer() {
    f_.c->firstNode = f_.c->lastNode = nullptr;
    SetSbinErrorReport(nullptr);
    EngineQuietFlag = quiet_;
    g_ScannerCounters.syntaxErrorCount = syntaxErrors_;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  int64_t Write(const std::string& path) {
    int64_t result = -1;
    err = zav_test::Capture(2, [&] { result = CompileToSbin(f_.c, path.c_str()); });
    return result;
  }
  TYantCompiler* c() { return f_.c; }
  static std::vector<std::string>& Reports() {
    static std::vector<std::string> texts;
    return texts;
  }

  std::string err;

 private:
  static void Report(const char* text) { Reports().emplace_back(text); }
  CompilerFixture<> f_;
  int64_t quiet_;
  uint64_t syntaxErrors_;
};

std::string NativeName(TYantCompiler* c, const FuncRecord* f) {
  char out[1152];
  MakeNativeSymbolName(c, f->name, f, out, sizeof out);
  return out;
}

const FuncRecord* Function(TYantCompiler* c, const char* name) {
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) {
    if (f->name != nullptr && std::strcmp(f->name, name) == 0) return f;
  }
  return nullptr;
}

constexpr const char* kModule =
    "int counter = 3;\n"
    "int twice(int a) { return a + a; }\n"
    "int add(int a, int b) { return twice(a) + b + counter; }\n";

TEST(ObjectWriter, ANativeModuleDecodesFieldByField) {
  Scratch dir;
  const std::string path = dir / "app.sbin";
  Writer w(kModule);
  ASSERT_EQ(w.Write(path), 1) << w.err;
  TYantCompiler* c = w.c();
  Object o;
  ASSERT_TRUE(o.Read(path));

  EXPECT_EQ(o.h.magic, kSbinMagic);
  EXPECT_EQ(o.h.version, 1u);
  EXPECT_EQ(o.h.arch, kSbinArchX64);
  EXPECT_EQ(o.h.headerWord12, 1u);
  EXPECT_EQ(o.h.codeSize, c->CodeSize);
  EXPECT_EQ(o.h.dataSize, c->DataSize);
  EXPECT_EQ(o.h.bssSize, 0u);
  EXPECT_EQ(o.h.entryOffset, 0u);
  EXPECT_EQ(o.h.relocCount, GetRelocCount(c));
  ExpectDebugSectionAtTheEnd(o);

  // Code, data and relocations are the compiler's, byte for byte.
  ASSERT_GT(o.h.codeSize, 0u);
  EXPECT_EQ(std::memcmp(o.bytes.data() + 64, c->CodeBuf, o.h.codeSize), 0);
  EXPECT_EQ(std::memcmp(o.bytes.data() + 64 + o.h.codeSize, c->DataBuf, o.h.dataSize), 0);
  for (uint32_t i = 0; i < o.h.relocCount; ++i) {
    const SbinReloc& r = GetRelocTable(c)[i];
    EXPECT_EQ(o.relocs[i].site, r.site) << i;
    EXPECT_EQ(o.relocs[i].kind, r.kind) << i;
    EXPECT_EQ(o.relocs[i].symbol, r.symbol) << i;
    EXPECT_EQ(o.relocs[i].siteSection, r.siteSection) << i;
    EXPECT_TRUE(r.kind == 1 || (r.kind >= 4 && r.kind <= 7)) << i;
  }

  // The anchor, then the functions by code offset, then the globals.
  const SbinSymbol& anchor = o.symbols[0];
  EXPECT_EQ(o.Name(anchor.name), "_data_anchor");
  EXPECT_EQ(anchor.kind, kSbinKindData);
  EXPECT_EQ(anchor.visibility, kSbinLocal);
  EXPECT_EQ(anchor.section, kSbinSectionData);
  EXPECT_EQ(anchor.value, 0u);
  const FuncRecord* twice = Function(c, "twice");
  const FuncRecord* add = Function(c, "add");
  ASSERT_NE(twice, nullptr);
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(o.h.symbolCount, 3u + [&] {
    uint32_t n = 0;
    for (const VarRecord* v = c->globalVars; v != nullptr; v = v->next) ++n;
    return n;
  }());
  const SbinSymbol& first = o.symbols[1];
  const SbinSymbol& second = o.symbols[2];
  EXPECT_LT(first.value, second.value);
  const FuncRecord* lower = first.value == static_cast<uint64_t>(FuncCodeOffset(twice)) ? twice : add;
  const FuncRecord* upper = lower == twice ? add : twice;
  EXPECT_EQ(o.Name(first.name), NativeName(c, lower));
  EXPECT_EQ(o.Name(second.name), NativeName(c, upper));
  EXPECT_EQ(second.value, static_cast<uint64_t>(FuncCodeOffset(upper)));
  EXPECT_EQ(o.Find(NativeName(c, twice))->value, static_cast<uint64_t>(FuncCodeOffset(twice)));
  EXPECT_EQ(NativeName(c, twice), "twice$$1:0i");
  for (const SbinSymbol* s : {&first, &second}) {
    EXPECT_EQ(s->kind, kSbinKindFunction);
    EXPECT_EQ(s->section, kSbinSectionCode);
    EXPECT_EQ(s->visibility, kSbinGlobal) << "promoted";
  }
  EXPECT_EQ(first.value + first.size, second.value);
  EXPECT_EQ(second.value + second.size, o.h.codeSize);
  uint64_t lowestData = o.h.dataSize;
  for (const VarRecord* v = c->globalVars; v != nullptr; v = v->next) {
    const SbinSymbol* s = o.Find(v->name);
    ASSERT_NE(s, nullptr) << v->name;
    EXPECT_EQ(s->kind, kSbinKindData) << v->name;
    EXPECT_EQ(s->visibility, v->linkage == 2 || v->linkage == 3 ? kSbinGlobal : kSbinCommon) << v->name;
    EXPECT_EQ(s->section, kSbinSectionData) << v->name;
    EXPECT_EQ(s->value, static_cast<uint64_t>(v->offset)) << v->name;
    uint64_t next = o.h.dataSize;
    for (const SbinSymbol& t : o.symbols) {
      if (t.section == kSbinSectionData && t.value > s->value && t.value < next) next = t.value;
    }
    EXPECT_EQ(s->size, next - s->value) << v->name;
    if (s->value < lowestData) lowestData = s->value;
  }
  ASSERT_NE(o.Find("counter"), nullptr);
  (void)lowestData;
  uint64_t aboveAnchor = o.h.dataSize;
  for (const SbinSymbol& t : o.symbols) {
    if (t.section == kSbinSectionData && t.value > 0 && t.value < aboveAnchor) aboveAnchor = t.value;
  }
  EXPECT_EQ(anchor.size, aboveAnchor) << "the distance to the next data symbol above it";
  EXPECT_EQ(o.h.importCount, 0u);

  // The string table: a leading zero byte, each name once, ended by one.
  ASSERT_GT(o.h.stringsSize, 1u);
  EXPECT_EQ(o.strings[0], 0);
  EXPECT_EQ(o.strings[o.h.stringsSize - 1], 0);
  EXPECT_EQ(o.Name(0), "");
  EXPECT_EQ(o.Name(o.h.stringsSize), "");

  uint32_t exported = 0;
  for (size_t i = 1; i < o.symbols.size(); ++i) exported += o.symbols[i].visibility == kSbinGlobal ? 1 : 0;
  const std::string summary = "SBIN written: " + path + " (" + std::to_string(o.h.codeSize) + " bytes code, " +
                              std::to_string(o.h.dataSize) + " bytes data, " + std::to_string(o.h.symbolCount) + " symbols, " +
                              std::to_string(exported) + " exported, " + std::to_string(o.h.relocCount) +
                              " WP-F relocs)\n";
  EXPECT_NE(w.err.find(summary), std::string::npos) << w.err;
  EXPECT_EQ(w.err.rfind("~1~2~3~4~5~6[cts] 4 post-CompileLL sizes: codeSize=0x", 0), 0u) << w.err;
  EXPECT_NE(w.err.find("~7PATH=" + path + "\n~8f="), std::string::npos) << w.err;
  EXPECT_NE(w.err.find("~9[cts] 5 write header: 64 bytes\n[cts] 6 write code section: 0x"), std::string::npos);
  EXPECT_NE(w.err.find("~a~b~c"), std::string::npos);
  EXPECT_EQ(w.err.substr(w.err.size() - 2), "~d");
  EXPECT_EQ(c->DgFile, 0);
  EXPECT_FALSE(std::filesystem::exists(path + ".dbg.tmp"));
}

// Large globals of a native Linux x86-64 module lie in the bss: a symbol
// of their own behind the bss anchor.
TEST(ObjectWriter, TheBssHasItsAnchorAndItsOwnSymbols) {
  Scratch dir;
  const std::string path = dir / "big.sbin";
  const int64_t quiet = EngineQuietFlag;
  for (const int64_t quietRun : {0, 1}) {
    codegen_test::ModuleFixture m(codegen_test::Target::X64, /*native=*/true);
    VarRecord* big = m.Global("big", TypeCode::Byte);
    codegen_test::ModuleFixture::SetDims(big, {8192});
    VarRecord* big2 = m.Global("big2", TypeCode::Byte);
    codegen_test::ModuleFixture::SetDims(big2, {5000});
    m.Global("small", TypeCode::Int64);
    // A pointer word of the data, which the compile keeps: the module
    // then has a relocation for the bss line to look at.
    AddRelocation(m.c(), 0, kRelocAbs64, 0, kSbinSectionData);
    EngineQuietFlag = quietRun;
    int64_t result = 0;
    const std::string err = zav_test::Capture(2, [&] { result = CompileToSbin(m.c(), path.c_str()); });
    EngineQuietFlag = quiet;
    ASSERT_EQ(result, 1) << err;
    Object o;
    ASSERT_TRUE(o.Read(path));
    EXPECT_EQ(o.h.bssSize, 8192u + 5000u) << "the area, a multiple of 8";
    EXPECT_EQ(o.Name(o.symbols[1].name), "_bss_anchor");
    EXPECT_EQ(o.symbols[1].kind, kSbinKindData);
    EXPECT_EQ(o.symbols[1].visibility, kSbinLocal);
    EXPECT_EQ(o.symbols[1].section, kSbinSectionBss);
    EXPECT_EQ(o.symbols[1].value, 0u);
    EXPECT_EQ(o.symbols[1].size, 0u);
    const SbinSymbol* b = o.Find("big");
    const SbinSymbol* b2 = o.Find("big2");
    const SbinSymbol* small = o.Find("small");
    ASSERT_TRUE(b != nullptr && b2 != nullptr && small != nullptr);
    EXPECT_EQ(b->section, kSbinSectionBss);
    EXPECT_EQ(b->value, 0u);
    EXPECT_EQ(b->size, 8192u);
    EXPECT_EQ(b2->section, kSbinSectionBss);
    EXPECT_EQ(b2->value, 8192u);
    EXPECT_EQ(b2->size, 5000u) << "up to the end of the bss";
    EXPECT_EQ(small->section, kSbinSectionData);
    EXPECT_EQ(small->size, o.h.dataSize - small->value) << "the data ends at its own size";
    uint32_t onAnchor = 0;
    for (const SbinReloc& r : o.relocs) onAnchor += r.symbol == 1 ? 1 : 0;
    const std::string bssLine =
        "SBIN: bss 13192 bytes, " + std::to_string(onAnchor) + " references on _bss_anchor\n";
    ASSERT_GT(o.h.relocCount, 0u);
    EXPECT_EQ(err.find(bssLine) != std::string::npos, quietRun == 0) << err;
    EXPECT_EQ(err.find("SBIN: bss") != std::string::npos, quietRun == 0) << err;
    EXPECT_NE(err.find("SBIN written: "), std::string::npos);
  }
}

// An ARM64 compile writes arch 3; a module without functions has the
// anchor and its global alone, and no bss anchor.
TEST(ObjectWriter, TheArchFollowsTheTarget) {
  Scratch dir;
  const std::string path = dir / "arm.sbin";
  codegen_test::ModuleFixture m(codegen_test::Target::Arm64, /*native=*/true);
  m.Global("small", TypeCode::Int64);
  int64_t result = 0;
  const std::string err = zav_test::Capture(2, [&] { result = CompileToSbin(m.c(), path.c_str()); });
  ASSERT_EQ(result, 1) << err;
  Object o;
  ASSERT_TRUE(o.Read(path));
  EXPECT_EQ(o.h.arch, kSbinArchArm64);
  EXPECT_EQ(o.h.bssSize, 0u);
  ASSERT_EQ(o.h.symbolCount, 2u);
  EXPECT_EQ(o.Name(o.symbols[0].name), "_data_anchor");
  EXPECT_EQ(o.Name(o.symbols[1].name), "small");
  ExpectDebugSectionAtTheEnd(o);
}

// A module without functions, globals or methods still has its anchor.
TEST(ObjectWriter, AnEmptyModuleHasItsAnchorAlone) {
  Scratch dir;
  const std::string path = dir / "empty.sbin";
  codegen_test::ModuleFixture m(codegen_test::Target::X64, /*native=*/true);
  int64_t result = 0;
  const std::string err = zav_test::Capture(2, [&] { result = CompileToSbin(m.c(), path.c_str()); });
  ASSERT_EQ(result, 1) << err;
  Object o;
  ASSERT_TRUE(o.Read(path));
  ASSERT_EQ(o.h.symbolCount, 1u);
  EXPECT_EQ(o.Name(o.symbols[0].name), "_data_anchor");
  EXPECT_EQ(o.symbols[0].size, o.h.dataSize);
  EXPECT_EQ(SbinPartOffsets(o.h).debug,
            64 + o.h.codeSize + o.h.dataSize + 16 * o.h.relocCount + 32 + 16 * o.h.importCount + o.h.stringsSize);
  ExpectDebugSectionAtTheEnd(o);
  EXPECT_NE(err.find("totalSymbols=0x0000000000000000\n"), std::string::npos) << err;
  EXPECT_NE(err.find(", 1 symbols, 0 exported, "), std::string::npos) << err;
}

TEST(FunctionSymbols, DroppedSortedSizedAndPromoted) {
  std::vector<uint8_t> code(0x100, 0x90);
  const uint8_t stub[] = {0x81, 0xC4, 0x08, 0x00, 0x00, 0x00, 0xC3};
  std::memcpy(code.data() + 0x20, stub, sizeof stub);  // the local stub at 0x20, 12 bytes
  std::memcpy(code.data() + 0x40, stub, sizeof stub);  // a local of 17 bytes at 0x40
  std::memcpy(code.data() + 0xF4, stub, sizeof stub);  // a local stub near the end
  auto sym = [](uint32_t name, uint64_t value, uint32_t visibility) {
    return SbinSymbol{name, kSbinKindFunction, visibility, kSbinSectionCode, value, 0};
  };
  SbinSymbol s[] = {sym(1, 0x40, 0), sym(2, 0x100, 0), sym(3, 0x20, 0), sym(4, 0x10, 0), sym(5, 0x10, 1),
                    sym(6, 0x2C, 0), sym(7, 0x51, 0), sym(8, 0xF4, 0), sym(9, 0x200, 1), sym(10, 0x52, 0)};
  ASSERT_EQ(SizeFunctionSymbols(s, 10, code.data(), code.size()), 8u);
  struct Want {
    uint32_t name;
    uint64_t value, size;
    uint32_t visibility;
  };
  const Want want[] = {{4, 0x10, 0, 0},     // equal offsets keep their order: the first is empty
                       {5, 0x10, 0x10, 1},  // exported stays global
                       {3, 0x20, 0x0C, 0},  // the stub stays local
                       {6, 0x2C, 0x14, 1},
                       {1, 0x40, 0x11, 1},  // 17 bytes: promoted whatever it holds
                       {7, 0x51, 1, 0},     // one byte stays local
                       {10, 0x52, 0xA2, 1},
                       {8, 0xF4, 0x0C, 1}};  // closer than 15 bytes to the end: promoted
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(s[i].name, want[i].name) << i;
    EXPECT_EQ(s[i].value, want[i].value) << i;
    EXPECT_EQ(s[i].size, want[i].size) << i;
    EXPECT_EQ(s[i].visibility, want[i].visibility) << i;
  }
  SbinSymbol one[] = {sym(1, 0x30, 0)};
  ASSERT_EQ(SizeFunctionSymbols(one, 1, code.data(), code.size()), 1u);
  EXPECT_EQ(one[0].size, 0xD0u);
  EXPECT_EQ(SizeFunctionSymbols(nullptr, 0, code.data(), code.size()), 0u);
}

// A field that holds 0x40000000 + an offset is a bss reference: it keeps
// the offset and its record moves onto the bss anchor.
TEST(ObjectWriter, BssReferencesMoveOntoTheAnchor) {
  codegen_test::ModuleFixture m(codegen_test::Target::X64, /*native=*/true);
  TYantCompiler* c = m.c();
  uint8_t code[32] = {};
  uint8_t data[16] = {};
  SbinPut32(code, 0, 0x40000010);
  SbinPut32(code, 4, 0x3FFFFFFF);
  SbinPut32(code, 8, 0x80000000);
  SbinPut32(code, 12, 0x40000020);
  SbinPut32(code, 16, 0x40000030);
  SbinPut32(code, 28, 0x40000000);
  SbinPut64(data, 8, 0x40000008);
  c->CodeBuf = code;
  c->DataBuf = data;
  AddRelocation(c, 0, kRelocRipData, 0, kSbinSectionCode);
  AddRelocation(c, 4, kRelocRipData, 0, kSbinSectionCode);
  AddRelocation(c, 8, kRelocRipData, 0, kSbinSectionCode);
  AddRelocation(c, 12, kRelocWpF, 0, kSbinSectionCode);
  AddRelocation(c, 16, kRelocTlsLe, 0, kSbinSectionCode);  // another kind: left alone
  AddRelocation(c, 28, kRelocRipData, 0xFFFFFFFF, kSbinSectionCode);  // not symbol 0
  AddRelocation(c, 8, kRelocAbs64, 0, kSbinSectionData);
  AddRelocation(c, 30, kRelocRipData, 0, kSbinSectionCode);  // the field passes the code
  EXPECT_EQ(MoveBssReferences(c, GetRelocCount(c), sizeof code, sizeof data), 3u);
  const SbinReloc* r = GetRelocTable(c);
  EXPECT_EQ(SbinGet32(code, 0), 0x10u);
  EXPECT_EQ(r[0].symbol, 1u);
  EXPECT_EQ(SbinGet32(code, 4), 0x3FFFFFFFu);
  EXPECT_EQ(r[1].symbol, 0u);
  EXPECT_EQ(SbinGet32(code, 8), 0x80000000u);
  EXPECT_EQ(r[2].symbol, 0u);
  EXPECT_EQ(SbinGet32(code, 12), 0x20u);
  EXPECT_EQ(r[3].symbol, 1u);
  EXPECT_EQ(SbinGet32(code, 16), 0x40000030u);
  EXPECT_EQ(SbinGet32(code, 28), 0x40000000u);
  EXPECT_EQ(SbinGet64(data, 8), 8u);
  EXPECT_EQ(r[6].symbol, 1u);
  c->CodeBuf = nullptr;
  c->DataBuf = nullptr;
}

// In ARM64 code the field is an adrp+add pair: a pair that holds
// 0x40000000 + an offset keeps the offset and moves onto the anchor.
TEST(ObjectWriter, Arm64BssReferencesMoveOntoTheAnchor) {
  codegen_test::ModuleFixture m(codegen_test::Target::Arm64, /*native=*/true);
  TYantCompiler* c = m.c();
  // adrp x0, #0x40001000 + add x0, x0, #0x10; adrp x1, #0x1000 + add x1, x1, #0x8.
  const uint32_t words[] = {0x90200000 | 1u << 29, 0x91004000, 0xB0000001, 0x91002021};
  uint8_t code[16] = {};
  for (int i = 0; i < 4; ++i) SbinPut32(code, 4 * i, words[i]);
  c->CodeBuf = code;
  AddRelocation(c, 0, kRelocRipData, 0, kSbinSectionCode);
  AddRelocation(c, 8, kRelocRipData, 0, kSbinSectionCode);
  EXPECT_EQ(MoveBssReferences(c, GetRelocCount(c), sizeof code, 0), 1u);
  const SbinReloc* r = GetRelocTable(c);
  EXPECT_EQ(SbinGet32(code, 0), 0x90000000u | 1u << 29);  // adrp x0, #0x1000
  EXPECT_EQ(SbinGet32(code, 4), 0x91004000u);
  EXPECT_EQ(r[0].symbol, 1u);
  EXPECT_EQ(SbinGet32(code, 8), 0xB0000001u);
  EXPECT_EQ(r[1].symbol, 0u);
  c->CodeBuf = nullptr;
}

TEST(ObjectWriter, AFailedCompileWritesNothing) {
  Scratch dir;
  const std::string path = dir / "bad.sbin";
  Writer w("int f() { return undefined_thing(; }\n");
  // The driver's printer of the parse's messages marks the compiler as
  // failed (SetCompilerErrorFlag); the fixture's recorder does not.
  SetCompilerErrorFlag(w.c());
  EXPECT_EQ(w.Write(path), 0);
  EXPECT_EQ(Writer::Reports(), std::vector<std::string>{"Compilation unsuccesful"});
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".dbg.tmp"));
  EXPECT_EQ(w.err.find("SBIN written"), std::string::npos);
}

TEST(ObjectWriter, AnOutputThatCannotBeOpenedRemovesTheSideFile) {
  Scratch dir;
  const std::string path = dir / "out.sbin";
  std::filesystem::create_directory(path);  // a folder has the name
  Writer w(kModule);
  EXPECT_EQ(w.Write(path), 0);
  EXPECT_NE(w.err.find("~8f=0\nz"), std::string::npos) << w.err;
  EXPECT_EQ(Writer::Reports(), std::vector<std::string>{"SBIN: cannot open for writing: " + path});
  EXPECT_EQ(w.err.find("SBIN written"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".dbg.tmp"));
  EXPECT_EQ(w.c()->DgFile, 0);
}

// A write that fails (the file-size limit here) leaves no partial file:
// nothing at the path, no summary line, the result 0. The path is too long
// for a side file, so the compile writes no debug records and only the
// object meets the limit.
TEST(ObjectWriter, AFailedWriteRemovesThePartialFile) {
  Scratch dir;
  const std::string folder = dir / (std::string(200, 'a') + "/" + std::string(200, 'b'));
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + std::string(100, 'c') + ".sbin";
  ASSERT_GT(path.size(), 503u);
  {
    std::ofstream old(path);
    old << "an older object";
  }
  Writer w(kModule);
  int64_t result = -1;
  test::WithFileSizeLimit(100, [&] { result = w.Write(path); });  // the header fits, the code does not
  EXPECT_EQ(result, 0) << w.err;
  EXPECT_EQ(Writer::Reports(), std::vector<std::string>{"SBIN: cannot write: " + path});
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(w.err.find("SBIN written"), std::string::npos) << w.err;

  // Without the limit the same long path gets its object.
  Writer again(kModule);
  EXPECT_EQ(again.Write(path), 1) << again.err;
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The side file is made fresh: whatever was left at its name goes first,
// and a link there is never written through.
TEST(ObjectWriter, TheSideFileIsMadeFresh) {
  Scratch dir;
  const std::string path = dir / "app.sbin";
  const std::string victim = dir / "victim";
  {
    std::ofstream v(victim);
    v << "keep";
  }
  std::filesystem::create_symlink(victim, path + ".dbg.tmp");
  Writer w(kModule);
  ASSERT_EQ(w.Write(path), 1) << w.err;
  EXPECT_EQ(ReadAll(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".dbg.tmp")));

  {
    std::ofstream left(path + ".dbg.tmp");
    left << "left over";
  }
  Writer again(kModule);
  ASSERT_EQ(again.Write(path), 1) << again.err;
  EXPECT_FALSE(std::filesystem::exists(path + ".dbg.tmp"));
}

}  // namespace
}  // namespace zav::link
