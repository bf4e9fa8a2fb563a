// The statements of a parsed body wait packed, and its tree goes once its
// code is compiled: the compiler keeps no statement of a compiled body,
// the body's record still names a body and the file it began in, and the
// runs of the statements stay far smaller than the statements of all bodies. The scripts' images and runs are the
// end-to-end cases'.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"
#include "codegen/codegen.h"
#include "memory/heap/heap_internal.h"
#include "memory/heap/heap_sets.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

uint64_t RunPages(const RecordRuns& runs) {
  uint64_t pages = 0;
  for (uint64_t run = runs.runs; run != 0; run = *reinterpret_cast<const uint64_t*>(run)) {
    pages += *reinterpret_cast<const uint64_t*>(run + 8);
  }
  return pages;
}

// A compiled body is its first node alone, without items or levels.
void ExpectBodyGone(const FuncRecord* f, const char* path) {
  ASSERT_NE(f->bodyFirst, nullptr) << f->name;
  EXPECT_EQ(f->bodyLast, f->bodyFirst) << f->name;
  EXPECT_EQ(f->bodyFirst->items, nullptr) << f->name;
  EXPECT_EQ(f->bodyFirst->firstChild, nullptr) << f->name;
  EXPECT_EQ(f->bodyFirst->next, nullptr) << f->name;
  ASSERT_NE(f->bodyFirst->sourceFile, nullptr) << f->name;
  EXPECT_EQ(std::string(f->bodyFirst->sourceFile), path) << f->name;
}

// A folder of its own for the script, quiet compiles while it lives; the
// script, the folder and the quiet flag go as they were at the end.
struct ScriptFolder {
  ScriptFolder() {
    SetExeDir(ZAV_DATA_DIR "/");  // the compiler's instruction tables
    EngineQuietFlag = 1;
    made = mkdtemp(dir) != nullptr;
    path = std::string(dir) + "/main.zav";
  }
  ~ScriptFolder() {
    (void)unlink(path.c_str());
    (void)rmdir(dir);
    EngineQuietFlag = quiet;
  }
  const int64_t quiet = EngineQuietFlag;
  char dir[32] = "/tmp/zav_compile_phases_XXXXXX";
  bool made = false;
  std::string path;
};

// Functions f0 .. f(n - 1) of a few statements each, each calling the one
// before.
void WriteFunctions(std::ofstream& f, int n) {
  for (int k = 0; k < n; ++k) {
    f << "int f" << k << "(int a, int b)\n{\n   int c;\n   c = a + b * " << k << ";\n   if (c > a) c = a;\n"
      << "   total = total + c;\n   return c - " << (k ? "f" + std::to_string(k - 1) + "(a, b)" : "a") << ";\n}\n";
  }
}

// A compiler that parsed the script (the parse keeps the text). Every
// closed body is packed, none kept unpacked within the parser's budget:
// the runs then hold what the tests count.
TYantCompiler* Parsed(const std::string& path, uint64_t imageTakesCode = 0) {
  int64_t length = 0;
  char* text = ReadFileToBuf(path.c_str(), &length);
  if (text == nullptr) return nullptr;
  TYantCompiler* c = TYantCompiler::Create();
  c->unpackedBodyBudget = 0;
  CompilePrepare(c, path.c_str());
  DeclareBuiltinTables(c);
  c->ImageTakesCode = imageTakesCode;
  (void)c->ParseBuffer(text, static_cast<uint64_t>(length));
  return c;
}

