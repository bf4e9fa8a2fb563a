// Tests of the compile phase and the module image: the header and the
// regions before the code on both targets, function records, name entries,
// published globals, string fix-ups, the failure paths, the flat block,
// the class post-pass (property name entries, method tables, descriptors,
// header directives), an image loaded by the executive with reflection
// over its classes, and the image file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "frontend/front_context.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

// What a run writes to standard error.
std::string CaptureStderr(const std::function<void()>& run) {
  // mkstemp writes the real name over the six X's, so the path has to be a writable array; the
  // same array later names the file to read and to remove.
  char path[] = "/tmp/zav_image_stderr_XXXXXX";
  const int fd = mkstemp(path);
  // The copy keeps the real standard error open while descriptor 2 points at the file. Redirecting
  // the descriptor, not a stream object, catches output whichever library call wrote it. The
  // callable has to return normally, because the statements after it put descriptor 2 back.
  const int saved = dup(2);
  dup2(fd, 2);
  run();
  dup2(saved, 2);
  close(saved);
  // Opening the file again by name gives a reading position of its own at byte 0; the position
  // behind fd already stands at the end of what was written.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  close(fd);
  unlink(path);
  return text.str();
}

// Sets the process-wide quiet flag for one scope. The member initializer reads the old value
// before the constructor body overwrites it, so scopes nest and each puts back what it found.
// Quiet(0) turns the messages on for the tests that compare them.
struct Quiet {
  int64_t saved = EngineQuietFlag;
  explicit Quiet(int64_t quiet = 1) { EngineQuietFlag = quiet; }
  ~Quiet() { EngineQuietFlag = saved; }
};

// A compiled image and the compiler that made it.
// The first offset at or past end that lies a multiple of align bytes
// past the image's header, where the code starts.
uint64_t CodeBoundaryFrom(uint64_t end, uint64_t align) {
  // Rounds the distance from the header's end, not the offset itself. With end 250 and align 16:
  // 250 - 208 = 42, rounded up to 48, gives 256. An end already on a boundary stays where it is.
  // The arithmetic is unsigned, so end must not lie before the header's end.
  return kImageHeaderBytes + (end - kImageHeaderBytes + align - 1) / align * align;
}

// Owns the image block that Compile returns, which goes back through PgMemoryFree in the
// destructor body, before the compiler in fx is torn down. Tests declare records through fx or the
// methods here, build, then read the image by offset. One build per object: a second would
// overwrite the pointer to the first block.
class ImageWorld {
 public:
  explicit ImageWorld(Target target = Target::X64, bool native = false) : fx(target, native) {}
  ~ImageWorld() {
    if (image != nullptr) (void)PgMemoryFree(image);
  }

  TYantCompiler* c() const { return fx.c(); }

  // Adds a class the way these tests need it: with a virtual count of 0 in place of the fixture's
  // -1, and with its bases attached in the order given.
  ClassRecord* Class(const char* name, int64_t kind, std::initializer_list<const char*> bases = {}) {
    ClassRecord* cls = fx.Class(name, kind);
    cls->virtualCount = 0;
    if (kind == LayoutKind::Class || kind == LayoutKind::NativeClass || kind == LayoutKind::BuiltinClass) {
      // Class kinds take the next number here, in declaration order. Other kinds, such as structs
      // and property sets, keep 0 from the zero-filled record; a struct gets its number during the
      // compilation.
      cls->number = ++c()->classCount;
    }
    // A base is recorded by name alone and is not looked up here. That is why a test can name a
    // class that does not exist and see the compilation refuse it. Appending at the tail keeps the
    // order, which decides which parent is the first.
    for (const char* b : bases) {
      auto* e = static_cast<BaseEntry*>(AllocSFill(sizeof(BaseEntry), 0));
      e->name = ModuleFixture::HeapName(b);
      BaseEntry** at = &cls->basesFirst;
      while (*at != nullptr) at = &(*at)->next;
      *at = e;
    }
    return cls;
  }
  // A method counts as virtual through virtualKind; one made with ModuleFixture::Method alone
  // keeps 0 there and is reported with virtual number 0.
  static FuncRecord* Virtual(ClassRecord* cls, const char* name) {
    FuncRecord* f = ModuleFixture::Method(cls, name);
    f->virtualKind = 1;
    return f;
  }

  // Compiles quietly; false when no image came out.
  bool Build() {
    // The flag returns to its former value when Build leaves, so a test that wants the messages
    // calls Compile itself under Quiet(0).
    Quiet quiet;
    image = c()->Compile(&size, nullptr);
    return image != nullptr;
  }

  uint64_t Base() const { return reinterpret_cast<uint64_t>(image); }
  // H reads a word of the header, U64 a word at any offset from the image's start. The tables are
  // packed, so such offsets need not be multiples of 8; the function directory is read at dir +
  // 10, for example.
  uint64_t H(uint64_t at) const { return ImageWord(Base(), at); }
  uint64_t U64(uint64_t at) const { return ImageU64(Base() + at); }
  std::string Text(uint64_t at, uint64_t n) const { return std::string(reinterpret_cast<const char*>(image) + at, n); }
  // The code prefix is counted from the end of the external table, so that table's bytes have to
  // be added. Two externals and a prefix of 16 give 208 + 2 * 16 + 16 = 256.
  uint64_t CodeStart() const { return kImageHeaderBytes + kImagePairBytes * H(kImageInitPairsAt) + H(kImageCodePrefixAt); }

  // The class descriptors as the executive's reader walks them.
  std::vector<ClassListEntry> Descriptors() const {
    std::vector<ClassListEntry> out;
    // The cursor is bounded by the end of the image. The entries differ in length, so one can be
    // found only by reading those before it, and after a failed read the place of the next is
    // unknown; the loop therefore stops there.
    ImageCursor cursor(Base() + H(kImageClassListAt), Base() + size);
    for (uint64_t i = 0; i < H(kImageClassListCountAt); ++i) {
      ClassListEntry e;
      if (!ReadClassListEntry(cursor, &e)) {
        ADD_FAILURE() << "descriptor " << i << " does not read";
        break;
      }
      out.push_back(e);
    }
    return out;
  }
  // Returns the first entry with that name. The names and table addresses in it point into the
  // image, so an entry must not be used after the ImageWorld is gone. A missing class is reported
  // with ADD_FAILURE because the fatal assertions work only in functions returning void.
  ClassListEntry Descriptor(const char* name) const {
    for (const ClassListEntry& e : Descriptors()) {
      if (std::strcmp(e.name, name) == 0) return e;
    }
    ADD_FAILURE() << "no descriptor " << name;
    return ClassListEntry{};
  }

  // Public so that tests can reach the declaration helpers and call Compile directly, storing into
  // image and size; the destructor then frees the block just as after Build.
  ModuleFixture fx;
  uint8_t* image = nullptr;
  uint64_t size = 0;
};

// ---- The header and the regions before the code ----------------------------------

