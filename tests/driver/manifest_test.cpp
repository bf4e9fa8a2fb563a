// The app manifest: the shared helpers (paths, hexadecimal text, fields,
// the digests), the writer's walk and its lines, and production mode's
// reading of the manifest, the lookup of an image and the gate.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "tests/driver/driver_test_util.h"
#include "tests/driver/image_test_util.h"

using namespace zav;
using driver_test::Capture;
using image_test::Exists;
using image_test::GoodBin;
using image_test::MakeBin;
using image_test::ReadText;
using image_test::Scratch;
using image_test::WriteText;

namespace {

// The buffer is filled with 'X' and not with zeros, so the check of out[n] proves that
// NormalizePath wrote the terminator itself, exactly at the length it returns. The extra byte
// keeps that check inside the buffer even if the full capacity were returned.
std::string Normalized(const std::string& source, uint64_t capacity = 4000) {
  std::vector<char> out(capacity + 1, 'X');
  const uint64_t n = NormalizePath(out.data(), source.c_str(), capacity);
  EXPECT_EQ(out[n], 0);
  return std::string(out.data(), n);
}

// The string is sized for two digits per byte plus the terminator that HexOfBytes may write;
// pop_back then drops that last byte, so the result compares equal to plain text of 2 * n
// characters.
std::string Hex(const uint8_t* bytes, uint64_t n) {
  std::string out(2 * n + 1, '\0');
  HexOfBytes(bytes, n, out.data());
  out.pop_back();
  return out;
}

// Sixteen digits and a terminator need the 17 bytes. Expected manifest texts take the engine id
// from here, so they follow EngineHash() instead of repeating a constant.
std::string EngineDigits() {
  char out[17];
  HexOfU64(EngineHash(), out);
  return out;
}

TEST(ManifestHelpers, NormalizePath) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\b", "a/b"},   {"a//b", "a/b"},       {"a/./b", "a/b"},       {"./a", "./a"},
      {"a/../b", "a/../b"}, {"a\\\\.\\b", "a/b"}, {"/r//./Bin/", "/r/Bin/"}, {"a/.b", "a/.b"},
      {"a/.", "a/."},    {"", ""},
  };
  // The table pins which parts are dropped: doubled separators and an inner "." go, while a
  // leading "./", a trailing "/.", ".." and names that merely begin with a dot stay. Backslashes
  // become slashes first, so "a\\.\b" shrinks like "a//./b" does.
  for (const auto& c : cases) EXPECT_EQ(Normalized(c.in), c.out) << c.in;
  // The capacity counts the terminator: of 5000 characters 3999 are kept at capacity 4000, and
  // capacity 1 leaves room for the empty string alone. Text that is too long is cut, not refused.
  const std::string clean(5000, 'p');
  EXPECT_EQ(Normalized(clean), std::string(3999, 'p'));
  EXPECT_EQ(Normalized("abc", 1), "");
}

TEST(ManifestHelpers, HexTextAndFields) {
  const uint8_t bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(Hex(bytes, 4), "009fa0ff");
  char u64[17];
  HexOfU64(0x0123456789abcdefull, u64);
  EXPECT_STREQ(u64, "0123456789abcdef");
  uint8_t out[4] = {};
  // Decoding takes digits of either case, while the encoder above writes lowercase. A single
  // character that is no digit, here the third of "00g0", makes the whole call return 0.
  EXPECT_EQ(BytesOfHex("009FA0fF", out, 4), 1);
  EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
  EXPECT_EQ(BytesOfHex("00g0", out, 2), 0);
  EXPECT_EQ(::HexDigitValue('7'), 7);
  EXPECT_EQ(::HexDigitValue('F'), 15);
  EXPECT_EQ(::HexDigitValue('g'), -1);

  // The line is a writable array because NextToken works on a char* cursor and hands back
  // terminated words. Leading blanks are skipped, and a mixed run of blanks and tabs separates
  // words just as one blank does.
  char line[] = "  bin\t a  b";
  char* cursor = line;
  EXPECT_STREQ(NextToken(&cursor), "bin");
  EXPECT_STREQ(NextToken(&cursor), "a");
  EXPECT_STREQ(NextToken(&cursor), "b");
  EXPECT_EQ(NextToken(&cursor), nullptr);
  // Asking again after the end must give null again, so a caller can request optional fields
  // without tracking whether the line has run out.
  EXPECT_EQ(NextToken(&cursor), nullptr);
}