TEST(CompilePhases, ACompiledFunctionsStatementsGoWhileTheCompilationGoesOn) {
  ScriptFolder folder;
  ASSERT_TRUE(folder.made);
  const std::string& path = folder.path;
  {
    // Enough statements for many runs of items; a class whose methods call
    // each other and a function compiled before them that calls them.
    std::ofstream f(path);
    f << "int total;\nclass Counter\n{\n   int n;\n   int bump(int k) { n = n + k; return twice(); }\n"
         "   int twice() { return n * 2; }\n}\n";
    WriteFunctions(f, 3000);
    f << "int use(Counter c) { return c.bump(3) + f2999(1, 2); }\n"
         "void main()\n{\n   Counter c = new Counter();\n   print use(c);\n}\n";
  }
  TYantCompiler* c = Parsed(path);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->scanner->scanOk, 0);
  // The parsed bodies wait packed, each its first node alone: their items
  // and their other nodes went back to the runs, where the next body's took
  // them, so the runs hold far less than the items and nodes of all bodies
  // (each of six nodes): the item runs some items of one body, the node
  // runs each body's first node and the file's own statements.
  uint64_t packed = 0;
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) {
    if (f->bodyFirst == nullptr) continue;
    EXPECT_EQ(f->bodyFirst->items, nullptr) << f->name;
    EXPECT_EQ(f->bodyFirst->next, nullptr) << f->name;
    EXPECT_EQ(f->bodyFirst->firstChild, nullptr) << f->name;
    EXPECT_EQ(f->bodyLast, f->bodyFirst) << f->name;
    ++packed;
  }
  EXPECT_GT(packed, 3000u);
  EXPECT_LT(RunPages(c->itemRuns) * 16384, packed * 4 * 5 * 272 / 8);
  EXPECT_LT(RunPages(c->nodeRuns) * 16384, packed * 3 * 192);
  uint64_t size = 0;
  uint8_t* image = c->Compile(&size, nullptr);
  c->firstNode = c->lastNode = nullptr;  // as the driver leaves it
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(c->errorSeen, 0);
  int bodies = 0;
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) {
    if (f->bodyFirst == nullptr) continue;
    ExpectBodyGone(f, path.c_str());
    ++bodies;
  }
  EXPECT_GE(bodies, 3002);
  for (const ClassRecord* k = c->classList; k != nullptr; k = k->nextClass) {
    if (k->name == nullptr || std::string(k->name) != "Counter") continue;
    for (const FuncRecord* m = k->methods; m != nullptr; m = m->next) {
      if (m->bodyFirst != nullptr) ExpectBodyGone(m, path.c_str());
    }
  }
  // The compilation made each body's nodes again from the runs the parse
  // left, and gave them back for the next body's: what was added is the
  // copy of each body's first node.
  EXPECT_LT(RunPages(c->nodeRuns) * 16384, packed * 4 * 192);
  (void)PgMemoryFree(image);
  ReleaseCompiler(c);
}

// The records of these runs that lie in a run still held and read zero
// from their header to their guard (their pages went back to the host).
struct HeldRecords {
  uint64_t held = 0;
  uint64_t zero = 0;
};
HeldRecords ZeroRecordsInHeldRuns(const RecordRuns& runs, const std::vector<uintptr_t>& records, uint64_t size) {
  HeldRecords r;
  for (const uintptr_t record : records) {
    const uintptr_t h = record - 8;
    bool held = false;
    for (uint64_t run = runs.runs; run != 0 && !held; run = *reinterpret_cast<const uint64_t*>(run)) {
      held = h >= run && h + RunBlockBytes(size) <= run + *reinterpret_cast<const uint64_t*>(run + 8) * 16384;
    }
    if (!held) continue;
    ++r.held;
    bool zero = true;
    for (uint64_t at = 0; at < RunBlockBytes(size) && zero; ++at) zero = reinterpret_cast<const uint8_t*>(h)[at] == 0;
    if (zero) ++r.zero;
  }
  return r;
}

