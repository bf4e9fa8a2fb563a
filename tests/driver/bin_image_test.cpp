// Where images live (the folder name, the image path, the bundle redirect)
// and the image file (the engine identity, the digest, the trailer checks
// on hand-made files, the writers and what a failed write leaves).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "tests/driver/driver_test_util.h"
#include "tests/driver/image_test_util.h"

using namespace zav;
using driver_test::Capture;
using image_test::BinParts;
using image_test::Exists;
using image_test::GoodBin;
using image_test::MakeBin;
using image_test::ReadText;
using image_test::Scratch;
using image_test::WriteText;

namespace {

// BinPathFor's answer; BinPathInto is asked too, and must give the same
// text in a buffer of exactly its size where the bundle's cache does not
// move it (and nothing, touching no byte past the buffer, in one a byte
// short), or answer 0 where the cache moves it.
std::string PathOf(const char* script, bool moved = false) {
  char* p = BinPathFor(script);
  std::string out = p;
  PgFreeSized(p);
  std::vector<char> exact(out.size() + 2, '#');
  EXPECT_EQ(BinPathInto(script, exact.data(), out.size() + 1), moved ? 0 : 1) << script;
  if (!moved) {
    EXPECT_STREQ(exact.data(), out.c_str()) << script;
  }
  EXPECT_EQ(exact.back(), '#') << script;
  std::vector<char> shorter(out.size() + 1, '#');
  if (!moved) {
    EXPECT_EQ(BinPathInto(script, shorter.data(), out.size()), 0) << script;
    EXPECT_EQ(shorter.back(), '#') << script;
  }
  return out;
}

int64_t Check(const std::string& file, const std::string& script) {
  return CheckBinTrailer(file.c_str(), file.size() + 1, script.c_str());
}

class ImageLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZAV_BIN_SUBDIR");
    BinSubdirReset();
    g_EngineSettings = EngineSettings{};
  }
  void TearDown() override {
    unsetenv("ZAV_BIN_SUBDIR");
    BinSubdirReset();
    g_EngineSettings = EngineSettings{};
  }
};

TEST_F(ImageLocation, ScriptPathsMapIntoTheBinFolderBesideThem) {
  const struct {
    const char* script;
    const char* image;
  } cases[] = {
      {"dir/x.zav", "dir/Bin/x.bin"},
      {"dir/x.tls", "dir/Bin/x.bin"},
      {"dir/name", "dir/Bin/namebin"},
      {"dir/a.b.cd", "dir/Bin/a.b.cdbin"},
      {"/abs/p/s.zav", "/abs/p/Bin/s.bin"},
      {"/s.zav", "/Bin/s.bin"},
      {"c:\\app\\main.zav", "c:\\app\\Bin\\main.bin"},
      {"a/b\\c.zav", "a/b\\Bin\\c.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathOf(c.script), c.image) << c.script;
}

TEST_F(ImageLocation, TheFolderNameFromTheEnvironment) {
  const std::string max64(64, 'a');
  const struct {
    std::string value;
    std::string folder;
    bool message;
  } cases[] = {
      {"Cache_1-x.y", "Cache_1-x.y", false},
      {max64, max64, false},
      {std::string(65, 'a'), "Bin", true},
      {".hidden", "Bin", true},
      {"a/b", "Bin", true},
      {"a b", "Bin", true},
      {"", "Bin", false},
  };
  for (const auto& c : cases) {
    setenv("ZAV_BIN_SUBDIR", c.value.c_str(), 1);
    BinSubdirReset();
    int64_t length = 0;
    std::string folder;
    const std::string out = Capture(1, [&] { folder = BinSubdir(&length); });
    EXPECT_EQ(folder, c.folder) << c.value;
    EXPECT_EQ(length, static_cast<int64_t>(c.folder.size()));
    EXPECT_EQ(out, c.message ? "[ZAV_BIN_SUBDIR] invalid value ignored, using Bin\n" : "") << c.value;
    // Decided once: a second call neither reads the variable again nor repeats the message.
    setenv("ZAV_BIN_SUBDIR", "Other", 1);
    EXPECT_EQ(Capture(1, [&] { folder = BinSubdir(nullptr); }), "");
    EXPECT_EQ(folder, c.folder);
  }
  setenv("ZAV_BIN_SUBDIR", "Cache", 1);
  BinSubdirReset();
  EXPECT_EQ(PathOf("dir/x.zav"), "dir/Cache/x.bin");
}

TEST_F(ImageLocation, ScriptsOfTheBundleAppFolderGoToTheCacheFolder) {
  Scratch tmp;
  std::string app = tmp / "Tool.app/Contents/Resources/App/";
  std::string cache = tmp / "home/Library/Caches/Tool/";
  std::filesystem::create_directories(app);
  g_EngineSettings.bundleAppDir = app.data();
  g_EngineSettings.bundleAppDirLen = static_cast<int64_t>(app.size());
  g_EngineSettings.bundleCacheDir = cache.data();
  g_EngineSettings.bundleCacheDirLen = static_cast<int64_t>(cache.size());

  EXPECT_EQ(PathOf((app + "sub/s.zav").c_str(), true), cache + "sub/Bin/s.bin");
  EXPECT_TRUE(std::filesystem::is_directory(cache + "sub/Bin"));
  EXPECT_EQ(PathOf((app + "m.zav").c_str(), true), cache + "Bin/m.bin");
  // Outside the App folder the image stays beside the script.
  EXPECT_EQ(PathOf((tmp / "other/s.zav").c_str()), tmp / "other/Bin/s.bin");
  // Production mode runs the images of the bundle itself.
  g_EngineSettings.binMode = kBinModeProduction;
  EXPECT_EQ(PathOf((app + "sub/s.zav").c_str()), app + "sub/Bin/s.bin");
}

TEST(ImageHelpers, Concat3AndMakeDirs) {
  char* joined = Concat3("a", "", "bc");
  EXPECT_STREQ(joined, "abc");
  platform_free(joined);
  Scratch tmp;
  MakeDirs((tmp / "x/y/z").c_str());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "x/y/z"));
  MakeDirs((tmp / "x/y/z/").c_str());  // existing folders and a final slash change nothing
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "x/y/z"));
  WriteText(tmp / "file", "f");
  MakeDirs((tmp / "file/sub").c_str());  // failures are ignored
  EXPECT_FALSE(Exists(tmp / "file/sub"));
}