TEST(ManifestHelpers, DigestsOfKnownInputs) {
  // The lengths sit on the padding boundary of both digests, which work in 64-byte blocks and
  // append one marker byte and an 8-byte length: 55 + 1 + 8 fills one block exactly, 56 bytes
  // spill into a second. The 1000 bytes run through 15 whole blocks with 40 bytes left over.
  const struct {
    std::string data;
    const char* md5;
    const char* sha256;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65",
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218",
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8",
       "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    uint8_t md5[16], sha[32];
    // Md5Digest returns a pointer that Hex can read directly, which lets the call be nested; the
    // SHA-256 result is read from the buffer passed in.
    EXPECT_EQ(Hex(Md5Digest(c.data.data(), c.data.size(), md5), 16), c.md5) << c.data.size();
    Sha256Digest(c.data.data(), c.data.size(), sha);
    EXPECT_EQ(Hex(sha, 32), c.sha256) << c.data.size();
  }
}

TEST(ManifestHelpers, CheckImageTrailer) {
  image_test::BinParts p;
  const std::string good = MakeBin(p);
  // The length argument is one more than the number of image bytes, here covering the string's
  // terminator. Passing the bare size therefore describes an image that has lost its last byte.
  EXPECT_EQ(CheckImageTrailer(good.c_str(), good.size() + 1), 1);
  EXPECT_EQ(CheckImageTrailer(good.c_str(), good.size()), -1);  // one byte short: no magic at the end
  // The result has three values: 1 for this engine's image, 0 for an intact trailer with another
  // engine's hash, and -1 when no usable trailer is found. Callers need the difference to print
  // the right refusal.
  p.engineHash = 0xe598d3deccfc2881ull;
  const std::string foreign = MakeBin(p);
  EXPECT_EQ(CheckImageTrailer(foreign.c_str(), foreign.size() + 1), 0);
  // The parts still carry the foreign hash, so -1 instead of 0 shows that a block length that does
  // not fit outranks the engine mismatch.
  p.blockLen = 41;
  const std::string tooLong = MakeBin(p);
  EXPECT_EQ(CheckImageTrailer(tooLong.c_str(), tooLong.size() + 1), -1);
  EXPECT_EQ(CheckImageTrailer(good.c_str(), 64), -1);  // 63 bytes
  EXPECT_EQ(CheckImageTrailer(nullptr, 0), -1);
}

// The manifest code keeps its builder, its loaded manifest and its settings in process-wide state,
// so the fixture clears all three before and after each test. Without that, a manifest loaded by
// one test would answer for the next.
class Manifest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is cleared before the reset, so a folder name taken from the caller's
    // environment cannot survive into the tests, whose paths are written for folders called Bin.
    unsetenv("ZAV_BIN_SUBDIR");
    BinSubdirReset();
    ManifestBuilderReset();
    ManifestCacheReset();
    g_EngineSettings = EngineSettings{};
    // The root is a folder inside the scratch directory, not the directory itself. Tests can thus
    // put link targets and chosen manifest files beside it, outside the walk.
    root = tmp.path() + "/app";
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    ManifestBuilderReset();
    ManifestCacheReset();
    // Some tests point manifestPath at the text of a local string that is gone once the test body
    // returns, so the settings must be replaced here before anything reads them again.
    g_EngineSettings = EngineSettings{};
  }
  void Bin(const std::string& relative, const std::string& bytes) { WriteText(root + "/" + relative, bytes); }
  std::string Md5Of(const std::string& bytes) {
    uint8_t md5[16];
    return Hex(Md5Digest(bytes.data(), bytes.size(), md5), 16);
  }
  // Reads the 8 bytes that start 32 bytes before the end of the image, in the machine's byte
  // order. The copy avoids an unaligned read, and the image must be at least 32 bytes long or the
  // address falls before its start.
  std::string DigestOf(const std::string& bytes) {
    uint64_t d = 0;
    std::memcpy(&d, bytes.data() + bytes.size() - 32, 8);
    char out[17];
    HexOfU64(d, out);
    return out;
  }
  int64_t Make(std::string* out, const std::string& rootText) {
    // The start value -1 is neither of the results the tests expect, 0 for a written manifest and
    // 1 for a refusal or failed write, so a result that was not set cannot pass.
    int64_t result = -1;
    *out = Capture(1, [&] { result = MakeManifest(rootText.c_str()); });
    return result;
  }
  Scratch tmp;
  std::string root;
};