TEST(ModuleImage, AnEmptyModuleStartsItsCodeRightAfterTheHeader) {
  for (Target target : {Target::X64, Target::Arm64}) {
    ImageWorld w(target);
    const std::string err = CaptureStderr([&] {
      // The start point message appears only with the quiet flag at 0; the last check of this test
      // shows that a quiet build writes nothing.
      Quiet loud(0);
      w.image = w.c()->Compile(&w.size, nullptr);
    });
    ASSERT_NE(w.image, nullptr);
    EXPECT_EQ(err, "FIX: old StartPointOff=0 new=0\n");
    // With nothing to store, the library list and the function records still give the place where
    // they would begin, just past the 208-byte header, while the function directory and the string
    // fix-up table are marked absent by 0.
    EXPECT_EQ(w.H(kImageDllListAt), 208u);
    EXPECT_EQ(w.H(kImageFuncRecordsAt), 208u);
    EXPECT_EQ(w.H(kImageFuncDirAt), 0u);
    // 208 is not a multiple of 64, yet no prefix is needed on x86-64: boundaries are counted from
    // the header's end, where the distance is 0.
    EXPECT_EQ(w.H(kImageCodePrefixAt), 0u);
    EXPECT_EQ(w.H(kImageCodeSizeAt), w.c()->CodeSize);
    EXPECT_EQ(std::memcmp(w.image + 208, w.c()->CodeBuf, w.c()->CodeSize), 0);
    EXPECT_EQ(w.H(kImageDataFixAt), 0u);
    EXPECT_EQ(w.H(kImageDataFixCountAt), 0u);
    EXPECT_GE(w.size, w.H(kImageDataAt) + w.H(kImageDataSizeAt));
    // The checker puts its reason for refusing an image in this buffer, and the assertion prints
    // it.
    char why[200];
    EXPECT_TRUE(CheckModuleImage(w.Base(), w.size, why, sizeof why)) << why;
  }
  ImageWorld quiet;
  // ASSERT_TRUE inside the lambda leaves only the lambda, so the comparison of the captured text
  // still runs after a failed build.
  EXPECT_EQ(CaptureStderr([&] { ASSERT_TRUE(quiet.Build()); }), "");
}

TEST(ModuleImage, ExternalsAndLibrariesComeBeforeTheAlignedArm64Code) {
  ImageWorld w(Target::Arm64);
  VarRecord* e1 = w.fx.External(nullptr, "e1", TypeCode::Int, 11);
  VarRecord* e2 = w.fx.External(nullptr, "e2", TypeCode::String, 12);
  static char libraryText[] = "Lib";  // the node's path lies in the source text
  auto* lib = static_cast<HeaderLibraryNode*>(AllocSFill(sizeof(HeaderLibraryNode), 0));
  lib->path = libraryText;
  // Length 1 takes only the L of Lib. This shows that the writer goes by the node's length, not by
  // the terminator of the source text, which in real source stands far behind the path.
  lib->length = 1;
  w.c()->headerLibraries = lib;
  std::string err = CaptureStderr([&] {
    Quiet loud(0);
    w.image = w.c()->Compile(&w.size, nullptr);
  });
  ASSERT_NE(w.image, nullptr);
  // The numbers agree with the layout checked below: the tables end at 250 and the code starts at
  // 256, a gap of 6, and 256 lies 48 bytes past the header's end at 208.
  EXPECT_EQ(err, "FIX: old StartPointOff=6 new=48\n");
  EXPECT_EQ(w.H(kImageInitPairsAt), 2u);
  // Each external takes 16 bytes, its identifier and then the offset of its slot. The offsets are
  // read from the records after the compilation because that is what assigns them.
  EXPECT_EQ(w.U64(208), 11u);
  EXPECT_EQ(w.U64(216), static_cast<uint64_t>(e1->offset));
  EXPECT_EQ(w.U64(224), 12u);
  EXPECT_EQ(w.U64(232), static_cast<uint64_t>(e2->offset));
  EXPECT_EQ(w.H(kImageDllCountAt), 1u);
  EXPECT_EQ(w.H(kImageDllListAt), 240u);
  EXPECT_EQ(w.U64(240), 1u);
  // The stored length leaves out the terminator, but the terminator is written. The entry is
  // therefore 8 + 1 + 1 bytes and the function records begin at 240 + 10 = 250, with no padding.
  // The count passed to std::string keeps the zero byte in the comparison.
  EXPECT_EQ(w.Text(248, 2), std::string("L\0", 2));
  EXPECT_EQ(w.H(kImageFuncRecordsAt), 250u);
  EXPECT_EQ(w.CodeStart(), 256u);
  EXPECT_EQ(w.H(kImageCodePrefixAt), 16u);  // counted from the end of the external table
  EXPECT_EQ(std::memcmp(w.image + 256, w.c()->CodeBuf, w.c()->CodeSize), 0);
}

TEST(ModuleImage, FunctionRecordsAndTheDirectory) {
  ImageWorld w;
  // Three parameters, one of them by reference, give a record with a tail, so that the place of
  // the next record depends on the parameter count.
  FuncRecord* f3 = w.fx.Function("f3");
  f3->exported = 1;
  f3->returnType = TypeCode::String;
  ModuleFixture::AddParam(f3, "a", TypeCode::Int);
  ModuleFixture::AddParam(f3, "b", TypeCode::String)->storage = Storage::ByRef;
  ModuleFixture::AddParam(f3, "c", TypeCode::Float);
  FuncRecord* dyn = w.fx.Function("dyn");
  dyn->exported = 1;
  dyn->dynamic = 1;
  FuncCallKind(dyn) = 2;
  dyn->returnType = TypeCode::Object;
  // Neither exported nor covered by PublishAll, so it is compiled but gets no record and no
  // directory entry; the lookup at the end answers 0 for it.
  FuncRecord* hidden = w.fx.Function("hidden");
  hidden->returnType = TypeCode::Void;
  ASSERT_TRUE(w.Build());

  EXPECT_EQ(w.H(kImageFuncRecordCountAt), 2u);
  EXPECT_EQ(w.H(kImageFuncCountAt), 2u);
  const uint64_t r3 = w.H(kImageFuncRecordsAt);
  // The compilation writes the record's offset back into the declaration, which is how later parts
  // of the image can refer to it.
  EXPECT_EQ(static_cast<uint64_t>(FuncRecordOffset(f3)), r3);
  EXPECT_EQ(w.U64(r3), static_cast<uint64_t>(FuncCodeOffset(f3)));
  EXPECT_EQ(w.U64(r3 + 24), 0u);  // a string result
  // The count is in words, not parameters: three parameters of a type word and a storage word
  // each. Parameter pairs start at +56, so the second one's type is at 56 + 16 and its storage at
  // 56 + 24.
  EXPECT_EQ(w.U64(r3 + 32), 6u);
  EXPECT_EQ(w.U64(r3 + 40), 0u);
  EXPECT_EQ(w.U64(r3 + 48), static_cast<uint64_t>(TypeCode::String));
  EXPECT_EQ(w.U64(r3 + 56 + 16), static_cast<uint64_t>(TypeCode::String));
  EXPECT_EQ(w.U64(r3 + 56 + 24), static_cast<uint64_t>(Storage::ByRef));
  // A record is 56 bytes plus 16 for each parameter: 56 + 3 * 16 = 104. The next function has no
  // parameters, so the directory follows its record after 56 bytes.
  const uint64_t rd = r3 + 104;
  EXPECT_EQ(static_cast<uint64_t>(FuncRecordOffset(dyn)), rd);
  EXPECT_EQ(w.U64(rd + 24), 8u);
  // The word joins two settings: the top bit for a dynamic function and the call kind, 2, in the
  // low bits. The first function has neither and holds 0 here.
  EXPECT_EQ(w.U64(rd + 40), 0x80000002u);
  const uint64_t dir = w.H(kImageFuncDirAt);
  EXPECT_EQ(dir, rd + 56);
  EXPECT_EQ(w.U64(dir), 2u);
  // A directory entry is a length word, the bytes of the name without a terminator and the
  // record's offset. For f3 that makes 8 + 2 + 8 bytes, with the offset at dir + 10.
  EXPECT_EQ(w.Text(dir + 8, 2), "f3");
  EXPECT_EQ(w.U64(dir + 10), r3);
  const ModuleImage img(w.Base(), w.size);
  // The lookup takes and returns addresses, not offsets, hence the added base; 0 means not found.
  EXPECT_EQ(img.FindFunction(w.Base() + dir, "dyn", false), w.Base() + rd);
  EXPECT_EQ(img.FindFunction(w.Base() + dir, "hidden", false), 0u);

  // Publishing everything takes every function but the kinds 2 and 3.
  ImageWorld all;
  all.c()->PublishAll = 1;
  all.fx.Function("plain");
  all.fx.Function("builtin")->kind = 3;
  all.fx.Function("system")->kind = 2;
  FuncRecord* none = all.fx.Function("none");
  none->returnType = TypeCode::Void;
  ASSERT_TRUE(all.Build());
  // Of the four functions only plain and none are counted.
  EXPECT_EQ(all.H(kImageFuncCountAt), 2u);
  // A function without a result is marked by all bits set in the word that holds 0 for a string
  // result.
  EXPECT_EQ(all.U64(static_cast<uint64_t>(FuncRecordOffset(none)) + 24), ~uint64_t{0});
}