TEST(EngineIdentity, TheIdNamesTheArchitectureAndHashesWithFnv1a) {
  EXPECT_EQ(Fnv1a64(kFnvOffsetBasis, "v301-753eb823", 13), 0xe598d3deccfc2881ull);
  EXPECT_EQ(Fnv1a64(kFnvOffsetBasis, "", 0), kFnvOffsetBasis);
  EXPECT_STREQ(EngineIdText(), "v301-753eb823-x86_64");
  EXPECT_EQ(EngineHash(), Fnv1a64(kFnvOffsetBasis, "v301-753eb823-x86_64", 20));
  EXPECT_NE(EngineHash(), 0xe598d3deccfc2881ull);  // an arm64 engine's images are foreign here
}

// Images and their checks carry this value: whatever steps the digest
// takes, it is the byte-serial FNV-1a one, for every length around its step
// and from every start (the tail after the last whole step included), and
// a digest taken in pieces equals the one over the whole.
TEST(EngineIdentity, Fnv1aInStepsIsTheByteSerialValue) {
  std::vector<uint8_t> bytes(160);  // two of the longest steps, a shorter one and a tail
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 37 + 11) ^ (i >> 2));
  bytes[5] = 0;
  bytes[17] = 0xFF;
  const auto serial = [](uint64_t h, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
    return h;
  };
  for (uint64_t start = 0; start < 9; ++start) {
    for (uint64_t n = 0; start + n <= bytes.size(); ++n) {
      ASSERT_EQ(Fnv1a64(kFnvOffsetBasis, bytes.data() + start, n), serial(kFnvOffsetBasis, bytes.data() + start, n))
          << "from " << start << ", " << n << " bytes";
    }
  }
  for (uint64_t cut = 0; cut <= bytes.size(); ++cut) {
    EXPECT_EQ(Fnv1a64(Fnv1a64(kFnvOffsetBasis, bytes.data(), cut), bytes.data() + cut, bytes.size() - cut),
              serial(kFnvOffsetBasis, bytes.data(), bytes.size()));
  }
  // Every byte value in every place of a long step, from starts that are
  // not a step's multiple, and from starting hashes whose low byte varies.
  std::vector<uint8_t> all(1031);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  for (uint64_t start = 0; start < 17; ++start) {
    for (const uint64_t h : {kFnvOffsetBasis, uint64_t{0}, ~uint64_t{0}, uint64_t{0x80}}) {
      const uint64_t n = all.size() - start;
      ASSERT_EQ(Fnv1a64(h, all.data() + start, n), serial(h, all.data() + start, n)) << "from " << start;
    }
  }
}