// A different fill character gives a different MD5, so an entry paired with the wrong image's
// digests shows up in the comparison of the whole text.
std::string ImageWith(char fill, uint64_t digest) {
  image_test::BinParts p;
  p.image = std::string(40, fill);
  p.digest = digest;
  return MakeBin(p);
}

TEST_F(Manifest, TheWalkListsTheImagesOfBinFoldersInByteOrder) {
  const std::string a = ImageWith('a', 0x1122334455667788ull), b = ImageWith('b', 2), c = ImageWith('c', 3),
                    d = ImageWith('d', 4), e = ImageWith('e', 5), upper = ImageWith('U', 6);
  // The files are created out of order on purpose. Byte order puts '.' (0x2e) before 'B' (0x42)
  // before 's' (0x73), and inside Bin the names go Bin, Z.bin, a.bin, b.bin, because capitals come
  // before small letters.
  Bin("Bin/b.bin", b);
  Bin("Bin/a.bin", a);
  Bin("Bin/Z.bin", upper);
  Bin("sub/Bin/c.bin", c);
  Bin("Bin/Bin/d.bin", d);      // a bin folder inside a bin folder
  Bin(".hidden/Bin/e.bin", e);  // hidden folders are walked
  // The .bin files from here on hold the valid bytes of image a, so their name or folder is the
  // one possible reason for leaving them out; a broken image would be refused and make the run
  // fail.
  Bin("Bin/.bin", a);           // not listed: nothing before the extension
  Bin("Bin/notes.txt", "x");
  Bin("bin/f.bin", a);          // another folder name
  Bin("sub/g.bin", a);          // a plain folder
  Bin("h.bin", a);              // the root itself
  Bin("Bin/sub/i.bin", a);      // a plain folder below a bin folder
  std::string out;
  ASSERT_EQ(Make(&out, root), 0) << out;
  // The entry for a.bin spells its digest out as a literal, which ties the printed digits to the
  // value given to ImageWith instead of relying on DigestOf alone.
  const std::string body = "bin .hidden/Bin/e.bin " + Md5Of(e) + " " + DigestOf(e) + "\n" +
                           "bin Bin/Bin/d.bin " + Md5Of(d) + " " + DigestOf(d) + "\n" +
                           "bin Bin/Z.bin " + Md5Of(upper) + " " + DigestOf(upper) + "\n" +
                           "bin Bin/a.bin " + Md5Of(a) + " 1122334455667788\n" +
                           "bin Bin/b.bin " + Md5Of(b) + " " + DigestOf(b) + "\n" +
                           "bin sub/Bin/c.bin " + Md5Of(c) + " " + DigestOf(c) + "\n";
  uint8_t sha[32];
  // The buildset is the SHA-256 of the bin lines alone, including the last newline. The title and
  // engine lines are not hashed, so any change in order, path or digest of an entry changes the
  // buildset.
  Sha256Digest(body.data(), body.size(), sha);
  const std::string buildset = Hex(sha, 32);
  const std::string path = root + "/Bin/MANIFEST.zav-bins";
  EXPECT_EQ(ReadText(path), "# zav bin manifest v1\nengine " + EngineDigits() + "\nbuildset " + buildset + "\n" + body);
  EXPECT_EQ(out, "[make-manifest] " + path + ": engine " + EngineDigits() + " buildset " + buildset + " bins 6\n");
  // The comparisons above take their engine text from EngineHash() and would follow any change in
  // it. This fixed value is the one that fails when the hash itself moves.
  EXPECT_EQ(EngineDigits(), "8c5ff15c0de1c7c9");
}