TEST(ModuleImage, PublishedGlobalsFollowEachOtherUnpadded) {
  ImageWorld w;
  VarRecord* grid = w.fx.Global("grid", TypeCode::Int);
  grid->linkage = 2;
  // A published array carries its number of elements, 3 * 4 = 12, where a scalar carries 1.
  ModuleFixture::SetDims(grid, {3, 4});
  VarRecord* one = w.fx.Global("one", TypeCode::String);
  one->linkage = 3;
  // Linkage 1 and the default 0 stay out of the list, so the count is 2 although four globals are
  // declared.
  w.fx.Global("imported", TypeCode::Int)->linkage = 1;
  w.fx.Global("local", TypeCode::Int);
  ASSERT_TRUE(w.Build());
  EXPECT_EQ(w.H(kImageSharedCountAt), 2u);
  ImageCursor cursor(w.Base() + w.H(kImageSharedListAt), w.Base() + w.size);
  GlobalListEntry e;
  ASSERT_TRUE(ReadGlobalListEntry(cursor, &e));
  EXPECT_EQ(std::string(e.name, e.length), "grid");
  EXPECT_EQ(e.type, static_cast<uint64_t>(TypeCode::Int));
  EXPECT_EQ(e.slot, static_cast<uint64_t>(grid->offset));
  EXPECT_EQ(e.third, 12u);
  EXPECT_EQ(e.kind, 2);
  const uint64_t second = cursor.at();
  // 34 bytes of fixed fields plus the four letters of grid. The next entry follows at once, so its
  // words lie on odd boundaries and have to be read through the cursor.
  EXPECT_EQ(second - (w.Base() + w.H(kImageSharedListAt)), 34u + 4);
  ASSERT_TRUE(ReadGlobalListEntry(cursor, &e));
  EXPECT_EQ(std::string(e.name, e.length), "one");
  EXPECT_EQ(e.third, 1u);
  EXPECT_EQ(e.kind, 3);
  const uint64_t end = cursor.at() - w.Base();
  EXPECT_EQ(w.CodeStart(), CodeBoundaryFrom(end, 64)) << "the code starts on the next 64-byte boundary";
}

// The code starts on a boundary of the image counted from the end of its
// header (64 bytes on x86-64, 16 on ARM64) whatever the published globals'
// names make of the tables before it, with zeros between: the executable
// copy starts on a page at the header's end, so the loop heads the walk
// aligns lie on such boundaries in memory too (on x86-64 a for loop's body
// starts a cache line), and a declaration nobody uses moves none of them.
TEST(ModuleImage, TheCodeStartsOnItsTargetsBoundaryWhateverTheGlobalsBeforeIt) {
  for (Target target : {Target::X64, Target::Arm64}) {
    const uint64_t align = target == Target::X64 ? 64 : 16;
    // The name lengths move the end of the table by different amounts, so the padding before the
    // code differs from one to the next while the boundary has to hold each time.
    for (const char* name : {"g", "gg", "ggg", "g4567", "g123456789", "a_longer_name_of_a_global_17"}) {
      ImageWorld w(target);
      w.fx.Global(name, TypeCode::Int)->linkage = 2;
      w.fx.Function("main");
      ASSERT_TRUE(w.Build()) << name;
      ImageCursor cursor(w.Base() + w.H(kImageSharedListAt), w.Base() + w.size);
      GlobalListEntry e;
      ASSERT_TRUE(ReadGlobalListEntry(cursor, &e)) << name;
      const uint64_t end = cursor.at() - w.Base();
      EXPECT_EQ((w.CodeStart() - kImageHeaderBytes) % align, 0u) << name;
      // Fatal, because the next check subtracts unsigned values and would wrap if the code began
      // inside the table.
      ASSERT_GE(w.CodeStart(), end) << name;
      // Less than one full step of padding means that the nearest boundary was taken, not some
      // later one.
      EXPECT_LT(w.CodeStart() - end, align) << name;
      for (uint64_t k = end; k < w.CodeStart(); ++k) EXPECT_EQ(w.image[k], 0) << name << " at " << k;
      EXPECT_EQ(std::memcmp(w.image + w.CodeStart(), w.c()->CodeBuf, w.c()->CodeSize), 0) << name;
    }
  }
}

TEST(ModuleImage, StringFixUpsFollowTheData) {
  ImageWorld w;
  // Two 8-byte offsets in a heap block, since the compiler takes the array over: after the build
  // its pointer is null and its count 0. Count and capacity must both match the block.
  w.c()->StringFixups = static_cast<uint64_t*>(AllocSFill(16, 0));
  w.c()->StringFixups[0] = 0;
  w.c()->StringFixups[1] = 40;
  w.c()->StringFixupCount = 2;
  w.c()->StringFixupCap = 2;
  // Reserves enough data for the second offset, 40, to lie inside it.
  ReserveDataSpace(w.c(), 64);
  ASSERT_TRUE(w.Build());
  EXPECT_EQ(w.H(kImageDataFixCountAt), 2u);
  EXPECT_EQ(w.H(kImageDataFixAt), w.H(kImageDataAt) + w.H(kImageDataSizeAt));
  EXPECT_EQ(w.U64(w.H(kImageDataFixAt) + 8), 40u);
  EXPECT_EQ(w.c()->StringFixups, nullptr);
  EXPECT_EQ(w.c()->StringFixupCount, 0u);
  // The image carries the whole reserved capacity of the data, not only the part in use; the place
  // of the fix-up table rests on this size.
  EXPECT_EQ(w.H(kImageDataSizeAt), w.c()->DataCap);
}

