// The file and directory built-ins and the classes V_Ini and V_File as the
// executive calls them, without a script: the built-ins with an argument
// array and a result record, the class methods with a call block (word 2
// the script object, whose word 2 is the private record; word 4 + i the
// address of argument i) and the result record. What needs script code to
// call back into is shown by the end-to-end scripts.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "tests/builtins/builtin_call_util.h"
#include "tests/text/text_test_util.h"

namespace zav_test {
namespace {

using zav::BinaryClassDesc;
using zav::StringSlot;
using zav::Variant;
using zav_test::TempDir;

// Borrows the text and copies nothing: the slot holds the address of the caller's characters, so
// they must outlive the slot. The length comes from strlen and leaves out the closing zero;
// "a.txt" gives 5.
StringSlot S(const char* s) { return {std::strlen(s), reinterpret_cast<uint64_t>(s)}; }

// A script string over its own copy of a text.
struct Str {
  // Must stay declared before slot. Members are initialised in the order of their declaration, and
  // slot is built from text.c_str(), so with the two swapped it would read a string that does not
  // exist yet.
  std::string text;
  StringSlot slot;
  explicit Str(std::string t) : text(std::move(t)), slot(S(text.c_str())) {}
  // A copied slot would still point at the characters of the object it was copied from, and would
  // dangle once that object is gone. So the type can be neither copied nor assigned.
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
};

// A built-in called with these argument addresses; the result record.
struct Builtin {
  // The record is cleared only when the object is made, not between calls. A built-in that stores
  // no result therefore leaves the word of the call before it, which the tests use by seeding
  // result[3] with a value no call returns.
  uint64_t result[128] = {};
  // Puts the argument addresses at the front of a 16-entry array, passes their count, and reads
  // the integer result from word 3 of the record. The built-in's own return value is dropped. At
  // most 16 arguments fit; the entries after the last one stay null.
  int64_t Call(int64_t (*f)(uint64_t* const*, int64_t, uint64_t*), std::initializer_list<void*> arguments) {
    uint64_t* args[16] = {};
    int64_t n = 0;
    for (void* a : arguments) args[n++] = static_cast<uint64_t*>(a);
    (void)f(args, n, result);
    return static_cast<int64_t>(result[3]);
  }
  // The same call for arguments kept in a vector, so that a row of a test table can carry its own
  // list.
  int64_t CallArgs(int64_t (*f)(uint64_t* const*, int64_t, uint64_t*), const std::vector<void*>& arguments) {
    uint64_t* args[16] = {};
    int64_t n = 0;
    for (void* a : arguments) args[n++] = static_cast<uint64_t*>(a);
    (void)f(args, n, result);
    return static_cast<int64_t>(result[3]);
  }
};

TEST(FileClasses, TheDescriptorsListTheirMethodsInOrder) {
  const char* fileLines[] = {
      "int FileProc string ptr string ptr string ptr string ptr int ptr",
      "int DirProcess string ptr string ptr",
      "int DirProcessR string ptr string ptr int ptr",
      "int FileNameCheck string ptr string ptr",
      "int DeleteFile string ptr",
      "int Initiate",
      "int GetCurFileInfo int ptr int ptr int ptr",
      "int InitiateWith object ptr",
      "int GetFileTime int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr",
      "int GetFileUnixTimeStamp int ptr",
      "int IsDirectory",
      "int CreatePath string ptr",
      "int CopyFile string ptr string ptr",
      "int GetRealPath string ptr string ptr",
      "int Rename string ptr string ptr",
  };
  // Methods is a flat run of word pairs: the address of the signature text, then the entry to
  // call. A zero in the place of a signature ends it.
  const BinaryClassDesc* f = zav::FileClassDescriptor();
  EXPECT_STREQ(f->Name, "V_File");
  EXPECT_NE(f->Constructor, 0u);
  EXPECT_EQ(f->Destructor, 0u);
  int i = 0;
  for (const uint64_t* m = f->Methods; m[0] != 0; m += 2, ++i) {
    // Stops the test before fileLines is read past its 15 entries, should the table hold more.
    ASSERT_LT(i, 15);
    EXPECT_STREQ(reinterpret_cast<const char*>(m[0]), fileLines[i]);
    EXPECT_NE(m[1], 0u);
  }
  // Catches a table that is too short; the loop alone would end early and compare nothing further.
  EXPECT_EQ(i, 15);
  // Pair k has its entry at word 2k + 1, so words 3 and 5 belong to pairs 1 and 2.
  EXPECT_EQ(f->Methods[3], f->Methods[5]) << "DirProcess and DirProcessR share one entry";

  const char* iniLines[] = {"int GetCountSection string ptr", "int SetCurSection string ptr int ptr",
                            "int Load string ptr", "variant GetKey variant ptr"};
  const BinaryClassDesc* n = zav::IniClassDescriptor();
  EXPECT_STREQ(n->Name, "V_Ini");
  // Neither class has a destructor entry, and V_Ini is held to the same pair layout as V_File.
  EXPECT_EQ(n->Destructor, 0u);
  i = 0;
  for (const uint64_t* m = n->Methods; m[0] != 0; m += 2, ++i) {
    ASSERT_LT(i, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(m[0]), iniLines[i]);
  }
  EXPECT_EQ(i, 4);
}

// Paths that do not fit the work buffers are refused with the method's
// failure code before anything is written or read.
TEST(FileClasses, PathsTooLongForTheWorkBuffersAreRefused) {
  TempDir dir;
  WriteWhole(dir / "a.txt", "abc");
  ScriptObject f(zav::FileClassDescriptor());
  // The last folder name alone has 4100 characters, and the temporary folder's path and a slash
  // come on top.
  const std::string longFolder = dir.path + "/" + std::string(4100, 'x');
  Str name("a.txt");
  Str source(dir.path);
  Str base(dir.path);
  Str target(longFolder);
  int64_t flag = 0;
  // Only the last string is too long. Name, source and base are short and name a file that exists,
  // so the 5 can be put down to the target.
  EXPECT_EQ(f.Call("int FileProc string ptr string ptr string ptr string ptr int ptr",
                   {&name.slot, &source.slot, &base.slot, &target.slot, &flag}),
            5);
  Str file(dir / "a.txt");
  Str destination(longFolder);
  // The code tells which argument was refused: 4 for the destination here, 2 for the first path in
  // the call after the next two lines.
  EXPECT_EQ(f.Call("int DirProcess string ptr string ptr", {&file.slot, &destination.slot}), 4);
  Str root(longFolder);
  Str none("");
  EXPECT_EQ(f.Call("int DirProcess string ptr string ptr", {&root.slot, &none.slot}), 2);
  // The source is read back last, after all three refusals, to show that none of them touched it.
  EXPECT_EQ(ReadWhole(dir / "a.txt"), "abc");
}

// Outside a walk that reported a file, the entry methods answer 0 and
// leave their outputs; an unbound object's walk runs and reports nothing.
TEST(FileClasses, NoEntryOutsideAWalk) {
  TempDir dir;
  WriteWhole(dir / "a.txt", "abc");
  ScriptObject f(zav::FileClassDescriptor());
  // The outputs start at 5, a value that differs from the 0 the methods answer, so a stray store
  // of 0 would show in the checks at the end.
  int64_t isDir = 5, size = 5, attr = 5, selector = 2;
  int64_t outs[7] = {5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(f.Call("int GetCurFileInfo int ptr int ptr int ptr", {&isDir, &size, &attr}), 0);
  EXPECT_EQ(f.Call("int IsDirectory", {}), 0);
  EXPECT_EQ(f.Call("int GetFileUnixTimeStamp int ptr", {&selector}), 0);
  EXPECT_EQ(f.Call("int GetFileTime int ptr int ptr int ptr int ptr int ptr int ptr int ptr int ptr",
                   {&selector, &outs[0], &outs[1], &outs[2], &outs[3], &outs[4], &outs[5], &outs[6]}),
            0);
  Str root(dir.path);
  Str none("");
  // The folder does hold a.txt, so this walk has something to meet. The call after it shows that
  // no entry stays current once the walk has returned.
  EXPECT_EQ(f.Call("int DirProcess string ptr string ptr", {&root.slot, &none.slot}), 0);
  EXPECT_EQ(f.Call("int GetCurFileInfo int ptr int ptr int ptr", {&isDir, &size, &attr}), 0);
  EXPECT_EQ(isDir, 5);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(attr, 5);
  for (int64_t o : outs) EXPECT_EQ(o, 5);
}

TEST(FileClasses, FileNameCheckCodes) {
  ScriptObject f(zav::FileClassDescriptor());
  // The codes as the rows show them: 0 the extension fits, 1 the name is empty, 2 the name is
  // nothing but the extension, with or without its full stop, 3 another extension, 10 the
  // extension is empty. Letter case and a leading full stop in the extension make no difference. A
  // full stop must stand before the match, so "abtxt" gives 3, and the extension may itself hold
  // one, so "a.tar.gz" fits both "gz" and "tar.gz".
  struct Row {
    const char* name;
    const char* extension;
    int64_t code;
  } rows[] = {{"report.TXT", "txt", 0}, {"report.txt", ".TXT", 0}, {"txt", "txt", 2},   {".txt", "txt", 2},
              {"a.txt", "", 10},        {"", "txt", 1},           {"a.doc", "txt", 3}, {"abtxt", "txt", 3},
              {"a.tar.gz", "gz", 0},    {"a.tar.gz", "tar.gz", 0}, {"é.TXT", "txt", 0}};
  for (const Row& r : rows) {
    // The slots borrow the literals of the row, which last for the whole program, so nothing is to
    // be released.
    StringSlot name = S(r.name), extension = S(r.extension);
    EXPECT_EQ(f.Call("int FileNameCheck string ptr string ptr", {&name, &extension}), r.code)
        << r.name << " " << r.extension;
  }
}

TEST(FileClasses, CopiesRenamesAndDeletes) {
  TempDir dir;
  WriteWhole(dir / "a.txt", "abc");
  WriteWhole(dir / "e.txt", "");
  ScriptObject f(zav::FileClassDescriptor());
  Str a(dir / "a.txt");
  Str b(dir / "deep/er/b.txt");
  EXPECT_EQ(f.Call("int CopyFile string ptr string ptr", {&a.slot, &b.slot}), 3) << "the bytes written, folders made";
  EXPECT_EQ(ReadWhole(dir / "deep/er/b.txt"), "abc");
  Str e(dir / "e.txt");
  Str e2(dir / "e2.txt");
  // The result is the count of bytes, so 0 comes back for an empty source and also for a missing
  // one below. Only the target tells them apart: an empty file here, no file there.
  EXPECT_EQ(f.Call("int CopyFile string ptr string ptr", {&e.slot, &e2.slot}), 0);
  EXPECT_EQ(ReadWhole(dir / "e2.txt"), "") << "an empty source makes an empty copy";
  Str gone(dir / "gone.txt");
  Str g2(dir / "g2.txt");
  EXPECT_EQ(f.Call("int CopyFile string ptr string ptr", {&gone.slot, &g2.slot}), 0);
  EXPECT_EQ(ReadWhole(dir / "g2.txt"), "<missing>");
  Str c(dir / "c.txt");
  Str none("");
  // The file moves from deep/er up to the top folder, so a rename may change the folder as well as
  // the name.
  EXPECT_EQ(f.Call("int Rename string ptr string ptr", {&b.slot, &c.slot}), 0);
  EXPECT_EQ(ReadWhole(dir / "c.txt"), "abc");
  // The same call again fails, since its source moved away in the call before.
  EXPECT_EQ(f.Call("int Rename string ptr string ptr", {&b.slot, &c.slot}), -1);
  // An empty path answers 0, the same as a rename that worked; the result does not show that
  // nothing was done. DeleteFile does likewise below.
  EXPECT_EQ(f.Call("int Rename string ptr string ptr", {&none.slot, &c.slot}), 0);
  EXPECT_EQ(f.Call("int DeleteFile string ptr", {&c.slot}), 0);
  EXPECT_EQ(f.Call("int DeleteFile string ptr", {&c.slot}), -1);
  EXPECT_EQ(f.Call("int DeleteFile string ptr", {&none.slot}), 0);
  Str made(dir / "made");
  // 1 means the folder was made by this call, 2 that it was there before.
  EXPECT_EQ(f.Call("int CreatePath string ptr", {&made.slot}), 1);
  EXPECT_TRUE(IsDir(dir / "made"));
  EXPECT_EQ(f.Call("int CreatePath string ptr", {&made.slot}), 2);
}

// GetRealPath keeps a text without the path word; a text without a buffer
// reads as empty.
TEST(FileClasses, GetRealPathWithoutTheWord) {
  ScriptObject f(zav::FileClassDescriptor());
  // Starts without a buffer, so the buffer found after the call was supplied by the method. The
  // test releases it at the end.
  StringSlot out{0, 0};
  Str source("a/$CUR_SCR_DIR/x");
  // The word stands in the middle of this text, and the text comes out unchanged with the result
  // 1.
  EXPECT_EQ(f.Call("int GetRealPath string ptr string ptr", {&source.slot, &out}), 1);
  ASSERT_FALSE(zav::StrNoBuffer(out.buffer));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.buffer), out.length), "a/$CUR_SCR_DIR/x");
  // A buffer word of all ones, like a zero one, means that there is no buffer, so it must not be
  // followed as an address.
  StringSlot empty{0, ~uint64_t{0}};
  // out still holds the text of the first call here, so a length of 0 proves that it was replaced
  // and not just left alone.
  EXPECT_EQ(f.Call("int GetRealPath string ptr string ptr", {&empty, &out}), 1);
  EXPECT_EQ(out.length, 0u);
  (void)FreeCh(&out.buffer);
}