// A refusal does not end the walk: both bad images, in different folders, are named in one run
// before the count is printed. The good image does not earn a partial manifest.
TEST_F(Manifest, EveryStaleImageIsReportedAndNothingIsWritten) {
  Bin("Bin/good.bin", ImageWith('g', 1));
  image_test::BinParts foreign;
  foreign.engineHash = 0xe598d3deccfc2881ull;
  Bin("Bin/arm.bin", MakeBin(foreign));
  Bin("sub/Bin/old.bin", std::string(100, 'o'));
  std::string out;
  EXPECT_EQ(Make(&out, root), 1);
  EXPECT_NE(out.find("[make-manifest] REFUSE " + root + "/Bin/arm.bin: built by another engine\n"), std::string::npos);
  EXPECT_NE(out.find("[make-manifest] REFUSE " + root + "/sub/Bin/old.bin: no dependency trailer (old format) or unreadable\n"),
            std::string::npos);
  EXPECT_NE(out.find("[make-manifest] 2 .bin file(s) refused: NO manifest written\n"), std::string::npos);
  EXPECT_FALSE(Exists(root + "/Bin/MANIFEST.zav-bins"));
}

// The manifest of a run that compiles ARM64 code lists the ARM64 images and
// names the ARM64 engine, which this machine's production gate refuses.
TEST_F(Manifest, TheManifestNamesTheEngineOfTheTargetsCode) {
  // This is the hash that the previous test sees refused. With the two settings below it becomes
  // the expected engine, so the same kind of image is listed.
  image_test::BinParts arm;
  arm.engineHash = 0xe598d3deccfc2881ull;
  const std::string armImage = MakeBin(arm);
  Bin("Bin/arm.bin", armImage);
  g_EngineSettings.nativeAbi = 3;
  g_EngineSettings.arm64Code = 1;
  std::string out;
  ASSERT_EQ(Make(&out, root), 0) << out;
  const std::string text = ReadText(root + "/Bin/MANIFEST.zav-bins");
  // Searching backwards from position 0 can match at the very start only, which makes rfind a
  // prefix test: the title and engine lines must open the file.
  EXPECT_EQ(text.rfind("# zav bin manifest v1\nengine e598d3deccfc2881\n", 0), 0u) << text;
  EXPECT_NE(text.find("bin Bin/arm.bin " + Md5Of(armImage) + " "), std::string::npos) << text;

  image_test::BinParts host;
  // The roles are now swapped: an image with the host engine's hash counts as foreign while the
  // settings choose ARM64 code. The ARM64 image from the first run is still there and is not the
  // one reported.
  host.engineHash = EngineHashOf(HostCodeTarget());
  Bin("Bin/host.bin", MakeBin(host));
  EXPECT_EQ(Make(&out, root), 1);
  EXPECT_NE(out.find("[make-manifest] REFUSE " + root + "/Bin/host.bin: built by another engine\n"), std::string::npos)
      << out;
}

TEST_F(Manifest, LinksAreFollowedButNoFolderOfTheWalkPathIsEnteredTwice) {
  Bin("Bin/a.bin", ImageWith('a', 1));
  const std::string other = tmp.path() + "/shared";
  WriteText(other + "/Bin/s.bin", ImageWith('s', 2));
  // The link's target lies outside the root, and the entry must carry the path through the link,
  // linked/Bin/s.bin, not the place where the file really lives.
  std::filesystem::create_directory_symlink(other, root + "/linked");
  std::filesystem::create_directories(root + "/sub");
  std::filesystem::create_directory_symlink(root, root + "/sub/up");  // back to the root
  std::filesystem::create_directories(root + "/Bin");
  std::filesystem::create_directory_symlink(root + "/Bin", root + "/Bin/Bin");  // a bin folder into itself
  std::string out;
  ASSERT_EQ(Make(&out, root), 0) << out;
  const std::string manifest = ReadText(root + "/Bin/MANIFEST.zav-bins");
  EXPECT_NE(manifest.find("\nbin Bin/a.bin "), std::string::npos);
  EXPECT_NE(manifest.find("\nbin linked/Bin/s.bin "), std::string::npos);
  // The count rules out duplicates reached through the two loops, such as sub/up/Bin/a.bin or
  // Bin/Bin/a.bin, which the two searches above would not notice.
  EXPECT_NE(out.find(" bins 2\n"), std::string::npos) << out;
}