// The listing switch: Compile sets the assembler object's listing flag as
// the listing file opens, and the encoders enter the listing callback only
// then, for the requests the functions' code is made of; the image is the
// same either way.
TEST(ModuleImage, TheListingCallbackIsEnteredOnlyWithAListingFile) {
  struct Listed {
    int64_t calls = 0, bytes = 0;
  };
  // Static, because the callback is a plain function pointer: a lambda converts to one only
  // without captures, and it can still use a static local.
  static Listed listed;
  char path[] = "/tmp/zav_listing_XXXXXX";
  // Only a unique, existing file name is wanted here; the compiler opens the file itself through
  // ListingPath.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string images[2];
  Listed seen[2];
  for (int on = 0; on < 2; ++on) {
    ImageWorld w;
    for (const char* name : {"f", "g"}) {
      FuncRecord* f = w.fx.Function(name);
      f->exported = 1;
      f->returnType = TypeCode::Int;
      ModuleFixture::AddParam(f, "a", TypeCode::Int);
    }
    ASSERT_NE(w.c()->AsmBin, nullptr);
    w.c()->AsmBin->listCallback = [](uint8_t*, int64_t count, void*) {
      ++listed.calls;
      listed.bytes += count;
    };
    if (on == 1) w.c()->ListingPath = path;
    // Cleared before each build, so the calls counted in one round do not carry over to the other.
    listed = Listed{};
    ASSERT_TRUE(w.Build());
    seen[on] = listed;
    EXPECT_EQ(w.c()->AsmBin->listing, on) << "listing " << on;
    EXPECT_EQ(w.c()->ListingFile != 0, on == 1);
    // Copied out, because the image block is freed with the ImageWorld at the end of each round
    // and the two images are compared after the loop.
    images[on] = w.Text(0, w.size);
    if (w.c()->ListingFile != 0) {
      (void)FileClose(w.c()->ListingFile);  // the compilation leaves it open
      w.c()->ListingFile = 0;
    }
  }
  unlink(path);
  EXPECT_EQ(seen[0].calls, 0);
  EXPECT_GT(seen[1].calls, 0);
  // The bytes passed to the callback are code that ends up in the image, so their sum cannot
  // exceed its size.
  EXPECT_LE(static_cast<uint64_t>(seen[1].bytes), images[1].size());
  // EXPECT_TRUE on the comparison keeps a failure from printing two binary images.
  EXPECT_TRUE(images[0] == images[1]) << "the listing changed the image";
}

TEST(ModuleImage, AFailedOrErroneousCompilationHandsOutNoImage) {
  // A global object of a class with virtual methods and no constructor is
  // refused by the global placement.
  auto refused = [](ImageWorld& w) {
    // A process-wide setting that the fixture saves in its constructor and puts back in its
    // destructor. It must be changed only after the ImageWorld exists, or the changed value would
    // be saved as the old one.
    Fx().Decl.cppClassSemantics = 1;
    ClassRecord* k = w.Class("K", LayoutKind::Class);
    ImageWorld::Virtual(k, "v");
    w.fx.Global("k", TypeCode::Object)->classRecord = k;
  };
  {
    ImageWorld w(Target::X64, true);
    refused(w);
    // A value that no step sets on purpose: still finding 77 afterwards proves that a failed
    // compilation leaves the caller's size alone.
    uint64_t size = 77;
    EXPECT_EQ(CompileToCodeBuffer(w.c(), &size), nullptr);
    EXPECT_EQ(size, 77u);
  }
  {
    ImageWorld w(Target::X64, true);
    refused(w);
    EXPECT_FALSE(w.Build());
    EXPECT_EQ(w.size, 0u);
  }
  {
    ImageWorld w;
    // The base exists only as a name, so the failure comes from resolving parents during the
    // compilation and is reported through the parser's error log.
    w.Class("X", LayoutKind::Class, {"Missing"});
    EXPECT_FALSE(w.Build());
    EXPECT_EQ(w.size, 0u);
    EXPECT_NE(w.fx.AllErrors().find("Couldn't find parent for X"), std::string::npos);
  }
  {
    ImageWorld w;
    uint64_t size = 0;
    // On success the result is the compiler's own code buffer, not a new block, so the caller has
    // nothing to free.
    EXPECT_EQ(CompileToCodeBuffer(w.c(), &size), w.c()->CodeBuf);
    EXPECT_EQ(size, w.c()->CodeSize);
  }
}

TEST(ModuleImage, TheFlatBlockListsTheScriptFunctions) {
  ImageWorld w;
  FuncRecord* a = w.fx.Function("a");
  // Kinds 1 and 4 are listed. The function between them keeps kind 0 and is left out, so the
  // second entry must be that of b.
  a->kind = 1;
  w.fx.Function("skipped");
  FuncRecord* b = w.fx.Function("b");
  b->kind = 4;
  uint64_t size = 0;
  uint8_t* block = BuildFlatImage(w.c(), &size);
  ASSERT_NE(block, nullptr);
  const auto base = reinterpret_cast<uint64_t>(block);
  // The 88 bytes before the code fit a head of 24 and two entries of 32, which is also the
  // distance between the two code offsets read at 32 and 64.
  EXPECT_EQ(size, w.c()->CodeSize + 88);
  // The first word holds the address of the text, not its characters, so the block's head is
  // meaningful only within this process.
  EXPECT_STREQ(reinterpret_cast<const char*>(ImageU64(base)), "LVAZ");
  EXPECT_EQ(ImageU64(base + 8), 32u);
  EXPECT_EQ(ImageU64(base + 16), 1u);
  EXPECT_EQ(ImageU64(base + 32), static_cast<uint64_t>(FuncCodeOffset(a)));
  EXPECT_EQ(ImageU64(base + 64), static_cast<uint64_t>(FuncCodeOffset(b)));
  // One comparison covers both words: the OR is 0 only if each of them is.
  EXPECT_EQ(ImageU64(base + 72) | ImageU64(base + 80), 0u);
  EXPECT_EQ(std::memcmp(block + 88, w.c()->CodeBuf, w.c()->CodeSize), 0);
  (void)PgMemoryFree(block);
}

// ---- The class post-pass ---------------------------------------------------------------

TEST(ClassImage, PropertyMethodsGetQualifiedNameEntries) {
  ImageWorld w;
  w.fx.Function("g")->exported = 1;
  ClassRecord* p = w.Class("P", LayoutKind::Property);
  FuncRecord* a = ModuleFixture::Method(p, "a");
  a->exported = 1;
  FuncRecord* bc = ModuleFixture::Method(p, "bc");
  bc->exported = 1;
  ASSERT_TRUE(w.Build());
  EXPECT_EQ(w.H(kImageFuncRecordCountAt), 3u);
  EXPECT_EQ(w.H(kImageFuncCountAt), 3u);
  // The entry of g takes 8 + 1 + 8 = 17 bytes. The names of property methods come after the plain
  // functions in the same directory.
  const uint64_t first = w.H(kImageFuncDirAt) + 17;  // past g's entry
  EXPECT_EQ(w.U64(first), 4u);
  EXPECT_EQ(w.Text(first + 8, 4), "P::a");
  EXPECT_EQ(w.U64(first + 12), static_cast<uint64_t>(FuncRecordOffset(a)));
  // The first qualified entry is 8 + 4 + 8 = 20 bytes long, so the second starts at first + 20,
  // its name at + 28 and its record offset at + 28 + 5 = 33.
  EXPECT_EQ(w.U64(first + 20), 5u);
  EXPECT_EQ(w.Text(first + 28, 5), "P::bc");
  EXPECT_EQ(w.U64(first + 33), static_cast<uint64_t>(FuncRecordOffset(bc)));
  EXPECT_EQ(CodeBoundaryFrom(first + 16 + 4 + 16 + 5, 64), w.CodeStart()) << "on the next 64-byte boundary";
  EXPECT_EQ(w.U64(static_cast<uint64_t>(FuncRecordOffset(a)) + 32), 0u);  // no parameters
}