// Once the start code stands, the plain file-scope statements go with
// their items, and the host pages that they alone fill go back at once,
// also inside a run the functions' records still hold; the last statement
// stays, as the statements with levels do.
TEST(CompilePhases, TheFileScopeStatementsGoOnceTheStartCodeStands) {
  ScriptFolder folder;
  ASSERT_TRUE(folder.made);
  constexpr int kGlobals = 6000;
  {
    std::ofstream f(folder.path);
    f << "int total;\n";
    // Declarations with a value: the parse keeps them (a plain one goes
    // back while the parse goes on, the test below).
    for (int k = 0; k < kGlobals; ++k) f << "int g" << k << " = " << k << ";\n";
    f << "{\n   total = 1;\n}\n";  // a level at file scope
    WriteFunctions(f, 2000);
    f << "total = 2;\nvoid main()\n{\n   g5 = 3;\n   print f1999(1, 2) + total + g5;\n}\n";
  }
  TYantCompiler* c = Parsed(folder.path);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->scanner->scanOk, 0);
  std::vector<uintptr_t> nodes;
  std::vector<uintptr_t> items;
  const BlockNode* level = nullptr;
  for (const BlockNode* n = c->levelFirst; n != nullptr; n = n->next) {
    if (n->firstChild != nullptr) level = n;
    if (n->kind != BlockKind::Statement || n->firstChild != nullptr || n == c->levelLast) continue;
    nodes.push_back(reinterpret_cast<uintptr_t>(n));
    for (const ExprOperand* i = n->items; i != nullptr; i = i->listNext) items.push_back(reinterpret_cast<uintptr_t>(i));
  }
  ASSERT_NE(level, nullptr);
  ASSERT_GE(nodes.size(), static_cast<size_t>(kGlobals));
  ASSERT_GE(items.size(), static_cast<size_t>(kGlobals));
  const BlockNode* last = c->levelLast;
  uint64_t size = 0;
  uint8_t* image = c->Compile(&size, nullptr);
  c->firstNode = c->lastNode = nullptr;  // as the driver leaves it
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(c->errorSeen, 0);
  // What stays at file scope: the level and the last statement.
  std::vector<const BlockNode*> left;
  for (const BlockNode* n = c->levelFirst; n != nullptr; n = n->next) left.push_back(n);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], level);
  EXPECT_EQ(left[1], last);
  EXPECT_EQ(c->levelLast, last);
  EXPECT_EQ(last->prev, level);
  EXPECT_EQ(level->prev, nullptr);
  // The statements' records that their runs still hold read zero, but
  // those on a page they share with a record that stays.
  const HeldRecords n = ZeroRecordsInHeldRuns(c->nodeRuns, nodes, sizeof(BlockNode));
  const HeldRecords i = ZeroRecordsInHeldRuns(c->itemRuns, items, sizeof(ExprOperand));
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_GT(n.held, 2 * page / RunBlockBytes(sizeof(BlockNode)) + 2);
  EXPECT_GT(i.held, 2 * page / RunBlockBytes(sizeof(ExprOperand)) + 2);
  EXPECT_GE(n.zero + 2 * page / RunBlockBytes(sizeof(BlockNode)) + 2, n.held);
  EXPECT_GE(i.zero + 2 * page / RunBlockBytes(sizeof(ExprOperand)) + 2, i.held);
  (void)PgMemoryFree(image);
  ReleaseCompiler(c);
}

// A compiler that parsed the script, with the plain declarations of file
// scope given back while it parses (settle) or kept.
TYantCompiler* ParsedSettling(const std::string& path, bool settle) {
  int64_t length = 0;
  char* text = ReadFileToBuf(path.c_str(), &length);
  if (text == nullptr) return nullptr;
  TYantCompiler* c = TYantCompiler::Create();
  c->unpackedBodyBudget = 0;  // as Parsed
  c->settled.on = settle ? 1 : 0;
  CompilePrepare(c, path.c_str());
  DeclareBuiltinTables(c);
  (void)c->ParseBuffer(text, static_cast<uint64_t>(length));
  return c;
}

// The plain declarations of file scope go back while the parse goes on:
// the level keeps the statements that are something else, the item runs
// hold no item of theirs and the node runs none of their nodes, and the
// main code's walk makes each again where it stood, so that the image is
// byte for byte the one of a parse that kept them. Declarations among
// other statements, after a level, after an if and its else, after a do
// and its while, and the level's first and last statements.
TEST(CompilePhases, TheFileScopesPlainDeclarationsGoBackWhileTheParseGoesOn) {
  ScriptFolder folder;
  ASSERT_TRUE(folder.made);
  constexpr int kDecls = 6000;
  {
    std::ofstream f(folder.path);
    f << "int first;\nfloat total;\n";
    for (int k = 0; k < kDecls; ++k) {
      f << (k % 3 == 2 ? "float g" : "int g") << k << ";\n";
      if (k % 1000 == 10) f << "g" << k - 1 << " = " << k << ";\n";
    }
    f << "{\n   total = 1.5;\n}\nint afterLevel;\n"
         "if (first == 0) first = 2; else first = 3;\nint afterIf;\n"
         "do { first = first + 1; } while (first < 5);\nint afterDo;\nstring text;\nint withValue = 4;\n";
    WriteFunctions(f, 200);
    f << "void main()\n{\n   g5 = 3;\n   print f199(1, 2) + g5 + g4000 + first + withValue + total;\n}\nint last;\n";
  }
  std::vector<uint8_t> images[2];
  for (int settle = 0; settle < 2; ++settle) {
    TYantCompiler* c = ParsedSettling(folder.path, settle == 1);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->scanner->scanOk, 0);
    uint64_t statements = 0;
    uint64_t items = 0;
    for (const BlockNode* n = c->levelFirst; n != nullptr; n = n->next) {
      ++statements;
      for (const ExprOperand* i = n->items; i != nullptr; i = i->listNext) ++items;
    }
    if (settle == 1) {
      // What stays: the first declaration, the assignments, the level and
      // the if, else, do and while with the statements their parts hold,
      // the text, the declaration with a value, and the last declaration.
      EXPECT_LT(statements, 40u);
      EXPECT_GE(c->settled.count, uint64_t{kDecls});
      EXPECT_LT(RunPages(c->itemRuns) * 16384, uint64_t{kDecls} * RunBlockBytes(sizeof(ExprOperand)) / 8);
      EXPECT_LT(RunPages(c->nodeRuns) * 16384, uint64_t{kDecls} * RunBlockBytes(sizeof(BlockNode)) / 4);
    } else {
      EXPECT_GT(statements, uint64_t{kDecls});
      EXPECT_GT(items, uint64_t{kDecls});
      EXPECT_EQ(c->settled.count, 0u);
    }
    uint64_t size = 0;
    uint8_t* image = c->Compile(&size, nullptr);
    c->firstNode = c->lastNode = nullptr;  // as the driver leaves it
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(c->errorSeen, 0);
    if (settle == 1) {
      // Each made again went back at the walk's next step, where the next
      // one took its place.
      EXPECT_LT(RunPages(c->itemRuns) * 16384, uint64_t{kDecls} * RunBlockBytes(sizeof(ExprOperand)) / 8);
      EXPECT_LT(RunPages(c->nodeRuns) * 16384, uint64_t{kDecls} * RunBlockBytes(sizeof(BlockNode)) / 4);
    }
    images[settle].assign(image, image + size);
    (void)PgMemoryFree(image);
    ReleaseCompiler(c);
  }
  // The header's stamps and the body's digest carry the clock: the code,
  // the data and the tables after them are compared.
  ASSERT_EQ(images[0].size(), images[1].size());
  ASSERT_GT(images[0].size(), 64u);
  uint64_t differ = 0;
  for (size_t i = 0; i < images[0].size(); ++i) differ += images[0][i] != images[1][i] ? 1 : 0;
  EXPECT_LE(differ, 16u);
}