TEST_F(Manifest, TheManifestPathSettingAndAFailedWrite) {
  // The folder m does not exist yet, so a successful run also shows that the writer creates it.
  // The root holds no images here: an empty list is still a success and produces a file.
  const std::string chosen = tmp.path() + "/m//here.txt";
  // The setting holds a bare pointer into this string, so the string must stay alive and unchanged
  // until the setting is replaced.
  g_EngineSettings.manifestPath = chosen.c_str();
  std::string out;
  ASSERT_EQ(Make(&out, root + "/"), 0);
  EXPECT_TRUE(Exists(tmp.path() + "/m/here.txt"));
  ManifestBuilderReset();
  // A plain file stands where the path needs a folder, so the write fails whatever rights the test
  // runs with. The exact comparison below also shows that no success line is printed.
  WriteText(tmp.path() + "/file", "x");
  const std::string blocked = tmp.path() + "/file/m.txt";
  g_EngineSettings.manifestPath = blocked.c_str();
  EXPECT_EQ(Make(&out, root), 1);
  EXPECT_EQ(out, "[make-manifest] cannot write " + blocked + "\n");
}

TEST_F(Manifest, ARootWithADotIsTakenFromTheWorkingFolder) {
  Bin("Bin/a.bin", ImageWith('a', 1));
  // The working folder belongs to the whole process. It is restored before the results are
  // checked, so a failed expectation cannot leave later tests running inside a deleted scratch
  // folder.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  std::string out;
  const int64_t result = Make(&out, ".");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(result, 0) << out;
  // The entry begins with Bin/, without "./", so a manifest made from "." reads the same as one
  // made from the absolute root.
  EXPECT_NE(ReadText(root + "/Bin/MANIFEST.zav-bins").find("\nbin Bin/a.bin "), std::string::npos) << out;
}

// ---- Production mode: reading the manifest ----

class Production : public Manifest {
 protected:
  // The base class runs first because it replaces g_EngineSettings as a whole; a mode set before
  // that call would be lost.
  void SetUp() override {
    Manifest::SetUp();
    g_EngineSettings.binMode = kBinModeProduction;
    image = ImageWith('p', 9);
    imagePath = root + "/Bin/app.bin";
    Bin("Bin/app.bin", image);
  }
  // This method has the name of the base class. Manifest::SetUp() above still means the class,
  // because the lookup of a name before :: ignores functions.
  void Manifest(const std::string& text) { WriteText(root + "/Bin/MANIFEST.zav-bins", text); }
  std::string Line() { return "bin Bin/app.bin " + Md5Of(image) + " " + DigestOf(image) + "\n"; }
  // Refusals go to both output streams. The inner capture swallows the stderr copy, so the text
  // returned holds each message once and can be compared exactly.
  int64_t Gate(std::string* out, const std::string& path, const std::string& bytes) {
    int64_t result = -1;
    *out = Capture(1, [&] {
      (void)Capture(2, [&] {
        result = ProductionFindBin("name", path.c_str(), bytes.c_str(), static_cast<int64_t>(bytes.size() + 1), 0);
      });
    });
    return result;
  }
  std::string image, imagePath;
};

TEST_F(Production, AListedImageIsAdmittedOnceTheManifestLoads) {
  // The text shows what the reader tolerates: CRLF ends, empty lines, comments, unknown words,
  // tabs and runs of blanks. The entry has no digest after its MD5, and BS1 is no SHA-256 at all,
  // so neither is needed to admit an image.
  Manifest("# zav bin manifest v1\r\nengine " + EngineDigits() + "\r\n\r\n# note\r\nother words\r\n\tbuildset   BS1 \r\n" +
           "bin\tBin/app.bin\t" + Md5Of(image) + "\r\n");
  std::string out;
  EXPECT_EQ(Gate(&out, imagePath, image), 1);
  EXPECT_EQ(out, "[PRODUCTION] manifest " + root + "/Bin/MANIFEST.zav-bins: engine " + EngineDigits() +
                     " buildset BS1 bins 1 OK\n");
  // Loaded once: a changed file is not read again.
  Manifest("");
  EXPECT_EQ(Gate(&out, imagePath, image), 1);
  EXPECT_EQ(out, "");
}