TEST(ClassImage, DescriptorsInTheirThreeForms) {
  ImageWorld w;
  // Nothing here is marked as exported, so this switch is what brings the classes into the
  // descriptor list.
  w.c()->PublishAll = 1;
  ClassRecord* empty = w.Class("Empty", LayoutKind::Class);
  ClassRecord* builtin = w.Class("Bin", LayoutKind::BuiltinClass);
  builtin->virtualCount = -1;
  w.Class("FromBin", LayoutKind::Class, {"Bin"});
  ClassRecord* s = w.Class("S", LayoutKind::Struct);
  ModuleFixture::Member(s, "q", TypeCode::Qword);
  ClassRecord* never = w.Class("Never", LayoutKind::Struct);
  // A struct that is declared but never defined is given no number, as the check for 0 below
  // shows.
  never->forward = 1;
  ClassRecord* imported = w.Class("Imp", LayoutKind::Class);
  imported->modifier = 4;
  // An imported class takes its instance size from this field; it has no members here that could
  // add up to 72.
  imported->size2 = 72;
  imported->virtualCount = -1;
  // Taken after the helper has numbered the four class kinds. The struct S is the only record
  // still to be numbered, so it gets the next number and the count grows by one.
  const int64_t before = w.c()->classCount;
  ASSERT_TRUE(w.Build());

  EXPECT_EQ(s->number, before + 1);  // numbered by the post-pass
  EXPECT_EQ(never->number, 0);
  EXPECT_EQ(w.H(kImageClassCountAt), static_cast<uint64_t>(w.c()->classCount));
  const std::vector<ClassListEntry> all = w.Descriptors();
  EXPECT_EQ(all.size(), w.H(kImageClassListCountAt));
  // The last descriptor must end at or before the data, which shows that the list was measured as
  // long as it was written.
  EXPECT_LE(all.back().end - w.Base(), w.H(kImageDataAt));

  const ClassListEntry e = w.Descriptor("Empty");
  EXPECT_EQ(e.number, static_cast<uint64_t>(empty->number));
  EXPECT_EQ(e.sharing, 0u);
  // An object without members still has 40 bytes of its own at the front, so the members of any
  // class without parents start at offset 40.
  EXPECT_EQ(e.instanceSize, 40u);
  // No virtual methods is written as -1, all bits set, and not as 0.
  EXPECT_EQ(e.vcount, ~uint64_t{0});
  EXPECT_EQ(ImageU64(e.parentsAt), 1u);  // the class itself
  EXPECT_EQ(ImageU64(e.parentsAt + 8), static_cast<uint64_t>(empty->number));
  EXPECT_EQ(ImageU64(e.parentsAt + 16), 0u);
  // A descriptor has 26 bytes before its name, so stepping back from the name finds its start. The
  // full form measures 163 bytes plus the five letters of the name.
  const uint64_t start = reinterpret_cast<uint64_t>(e.name) - 2 - 24;
  EXPECT_EQ(e.end - start, 163u + 5);

  const ClassListEntry b = w.Descriptor("Bin");
  EXPECT_EQ(b.origin, 2u);
  EXPECT_EQ(b.sharing, 0u);
  // The short form ends with the name: 26 bytes, three letters and the terminator make 30, which
  // is 27 + 3. It has no member or method tables to read.
  EXPECT_EQ(b.end - (reinterpret_cast<uint64_t>(b.name) - 26), 27u + 3);

  const ClassListEntry st = w.Descriptor("S");
  EXPECT_EQ(st.origin, 6u);
  // A struct has no object head, so one Qword member makes it 8 bytes and not 48.
  EXPECT_EQ(st.instanceSize, 8u);
  EXPECT_EQ(ImageU64(st.membersAt), 1u);

  const ClassListEntry im = w.Descriptor("Imp");
  EXPECT_EQ(im.sharing, 4u);
  EXPECT_EQ(im.instanceSize, 72u);
  EXPECT_EQ(im.vcount, ~uint64_t{0});
  // The imported form is 24 bytes shorter than the full one, 139 against 163 without the name.
  EXPECT_EQ(im.end - (reinterpret_cast<uint64_t>(im.name) - 26), 139u + 3);
}

// The executive's views of the packed records read what the writer laid
// down: a method's function descriptor with its pair, and a class's member
// and method records, each ending where the next part of the entry begins.
TEST(ClassImage, TheRecordViewsReadWhatTheWriterWrote) {
  ImageWorld w;
  w.c()->PublishAll = 1;
  ClassRecord* other = w.Class("Other", LayoutKind::Class);
  ClassRecord* a = w.Class("A", LayoutKind::Class);
  ModuleFixture::Member(a, "n", TypeCode::Int);
  VarRecord* o = ModuleFixture::Member(a, "obj", TypeCode::Object);
  o->classRecord = other;
  // The mark on the member comes out as the flag of its record; the plain Int member has 0 there.
  o->atMark = 1;
  FuncRecord* f = ImageWorld::Virtual(a, "f");
  ModuleFixture::AddParam(f, "x", TypeCode::Float)->storage = Storage::ByRef;
  ASSERT_TRUE(w.Build());

  const uint64_t at = w.Base() + static_cast<uint64_t>(FuncRecordOffset(f));
  const FuncDescriptor d = ReadFuncDescriptor(at);
  EXPECT_EQ(d.CodeOffset, FuncCodeOffset(f));
  // One parameter gives two words, its type and its storage.
  EXPECT_EQ(d.PairWords, 2u);
  const FuncDescriptorPair pair = ReadFuncDescriptorPair(at, 0);
  EXPECT_EQ(pair.Type, static_cast<uint64_t>(TypeCode::Float));
  EXPECT_EQ(pair.Storage, static_cast<uint64_t>(Storage::ByRef));

  const ClassListEntry e = w.Descriptor("A");
  ASSERT_EQ(ImageU64(e.membersAt), 2u);
  // The records begin after the table's count. Each is as long as its names make it, so Next has
  // to be called in order and no record can be reached by index.
  ImageMemberRecord m{e.membersAt + kImageTableCountBytes};
  EXPECT_EQ(std::string(m.Name(), m.NameLength()), "n");
  EXPECT_EQ(m.ClassNameLength(), 0u);
  EXPECT_EQ(m.Flag(), 0);
  m.Next();
  EXPECT_EQ(std::string(m.Name(), m.NameLength()), "obj");
  EXPECT_EQ(m.Offset(), static_cast<uint64_t>(o->offset));
  EXPECT_EQ(std::string(m.ClassName(), m.ClassNameLength()), "Other");
  EXPECT_EQ(m.Flag(), 1);
  // The last member record ends exactly where the attributes begin, and below the method record
  // ends where the whole entry ends. Any padding or miscounted byte in the writer would break one
  // of these two checks.
  EXPECT_EQ(m.NextAt(), e.attributesAt);
  ASSERT_EQ(ImageU64(e.methodsAt), 1u);
  const ImageMethodRecord r{e.methodsAt + kImageTableCountBytes};
  EXPECT_EQ(std::string(r.Name(), r.NameLength()), "f");
  EXPECT_EQ(r.VirtualNumber(), static_cast<uint64_t>(f->virtualNumber));
  EXPECT_EQ(r.NextAt(), e.end);
}