TEST(IniClass, SectionsKeysAndWhatAKeyThatIsNoStringLeaves) {
  TempDir dir;
  // Section a occurs twice with b between, and each occurrence has a key of its own. So the value
  // found tells which occurrence is selected.
  WriteWhole(dir / "a.ini", "[a]\r\nPort = 80\r\n[b]\r\nx = y\r\n[a]\r\nname = two\r\n");
  ScriptObject ini(zav::IniClassDescriptor());
  Str path(dir / "a.ini");
  Str a("a");
  Str upper("A");
  Str none("");
  EXPECT_EQ(ini.Call("int Load string ptr", {&path.slot}), 0);
  EXPECT_EQ(ini.Call("int GetCountSection string ptr", {&a.slot}), 2);
  // Section names are matched with letter case. Keys are not: NAME finds name further down.
  EXPECT_EQ(ini.Call("int GetCountSection string ptr", {&upper.slot}), 0);
  EXPECT_EQ(ini.Call("int GetCountSection string ptr", {&none.slot}), 0);
  // The index counts the sections of one name from 0, so with two of them 1 is the last valid
  // index and 2 is refused.
  int64_t index = 1;
  EXPECT_EQ(ini.Call("int SetCurSection string ptr int ptr", {&a.slot, &index}), 1);
  index = 2;
  // A refused selection leaves the earlier one in force: the lookup that follows still finds
  // "two", which stands in the second section a.
  EXPECT_EQ(ini.Call("int SetCurSection string ptr int ptr", {&a.slot, &index}), 0);

  Variant key{zav::kTypeString, 4, reinterpret_cast<uint64_t>("NAME")};
  EXPECT_EQ(ini.Call("variant GetKey variant ptr", {&key}), 1);
  // The variant result starts at word 9 of the record, apart from the integer result. The pointer
  // is kept over the later calls, which all write to the same record.
  auto* value = reinterpret_cast<Variant*>(ini.result + 9);
  ASSERT_EQ(zav::VariantTypeCode(value), zav::kTypeString);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->value2), value->value), "two");
  EXPECT_NE(value->value2, 0u);

  // A key that is no string: 0, and the variant result as it was.
  Variant number{zav::kTypeInt, 5, 0};
  // The order matters: the type checked next is left over from the successful lookup above, and
  // that is how the test sees that the variant was not touched.
  EXPECT_EQ(ini.Call("variant GetKey variant ptr", {&number}), 0);
  EXPECT_EQ(zav::VariantTypeCode(value), zav::kTypeString);
  Variant emptyKey{zav::kTypeString, 0, reinterpret_cast<uint64_t>("")};
  EXPECT_EQ(ini.Call("variant GetKey variant ptr", {&emptyKey}), 0);
  EXPECT_EQ(zav::VariantTypeCode(value), zav::kTypeString);

  // A missing key empties the variant result.
  Variant missing{zav::kTypeString, 4, reinterpret_cast<uint64_t>("port")};
  // Key case is ignored, so "port" would match Port if the first section were selected. The miss
  // comes from the selection alone.
  EXPECT_EQ(ini.Call("variant GetKey variant ptr", {&missing}), 0) << "Port is in the first section only";
  EXPECT_EQ(zav::VariantTypeCode(value), 0u);
}