TEST_F(Production, TheGatesRefusalsInOrder) {
  // The image's own MD5 is listed under another path, so the later refusal as not listed proves
  // that entries are found by path and not by content. The entry for app2.bin has a digest that
  // cannot match.
  Manifest("engine " + EngineDigits() + "\nbin Bin/other.bin " + Md5Of(image) + "\n" +
           "bin Bin/app2.bin " + std::string(32, '0') + "\n");
  std::string out;
  const std::string refuse = "[PRODUCTION] REFUSE name: ";
  EXPECT_EQ(Gate(&out, imagePath, "ZAV"), 0);
  EXPECT_EQ(out, refuse + "unreadable .bin or bad header\n");
  // The first 40 bytes keep a header good enough to pass the first check but lose the trailer,
  // which moves the refusal on to the second one.
  EXPECT_EQ(Gate(&out, imagePath, image.substr(0, 40)), 0);
  EXPECT_EQ(out, refuse + "old-format .bin without the dependency trailer / engine id\n");
  image_test::BinParts foreign;
  foreign.engineHash = 0xe598d3deccfc2881ull;
  EXPECT_EQ(Gate(&out, imagePath, MakeBin(foreign)), 0);
  EXPECT_EQ(out, refuse + ".bin built by a different engine\n");  // before the manifest is read
  EXPECT_EQ(Gate(&out, imagePath, image), 0);
  // This is the first image to get past the engine check, so the manifest is loaded here and its
  // OK line comes before the refusal.
  EXPECT_NE(out.find(" bins 2 OK\n" + refuse + "the .bin is not listed in the manifest\n"), std::string::npos) << out;
  const std::string second = root + "/Bin/app2.bin";
  // No file app2.bin exists on disk; the bytes handed to the gate are enough to reach the MD5
  // comparison.
  EXPECT_EQ(Gate(&out, second, image), 0);
  EXPECT_EQ(out, refuse + "the .bin's md5 differs from the manifest\n");
  // Production mode off: anything passes, nothing is read.
  g_EngineSettings.binMode = kBinModeDefault;
  EXPECT_EQ(Gate(&out, imagePath, "broken"), 1);
  EXPECT_EQ(out, "");
}