// The member types of a class descriptor, which the executive's member
// walks (release, clone) step by: a member array of script values is the
// variant that holds it, marked as the object's own (a clone copies its
// cells); a struct's array keeps its element type.
TEST(ClassImage, MemberArraysOfScriptValuesAreTypedAsVariants) {
  ImageWorld w;
  w.c()->PublishAll = 1;
  ClassRecord* k = w.Class("K", LayoutKind::Class);
  ModuleFixture::SetDims(ModuleFixture::Member(k, "ints", TypeCode::Int), {2});
  ModuleFixture::Member(k, "s", TypeCode::String);
  ClassRecord* st = w.Class("St", LayoutKind::Struct);
  ModuleFixture::SetDims(ModuleFixture::Member(st, "ints", TypeCode::Int), {2});
  ASSERT_TRUE(w.Build());
  const ClassListEntry e = w.Descriptor("K");
  ASSERT_EQ(ImageU64(e.typesAt), 2u);
  // The type word carries a flag beside the type, so code that compares types has to apply
  // kVariantTypeMask first, as the next check does.
  EXPECT_EQ(ImageU64(e.typesAt + 8), uint64_t{TypeCode::Variant} | kMemberOwnArray);
  EXPECT_EQ(ImageU64(e.typesAt + 8) & kVariantTypeMask, uint64_t{TypeCode::Variant});
  EXPECT_EQ(ImageU64(e.typesAt + 16), static_cast<uint64_t>(TypeCode::String));
  // The 40-byte object head, 24 bytes for the variant holding the array and 16 for the string. The
  // array's cells do not lie in the object, so its dimension does not change the size.
  EXPECT_EQ(e.instanceSize, 40u + 24 + 16);
  const ClassListEntry se = w.Descriptor("St");
  ASSERT_EQ(ImageU64(se.typesAt), 1u);
  EXPECT_EQ(ImageU64(se.typesAt + 8), static_cast<uint64_t>(TypeCode::Int));
}

TEST(ClassImage, MethodTablesFollowTheCodeWithTheirImplementations) {
  ImageWorld w;
  w.c()->PublishAll = 1;
  // The classes cover three cases: B overrides one of A's three methods and inherits the others, C
  // has three parents and overrides a method of the last, and nothing overrides the method of P2.
  ClassRecord* a = w.Class("A", LayoutKind::Class);
  FuncRecord* af = ImageWorld::Virtual(a, "f");
  FuncRecord* ag = ImageWorld::Virtual(a, "g");
  FuncRecord* ah = ImageWorld::Virtual(a, "h");
  ClassRecord* b = w.Class("B", LayoutKind::Class, {"A"});
  FuncRecord* bg = ImageWorld::Virtual(b, "g");
  ClassRecord* p2 = w.Class("P2", LayoutKind::Class);
  FuncRecord* p2k = ImageWorld::Virtual(p2, "k");
  ClassRecord* p3 = w.Class("P3", LayoutKind::Class);
  FuncRecord* p3m = ImageWorld::Virtual(p3, "m");
  ClassRecord* c = w.Class("C", LayoutKind::Class, {"A", "P2", "P3"});
  FuncRecord* cm = ImageWorld::Virtual(c, "m");
  FuncImported(af) = 1;  // its body is bound when the module is loaded
  ASSERT_TRUE(w.Build());

  const uint64_t codeEnd = w.CodeStart() + w.c()->CodeSize;
  // The method table of the first class starts at the byte after the code, without padding.
  EXPECT_EQ(a->imageTableOffset, codeEnd);
  // Virtual numbers start at 1, hence s - 1, and a slot is three words long. The value is read as
  // signed because a slot may hold a negative marker instead of a code offset.
  auto slot = [&](const ClassRecord* cls, int s, int word) {
    return static_cast<int64_t>(w.U64(cls->imageTableOffset + 24 * (s - 1) + 8 * word));
  };
  // -2 stands for an imported body, which has no offset in this module's code; the copy that B
  // inherits has to carry the same marker.
  EXPECT_EQ(slot(a, 1, 0), -2);
  EXPECT_EQ(slot(a, 2, 0), FuncCodeOffset(ag));
  EXPECT_EQ(slot(b, 1, 0), -2);  // through the copy to A's f
  EXPECT_EQ(slot(b, 2, 0), FuncCodeOffset(bg));
  // B does not declare h, so its third slot leads to A's body, while the second above leads to its
  // own g.
  EXPECT_EQ(slot(b, 3, 0), FuncCodeOffset(ah));
  EXPECT_NE(FuncCodeOffset(bg), FuncCodeOffset(ag));
  // C's parents after the first get secondary tables, in order.
  const BaseEntry* second = c->basesFirst->next;
  const BaseEntry* third = second->next;
  EXPECT_NE(second->imageTableOffset, 0u);
  // A secondary table is a count word and 24 bytes for each slot. With one method in P2 it takes 8
  // + 24 = 32 bytes.
  EXPECT_EQ(third->imageTableOffset, second->imageTableOffset + 8 + 24);
  EXPECT_EQ(w.U64(third->imageTableOffset), 1u);
  EXPECT_EQ(static_cast<int64_t>(w.U64(third->imageTableOffset + 8)), FuncCodeOffset(cm));
  // The link from the overriding method to the one it replaces is what puts C's m into the slot of
  // P3's part.
  EXPECT_EQ(FuncOverrides(cm), p3m);
  // C does not override k: P2's part runs P2's own k (an empty slot would
  // send the call to the start of the module's code).
  EXPECT_EQ(static_cast<int64_t>(w.U64(second->imageTableOffset + 8)), FuncCodeOffset(p2k));
  EXPECT_NE(FuncCodeOffset(p2k), 0);
  // The descriptor table starts right after the tables, where the header says.
  EXPECT_EQ(w.H(kImageClassListAt), third->imageTableOffset + 8 + 24);
  const ClassListEntry cd = w.Descriptor("C");
  EXPECT_EQ(cd.vtableOffset, c->imageTableOffset);
  EXPECT_EQ(cd.baseCount, 3u);
  // After the count, each base takes three words, the second being where its part starts in the
  // object and the third its table. The first parent points to its own table in A, the later ones
  // to the secondary tables made for C.
  EXPECT_EQ(ImageU64(cd.basesAt + 8 + 16), a->imageTableOffset);
  EXPECT_EQ(ImageU64(cd.basesAt + 8 + 24 + 16), second->imageTableOffset);
  EXPECT_EQ(ImageU64(cd.basesAt + 8 + 24 + 8), 40u);  // A holds no members
  char why[200];
  EXPECT_TRUE(CheckModuleImage(w.Base(), w.size, why, sizeof why)) << why;
}

