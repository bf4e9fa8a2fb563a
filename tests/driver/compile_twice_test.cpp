// One source compiled twice by build/bin/zav, each time in a scratch folder
// of its own, gives the same image byte for byte, but for the compile time
// in the file header: no byte of the image may depend on what the compiler
// process left in its memory or on where its blocks lay.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The file header words the compile time fills.
constexpr size_t kStampFrom = 0x10;
constexpr size_t kStampTo = 0x20;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Compiles and runs main.zav in a fresh scratch folder (without ZAV_
// variables); answers the image the compile wrote into Bin/, empty when
// there is none.
std::string CompileOnce(const std::string& source, int* exitCode) {
  char name[] = "/tmp/zav_compile_twice_XXXXXX";
  if (mkdtemp(name) == nullptr) return {};
  const std::string dir = name;
  std::ofstream(dir + "/main.zav") << source;
  const pid_t pid = fork();
  if (pid == 0) {
    for (char** e = environ; *e != nullptr;) {
      if (std::strncmp(*e, "ZAV_", 4) == 0) {
        const std::string var(*e, std::strchr(*e, '=') - *e);
        unsetenv(var.c_str());
      } else {
        ++e;
      }
    }
    const int sink = open("/dev/null", O_WRONLY);
    if (sink < 0 || chdir(dir.c_str()) != 0) _exit(125);
    dup2(sink, 1);
    dup2(sink, 2);
    std::string exe = ZAV_EXE, quiet = "-quiet", file = "main.zav";
    char* argv[] = {exe.data(), quiet.data(), file.data(), nullptr};
    execv(argv[0], argv);
    _exit(126);
  }
  int status = 0;
  *exitCode = -1;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
  std::string image = ReadAll(dir + "/Bin/main.bin");
  std::filesystem::remove_all(dir);
  for (size_t i = kStampFrom; i < kStampTo && i < image.size(); ++i) image[i] = 0;
  // The digest of the whole file covers the time words too.
  if (image.size() >= 48 && image.compare(image.size() - 40, 8, "ZAVBODY1") == 0) {
    for (size_t i = image.size() - 48; i < image.size() - 40; ++i) image[i] = 0;
  }
  return image;
}

// The offsets at which two images differ (the first few).
std::string Differences(const std::string& a, const std::string& b) {
  std::string out;
  int shown = 0;
  for (size_t i = 0; i < a.size() && i < b.size() && shown < 8; ++i) {
    if (a[i] != b[i]) {
      out += " " + std::to_string(i);
      ++shown;
    }
  }
  if (a.size() != b.size()) out += " sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size());
  return out;
}

TEST(CompileTwice, TheImagesOfOneSourceAreEqual) {
  const struct {
    const char* what;
    const char* source;
  } cases[] = {
      // The high form's switch on an undeclared name once stored the
      // compiler's address of the name record into the code.
      {"a switch on an undeclared name",
       "void f()\n{\n   switch (nosuch) { case 1: break; case 2: break; }\n   print \"done\\n\";\n}\nf();\n"
       "switch (nosuch2) { case 0: print \"zero\\n\"; break; }\n"},
      {"globals, strings and a loop",
       "int n = 3;\nstring s = \"abc\";\nfloat x = 1.5;\nfor (int i = 0; i < n; i++) { print s; }\n"
       "print x;\n"},
      {"a class with methods, called directly and through a variant",
       "class P\n{\n   int a;\n   int b;\n   int sum() { return a + b; }\n   string name() { return \"p\"; }\n}\n"
       "P p = new P;\np.a = 1;\np.b = 2;\nvariant v = p;\nprint p.sum();\nprint v.sum();\nprint v.name();\n"},
      {"an array and a function with parameters",
       "int a[4];\nint add(int x, int y) { return x + y; }\na[1] = add(2, 3);\nprint a[1];\n"},
  };
  for (const auto& c : cases) {
    int first = 0, second = 0;
    const std::string a = CompileOnce(c.source, &first);
    const std::string b = CompileOnce(c.source, &second);
    EXPECT_EQ(first, 0) << c.what;
    EXPECT_EQ(second, 0) << c.what;
    ASSERT_FALSE(a.empty()) << c.what << ": no image";
    EXPECT_TRUE(a == b) << c.what << ": the images differ at" << Differences(a, b);
  }
}

// The undeclared name reads as 0 at run time, not as an address.
TEST(CompileTwice, ASwitchOnAnUndeclaredNameTakesTheCaseOfZero) {
  char name[] = "/tmp/zav_compile_twice_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  std::ofstream(dir + "/main.zav")
      << "switch (nosuch) { case 1: print \"one\\n\"; break; case 0: print \"zero\\n\"; break; "
         "default: print \"other\\n\"; }\n";
  const std::string out = dir + ".out";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int sink = open("/dev/null", O_WRONLY);
    if (o < 0 || sink < 0 || chdir(dir.c_str()) != 0) _exit(125);
    dup2(o, 1);
    dup2(sink, 2);
    std::string exe = ZAV_EXE, quiet = "-quiet", file = "main.zav";
    char* argv[] = {exe.data(), quiet.data(), file.data(), nullptr};
    execv(argv[0], argv);
    _exit(126);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = ReadAll(out);
  std::filesystem::remove(out);
  std::filesystem::remove_all(dir);
  EXPECT_NE(text.find("zero\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("other\n"), std::string::npos) << text;
}

}  // namespace