TEST_F(Production, EngineLines) {
  const std::string mine = EngineDigits();
  std::string upper = mine;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string foreign = "e598d3deccfc2881";
  // The last engine line with a full 16 digits decides: own then foreign fails, foreign then own
  // loads, though the mismatch is printed in both. A line one digit short is passed over silently
  // and leaves the earlier match standing, while a bare "engine" is reported as (none).
  const struct {
    std::string lines;
    bool loads;
    std::string printed;
  } cases[] = {
      {"engine " + upper + "\n", true, ""},
      {"engine " + mine + "\nengine " + foreign + "\n", false,
       "[PRODUCTION] manifest engine " + foreign + ", this engine " + mine + "\n"},
      {"engine " + foreign + "\nengine " + mine + "\n", true,
       "[PRODUCTION] manifest engine " + foreign + ", this engine " + mine + "\n"},
      {"engine " + mine + "\nengine " + mine.substr(1) + "\n", true, ""},
      {"engine\n", false, "[PRODUCTION] manifest engine (none), this engine " + mine + "\n"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // A manifest is read once per process, so without this reset the first case's result would
    // answer for all the others.
    ManifestCacheReset();
    Manifest(c.lines + Line());
    int64_t result = -1;
    const std::string out = Capture(1, [&] { (void)Capture(2, [&] { result = CheckManifest(imagePath.c_str(), 0); }); });
    EXPECT_EQ(result, c.loads ? 1 : 0) << c.lines;
    const std::string refused = "[PRODUCTION] REFUSE " + root +
                                "/Bin/MANIFEST.zav-bins: the bin manifest belongs to another engine (or has no engine line)\n";
    // The two blanks after "buildset" are intended: these manifests have no buildset line, and the
    // empty value is printed between them.
    const std::string loaded = "[PRODUCTION] manifest " + root + "/Bin/MANIFEST.zav-bins: engine " + mine + " buildset  bins 1 OK\n";
    EXPECT_EQ(out, c.printed + (c.loads ? loaded : refused)) << c.lines;
  }
}

TEST_F(Production, MalformedBinLinesAndTwiceListedImages) {
  // Four entries are malformed: 31 digits, 33 digits, 32 characters ending in g, and no MD5 at
  // all. Two well-formed ones follow, the first with a wrong MD5 and the second with the right
  // one, hence "bins 2" and a refusal.
  Manifest("engine " + EngineDigits() + "\n" + "bin Bin/app.bin " + std::string(31, 'a') + "\n" +
           "bin Bin/app.bin " + std::string(33, 'a') + "\n" + "bin Bin/app.bin " + std::string(31, 'a') + "g\n" +
           "bin Bin/app.bin\n" + "bin Bin/app.bin " + std::string(32, 'a') + "\n" + Line());
  std::string out;
  EXPECT_EQ(Gate(&out, imagePath, image), 0);  // the first listing decides
  size_t malformed = 0;
  for (size_t at = out.find("malformed"); at != std::string::npos; at = out.find("malformed", at + 1)) ++malformed;
  EXPECT_EQ(malformed, 4u) << out;
  EXPECT_NE(out.find("[PRODUCTION] manifest: malformed bin line ignored\n"), std::string::npos);
  EXPECT_NE(out.find("bins 2 OK\n[PRODUCTION] REFUSE name: the .bin's md5 differs from the manifest\n"), std::string::npos)
      << out;
  // Uppercase MD5 digits are accepted.
  ManifestCacheReset();
  std::string line = Line();
  // Indexes 16 to 47 are the 32 MD5 digits: "bin " takes 4 characters, "Bin/app.bin" 11 and the
  // blank after it 1.
  for (size_t i = 16; i < 48; ++i) line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
  Manifest("engine " + EngineDigits() + "\n" + line);
  EXPECT_EQ(Gate(&out, imagePath, image), 1) << out;
}

TEST_F(Production, AMissingManifestFailsOnceAndLaterImagesAreRefusedSilently) {
  std::string out;
  EXPECT_EQ(Gate(&out, imagePath, image), 0);
  EXPECT_EQ(out, "[PRODUCTION] REFUSE " + root + "/Bin/MANIFEST.zav-bins: the bin manifest is missing or unreadable\n");
  // A correct manifest now exists, but the failed load is remembered just as a successful one is.
  // Production mode thus does not recover until ManifestCacheReset.
  Manifest("engine " + EngineDigits() + "\n" + Line());
  EXPECT_EQ(Gate(&out, imagePath, image), 0);
  EXPECT_EQ(out, "");
  // A manifest path that names a folder is unreadable too.
  ManifestCacheReset();
  const std::string folder = tmp.path() + "/folder";
  std::filesystem::create_directories(folder);
  g_EngineSettings.manifestPath = folder.c_str();
  EXPECT_EQ(Gate(&out, imagePath, image), 0);
  EXPECT_EQ(out, "[PRODUCTION] REFUSE " + folder + ": the bin manifest is missing or unreadable\n");
}

TEST_F(Production, TheRootOfARelativeManifestPath) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  Manifest("engine " + EngineDigits() + "\nbin Bin/app.bin " + Md5Of(image) + "\n");
  g_EngineSettings.manifestPath = "Bin/MANIFEST.zav-bins";
  std::string out;
  // The root stays Bin/, so the entry names Bin/Bin/app.bin.
  const int64_t direct = Gate(&out, "Bin/app.bin", image);
  // The next Gate call overwrites out, so the first text is copied. Both checks wait until the
  // working folder is restored.
  const std::string first = out;
  WriteText(root + "/Bin/Bin/app.bin", image);
  const int64_t nested = Gate(&out, "Bin/Bin/app.bin", image);
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(direct, 0);
  EXPECT_NE(first.find("the .bin is not listed in the manifest"), std::string::npos) << first;
  EXPECT_EQ(nested, 1) << out;
}

TEST(ProductionRefuse, AFatalRefusalEndsWith78) {
  // The refusal with 1 as its last argument ends the process, so gtest runs it in a child and
  // matches the pattern against the child's stderr. With 0, as below, the same function returns 0
  // to its caller.
  EXPECT_EXIT(
      {
        (void)ProductionRefuse("main.zav", "no Bin directory next to the script", 1);
      },
      ::testing::ExitedWithCode(78), "refusing to start \\(exit 78\\)");
  std::string err;
  const std::string out = Capture(1, [&] { err = Capture(2, [&] { EXPECT_EQ(ProductionRefuse("n", "r", 0), 0); }); });
  EXPECT_EQ(out, "[PRODUCTION] REFUSE n: r\n");
  EXPECT_EQ(err, "[PRODUCTION] REFUSE n: r\n");
}

}  // namespace