TEST(ClassImage, HeaderDirectivesAreInheritedAndBodiesWithoutHeadersIgnored) {
  ImageWorld w;
  ClassRecord* h1 = w.Class("H1", LayoutKind::Class);
  h1->modifier = 1;
  ClassRecord* h2 = w.Class("H2", LayoutKind::Class);
  h2->modifier = 1;
  // Both parents carry a header directive, but the warning is expected only once and names the
  // first of them.
  ClassRecord* x = w.Class("X", LayoutKind::Class, {"H1", "H2"});
  ClassRecord* y = w.Class("Y", LayoutKind::Class);
  y->body = 1;
  ClassRecord* unnamed = w.Class("", LayoutKind::Class);
  // The helper has put an allocated empty name here; it is freed before the pointer is cleared so
  // that the compiler meets a class with no name at all.
  FreeBlock(unnamed->name);
  unnamed->name = nullptr;
  unnamed->body = 1;
  ClassRecord* h3 = w.Class("H3", LayoutKind::Class);
  h3->modifier = 2;
  h3->body = 1;
  w.Class("Z", LayoutKind::Class, {"H3"});
  ClassRecord* hb = w.Class("HB", LayoutKind::Class);
  hb->modifier = 1;
  hb->body = 1;
  // The warnings go to standard output and appear even though the quiet flag is set, so they are
  // captured separately from the errors in the parser's log.
  StdoutCapture out;
  Quiet quiet;
  // The body error goes to the parser's error callback, which marks the
  // compilation failed in the driver.
  w.image = w.c()->Compile(&w.size, nullptr);
  // An error reported by the class post-pass does not hold back the image, unlike an unknown
  // parent, so the descriptors can still be examined.
  ASSERT_NE(w.image, nullptr);
  // A class with a body and a header directive is the module that holds
  // the body (sharing 3), which the executive's link looks for.
  const struct {
    const char* name;
    uint64_t sharing;
  } sharing[] = {{"X", 1}, {"Y", 0}, {"Z", 2}, {"H1", 1}, {"H3", 3}, {"HB", 3}};
  for (const auto& row : sharing) EXPECT_EQ(w.Descriptor(row.name).sharing, row.sharing) << row.name;
  // Compared as one text, so the order counts as well: warnings come in the order in which the
  // classes were declared.
  EXPECT_EQ(out.Text(),
            "Warning: the class X is inherited from H1, header directive is set authomatically!\n"
            "Warning: body directive on class Y without header/hdr_cnt ?????? ignoring\n"
            "Warning: body directive on class (unnamed) without header/hdr_cnt ?????? ignoring\n"
            "Warning: the class Z is inherited from H3, header directive is set authomatically!\n");
  // The inherited directive is written into the class record itself, not only into the descriptor.
  EXPECT_EQ(x->modifier, 1);
  EXPECT_NE(w.fx.AllErrors().find("Error: The inherited object Z::H3 doesn't have a body"), std::string::npos)
      << w.fx.AllErrors();
}

// ---- The image in the executive --------------------------------------------------

TEST(ClassImage, TheExecutiveLoadsTheImageAndReflectsItsClasses) {
  ImageWorld w;
  w.c()->PublishAll = 1;
  ClassRecord* point = w.Class("Point", LayoutKind::Class);
  ModuleFixture::Member(point, "x", TypeCode::Int);
  ModuleFixture::Member(point, "label", TypeCode::String);
  VarRecord* peer = ModuleFixture::Member(point, "peer", TypeCode::Object);
  peer->classRecord = point;
  peer->atMark = 1;
  AttributePair attribute{"db", "points", nullptr};
  point->attributes = &attribute;
  ImageWorld::Virtual(point, "Move");
  ModuleFixture::Method(point, "Draw");
  ClassRecord* spot = w.Class("Spot", LayoutKind::Class, {"Point"});
  ImageWorld::Virtual(spot, "Move");
  VarRecord* external = w.fx.External(nullptr, "ext", TypeCode::Int, 0x55);
  ASSERT_TRUE(w.Build());
  char why[200];
  ASSERT_TRUE(CheckModuleImage(w.Base(), w.size, why, sizeof why)) << why;

  // The thread's current executive is remembered and put back at the end, so the tests that run
  // afterwards find it as it was.
  TScriptExec* saved = GetCurExec();
  auto* exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
  {
    Quiet quiet;
    exec->Init();
    ASSERT_EQ(exec->SetMainModule(w.Base(), "points", 1), 1u);
  }
  // The module's code starts where the compiler put it, past the external
  // table and the prefix; each external slot's head holds its identifier.
  const ModuleRecord& module0 = exec->ModuleTable[0];
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(module0.codeBase), w.c()->CodeBuf, w.c()->CodeSize), 0);
  EXPECT_EQ(ImageU64(module0.globals + static_cast<uint64_t>(external->offset)), 0x55u);
  std::vector<uint64_t> cells;
  // The reflection functions take an array of argument words, each holding the address of a value
  // and not the value. The array is kept in cells so that it outlives the call.
  auto call = [&](int64_t (*fn)(const uint64_t*, ExecFuncTable*), std::vector<uint64_t> args) {
    cells = args;
    return fn(cells.data(), nullptr);
  };
  // Names come back through the current thread's result buffer, so the text has to be copied out
  // before another call that returns a string replaces it.
  auto text = [] {
    const ThreadContext* tc = platform_current_tc();
    return StrNoBuffer(tc->StrResultBuf) ? std::string()
                                         : std::string(reinterpret_cast<const char*>(tc->StrResultBuf),
                                                       tc->StrResultLen);
  };
  auto intArg = [](uint64_t& v) { return reinterpret_cast<uint64_t>(&v); };

  // A string slot is a length and a buffer. The length 5 leaves out the terminator, for which the
  // buffer has a sixth byte; the buffer is freed by hand at the end.
  StringSlot name{5, 0};
  CopyBytes(AllocCh(&name.buffer, 6), "Point", 6);
  const auto handle = static_cast<uint64_t>(call(GetClassHandleWith, {reinterpret_cast<uint64_t>(&name)}));
  ASSERT_NE(handle, 0u);
  uint64_t h = handle;

  std::vector<std::pair<std::string, int64_t>> members;
  uint64_t m = static_cast<uint64_t>(call(GetFirstClassMemberWith, {intArg(h)}));
  while (m != 0) {
    // The argument is passed by address, so the cursor needs a variable of its own; m is replaced
    // only by the result of the last call in the loop. A result of 0 ends the walk.
    uint64_t cursor = m;
    call(GetClassMemberNameWith, {intArg(cursor)});
    members.emplace_back(text(), call(GetClassMemberOffWith, {intArg(cursor)}));
    m = static_cast<uint64_t>(call(GetNextClassMemberWith, {intArg(h), intArg(cursor)}));
  }
  // The offsets follow from the sizes: 40 for the object head, 8 for x, 16 for label. The last
  // member takes 8 more, which gives the instance size of 72 checked below.
  EXPECT_EQ(members, (std::vector<std::pair<std::string, int64_t>>{{"x", 40}, {"label", 48}, {"peer", 64}}));
  for (uint64_t i = 0; i < 3; ++i) {
    uint64_t index = i;
    const int64_t want[] = {TypeCode::Int, TypeCode::String, TypeCode::Object};
    EXPECT_EQ(call(GetClassMemberTypeWith, {intArg(h), intArg(index)}), want[i]);
  }

  std::vector<std::pair<std::string, int64_t>> methods;
  uint64_t f = static_cast<uint64_t>(call(GetFirstClassFuncWith, {intArg(h)}));
  while (f != 0) {
    uint64_t cursor = f;
    call(GetClassFuncNameWith, {intArg(h), intArg(cursor)});
    methods.emplace_back(text(), call(GetClassFuncVirtNumWith, {intArg(h), intArg(cursor)}));
    f = static_cast<uint64_t>(call(GetNextClassFuncWith, {intArg(h), intArg(cursor)}));
  }
  // Numbers of virtual methods start at 1, so 0 tells a plain method apart.
  EXPECT_EQ(methods, (std::vector<std::pair<std::string, int64_t>>{{"Move", 1}, {"Draw", 0}}));

  const auto* record = reinterpret_cast<const ModuleClassRecord*>(handle);
  EXPECT_EQ(record->instanceSize, 72u);
  EXPECT_EQ(ImageU64(record->attributes), 1u);
  EXPECT_EQ(record->vcount, 1u);
  // The image holds the table as an offset; the loaded record holds it as an address within the
  // same image block.
  EXPECT_EQ(record->vtable, w.Base() + point->imageTableOffset);

  // Spot's own Move fills its slot; the class is found by number as well.
  uint64_t number = static_cast<uint64_t>(spot->number);
  // The second argument selects the module by index; 0 is the main module, the only one loaded
  // here.
  uint64_t module = 0;
  const auto spotHandle = static_cast<uint64_t>(call(GetClassHandleByTemplIdWith, {intArg(number), intArg(module)}));
  ASSERT_NE(spotHandle, 0u);
  uint64_t sh = spotHandle;
  uint64_t firstOfSpot = static_cast<uint64_t>(call(GetFirstClassFuncWith, {intArg(sh)}));
  call(GetClassFuncNameWith, {intArg(sh), intArg(firstOfSpot)});
  EXPECT_EQ(text(), "Draw");  // the inherited copy stands first
  // Overriding Move reuses the inherited slot, so the count stays at 1 instead of growing to 2.
  EXPECT_EQ(reinterpret_cast<const ModuleClassRecord*>(spotHandle)->vcount, 1u);

  FreeCh(&name.buffer);
  SetCurExec(saved);
}