// A file's digest is taken over its bytes and the NUL behind them, read a
// piece at a time (a file longer than one piece included); a file that
// cannot be read, or a folder, stands as the one byte 0xFF. The digest of
// a handle already open is the same, taken up to the size it is given or
// an early end; a handle that cannot be read gives none.
TEST(EngineIdentity, AFilesDigestIsItsBytesAndItsNul) {
  Scratch tmp;
  std::string big(50000, 'q');
  for (size_t i = 0; i < big.size(); i += 977) big[i] = static_cast<char>(i);
  const std::string contents[] = {"", "print 1;\n", big};
  const uint64_t start = 0x1234567890abcdefull;
  for (const std::string& text : contents) {
    WriteText(tmp / "f.zav", text);
    const std::string withNul = text + std::string(1, '\0');
    EXPECT_EQ(HashFileInto(start, (tmp / "f.zav").c_str()), Fnv1a64(start, withNul.data(), withNul.size()))
        << text.size() << " bytes";
    struct {
      uint64_t size;
      uint64_t taken;
    } const reads[] = {{text.size(), text.size()}, {text.size() + 100, text.size()}, {text.size() / 2, text.size() / 2}};
    for (const auto& r : reads) {
      const int fd = ::open((tmp / "f.zav").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      uint64_t digest = 0;
      EXPECT_TRUE(HashOpenFileInto(start, fd, r.size, &digest));
      const std::string taken = text.substr(0, r.taken) + std::string(1, '\0');
      EXPECT_EQ(digest, Fnv1a64(start, taken.data(), taken.size())) << text.size() << " bytes, size " << r.size;
      ::close(fd);
    }
  }
  const int writeOnly = ::open((tmp / "f.zav").c_str(), O_WRONLY);
  ASSERT_GE(writeOnly, 0);
  uint64_t kept = 7;
  EXPECT_FALSE(HashOpenFileInto(start, writeOnly, 10, &kept));
  EXPECT_EQ(kept, 7u);
  ::close(writeOnly);
  const uint8_t unreadable = 0xFF;
  EXPECT_EQ(HashFileInto(start, (tmp / "missing.zav").c_str()), Fnv1a64(start, &unreadable, 1));
  EXPECT_EQ(HashFileInto(start, tmp.path().c_str()), Fnv1a64(start, &unreadable, 1));
  EXPECT_EQ(HashFileInto(start, nullptr), Fnv1a64(start, &unreadable, 1));
}

TEST(EngineIdentity, EachTargetsCodeHasItsOwnId) {
  EXPECT_STREQ(EngineIdOf(1), "v301-753eb823-x86_64-win");
  EXPECT_STREQ(EngineIdOf(2), "v301-753eb823-x86_64");
  EXPECT_STREQ(EngineIdOf(3), "v301-753eb823");
  EXPECT_EQ(EngineHashOf(3), 0xe598d3deccfc2881ull);  // what an arm64 engine writes
  for (int64_t code = 1; code <= 3; ++code) {
    EXPECT_EQ(EngineHashOf(code), Fnv1a64(kFnvOffsetBasis, EngineIdOf(code), std::strlen(EngineIdOf(code))));
    EXPECT_EQ(CodeTargetOfEngineHash(EngineHashOf(code)), code);
  }
  EXPECT_EQ(CodeTargetOfEngineHash(Fnv1a64(kFnvOffsetBasis, "v300-00000000", 13)), 0);
  EXPECT_EQ(HostCodeTarget(), 2);
  EXPECT_STREQ(CodeTargetName(1), "Windows x86-64");
  EXPECT_STREQ(CodeTargetName(2), "Linux x86-64");
  EXPECT_STREQ(CodeTargetName(3), "ARM64");
}

class Trailer : public ::testing::Test {
 protected:
  void SetUp() override {
    g_PathItemList = nullptr;
    script = tmp / "app/main.zav";
    inc = tmp / "app/inc.zav";
    WriteText(script, "print 1;\n");
    WriteText(inc, "// include\n");
  }
  void TearDown() override { g_PathItemList = nullptr; }
  Scratch tmp;
  std::string script, inc;
};

TEST_F(Trailer, MalformedAndForeignFiles) {
  const std::string good = GoodBin(script, {inc});
  EXPECT_EQ(Check(good, script), 1);

  BinParts p;
  p.image = "";
  const std::string short63 = MakeBin(p).substr(1);  // a whole trailer, one header byte short
  EXPECT_EQ(short63.size(), 63u);
  EXPECT_EQ(Check(short63, script), -1);
  EXPECT_EQ(Check(MakeBin(p), script), 0);  // 64 bytes: checked, and the digest differs
  p.image = std::string(40, 'I');
  p.magic = "ZAVDEPS2";
  EXPECT_EQ(Check(MakeBin(p), script), -1);
  p.magic = "ZAVDEPS1";
  p.blockLen = 40 + 1;  // more than the file minus header and trailer
  EXPECT_EQ(Check(MakeBin(p), script), -1);
  p.blockLen = 40;      // exactly fits, but its last byte is an image byte, not 0
  EXPECT_EQ(Check(MakeBin(p), script), 0);

  // Another engine's image: 2 even though its sources are unchanged.
  BinParts foreign;
  foreign.block = inc + std::string(1, '\0');
  foreign.digest = image_test::DigestNow(script, {inc});
  foreign.engineHash = 0xe598d3deccfc2881ull;
  EXPECT_EQ(Check(MakeBin(foreign), script), 2);
  EXPECT_EQ(CheckBinTrailer(nullptr, 0, script.c_str()), -1);
}

TEST_F(Trailer, TheDigestFollowsContentsNotTimes) {
  const std::string bin = GoodBin(script, {inc});
  EXPECT_EQ(GoodBin(script, {inc}), bin);  // the same sources give the same digest
  // Touching a file without changing its bytes keeps the digest.
  std::filesystem::last_write_time(inc, std::filesystem::file_time_type::clock::now());
  EXPECT_EQ(Check(bin, script), 1);
  // Editing a comment of the included file changes it.
  WriteText(inc, "// include!\n");
  EXPECT_EQ(Check(bin, script), 0);
  WriteText(inc, "// include\n");
  EXPECT_EQ(Check(bin, script), 1);
  // So does editing the script itself.
  WriteText(script, "print 2;\n");
  EXPECT_EQ(Check(bin, script), 0);
}

TEST_F(Trailer, PathItemsTakePart) {
  const std::string bin = GoodBin(script, {});
  EXPECT_EQ(Check(bin, script), 1);
  PathItem item{"lib", "/opt/lib", nullptr};
  g_PathItemList = &item;
  EXPECT_EQ(Check(bin, script), 0);
  EXPECT_EQ(Check(GoodBin(script, {}), script), 1);
  const std::string withItem = GoodBin(script, {});
  item.value = "/opt/lib2";
  EXPECT_EQ(Check(withItem, script), 0);
  // A null name or value hashes as no bytes.
  PathItem empty{nullptr, nullptr, nullptr};
  g_PathItemList = &empty;
  EXPECT_EQ(PathItemsDigest(1), Fnv1a64(Fnv1a64(1, "\0", 1), "=", 1));
}

TEST_F(Trailer, ADeletedIncludeIsAChangeAndIsNamed) {
  const std::string bin = GoodBin(script, {inc});
  const std::string imagePath = tmp / "app/Bin/main.bin";
  WriteText(imagePath, bin);
  std::filesystem::remove(inc);
  EXPECT_EQ(Check(bin, script), 0);
  const char* changed = FindChangedDep(bin.c_str(), bin.size() + 1, script.c_str(), imagePath.c_str());
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(std::string(changed), inc);
}

TEST_F(Trailer, FindChangedDepComparesWithTheImageTime) {
  const std::string bin = GoodBin(script, {inc});
  const std::string imagePath = tmp / "app/Bin/main.bin";
  WriteText(imagePath, bin);
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(imagePath, now);
  std::filesystem::last_write_time(inc, now - std::chrono::hours(1));
  std::filesystem::last_write_time(script, now - std::chrono::hours(1));
  const auto find = [&](const std::string& file) {
    return FindChangedDep(file.c_str(), file.size() + 1, script.c_str(), imagePath.c_str());
  };
  EXPECT_EQ(find(bin), nullptr);  // nothing newer: the change lies in a file's content
  std::filesystem::last_write_time(script, now + std::chrono::hours(1));
  ASSERT_NE(find(bin), nullptr);
  EXPECT_EQ(std::string(find(bin)), script);
  std::filesystem::last_write_time(inc, now + std::chrono::hours(1));
  EXPECT_EQ(std::string(find(bin)), inc);  // the block's files come first
  EXPECT_EQ(std::string(find("short")), script);
  EXPECT_EQ(FileMtime((tmp / "none").c_str()), 0u);
}

// The clock counts whole seconds: an include written in the image's own
// second (as the outer one of a nested pair usually is) may or may not have
// changed, one written later has. The later one is named, whatever its
// place in the block; the same-second one only when nothing is later.
TEST_F(Trailer, AFileWrittenAfterTheImageIsNamedBeforeOneOfItsSecond) {
  const std::string outer = tmp / "app/outer.zav";
  WriteText(outer, "// outer include\n");
  const std::string bin = GoodBin(script, {outer, inc});
  const std::string imagePath = tmp / "app/Bin/main.bin";
  WriteText(imagePath, bin);
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(imagePath, now);
  std::filesystem::last_write_time(outer, now);
  std::filesystem::last_write_time(script, now - std::chrono::hours(1));
  const auto find = [&] {
    const char* changed = FindChangedDep(bin.c_str(), bin.size() + 1, script.c_str(), imagePath.c_str());
    return std::string(changed != nullptr ? changed : "(none)");
  };
  std::filesystem::last_write_time(inc, now + std::chrono::hours(1));
  EXPECT_EQ(find(), inc);
  std::filesystem::last_write_time(inc, now - std::chrono::hours(1));
  EXPECT_EQ(find(), outer);
  std::filesystem::last_write_time(script, now + std::chrono::hours(1));
  EXPECT_EQ(find(), script);
}

TEST(DepsBlock, IncludedFilesInListOrderWithoutTheMarkedOnes) {
  char a[] = "/a.zav", b[] = "/store/b.zav", c[] = "/c.zav";
  SourceListEntry third{nullptr, c, 0, 0, nullptr};
  SourceListEntry second{nullptr, b, 1, 0, &third};
  SourceListEntry first{nullptr, a, 0, 0, &second};
  BuildDepsBlock(&first);
  ASSERT_EQ(DepBlockLen, 14u);
  EXPECT_EQ(std::string(DepBlock, DepBlockLen), std::string("/a.zav\0/c.zav\0", 14));
  BuildDepsBlock(&second);
  EXPECT_EQ(std::string(DepBlock, DepBlockLen), std::string("/c.zav\0", 7));
  SourceListEntry marked{nullptr, b, 1, 0, nullptr};
  BuildDepsBlock(&marked);
  EXPECT_EQ(DepBlock, nullptr);
  EXPECT_EQ(DepBlockLen, 0u);
}

class Writers : public Trailer {
 protected:
  void SetUp() override {
    Trailer::SetUp();
    unsetenv("ZAV_BIN_SUBDIR");
    BinSubdirReset();
    g_EngineSettings = EngineSettings{};
    g_EngineSettings.exeWriteTime = {0x11223344, 0x5};
    sourceDigest = Fnv1a64(kFnvOffsetBasis, "print 1;\n", 10);
    char path[4096];
    std::snprintf(path, sizeof path, "%s", inc.c_str());
    SourceListEntry entry{nullptr, path, 0, 0, nullptr};
    BuildDepsBlock(&entry);
    imageCacheable = 1;
  }
  void TearDown() override {
    BuildDepsBlock(nullptr);
    imageCacheable = 0;
    g_EngineSettings = EngineSettings{};
    Trailer::TearDown();
  }
  std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
  }
  const std::string image = std::string(100, 'M');
};