// A relative path is joined to the main script's folder once one is
// recorded.
TEST(IniClass, RelativePathsFromTheMainScriptFolder) {
  TempDir dir;
  WriteWhole(dir / "conf.ini", "[s]\nk = v\n");
  char* folder = nullptr;
  // The recorded folder ends with its separator. The string must live as long as the global points
  // at it.
  std::string withSeparator = dir.path + "/";
  folder = withSeparator.data();
  // The global holds the address of a pointer, here a local one, so it has to be put back before
  // the test returns. The checks in between are EXPECTs, which go on after a failure, so the last
  // line is reached.
  char* const* saved = zav::g_MainScriptFolder;
  zav::g_MainScriptFolder = &folder;
  ScriptObject ini(zav::IniClassDescriptor());
  Str path("conf.ini");
  Str s("s");
  EXPECT_EQ(ini.Call("int Load string ptr", {&path.slot}), 0);
  EXPECT_EQ(ini.Call("int GetCountSection string ptr", {&s.slot}), 1);
  zav::g_MainScriptFolder = saved;
}

// The built-ins that need no script: empty arguments first, then what each
// does; the cancel request belongs to the thread that set it.
TEST(DirBuiltins, ResultsWithoutScriptFunctions) {
  TempDir dir;
  WriteWhole(dir / "a.txt", "a");
  // One zero word serves for the arguments that are not under test; several places in one call may
  // share its address.
  uint64_t word = 0;
  Str none("");
  Str path(dir / "a.txt");
  Str folder(dir.path);
  Builtin b;
  // No call here returns 77, so finding it afterwards proves that nothing was stored.
  b.result[3] = 77;
  (void)b.Call(&Bi_CreateDir, {&word, &none.slot});
  EXPECT_EQ(b.result[3], 77u) << "no result for an empty path";
  Str fresh(dir / "fresh");
  EXPECT_EQ(b.Call(&Bi_CreateDir, {&word, &fresh.slot}), 0);
  EXPECT_TRUE(IsDir(dir / "fresh"));
  EXPECT_EQ(b.Call(&Bi_CreateDir, {&word, &folder.slot}), 6) << "a folder already there";
  EXPECT_EQ(b.Call(&Bi_CreateDir, {&word, &path.slot}), 5) << "a file in the way";
  uint64_t recursion = 1;
  // The calls that change nothing answer failure, never success; an empty
  // path they need answers 0.
  struct Unchanged {
    // Each row holds the addresses of locals declared above, so the table must not outlive them.
    // The name serves only to tell the rows apart in a failure message.
    const char* name;
    int64_t (*fn)(uint64_t* const*, int64_t, uint64_t*);
    std::vector<void*> args;
    int64_t expected;
  };
  // MoveFile and CopyFile get the same file as source and target. RemoveDir meets a folder that is
  // not empty. CopyDir and MoveDir get a target, fresh, that lies inside their own source.
  const Unchanged unchanged[] = {
      {"MoveFile", &Bi_MoveFile, {&word, &path.slot, &word, &path.slot, &word}, 5},
      {"MoveFile empty", &Bi_MoveFile, {&word, &none.slot, &word, &path.slot, &word}, 0},
      {"CopyFile", &Bi_CopyFile, {&word, &path.slot, &word, &path.slot, &word}, 5},
      {"RemoveDir", &Bi_RemoveDir, {&word, &folder.slot}, 5},
      {"DeleteDir", &Bi_DeleteDir, {&folder.slot, &word, &recursion}, 5},
      {"DeleteDir empty", &Bi_DeleteDir, {&none.slot, &word, &recursion}, 0},
      {"CopyDir", &Bi_CopyDir, {&folder.slot, &fresh.slot, &word, &recursion}, 5},
      {"CopyDir empty", &Bi_CopyDir, {&folder.slot, &none.slot, &word, &recursion}, 0},
      {"MoveDir", &Bi_MoveDir, {&folder.slot, &fresh.slot, &word, &recursion}, 5},
      {"ClearAttribute", &Bi_ClearAttribute, {&word, &path.slot, &word}, 5},
  };
  for (const Unchanged& u : unchanged) {
    // Most rows expect 5 and share one record, so without the new seed a built-in that stored
    // nothing could pass on the result of the row before.
    b.result[3] = 77;
    EXPECT_EQ(b.CallArgs(u.fn, u.args), u.expected) << u.name;
  }
  EXPECT_EQ(ReadWhole(dir / "a.txt"), "a") << "nothing is changed";
  EXPECT_EQ(b.Call(&Bi_ProcessDir, {&word, &none.slot, &word, &word, &word, &recursion}), 0);
  EXPECT_EQ(b.Call(&Bi_ProcessDir, {&word, &folder.slot, &word, &word, &word, &recursion}), 1);
  EXPECT_EQ(b.Call(&Bi_GetScFHandle, {&none.slot}), 0);
  EXPECT_EQ(b.Call(&Bi_ExecFunc, {&word}), 0);
  uint64_t stray = 0x12345678;
  EXPECT_EQ(b.Call(&Bi_ExecFunc, {&stray}), 0) << "a word no GetScFHandle gave is no handle";
  EXPECT_EQ(zav::FindScriptFuncHandle(nullptr, stray), nullptr);

  WriteWhole(dir / "b.txt", "b");
  WriteWhole(dir / "c.txt", "c");
  Str bPath(dir / "b.txt");
  Str cPath(dir / "c.txt");
  // Both start at values the test does not expect, so a thread that did not get that far would
  // fail the checks below.
  int64_t inThread = -1;
  uint64_t requested = 9;
  // The order inside is the point: request first, read it back, then delete. The thread has a
  // result record of its own, and its findings are checked only after join, so the two threads do
  // not touch the same variables at once.
  std::thread t([&] {
    Builtin tb;
    (void)tb.Call(&Bi_CancelOperation, {});
    requested = zav::CancelRequested();
    inThread = tb.Call(&Bi_DeleteFile, {&word, &bPath.slot});
  });
  t.join();
  EXPECT_EQ(requested, 1u);
  EXPECT_EQ(inThread, 4) << "removed, and the cancel request reported";
  EXPECT_EQ(ReadWhole(dir / "b.txt"), "<missing>");
  EXPECT_EQ(zav::CancelRequested(), 0u) << "another thread's request";
  // On this thread no cancel is pending, so the same kind of deletion answers 0 and not 4. The
  // second try finds no file and gives 5.
  EXPECT_EQ(b.Call(&Bi_DeleteFile, {&word, &cPath.slot}), 0);
  EXPECT_EQ(b.Call(&Bi_DeleteFile, {&word, &cPath.slot}), 5);
}

}  // namespace
}  // namespace zav_test