// The records of the runs that no one dropped yet, over every run.
uint64_t RunRecordsLive(const RecordRuns& runs) {
  uint64_t live = 0;
  for (uint64_t run = runs.runs; run != 0; run = *reinterpret_cast<const uint64_t*>(run)) {
    live += *reinterpret_cast<const uint64_t*>(run + kRunLiveAt);
  }
  return live;
}

uint64_t RunCount(const RecordRuns& runs) {
  uint64_t n = 0;
  for (uint64_t run = runs.runs; run != 0; run = *reinterpret_cast<const uint64_t*>(run)) ++n;
  return n;
}

uint64_t ListLength(const VarRecord* v) {
  uint64_t n = 0;
  for (; v != nullptr; v = v->next) ++n;
  return n;
}

// A function's locals' records go back once its code stands, from runs of
// their own that go back as they empty; its parameters stay for the calls
// compiled after it and for the image. Functions, a method, and locals in
// an inner block.
TEST(CompilePhases, ACompiledFunctionsLocalsGoBackWithTheirPages) {
  ScriptFolder folder;
  ASSERT_TRUE(folder.made);
  constexpr int kFunctions = 3000;
  constexpr int kManyLocals = 70;
  {
    std::ofstream f(folder.path);
    f << "int total;\nclass Counter\n{\n   int n;\n   int bump(int k) { int j; j = k * 2; n = n + j; return n; }\n}\n";
    WriteFunctions(f, kFunctions);  // one local each
    f << "int inner(int a)\n{\n   int x;\n   x = a;\n   {\n      int y;\n      y = x + 1;\n      x = y;\n   }\n"
         "   return x;\n}\n";
    // A function of more locals than go back at once.
    f << "int many(int a)\n{\n";
    for (int k = 0; k < kManyLocals; ++k) f << "   int m" << k << ";\n   m" << k << " = a + " << k << ";\n";
    f << "   return m" << kManyLocals - 1 << ";\n}\n"
         "void main()\n{\n   Counter c = new Counter();\n   int r;\n   r = inner(f2999(1, 2)) + c.bump(3) + many(1);\n"
         "   print r;\n}\n";
  }
  TYantCompiler* c = Parsed(folder.path);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->scanner->scanOk, 0);
  uint64_t locals = 0;
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) locals += ListLength(f->locals);
  for (const ClassRecord* k = c->classList; k != nullptr; k = k->nextClass) {
    for (const FuncRecord* m = k->methods; m != nullptr; m = m->next) locals += ListLength(m->locals);
  }
  // Each f<k>'s c; inner's x and y, main's c and r, the method's j, many's.
  EXPECT_EQ(locals, uint64_t{kFunctions} + 5 + kManyLocals);
  // Every local's record lies in them, and nothing else does.
  EXPECT_EQ(RunRecordsLive(c->localRuns), locals);
  EXPECT_GE(RunPages(c->localRuns) * 16384, locals * RunBlockBytes(sizeof(VarRecord)));
  EXPECT_GT(RunCount(c->localRuns), 1u);

  uint64_t size = 0;
  uint8_t* image = c->Compile(&size, nullptr);
  c->firstNode = c->lastNode = nullptr;  // as the driver leaves it
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(c->errorSeen, 0);
  uint64_t params = 0;
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) {
    if (f->bodyFirst == nullptr) continue;
    EXPECT_EQ(f->locals, nullptr) << f->name;
    params += ListLength(f->params);
  }
  EXPECT_EQ(params, uint64_t{2} * kFunctions + 2);
  for (const ClassRecord* k = c->classList; k != nullptr; k = k->nextClass) {
    for (const FuncRecord* m = k->methods; m != nullptr; m = m->next) {
      if (m->bodyFirst != nullptr) {
        EXPECT_EQ(m->locals, nullptr) << m->name;
      }
    }
  }
  // Every local's record went back, and the runs they filled with it: the
  // newest alone stays, for the records made after.
  EXPECT_EQ(RunRecordsLive(c->localRuns), 0u);
  EXPECT_EQ(RunCount(c->localRuns), 1u);
  (void)PgMemoryFree(image);
  ReleaseCompiler(c);
}