TEST_F(Writers, WriteBinFileWritesHeaderImageBlockAndTrailer) {
  ASSERT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 1);
  const std::string bin = ReadText(tmp / "app/Bin/main.bin");
  ASSERT_EQ(bin.size(), 32 + image.size() + inc.size() + 1 + 16 + 32);
  uint64_t words[4];
  std::memcpy(words, bin.data(), 32);
  EXPECT_EQ(words[0], kBinMagic);
  EXPECT_EQ(words[1], 32u);
  EXPECT_EQ(words[2], 0x511223344ull);
  EXPECT_EQ(words[3], FileMtime(script.c_str()));
  EXPECT_EQ(bin.substr(32, image.size()), image);
  EXPECT_EQ(bin.substr(32 + image.size(), inc.size() + 1), inc + std::string(1, '\0'));
  EXPECT_EQ(bin.substr(bin.size() - 40, 8), "ZAVBODY1");
  uint64_t digest = 0;
  std::memcpy(&digest, bin.data() + bin.size() - 48, 8);
  EXPECT_EQ(digest, Fnv1a64(Fnv1a64(kFnvOffsetBasis, bin.data(), bin.size() - 48), bin.data() + bin.size() - 32, 32));
  EXPECT_EQ(bin.substr(bin.size() - 8), "ZAVDEPS1");
  EXPECT_EQ(Check(bin, script), 1);
  EXPECT_EQ(FolderNames(tmp / "app/Bin"), std::vector<std::string>{"main.bin"});
  // The mode a plain create gives.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((tmp / "app/Bin/main.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST_F(Writers, NoBlockPutsTheBodyRecordRightAfterTheImage) {
  BuildDepsBlock(nullptr);
  ASSERT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 1);
  const std::string bin = ReadText(tmp / "app/Bin/main.bin");
  ASSERT_EQ(bin.size(), 32 + image.size() + 16 + 32);
  EXPECT_EQ(bin.substr(32 + image.size() + 8, 8), "ZAVBODY1");
  uint64_t blockLen = 1;
  std::memcpy(&blockLen, bin.data() + bin.size() - 16, 8);
  EXPECT_EQ(blockLen, 0u);
  EXPECT_EQ(Check(bin, script), 1);
}

