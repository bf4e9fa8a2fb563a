// The -b run of the zav executable on a compiled image written by hand: a
// 32-byte file header, then an image whose code prints a string through the
// print service. The runs go through build/bin/zav.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile_lines.h"
#include "tests/plugin_banner.h"
#include "exec/exec.h"

using namespace zav;

namespace {

void Put64(std::vector<uint8_t>* b, uint64_t at, uint64_t v) { std::memcpy(b->data() + at, &v, 8); }

// The file: header {"ZAV ", 0, header size 32, 0, 0}, then the image: the
// 208-byte header, the code (print the string, return), the data (one
// string head {0, length, text pointer} and the text), the data-fix list.
std::vector<uint8_t> HelloImage(const std::string& text) {
  std::vector<uint8_t> code = {
      0x48, 0x8D, 0xBB, 0, 0, 0, 0,        // lea rdi, [rbx + disp32]: the string value
      0xBE, 0x07, 0x00, 0x00, 0x00,        // mov esi, 7 (a string)
      0x31, 0xD2,                          // xor edx, edx
      0x49, 0x8B, 0x84, 0x24, 0, 0, 0, 0,  // mov rax, [r12 + disp32]: the service table
      0xFF, 0x50, 0x18,                    // call [rax + 24]: PrintValue
      0xC3,                                // ret
  };
  const uint32_t value = 8, services = 8 * 225;
  std::memcpy(code.data() + 3, &value, 4);
  std::memcpy(code.data() + 18, &services, 4);
  const uint64_t dataAt = (kImageHeaderBytes + code.size() + 15) / 16 * 16;
  const uint64_t dataSize = 24 + text.size() + 1;
  const uint64_t fixAt = (dataAt + dataSize + 7) / 8 * 8;
  std::vector<uint8_t> image(fixAt + 8 + 16, 0);
  Put64(&image, kImageDataAt, dataAt);
  Put64(&image, kImageDataSizeAt, dataSize);
  Put64(&image, kImageCodeSizeAt, code.size());
  Put64(&image, kImageDataFixAt, fixAt);
  Put64(&image, kImageDataFixCountAt, 1);
  std::memcpy(image.data() + kImageHeaderBytes, code.data(), code.size());
  Put64(&image, dataAt + 8, text.size());
  std::memcpy(image.data() + dataAt + 24, text.data(), text.size());
  Put64(&image, fixAt, 0);
  std::vector<uint8_t> file(32, 0);
  std::memcpy(file.data(), "ZAV ", 4);
  Put64(&file, 8, 32);
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

uint64_t Fnv(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The file finished as the writer finishes it: the body record with the
// digest of every byte before it and of the trailer {depsDigest, engine
// hash, no block, "ZAVDEPS1"}, then that trailer.
std::vector<uint8_t> Sealed(std::vector<uint8_t> file, uint64_t depsDigest = 0x1234,
                            uint64_t engineHash = Fnv("v301-753eb823-x86_64")) {
  std::vector<uint8_t> trailer(32, 0);
  Put64(&trailer, 0, depsDigest);
  Put64(&trailer, 8, engineHash);
  std::memcpy(trailer.data() + 24, "ZAVDEPS1", 8);
  const std::string body(file.begin(), file.end());
  const uint64_t digest =
      Fnv(body + std::string(trailer.begin(), trailer.end()));
  std::vector<uint8_t> record(16, 0);
  Put64(&record, 0, digest);
  std::memcpy(record.data() + 8, "ZAVBODY1", 8);
  file.insert(file.end(), record.begin(), record.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

struct ZavRun {
  std::string out, err;
  int code = -1;
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class BinRunTest : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/zav_bin_run_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    const std::vector<uint8_t> image = Sealed(HelloImage("Hello from a compiled image\n"));
    std::ofstream(dir + "/hello.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // build/bin/zav with the words in the scratch folder, without ZAV_ variables.
  ZavRun Zav(std::vector<std::string> words, const std::vector<std::string>& env = {}) {
    words.insert(words.begin(), ZAV_EXE);
    const std::string out = dir + ".out", err = dir + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      for (char** e = environ; *e != nullptr;) {
        if (std::strncmp(*e, "ZAV_", 4) == 0) {
          const std::string name(*e, std::strchr(*e, '=') - *e);
          unsetenv(name.c_str());
        } else {
          ++e;
        }
      }
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int r = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || r < 0 || chdir(dir.c_str()) != 0) _exit(125);
      dup2(o, 1);
      dup2(r, 2);
      execv(argv[0], argv.data());
      _exit(126);
    }
    int status = 0;
    ZavRun run;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
    run.out = ReadAll(out);
    run.err = zav_test::WithoutPluginBanner(ReadAll(err));
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
  }
};

TEST_F(BinRunTest, AnImageRunsToItsEndAndTheRunEndsWithZero) {
  const ZavRun run = Zav({"-quiet", "-b", "hello.bin"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Hello from a compiled image\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(BinRunTest, WithoutQuietTheExecutiveShowsItsBanner) {
  const ZavRun run = Zav({"-b", "hello.bin", "-c", "sub/x.zav"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out.rfind("Corvane executive machine, Version 3.0.1.\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Hello from a compiled image\n"), std::string::npos);
}

// Output printed just before the end reaches the capture file through the
// final flush at exit.
TEST_F(BinRunTest, BufferedCaptureReachesTheFileAtExit) {
  const ZavRun run = Zav({"-quiet", "-out", "log.txt", "-out_size", "1024", "-b", "hello.bin"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadAll(dir + "/log.txt"), "allocating of 1 kb for simple print buffer\nHello from a compiled image\n");
}

TEST_F(BinRunTest, TheTimeLogIsMadeBesideTheCapture) {
  const ZavRun run = Zav({"-quiet", "-out", "log.txt", "-out_size", "1024", "-out_tm", "-b", "hello.bin"});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/log.txt.tm_log"));
  EXPECT_EQ(ReadAll(dir + "/log.txt"), "allocating of 1 kb for simple print buffer\nHello from a compiled image\n");
}

TEST_F(BinRunTest, ProductionModeRefusesAnImageWithoutTheTrailer) {
  const std::vector<uint8_t> image = HelloImage("Hello from a compiled image\n");
  std::ofstream(dir + "/hello.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const ZavRun run = Zav({"-quiet", "-production", "-b", "hello.bin"});
  EXPECT_EQ(run.code, 78);
  const std::string line =
      "[PRODUCTION] REFUSE " + dir + "/hello.bin: old-format .bin without the dependency trailer / engine id\n";
  EXPECT_EQ(run.out, line);
  EXPECT_EQ(run.err, line + "[PRODUCTION] refusing to start (exit 78)\n");
}

// Images that would crash, hang or write outside themselves if linked are
// refused with what is wrong before anything is linked, mapped or run.
TEST_F(BinRunTest, DamagedImagesAreRefusedBeforeAnythingRuns) {
  const std::vector<uint8_t> good = HelloImage("Hello from a compiled image\n");
  auto header_words = [&](std::vector<std::pair<uint64_t, uint64_t>> words) {
    std::vector<uint8_t> b = good;
    for (const auto& [at, v] : words) Put64(&b, 32 + at, v);
    return b;
  };
  std::vector<uint8_t> flipped = Sealed(good);
  flipped[40] ^= 0x01;
  std::vector<uint8_t> noMagic(300);
  for (size_t i = 0; i < noMagic.size(); ++i) noMagic[i] = static_cast<uint8_t>(i * 37 + 11);
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    const char* why;  // empty: any reason
  } cases[] = {
      {"a file without the digest of its body", good,
       "it has no digest of its body (damaged, or written by an older engine)"},
      {"a byte changed after the digest was written", flipped,
       "its bytes do not match the digest written with it (damaged)"},
      {"a file header and nothing after it", Sealed(std::vector<uint8_t>(good.begin(), good.begin() + 32)),
       "it has 0 bytes, fewer than its 208-byte header"},
      {"an image cut into its data-fix list", Sealed(std::vector<uint8_t>(good.begin(), good.end() - 17)),
       "its data-fix list of 1 entries"},
      {"a file without the magic", noMagic, "it has no \"ZAV \" file header of 32 bytes"},
      {"a class-list count of 2", Sealed(header_words({{kImageClassListCountAt, 2}})), ""},
      {"a data offset inside the header", Sealed(header_words({{kImageDataAt, 0x95}})),
       "its data offset 0x95 lies inside the 208-byte header"},
      {"a code area past the end",
       Sealed(header_words({{kImageDataAt, 0}, {kImageDataSizeAt, 0}, {kImageDataFixCountAt, 0},
                            {kImageCodeSizeAt, 1u << 20}})),
       "its code area of 1048576 bytes runs past the end of the image"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir + "/bad.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    const ZavRun run = Zav({"-quiet", "-b", "bad.bin"});
    EXPECT_EQ(run.code, 1) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    const std::string start = "zav: -b " + dir + "/bad.bin: the image is refused: ";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << c.what << ": " << run.err;
    if (c.why[0] != 0) {
      EXPECT_EQ(run.err.rfind(start + c.why, 0), 0u) << c.what << ": " << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/crashinfo.log")) << c.what;
  }
}

// The image with a trailer {digest, engine hash, no block, "ZAVDEPS1"}.
void WriteWithTrailer(const std::string& path, uint64_t engineHash) {
  const std::vector<uint8_t> file = Sealed(HelloImage("Hello from a compiled image\n"), 0x1234, engineHash);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// -make-manifest lists the image, and production mode then runs it.
TEST_F(BinRunTest, AnImageTheManifestListsRunsInProductionMode) {
  WriteWithTrailer(dir + "/app/Bin/hello.bin", Fnv("v301-753eb823-x86_64"));
  // A umask that leaves group write on new files does not leave it on the
  // manifest, which production mode would then not believe.
  const mode_t oldMask = umask(002);
  const ZavRun made = Zav({"-quiet", "-make-manifest", "app"});
  umask(oldMask);
  struct stat madeStat {};
  ASSERT_EQ(stat((dir + "/app/Bin/MANIFEST.zav-bins").c_str(), &madeStat), 0);
  EXPECT_EQ(madeStat.st_mode & 0777, 0644u);
  EXPECT_EQ(made.code, 0) << made.out << made.err;
  EXPECT_EQ(made.out.rfind("[make-manifest] app/Bin/MANIFEST.zav-bins: engine ", 0), 0u) << made.out;
  EXPECT_NE(made.out.find(" bins 1\n"), std::string::npos) << made.out;
  const std::string manifest = ReadAll(dir + "/app/Bin/MANIFEST.zav-bins");
  EXPECT_NE(manifest.find("\nbin Bin/hello.bin "), std::string::npos) << manifest;

  const ZavRun run = Zav({"-quiet", "-production", "-b", "app/Bin/hello.bin"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("[PRODUCTION] manifest " + dir + "/app/Bin/MANIFEST.zav-bins: engine ", 0), 0u)
      << run.out;
  EXPECT_NE(run.out.find(" bins 1 OK\nHello from a compiled image\n"), std::string::npos) << run.out;

  // The same image changed by one byte is refused by its MD5.
  std::string bytes = ReadAll(dir + "/app/Bin/hello.bin");
  bytes[40] ^= 1;
  std::ofstream(dir + "/app/Bin/hello.bin", std::ios::binary) << bytes;
  const ZavRun changed = Zav({"-quiet", "-production", "-b", "app/Bin/hello.bin"});
  EXPECT_EQ(changed.code, 78);
  EXPECT_NE(changed.out.find("[PRODUCTION] REFUSE " + dir + "/app/Bin/hello.bin: the .bin's md5 differs from the manifest\n"),
            std::string::npos)
      << changed.out;

  // A manifest that group or others can write vouches for nothing.
  const std::string manifestPath = dir + "/app/Bin/MANIFEST.zav-bins";
  ASSERT_EQ(chmod(manifestPath.c_str(), 0664), 0);
  const ZavRun open = Zav({"-quiet", "-production", "-b", "app/Bin/hello.bin"});
  EXPECT_EQ(open.code, 78);
  EXPECT_NE(open.out.find("[PRODUCTION] REFUSE " + manifestPath +
                          ": the bin manifest is not trusted: it is writable by group or others (mode 664)\n"),
            std::string::npos)
      << open.out;
}

// An image built by an arm64 engine (whose identity carries no
// architecture) is foreign here: the manifest tool and production mode
// both refuse it.
TEST_F(BinRunTest, AnArm64EnginesImageIsRefused) {
  WriteWithTrailer(dir + "/app/Bin/hello.bin", Fnv("v301-753eb823"));
  const ZavRun made = Zav({"-quiet", "-make-manifest", "app"});
  EXPECT_EQ(made.code, 1);
  EXPECT_EQ(made.out,
            "[make-manifest] REFUSE app/Bin/hello.bin: built by another engine\n"
            "[make-manifest] 1 .bin file(s) refused: NO manifest written\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/app/Bin/MANIFEST.zav-bins"));
  const ZavRun run = Zav({"-quiet", "-production", "-b", "app/Bin/hello.bin"});
  EXPECT_EQ(run.code, 78);
  EXPECT_EQ(run.out, "[PRODUCTION] REFUSE " + dir + "/app/Bin/hello.bin: .bin built by a different engine\n");
}

TEST_F(BinRunTest, ZavProductionSetsProductionModeForTheBinRunToo) {
  const ZavRun run = Zav({"-quiet", "-b", "hello.bin"}, {"ZAV_PRODUCTION=1"});
  EXPECT_EQ(run.code, 78);
}


// A script run whose source file is missing runs from the image in the
// script's bin folder, whatever its trailer says, unless the trailer names
// another engine. No message announces a compile that cannot happen: an
// image that runs says so, one refused says only why.
class OrphanImageTest : public BinRunTest {
 protected:
  std::string script, mismatch, running;
  void SetUp() override {
    BinRunTest::SetUp();
    script = dir + "/app/hello.zav";
    mismatch = "[bin-mode] mtime mismatch: ignoring .bin, will compile: " + script + "\n";
    running = "[bin-mode] source missing: running the .bin as it was built: " + script + "\n";
  }
};

TEST_F(OrphanImageTest, AnImageOfAnotherEngineIsRefused) {
  WriteWithTrailer(dir + "/app/Bin/hello.bin", Fnv("v301-753eb823"));
  const ZavRun run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "The programm performed exit\n");
  EXPECT_EQ(run.err, "zav: " + script + ": the script's source is missing and its compiled image " + dir +
                         "/app/Bin/hello.bin was built by another engine; not run\n");
}

// Without the digest of its body nothing tells a sound image from a
// damaged one, and there is no source to compile again.
TEST_F(OrphanImageTest, AnImageWithoutADigestIsNotRun) {
  const std::vector<uint8_t> image = HelloImage("Hello from a compiled image\n");
  std::filesystem::create_directories(dir + "/app/Bin");
  std::ofstream(dir + "/app/Bin/hello.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const ZavRun run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "The programm performed exit\n");
  EXPECT_EQ(run.err, "zav: " + script + ": its compiled image " + dir +
                         "/app/Bin/hello.bin is refused (it has no digest of its body (damaged, or written by an "
                         "older engine)); not run\n");
}

TEST_F(OrphanImageTest, ADamagedImageIsNotRun) {
  const std::vector<uint8_t> image = HelloImage("Hello from a compiled image\n");
  std::filesystem::create_directories(dir + "/app/Bin");
  const std::vector<uint8_t> cut = Sealed(std::vector<uint8_t>(image.begin(), image.begin() + 32));
  std::ofstream(dir + "/app/Bin/hello.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  const ZavRun run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "The programm performed exit\n");
  EXPECT_EQ(run.err, "zav: " + script + ": its compiled image " + dir +
                         "/app/Bin/hello.bin is refused (it has 0 bytes, fewer than its 208-byte header); not run\n");
}

// An image that another local user could have put in the script's Bin
// folder, or changed there, never runs: one that group or others can write,
// one in a folder they can write, one that belongs to another user. With
// no source to compile instead, the run fails and says why.
TEST_F(OrphanImageTest, AnImageAnotherUserCouldHaveWrittenIsNotRun) {
  const std::string image = dir + "/app/Bin/hello.bin";
  const std::string folder = dir + "/app/Bin";
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    mode_t file, dir;
    uid_t owner;  // 0: the file keeps this process's user
    std::string why;
  } rows[] = {
      {"a group-writable image", 0664, 0755, 0, "it is writable by group or others (mode 664)"},
      {"an image others can write", 0646, 0755, 0, "it is writable by group or others (mode 646)"},
      {"an image in a folder others can write", 0644, 0777, 0,
       "its folder " + folder + " is writable by group or others (mode 777)"},
      {"an image of another user", 0644, 0755, 4242, "it is owned by another user (uid 4242)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.owner != 0 && !root) continue;  // only root can give a file away
    WriteWithTrailer(image, Fnv("v301-753eb823-x86_64"));
    ASSERT_EQ(chmod(image.c_str(), r.file), 0);
    ASSERT_EQ(chmod(folder.c_str(), r.dir), 0);
    if (r.owner != 0) {
      ASSERT_EQ(chown(image.c_str(), r.owner, static_cast<gid_t>(-1)), 0);
    }
    const ZavRun run = Zav({"-quiet", "app/hello.zav"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out.find("Hello from a compiled image"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "zav: " + script + ": its compiled image " + image + " is not trusted (" + r.why +
                           "); not run\n");
    // Production mode stops, naming the file and the reason.
    const ZavRun production = Zav({"-quiet", "-production", "app/hello.zav"});
    EXPECT_EQ(production.code, 78);
    EXPECT_NE(production.err.find("[PRODUCTION] REFUSE " + image + ": the compiled image is not trusted: " + r.why +
                                  "\n"),
              std::string::npos)
        << production.err;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::filesystem::remove(image);
  }
}

// An image named to the run (-b) or to include_b is held to the same rule:
// one that group or others can write is refused before it is read.
TEST_F(BinRunTest, ANamedImageOthersCanWriteIsRefused) {
  const std::string image = dir + "/hello.bin";
  ASSERT_EQ(chmod(image.c_str(), 0664), 0);
  const std::string why = "it is writable by group or others (mode 664)";
  ZavRun run = Zav({"-quiet", "-b", "hello.bin"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zav: -b " + image + ": the image is refused: " + why + "\n");
  run = Zav({"-quiet", "-production", "-b", "hello.bin"});
  EXPECT_EQ(run.code, 78);
  EXPECT_EQ(run.out, "[PRODUCTION] REFUSE " + image + ": the compiled image is not trusted: " + why + "\n");
  std::ofstream(dir + "/main.zav") << "int idx = 0;\nprint include_b(\"hello.bin\", idx); print \"\\n\";\n";
  run = Zav({"-quiet", "main.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("include_b: hello.bin is refused: " + why + "\n0\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Hello from a compiled image"), std::string::npos) << run.out;
  // Made private again, it runs.
  ASSERT_EQ(chmod(image.c_str(), 0644), 0);
  run = Zav({"-quiet", "-b", "hello.bin"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Hello from a compiled image\n");
}

// With its source there, an untrusted image is compiled over: the new image
// replaces it where its folder is trusted, and in a folder others can write
// the script runs from memory and nothing is written.
TEST_F(OrphanImageTest, WithItsSourceAnUntrustedImageIsCompiledOver) {
  std::filesystem::create_directories(dir + "/app/Bin");
  std::ofstream(script, std::ios::binary) << "print \"compiled\\n\";\n";
  const std::string image = dir + "/app/Bin/hello.bin";
  const std::string folder = dir + "/app/Bin";
  WriteWithTrailer(image, Fnv("v301-753eb823-x86_64"));
  ASSERT_EQ(chmod(image.c_str(), 0666), 0);
  ZavRun run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("compiled\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "zav: " + script + ": its compiled image " + image +
                         " is not trusted (it is writable by group or others (mode 666)); compiling afresh\n");
  struct stat st {};
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);  // the image that replaced it
  run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.out, "compiled\n");  // and it runs as it is
  EXPECT_EQ(run.err, "");

  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string before = ReadAll(image);
  run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("compiled\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "zav: " + script + ": its compiled image " + image + " is not trusted (its folder " + folder +
                         " is writable by group or others (mode 777)); compiling in memory\n");
  EXPECT_EQ(ReadAll(image), before);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
}

// The trailer names this engine; its digest cannot match a missing source,
// and the image runs all the same, also with -recompile.
TEST_F(OrphanImageTest, AnImageOfThisEngineRuns) {
  WriteWithTrailer(dir + "/app/Bin/hello.bin", Fnv("v301-753eb823-x86_64"));
  for (const char* recompile : {"-quiet", "-recompile"}) {
    const ZavRun run = Zav({"-quiet", recompile, "app/hello.zav"});
    EXPECT_EQ(run.code, 0) << recompile << run.err;
    EXPECT_EQ(run.out, running + "Hello from a compiled image\n") << recompile;
    EXPECT_EQ(run.err, "") << recompile;
  }
}

// A bad header is no image: with the source gone there is nothing to run,
// and the compile cannot read the source.
TEST_F(OrphanImageTest, AnImageWithABadHeaderIsNotRun) {
  std::filesystem::create_directories(dir + "/app/Bin");
  std::ofstream(dir + "/app/Bin/hello.bin", std::ios::binary) << "ZAV but not an image header at all";
  const ZavRun run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "[bin-mode] bad header: ignoring .bin, and there is no source to compile: " + script +
                         "\nFatal Error: Couldn't read file to buffer: " + script +
                         "\nThe programm performed exit\n");
  EXPECT_EQ(run.err, "");
}

// With its source there, a script runs from an image that records the
// engine's and the source's times and whose trailer digest matches the
// source (no includes, no path items); any other image means a compile,
// which replaces the image (the source prints nothing).
TEST_F(OrphanImageTest, WithItsSourceAFreshImageRunsAndAStaleOneNeedsACompile) {
  const std::string source = "// hello\n";
  std::filesystem::create_directories(dir + "/app/Bin");
  std::ofstream(script, std::ios::binary) << source;
  struct stat exe {}, src {};
  ASSERT_EQ(stat(ZAV_EXE, &exe), 0);
  ASSERT_EQ(stat(script.c_str(), &src), 0);
  auto write = [&](uint64_t sourceStamp, uint64_t digest) {
    std::vector<uint8_t> file = HelloImage("Hello from a compiled image\n");
    Put64(&file, 16, static_cast<uint64_t>(exe.st_mtime));
    Put64(&file, 24, sourceStamp);
    file = Sealed(file, digest);
    std::ofstream(dir + "/app/Bin/hello.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  };
  const uint64_t stamp = static_cast<uint64_t>(src.st_mtime);
  const uint64_t digest = Fnv(source + std::string(1, '\0'));

  write(stamp, digest);
  ZavRun run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Hello from a compiled image\n");

  write(stamp + 1, digest);
  run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(driver_test::MaskRun(run.out), mismatch + driver_test::kCompileLines);
  EXPECT_EQ(run.err, "");

  // A changed digest names the script when it is not older than the image,
  // else no file.
  const std::string image = dir + "/app/Bin/hello.bin";
  for (const int64_t imageAge : {10, -10}) {
    write(stamp, digest + 1);
    const struct timeval times[2] = {{static_cast<time_t>(stamp - imageAge), 0},
                                     {static_cast<time_t>(stamp - imageAge), 0}};
    ASSERT_EQ(utimes(image.c_str(), times), 0);
    run = Zav({"-quiet", "app/hello.zav"});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string named = imageAge > 0 ? script : "a dependency's content; mtime unchanged";
    EXPECT_EQ(driver_test::MaskRun(run.out), "[bin-mode] sources changed (" + named +
                                                 "): ignoring .bin, will compile: " + script + "\n" +
                                                 driver_test::kCompileLines);
  }

  write(stamp, digest);
  run = Zav({"-quiet", "-recompile", "app/hello.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(driver_test::MaskRun(run.out), driver_test::kCompileLines);

  // The compile wrote an image that the next run takes as it stands.
  run = Zav({"-quiet", "app/hello.zav"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace

namespace {

// A native-form script says once that it runs nothing, whether its image
// was compiled now, read from its .bin beside the source, or run as the
// .bin alone; a script of the default form read from its .bin says
// nothing of the kind.
TEST_F(OrphanImageTest, ANativeFormImageSaysItRunsNothingFromItsBinToo) {
  std::filesystem::create_directories(dir + "/app/Bin");
  const std::string native = dir + "/app/native.zav";
  std::ofstream(native) << "native_only_flag 1\nint twice(int x) { return x * 2; }\nint main() { return twice(21); }\n";
  std::ofstream(script) << "print \"plain\\n\";\n";
  const std::string said =
      "zav: " + native + ": a native-form script has no top-level code here; write an executable with -off elf\n";
  const struct {
    const char* what;
    bool cached;
  } kRuns[] = {{"compiled", false}, {"from its .bin", true}};
  for (const auto& r : kRuns) {
    const ZavRun run = Zav({"-quiet", "app/native.zav"});
    EXPECT_EQ(run.code, 0) << r.what << "\n" << run.err;
    EXPECT_EQ(run.err, said) << r.what;
    EXPECT_EQ(driver_test::MaskRun(run.out), r.cached ? "" : driver_test::kCompileLines) << r.what;
    const ZavRun plain = Zav({"-quiet", "app/hello.zav"});
    EXPECT_EQ(plain.code, 0) << r.what << "\n" << plain.err;
    EXPECT_EQ(plain.err, "") << r.what;
    EXPECT_EQ(driver_test::MaskRun(plain.out), std::string(r.cached ? "" : driver_test::kCompileLines) + "plain\n")
        << r.what;
  }
  std::filesystem::remove(native);
  const ZavRun orphan = Zav({"-quiet", "app/native.zav"});
  EXPECT_EQ(orphan.code, 0) << orphan.err;
  EXPECT_EQ(orphan.err, said);
}

}  // namespace