// The index of a list of the parser (null: none).
const NameListIndex* IndexOf(const TYantCompiler* c, const void* headField) {
  const NameIndexSet::Slot* s = ListSlot(c->nameIndexes, headField);
  return s != nullptr && IsListsSlot(s, headField) ? s->index : nullptr;
}

// The compile reaches the globals through their records: the index of
// their names (its slots and its links) goes when it starts, and the index
// of the functions' names, which the calls are bound by, stays.
TEST(CompilePhases, TheGlobalsNameIndexGoesWhenTheCompileStarts) {
  ScriptFolder folder;
  ASSERT_TRUE(folder.made);
  constexpr uint64_t kGlobals = 3000;
  {
    std::ofstream f(folder.path);
    f << "int total;\n";
    for (uint64_t k = 0; k < kGlobals; ++k) f << "int g" << k << ";\n";
    WriteFunctions(f, static_cast<int>(kGlobals));
    f << "void main()\n{\n   g2999 = f2999(1, 2);\n   print g2999 + total;\n}\n";
  }
  TYantCompiler* c = Parsed(folder.path);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->scanner->scanOk, 0);
  // Both lists were indexed while the parse looked names up.
  const NameListIndex* globals = IndexOf(c, &c->globalVars);
  const NameListIndex* functions = IndexOf(c, &c->funcList);
  ASSERT_NE(globals, nullptr);
  ASSERT_NE(functions, nullptr);
  EXPECT_GE(globals->capacity, kGlobals);
  EXPECT_NE(globals->chunks, nullptr);
  const uint64_t functionSlots = functions->capacity;
  EXPECT_GE(functionSlots, kGlobals);
  uint64_t size = 0;
  uint8_t* image = c->Compile(&size, nullptr);
  c->firstNode = c->lastNode = nullptr;  // as the driver leaves it
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(c->errorSeen, 0);
  EXPECT_EQ(globals->capacity, 0u);
  EXPECT_EQ(globals->slots, nullptr);
  EXPECT_EQ(globals->chunks, nullptr);
  EXPECT_EQ(functions->capacity, functionSlots);
  EXPECT_NE(functions->chunks, nullptr);
  // A name looked up again indexes the list again.
  const NamedRecords g = RecordsNamedIn(c, &c->globalVars, "g17");
  ASSERT_TRUE(g.indexed);
  ASSERT_NE(g.first, nullptr);
  EXPECT_STREQ(static_cast<const VarRecord*>(g.first->record)->name, "g17");
  EXPECT_GE(globals->capacity, kGlobals);
  (void)PgMemoryFree(image);
  ReleaseCompiler(c);
}