// ---- The image file ------------------------------------------------------------------

std::vector<uint8_t> ReadAll(const std::string& path) {
  // A file that cannot be opened gives an empty vector, so callers check the size before they read
  // at fixed offsets.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t Le(const std::vector<uint8_t>& b, uint64_t at, int bytes) {
  uint64_t v = 0;
  // Goes from the highest byte down, so the result does not depend on the byte order of the
  // machine: 34 12 gives 0x12, then 0x12 << 8 | 0x34 = 0x1234. The bytes read must lie within the
  // vector.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

TEST(ImageFile, TheFileHoldsHeaderTablesCodeAndData) {
  const std::string dir = testing::TempDir();
  {
    ImageWorld w;
    FuncRecord* main = w.fx.Function("main");
    main->exported = 1;
    main->returnType = TypeCode::Int;
    w.fx.Function("inner");
    VarRecord* s = w.fx.Global("s", TypeCode::String);
    w.fx.External(nullptr, "e", TypeCode::Int, 9);
    const std::string path = dir + "zav_image_file_a.bin";
    ASSERT_EQ(WriteModuleImageFile(w.c(), path.c_str()), 1);
    const std::vector<uint8_t> b = ReadAll(path);
    // Fatal, since the reads that follow index into the header without a bounds check.
    ASSERT_GE(b.size(), 208u);
    EXPECT_EQ(Le(b, ImageFile::ExternCount, 8), 1u);
    EXPECT_EQ(Le(b, 208, 8), 9u);
    EXPECT_EQ(Le(b, ImageFile::ExportedCount, 8), 1u);
    const uint64_t table = Le(b, ImageFile::FunctionTable, 8);
    // One external pair of 16 bytes lies between the header and the function table: 208 + 16 =
    // 224.
    EXPECT_EQ(table, 224u);
    // The file's function table uses 4-byte fields, unlike the 8-byte words of the image in
    // memory.
    EXPECT_EQ(Le(b, table, 4), static_cast<uint64_t>(FuncCodeOffset(main)));
    EXPECT_EQ(Le(b, table + 12, 4), 8u);
    EXPECT_EQ(Le(b, table + 16, 4), 4u);  // the name entry: 04 00 00 00 then the bytes
    EXPECT_EQ(std::string(b.begin() + static_cast<int64_t>(table) + 20, b.begin() + static_cast<int64_t>(table) + 24),
              "main");
    // Four 4-byte fields, the length of the name and its four letters: 16 + 4 + 4. The function
    // inner is not exported and adds nothing.
    EXPECT_EQ(Le(b, ImageFile::FunctionBytes, 8), 24u);
    const uint64_t code = table + 24;
    EXPECT_EQ(std::memcmp(b.data() + code, w.c()->CodeBuf, w.c()->CodeSize), 0);
    EXPECT_EQ(Le(b, ImageFile::StringVarCount, 8), 1u);
    EXPECT_EQ(Le(b, ImageFile::StringVarTable, 8), code + w.c()->CodeSize);
    // Each global string is listed by the 4-byte offset of its slot, so one variable moves the
    // data 4 bytes past the end of the code.
    EXPECT_EQ(Le(b, code + w.c()->CodeSize, 4), static_cast<uint64_t>(s->offset));
    EXPECT_EQ(Le(b, ImageFile::DataOffset, 8), code + w.c()->CodeSize + 4);
    EXPECT_EQ(Le(b, ImageFile::DataSize, 8), w.c()->DataCap);
    // The data is the last part and is written at its full reserved capacity, so the file size is
    // known exactly.
    EXPECT_EQ(b.size(), code + w.c()->CodeSize + 4 + w.c()->DataCap);
    unlink(path.c_str());
  }
  {
    ImageWorld w;
    const std::string path = dir + "zav_image_file_b.bin";
    ASSERT_EQ(WriteModuleImageFile(w.c(), path.c_str()), 1);
    const std::vector<uint8_t> b = ReadAll(path);
    EXPECT_EQ(Le(b, ImageFile::ExportedCount, 8), 0u);
    EXPECT_EQ(Le(b, ImageFile::FunctionBytes, 8), 0u);
    // An empty function table still gives the place where it would stand, while the string table
    // is marked absent by 0. The code then starts at 208.
    EXPECT_EQ(Le(b, ImageFile::FunctionTable, 8), 208u);
    EXPECT_EQ(Le(b, ImageFile::StringVarTable, 8), 0u);
    EXPECT_EQ(Le(b, ImageFile::DataOffset, 8), 208 + w.c()->CodeSize);
    unlink(path.c_str());
  }
}

TEST(ImageFile, EveryFailedOpenOrWriteAnswersZero) {
  const std::string dir = testing::TempDir();
  // A regular file used as a directory makes the open fail for every user, including one whom file
  // permissions do not stop.
  const std::string blocker = dir + "zav_image_file_blocker";
  { std::ofstream(blocker) << "x"; }
  struct Row {
    std::string path;
    const char* message;
  };
  // The two rows fail at different steps: the first path cannot be opened, while /dev/full opens
  // normally and refuses the data as if the disk were full.
  const Row rows[] = {
      {blocker + "/inside.bin", "could not be opened for writing"},
      {"/dev/full", "could not be written"},
  };
  for (const Row& r : rows) {
    ImageWorld w;
    Quiet quiet;
    EXPECT_EQ(WriteModuleImageFile(w.c(), r.path.c_str()), 0) << r.path;
    EXPECT_NE(w.fx.AllErrors().find(r.message), std::string::npos) << w.fx.AllErrors();
    // Either failure also marks the compiler as having seen an error, so a caller can notice it
    // without the return value.
    EXPECT_EQ(w.c()->errorSeen, 1);
  }
  unlink(blocker.c_str());
  // A failed compilation makes no file.
  ImageWorld w(Target::X64, true);
  // Set after the ImageWorld is made, so that the fixture has saved the former value and can put
  // it back.
  Fx().Decl.cppClassSemantics = 1;
  ClassRecord* k = w.Class("K", LayoutKind::Class);
  ImageWorld::Virtual(k, "v");
  w.fx.Global("k", TypeCode::Object)->classRecord = k;
  const std::string path = dir + "zav_image_file_never.bin";
  EXPECT_EQ(WriteModuleImageFile(w.c(), path.c_str()), 0);
  // A nonzero answer means that the name does not exist: a refused compilation must not leave even
  // an empty file behind.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zav::codegen_test