TEST_F(Writers, AnUncacheableCompileWritesNothing) {
  imageCacheable = 0;
  EXPECT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 0);
  EXPECT_FALSE(Exists(tmp / "app/Bin"));
}

// An image holds the script's string constants: it is no more readable
// than its script, and neither it nor a folder made for it can be written
// by group or others (umask 0, so only the writer's own bits count).
TEST_F(Writers, AnImageIsNoMoreOpenThanItsScript) {
  const mode_t old_mask = umask(0);
  const struct {
    mode_t script;
    mode_t image;
  } rows[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {0666, 0644}, {0777, 0644}, {0400, 0400}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.script);
    std::filesystem::remove_all(tmp / "app/Bin");
    ASSERT_EQ(chmod(script.c_str(), r.script), 0);
    ASSERT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 1);
    struct stat st {};
    ASSERT_EQ(stat((tmp / "app/Bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((tmp / "app/Bin/main.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, r.image);
    // The runner's writer gives the same.
    std::filesystem::remove_all(tmp / "app/Bin");
    BinHeaderRecord* record = OpenBinCache((tmp / "app/Bin/main.bin").c_str(), 1, script.c_str());
    ASSERT_GE(record->handle, 0);
    record->image = image.data();
    record->imageSize = image.size();
    EXPECT_EQ(WriteBinCache(record), 0);
    ASSERT_EQ(stat((tmp / "app/Bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((tmp / "app/Bin/main.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, r.image);
  }
  ASSERT_EQ(chmod(script.c_str(), 0644), 0);
  umask(old_mask);
}

// What makes an image or a manifest untrustworthy: a file or folder that
// group or others can write (a sticky folder's write bits aside), or that
// belongs to another user (root aside).
TEST_F(Writers, ImageTrustLooksAtTheFileAndItsFolder) {
  ASSERT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 1);
  const std::string bin = tmp / "app/Bin/main.bin";
  const std::string folder = tmp / "app/Bin";
  char why[256] = {};
  EXPECT_EQ(ImageTrust(bin.c_str(), why, sizeof why), 0);
  EXPECT_EQ(ImageTrust((tmp / "app/Bin/none.bin").c_str(), why, sizeof why), 0);  // nothing there
  const struct {
    const char* what;
    mode_t file, dir;
    int64_t code;
    std::string why;
  } rows[] = {
      {"group write on the image", 0664, 0755, 1, "it is writable by group or others (mode 664)"},
      {"other write on the image", 0646, 0755, 1, "it is writable by group or others (mode 646)"},
      {"group write on the folder", 0644, 0775, 2, "its folder " + folder + " is writable by group or others (mode 775)"},
      {"both: the folder is named", 0666, 0777, 2, "its folder " + folder + " is writable by group or others (mode 777)"},
      {"read-only for others is fine", 0644, 0755, 0, ""},
      {"a sticky shared folder like /tmp is fine", 0644, 01777, 0, ""},
      {"but not a file others can write in it", 0666, 01777, 1, "it is writable by group or others (mode 666)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(chmod(bin.c_str(), r.file), 0);
    ASSERT_EQ(chmod(folder.c_str(), r.dir), 0);
    why[0] = 0;
    EXPECT_EQ(ImageTrust(bin.c_str(), why, sizeof why), r.code);
    if (r.code != 0) {
      EXPECT_EQ(std::string(why), r.why);
    }
  }
  ASSERT_EQ(chmod(bin.c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ASSERT_EQ(chown(bin.c_str(), 4242, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(ImageTrust(bin.c_str(), why, sizeof why), 1);
  EXPECT_EQ(std::string(why), "it is owned by another user (uid 4242)");
  ASSERT_EQ(chown(bin.c_str(), 0, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chown(folder.c_str(), 4242, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(ImageTrust(bin.c_str(), why, sizeof why), 2);
  EXPECT_EQ(std::string(why), "its folder " + folder + " is owned by another user (uid 4242)");
  ASSERT_EQ(chown(folder.c_str(), 0, static_cast<gid_t>(-1)), 0);
}

// The trust check's look at the file also says whether a file is there:
// a file is, a missing name or a folder is not, and behind a folder that is
// not trusted the file is not looked at.
TEST_F(Writers, ImageTrustTellsWhatItFoundOfTheFile) {
  ASSERT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 1);
  const std::string folder = tmp / "app/Bin";
  ASSERT_EQ(mkdir((folder + "/sub.bin").c_str(), 0700), 0);
  ASSERT_EQ(chmod((folder + "/main.bin").c_str(), 0664), 0);
  const struct {
    const char* name;
    mode_t dir;
    int64_t code, isFile;
  } rows[] = {
      {"main.bin", 0755, 1, 1},  // a file that is not trusted is still there
      {"none.bin", 0755, 0, 0},
      {"sub.bin", 0755, 0, 0},
      {"main.bin", 0775, 2, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + (r.dir == 0755 ? "" : " in a shared folder"));
    ASSERT_EQ(chmod(folder.c_str(), r.dir), 0);
    char why[256] = {};
    char whyToo[256] = {};
    int64_t isFile = 7;
    const std::string bin = folder + "/" + r.name;
    EXPECT_EQ(ImageTrustAndFile(bin.c_str(), why, sizeof why, &isFile), r.code);
    EXPECT_EQ(isFile, r.isFile);
    EXPECT_EQ(ImageTrust(bin.c_str(), whyToo, sizeof whyToo), r.code);
    EXPECT_STREQ(why, whyToo);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
}

// Only a plain file is believed as an image, also behind a link: a pipe
// at the image's name would hold the run in its open for ever, so it is
// refused (and so replaced by the fresh compile) like an image others can
// write, and a link to it the same; a link to a plain image is believed.
TEST_F(Writers, ImageTrustRefusesWhatIsNoPlainFile) {
  ASSERT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 1);
  const std::string folder = tmp / "app/Bin";
  ASSERT_EQ(mkfifo((folder + "/pipe.bin").c_str(), 0644), 0);
  ASSERT_EQ(chmod((folder + "/pipe.bin").c_str(), 0644), 0);
  ASSERT_EQ(symlink("pipe.bin", (folder + "/to_pipe.bin").c_str()), 0);
  ASSERT_EQ(symlink("main.bin", (folder + "/to_main.bin").c_str()), 0);
  const struct {
    const char* name;
    int64_t code, isFile;
    const char* why;
  } rows[] = {
      {"pipe.bin", 1, 1, "it is not a plain file (mode 010644)"},
      {"to_pipe.bin", 1, 1, "it is not a plain file (mode 010644)"},
      {"to_main.bin", 0, 1, ""},
      {"main.bin", 0, 1, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    char why[256] = {};
    int64_t isFile = 7;
    EXPECT_EQ(ImageTrustAndFile((folder + "/" + r.name).c_str(), why, sizeof why, &isFile), r.code);
    EXPECT_EQ(isFile, r.isFile);
    EXPECT_STREQ(why, r.why);
  }
}

// A caller's own look at the folder stands for the trust check's: given
// the folder's status as a stat of it finds it, every verdict, message and
// answer about the file is the one the check's own look gives; and it is
// that look the check then judges the folder by.
TEST_F(Writers, ImageTrustTakesTheCallersLookAtTheFolder) {
  ASSERT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 1);
  const std::string folder = tmp / "app/Bin";
  ASSERT_EQ(mkdir((folder + "/sub.bin").c_str(), 0700), 0);
  ASSERT_EQ(chmod((folder + "/main.bin").c_str(), 0664), 0);
  const struct {
    const char* name;
    mode_t dir;
  } rows[] = {{"main.bin", 0755}, {"none.bin", 0755}, {"sub.bin", 0755}, {"main.bin", 0775}, {"main.bin", 01777}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " in a folder of mode " + std::to_string(r.dir));
    ASSERT_EQ(chmod(folder.c_str(), r.dir), 0);
    struct stat st {};
    ASSERT_EQ(stat((folder + "/").c_str(), &st), 0);
    const FolderSeen seen{true, static_cast<uint32_t>(st.st_mode), static_cast<uint32_t>(st.st_uid)};
    char why[256] = {};
    char whyToo[256] = {};
    int64_t isFile = 7, isFileToo = 7;
    const std::string bin = folder + "/" + r.name;
    EXPECT_EQ(ImageTrustAndFileIn(bin.c_str(), &seen, why, sizeof why, &isFile),
              ImageTrustAndFile(bin.c_str(), whyToo, sizeof whyToo, &isFileToo));
    EXPECT_EQ(isFile, isFileToo);
    EXPECT_STREQ(why, whyToo);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  // The folder as the caller saw it is what is judged.
  const FolderSeen foreign{true, 040755, 4242};
  char why[256] = {};
  int64_t isFile = 7;
  EXPECT_EQ(ImageTrustAndFileIn((folder + "/main.bin").c_str(), &foreign, why, sizeof why, &isFile), 2);
  EXPECT_EQ(std::string(why), "its folder " + folder + " is owned by another user (uid 4242)");
  EXPECT_EQ(isFile, -1);
  const FolderSeen shared{true, 040777, static_cast<uint32_t>(geteuid())};
  EXPECT_EQ(ImageTrustAndFileIn((folder + "/main.bin").c_str(), &shared, why, sizeof why, &isFile), 2);
  EXPECT_EQ(std::string(why), "its folder " + folder + " is writable by group or others (mode 777)");
}

// Names longer than the checker keeps in its frame are judged alike.
TEST_F(Writers, ImageTrustJudgesLongNamesAlike) {
  std::string deep = tmp / "app";
  for (char c : {'a', 'b', 'c', 'd', 'e'}) deep += "/" + std::string(240, c);
  const std::string bin = deep + "/Bin/main.bin";
  ASSERT_GT(deep.size(), 1024u);
  WriteText(bin, "image");
  ASSERT_EQ(chmod(bin.c_str(), 0644), 0);
  ASSERT_EQ(chmod((deep + "/Bin").c_str(), 0755), 0);
  char why[2048] = {};
  EXPECT_EQ(ImageTrust(bin.c_str(), why, sizeof why), 0);
  ASSERT_EQ(chmod(bin.c_str(), 0664), 0);
  EXPECT_EQ(ImageTrust(bin.c_str(), why, sizeof why), 1);
  EXPECT_EQ(std::string(why), "it is writable by group or others (mode 664)");
  ASSERT_EQ(chmod(bin.c_str(), 0644), 0);
  ASSERT_EQ(chmod((deep + "/Bin").c_str(), 0775), 0);
  EXPECT_EQ(ImageTrust(bin.c_str(), why, sizeof why), 2);
  EXPECT_EQ(std::string(why), "its folder " + deep + "/Bin is writable by group or others (mode 775)");
}

TEST_F(Writers, TheRunnersWriterRenamesTheFinishedFile) {
  const std::string imagePath = tmp / "app/Bin/main.bin";
  WriteText(imagePath, "old image");
  BinHeaderRecord* record = OpenBinCache(imagePath.c_str(), 77);
  ASSERT_GE(record->handle, 0);
  // Until the writer is done, the old image stands and the new one is elsewhere.
  EXPECT_EQ(ReadText(imagePath), "old image");
  EXPECT_EQ(FolderNames(tmp / "app/Bin").size(), 2u);
  record->image = image.data();
  record->imageSize = image.size();
  EXPECT_EQ(WriteBinCache(record), 0);
  const std::string bin = ReadText(imagePath);
  uint64_t stamp = 0;
  std::memcpy(&stamp, bin.data() + 24, 8);
  EXPECT_EQ(stamp, 77u);
  EXPECT_EQ(Check(bin, script), 1);
  EXPECT_EQ(FolderNames(tmp / "app/Bin"), std::vector<std::string>{"main.bin"});
}

// A writer killed half way leaves its temporary beside the image; the
// next write of that image removes it once the writer's process is gone.
// A live writer's temporary (this process's included), other names and
// what is no plain file stay.
TEST_F(Writers, AWriteRemovesTheTemporariesOfGoneWritersOfItsImage) {
  const std::filesystem::path folder = tmp / "app/Bin";
  std::filesystem::create_directories(folder);
  std::ifstream limit("/proc/sys/kernel/pid_max");
  int64_t pidMax = 0;
  ASSERT_TRUE(limit >> pidMax);
  const std::string gone = std::to_string(pidMax + 1);  // no process has this id
  const std::string hex = "0123456789abcdef";
  const std::vector<std::string> stale = {"main.bin." + gone + "." + hex + ".tmp",
                                          "main.bin." + gone + ".FEDCBA9876543210.tmp"};
  const std::vector<std::string> kept = {"main.bin." + std::to_string(getpid()) + "." + hex + ".tmp",
                                         "main.bin." + std::to_string(getppid()) + "." + hex + ".tmp",
                                         "main.bin." + gone + ".0123456789abcde.tmp",
                                         "main.bin." + gone + "." + hex + ".tmp.keep",
                                         "other.bin." + gone + "." + hex + ".tmp"};
  for (const auto& names : {stale, kept})
    for (const std::string& name : names) WriteText(folder / name, "left");
  const std::string folderLike = "main.bin." + gone + ".00000000000000aa.tmp";
  std::filesystem::create_directory(folder / folderLike);

  ASSERT_EQ(WriteBinFile(script.c_str(), image.data(), image.size()), 1);
  EXPECT_EQ(Check(ReadText(folder / "main.bin"), script), 1);
  for (const std::string& name : stale) EXPECT_FALSE(Exists(folder / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadText(folder / name), "left") << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder / folderLike));
}

TEST_F(Writers, AFailedWriteLeavesNoImageAndKeepsTheOldOne) {
  const std::string imagePath = tmp / "app/Bin/main.bin";
  WriteText(imagePath, "old image");
  // Files may not grow past 64 bytes: the image write falls short.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int64_t written = -1;
  const std::string err = Capture(2, [&] { written = WriteBinFile(script.c_str(), image.data(), image.size()); });
  std::string out = Capture(1, [&] {
    BinHeaderRecord* record = OpenBinCache(imagePath.c_str(), 1);
    record->image = image.data();
    record->imageSize = image.size();
    (void)WriteBinCache(record);
  });
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(written, 0);
  EXPECT_NE(err.find("zav: the compiled image " + imagePath + " could not be written\n"), std::string::npos);
  EXPECT_EQ(ReadText(imagePath), "old image");
  EXPECT_EQ(FolderNames(tmp / "app/Bin"), std::vector<std::string>{"main.bin"});
}

TEST_F(Writers, AnImageFolderThatCannotBeMadeLeavesNoImage) {
  WriteText(tmp / "app/Bin", "a file where the folder should be");
  int64_t written = -1;
  const std::string err = Capture(2, [&] { written = WriteBinFile(script.c_str(), image.data(), image.size()); });
  EXPECT_EQ(written, 0);
  EXPECT_EQ(err, "zav: the compiled image " + (tmp / "app/Bin/main.bin") + " could not be written\n");
  EXPECT_EQ(ReadText(tmp / "app/Bin"), "a file where the folder should be");
}

}  // namespace