// The S heap's class pages of the call records' class, and the blocks
// they hand out.
struct CallRecordUse {
  uint64_t blocks = 0;
  uint64_t pages = 0;
};
CallRecordUse MeasureCallRecordClass() {
  CallRecordUse use;
  const uint64_t type = (sizeof(CallRecord) + 17 + 7) / 8 * 8 / 4 - 1;
  if (SClassSet.PageList == nullptr) return use;
  for (uint64_t page = SClassSet.PageList[type]; page != 0; page = reinterpret_cast<const ClassPage*>(page)->Next) {
    use.blocks += reinterpret_cast<const ClassPage*>(page)->Num;
    ++use.pages;
  }
  return use;
}

uint64_t CallRecordCount(const TYantCompiler* c) {
  uint64_t n = 0;
  for (const CallRecord* r = c->ImportRefList; r != nullptr; r = r->Next) ++n;
  return n;
}

// A compile that no object follows (the driver's) gives its call records
// back once the calls are completed, before the image is written, and the
// S heap's pool gives the pages they emptied back to the host; a compile
// that keeps its tables for an object keeps them. The image is the same.
TEST(CompilePhases, TheCallRecordsGoBeforeTheImageWhenNoObjectFollows) {
  ScriptFolder folder;
  ASSERT_TRUE(folder.made);
  constexpr int kFunctions = 6000;
  {
    std::ofstream f(folder.path);
    f << "int total;\n";
    WriteFunctions(f, kFunctions);  // each calls the one before
    f << "void main()\n{\n   print f5999(1, 2);\n}\n";
  }
  const uint64_t perPage = (kClassPageBytes - sizeof(ClassPage)) / ((sizeof(CallRecord) + 17 + 7) / 8 * 8);
  std::vector<uint8_t> images[2];
  for (uint64_t unread = 0; unread < 2; ++unread) {
    (void)SHeapGiveBackEmptied();
    const CallRecordUse start = MeasureCallRecordClass();
    TYantCompiler* c = Parsed(folder.path);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->scanner->scanOk, 0);
    c->RelocTableUnread = unread;
    uint64_t size = 0;
    uint8_t* image = c->Compile(&size, nullptr);
    c->firstNode = c->lastNode = nullptr;  // as the driver leaves it
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(c->errorSeen, 0);
    const CallRecordUse compiled = MeasureCallRecordClass();
    if (unread == 0) {
      EXPECT_GE(CallRecordCount(c), uint64_t{kFunctions});
      // (Blocks parked in a thread's cache or a shard count as handed out.)
      EXPECT_GE(compiled.blocks, uint64_t{kFunctions});
      EXPECT_GE(compiled.pages, kFunctions / perPage);
    } else {
      EXPECT_EQ(CallRecordCount(c), 0u);
      // Blocks parked in the thread's cache and shard keep a few pages.
      EXPECT_LE(compiled.pages, start.pages + (512 + 64) / perPage + 2);
      EXPECT_LE(mm::ClassSetEmptiedCount(&SClassSet), mm::kSEmptiedPagesKeptOnGiveBack);
    }
    images[unread].assign(image, image + size);
    (void)PgMemoryFree(image);
    ReleaseCompiler(c);
  }
  EXPECT_EQ(images[0].size(), images[1].size());
  EXPECT_TRUE(images[0] == images[1]);
}

// Where the image is all that is read of the code after the compile, the
// code buffer goes as the image takes the code, a step at a time: the
// image is byte for byte the one a compile that keeps its buffer writes.
TEST(CompilePhases, AnImageThatTakesTheCodeIsTheSameImage) {
  ScriptFolder folder;
  ASSERT_TRUE(folder.made);
  {
    // Code of several of the copy's steps.
    std::ofstream f(folder.path);
    f << "int total;\n";
    WriteFunctions(f, 9000);
    f << "void main()\n{\n   print f8999(1, 2);\n}\n";
  }
  std::vector<uint8_t> images[2];
  for (uint64_t takes = 0; takes < 2; ++takes) {
    TYantCompiler* c = Parsed(folder.path, takes);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->scanner->scanOk, 0);
    uint64_t size = 0;
    uint8_t* image = c->Compile(&size, nullptr);
    c->firstNode = c->lastNode = nullptr;  // as the driver leaves it
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(c->errorSeen, 0);
    EXPECT_GT(c->CodeSize, uint64_t{3} << 20);
    EXPECT_EQ(c->CodeBuf == nullptr, takes == 1);
    images[takes].assign(image, image + size);
    (void)PgMemoryFree(image);
    ReleaseCompiler(c);
  }
  EXPECT_EQ(images[0].size(), images[1].size());
  EXPECT_TRUE(images[0] == images[1]);
}

}  // namespace
}  // namespace zav
