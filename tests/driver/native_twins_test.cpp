// Native-form programs run as stand-alone executables and compared with
// their C twins. Each program of native_twins/ (one or more .zav modules)
// has a twin in C beside it, and the table records the exit status that
// the twin's build by `gcc -O0` gives. The program is written as an x86-64
// ELF with -stub and, where qemu-aarch64-static is installed, as a static
// AArch64 ELF run under it, and where wine is installed as a PE image of
// the Windows target run under it: each must exit as its twin does. Where gcc is
// installed the records themselves are checked against fresh builds of
// the twins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/driver/scratch_shell.h"

namespace {

const struct Twin {
  const char* name;
  int modules;  // 1: name.zav; n: name.1.zav ... name.n.zav
  int status;   // the exit status of the twin built by gcc -O0
} kTwins[] = {
    // A global array takes its whole size: the globals after it keep
    // their values.
    {"global_array_overlap", 1, 77},
    {"global_arrays_of_every_shape", 1, 180},
    {"matrix_product", 1, 141},
    {"sieve", 1, 193},
    // A string literal given to a char* (in a function or at file scope) is
    // the address of its characters.
    {"string_literal_characters", 1, 94},
    // ... and so is one stored in an element of an array of char* (a
    // global, a local or one of two dimensions) or in a struct's char*
    // member, and one that a char* function returns.
    {"string_literals_in_pointer_arrays", 1, 192},
    // A call's pointer result goes straight to a pointer parameter of
    // another call (a char* to a char*, an int* to an int*, nested).
    {"pointer_results_as_arguments", 1, 70},
    // A cast of a floating constant to an integer truncates toward zero.
    {"floating_constant_casts", 1, 100},
    // An int array element goes to an int64 parameter.
    {"int_elements_to_int64_parameters", 1, 49},
    // A call of a function of another module is bound by the linker.
    {"calls_across_modules", 3, 85},
    {"integer_widths", 1, 146},
    {"pointers", 1, 172},
    {"structs", 1, 48},
    {"recursion", 1, 220},
    {"doubles", 1, 9},
    {"ten_parameters", 1, 85},
    {"arguments_of_every_kind", 1, 125},
    {"local_arrays_switch_goto", 1, 119},
    // A parameter taken by reference reads and writes what the caller
    // named: a struct given by its address or by its name (members, &s,
    // passed on), an int (conditions, loops, +=, passed on).
    {"structs_by_reference", 1, 223},
    {"scalars_by_reference", 1, 184},
    // An object of a class, a local or a global, is held by value without
    // the C++ class semantics too: its members are stored in it.
    {"class_objects", 1, 160},
    // ... and so is an object of an nclass: its members, its methods and
    // its address reach the object itself, and one smaller than a word
    // leaves the globals after it alone.
    {"nclass_objects", 1, 178},
    // One nclass object given to another of its class takes its whole
    // record, and a one-byte one leaves its neighbours alone.
    {"nclass_assignment", 1, 175},
    // Methods that take arguments, on a local and a global object of a
    // class and on a global struct: on AArch64 the object comes in x0 and
    // the arguments after it.
    {"method_arguments", 1, 147},
    // A struct's methods work on the struct they are called on (a local, a
    // global, an element of an array, one taken by reference), not on the
    // module's data at its members' offsets.
    {"struct_methods", 1, 165},
    // A 32-bit float (a variable or an array element) given to an integer
    // of any width is converted toward zero, not stored as its bits.
    {"float_to_integer", 1, 72},
    // BYTE, DWORD and double by reference: a variable, an element, a
    // member and a global, each written at its own width (a BYTE wraps, a
    // DWORD keeps 32 bits, the neighbours stay), and passed on.
    {"narrow_and_double_by_reference", 1, 13},
    // Members of a struct parameter declared S ptr are written through it
    // by every operation: *=, /= and %= of an int64, an int and a BYTE,
    // and each compound assignment, a store and ++ of a double.
    {"struct_members_written_through_ptr", 1, 121},
    // A function named in brackets is called as by its name: (f)(x),
    // ((f))(x), nested, with an int, a double and a struct's address.
    {"bracketed_function_names", 1, 82},
};

class NativeTwins : public driver_test::ScratchShell {
 protected:
  NativeTwins() : ScratchShell("zav-twins") {}
  bool Have(const std::string& tool) const { return Run("command -v " + tool + " >/dev/null") == 0; }
  static std::string Source(const Twin& t, int module) {
    const std::string base = std::string(ZAV_TWINS_DIR) + "/" + t.name;
    return t.modules == 1 ? base + ".zav" : base + "." + std::to_string(module) + ".zav";
  }
  // The target of the objects whose names end in arch: "" the host's,
  // "_a64" AArch64, "_win" Windows x64.
  static std::string ArchSwitch(const std::string& arch) {
    if (arch == "_a64") return "-arch arm64 ";
    if (arch == "_win") return "-arch win ";
    return "";
  }
  // Compiles every module of the program to an SBIN object; the -sbin
  // switches that name them, or "" after a failure (its output in *out).
  std::string Objects(const Twin& t, const std::string& arch, std::string* out) const {
    std::string inputs;
    for (int m = 1; m <= t.modules; ++m) {
      const std::string object = std::string(t.name) + arch + "." + std::to_string(m);
      if (Run("'" + zav_ + "' -quiet " + ArchSwitch(arch) + "-off sbin -onm " + object +
                  " '" + Source(t, m) + "'",
              out) != 0) {
        return "";
      }
      inputs += " -sbin " + object + ".sbin";
    }
    return inputs;
  }
  const std::string zav_ = ZAV_EXE;
};

TEST_F(NativeTwins, X86ImagesExitAsTheirCTwins) {
  for (const Twin& t : kTwins) {
    std::string out;
    const std::string inputs = Objects(t, "", &out);
    ASSERT_FALSE(inputs.empty()) << t.name << "\n" << out;
    const std::string image = std::string(t.name) + ".elf";
    ASSERT_EQ(Run("'" + zav_ + "' -quiet -off elf" + inputs + " -onm " + image + " -entry main -stub", &out), 0)
        << t.name << "\n" << out;
    EXPECT_EQ(Run("./" + image), t.status) << t.name;
  }
}

// A program of one module runs as a static AArch64 executable; a program
// of several modules compiles to ARM64 objects, whose static link stays
// refused (the linker's function pointers in data would need rebasing at
// load time).
TEST_F(NativeTwins, Arm64ImagesExitAsTheirCTwins) {
  if (!Have("qemu-aarch64-static")) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  for (const Twin& t : kTwins) {
    std::string out;
    const std::string inputs = Objects(t, "_a64", &out);
    ASSERT_FALSE(inputs.empty()) << t.name << "\n" << out;
    const std::string image = std::string(t.name) + "_a64.elf";
    const int written = Run("'" + zav_ + "' -quiet -off elf" + inputs + " -onm " + image + " -entry main", &out);
    if (t.modules > 1) {
      EXPECT_EQ(written, 1) << t.name << "\n" << out;
      EXPECT_NE(out.find("absolute pointers need load-time rebasing"), std::string::npos) << t.name << "\n" << out;
      continue;
    }
    ASSERT_EQ(written, 0) << t.name << "\n" << out;
    EXPECT_EQ(Run("qemu-aarch64-static -L / ./" + image), t.status) << t.name;
  }
}

// A program written for the Windows target (-arch win) as a PE image runs
// under wine where wine is installed, in a wine prefix of the test's own.
// Native functions call one another the same way on every x86-64 target:
// arguments past the sixth in the argument block at the stack pointer of
// the call, a method's object in the 8 bytes below the return address.
TEST_F(NativeTwins, WindowsImagesExitAsTheirCTwins) {
  std::string wine;
  if (Have("wine")) wine = "wine";
  else if (access("/usr/lib/wine/wine64", X_OK) == 0) wine = "/usr/lib/wine/wine64";
  if (wine.empty()) GTEST_SKIP() << "wine is not installed";
  const std::string env = "WINEPREFIX=\"$PWD/wine\" WINEDEBUG=-all ";
  for (const Twin& t : kTwins) {
    std::string out;
    const std::string inputs = Objects(t, "_win", &out);
    ASSERT_FALSE(inputs.empty()) << t.name << "\n" << out;
    const std::string image = std::string(t.name) + ".exe";
    ASSERT_EQ(Run("'" + zav_ + "' -quiet -off exe" + inputs + " -onm " + image + " -entry main -stub", &out), 0)
        << t.name << "\n" << out;
    EXPECT_EQ(Run(env + wine + " ./" + image + " 2>/dev/null"), t.status) << t.name;
  }
  Run(env + "wineserver -k");
}

// The language guide's worked example of the native roads: its command
// lines, run as they stand from the top of the tree (the tree's zav and
// its examples/guide), write two SBIN objects, link them, write the ELF
// and run it, whose exit status the guide gives.
TEST_F(NativeTwins, TheGuidesWorkedExampleRunsAsItSays) {
  std::ifstream in(std::string(ZAV_SOURCE_DIR) + "/docs/LANGUAGE.md");
  std::vector<std::string> commands;
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "From the top of the tree:") inBlock = true;
    if (!inBlock) continue;
    if (line.rfind("The last line prints ", 0) == 0) {
      ASSERT_FALSE(commands.empty());
      std::string out;
      std::string script;
      for (const std::string& c : commands) script += c + "\n";
      ASSERT_EQ(Run(script, &out), 0) << script << out;
      const std::string printed = line.substr(std::string("The last line prints ").size());
      EXPECT_EQ(out.substr(out.find_last_of('\n', out.size() - 2) + 1), printed.substr(0, printed.find('.')) + "\n")
          << out;
      return;
    }
    if (line.rfind("    ", 0) != 0) continue;
    std::string c = line.substr(4);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"build/bin/zav ", "'" + zav_ + "' "},
                                   {"examples/guide/", std::string(ZAV_SOURCE_DIR) + "/examples/guide/"}}) {
      for (size_t at = c.find(from); at != std::string::npos; at = c.find(from, at + to.size())) {
        c.replace(at, from.size(), to);
      }
    }
    commands.push_back(c);
  }
  FAIL() << "docs/LANGUAGE.md has no worked example of the native roads";
}

// Programs that load C libraries through DLL_LoadFunctions: their output
// as well as their status is their twin's. The x86-64 image is linked
// against the C library (its interpreter and libc.so.6 named, six import
// slots filled at load), ends through exit so that what the library
// buffered reaches a pipe, and says why it stops when a library or a
// function is missing; the other roads refuse such a program.
const struct LibraryTwin {
  Twin program;
  const char* output;  // what the twin built by gcc -O0 -lm prints
} kLibraryTwins[] = {
    // puts and strlen, integers and text both ways, doubles in and out,
    // a call inside a function with locals around it, two libraries.
    {{"library_functions", 1, 177}, "the C library's functions\ncalled from a native program\n"},
    // The block in the second module of a linked program: its table word
    // and names are that module's data.
    {{"library_functions_across_modules", 2, 112}, "twelve chars\nsaid in the second module\n"},
    // A char or integer array named whole, a local, a global or a member
    // of a struct (a local, or an element of a global array), reaches the
    // C function as its address (a pointer variable as its value).
    {{"library_array_arguments", 1, 228}, "local\nglobal\nxxxal\nxxxal\nmember\nmember\n"},
};

TEST_F(NativeTwins, LibraryProgramsPrintAsTheirCTwins) {
  const bool readelf = Have("readelf");
  for (const LibraryTwin& l : kLibraryTwins) {
    const Twin& t = l.program;
    std::string out;
    const std::string inputs = Objects(t, "", &out);
    ASSERT_FALSE(inputs.empty()) << t.name << "\n" << out;
    const std::string image = std::string(t.name) + ".elf";
    ASSERT_EQ(Run("'" + zav_ + "' -quiet -off elf" + inputs + " -onm " + image + " -entry main -stub", &out), 0)
        << t.name << "\n" << out;
    // Into a file, not a terminal: the C library's buffer reaches it only
    // through exit.
    EXPECT_EQ(Run("./" + image + " > " + t.name + ".out"), t.status) << t.name;
    std::string printed;
    EXPECT_EQ(Run("cat " + std::string(t.name) + ".out", &printed), 0);
    EXPECT_EQ(printed, l.output) << t.name;
    if (readelf) {
      ASSERT_EQ(Run("readelf -d -l " + image, &out), 0) << out;
      EXPECT_NE(out.find("[Requesting program interpreter: /lib64/ld-linux-x86-64.so.2]"), std::string::npos) << out;
      EXPECT_NE(out.find("Shared library: [libc.so.6]"), std::string::npos) << out;
      EXPECT_NE(out.find("BIND_NOW"), std::string::npos) << out;
    }
  }
}

// A program that loads a C library and has a large bss: the library
// loader's part lies after the bss in memory but right after the image's
// bytes in the file, so the image stays small (the bss is not written out
// as zeros), and the program runs with its bss zeroed and writable up to
// its end.
TEST_F(NativeTwins, ALibraryProgramsBssIsNotWrittenIntoItsImage) {
  const std::string source = "native_only_flag 1\nDLL_LoadFunctions(\"libc.so.6\")\n{\n   int64 strlen(char* s);\n}\n"
                             "int big[5000000];\nint main() {\n  big[4999999] = 4;\n"
                             "  return strlen(\"abc\") + big[4999999] + big[0] + big[2500000];\n}\n";
  FILE* f = fopen(Path("bss.zav").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(source.c_str(), f);
  fclose(f);
  std::string out;
  ASSERT_EQ(Run("'" + zav_ + "' -quiet -off sbin -onm bss bss.zav >/dev/null && '" + zav_ +
                    "' -quiet -off elf -sbin bss.sbin -onm bss.elf -entry main -stub",
                &out),
            0)
      << out;
  std::string size;
  ASSERT_EQ(Run("wc -c < bss.elf", &size), 0);
  EXPECT_LT(std::stoll(size), 1000000) << "the 40 MB bss is in the file";
  EXPECT_EQ(Run("./bss.elf"), 7);
}

TEST_F(NativeTwins, ALibraryOrFunctionThatIsMissingStopsTheProgramSayingWhy) {
  const struct {
    const char* library;
    const char* function;
    const char* said;
  } kRows[] = {
      {"libzav-missing.so.9", "strlen", "zav: DLL_LoadFunctions: libzav-missing.so.9: cannot open shared object file"},
      {"libc.so.6", "zav_no_such_function", "undefined symbol: zav_no_such_function"},
  };
  for (const auto& row : kRows) {
    const std::string source = "native_only_flag 1\nDLL_LoadFunctions(\"" + std::string(row.library) +
                               "\")\n{\n   int64 " + row.function + "(char* s);\n}\nint main() { return " +
                               row.function + "(\"abc\"); }\n";
    FILE* f = fopen(Path("missing.zav").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(source.c_str(), f);
    fclose(f);
    std::string out;
    ASSERT_EQ(Run("'" + zav_ + "' -quiet -off sbin -onm missing missing.zav >/dev/null && '" + zav_ +
                      "' -quiet -off elf -sbin missing.sbin -onm missing -entry main -stub",
                  &out),
              0)
        << out;
    EXPECT_EQ(Run("(./missing 2>&1 >/dev/null)", &out), 127) << row.library;
    EXPECT_NE(out.find(row.said), std::string::npos) << out;
  }
}

TEST_F(NativeTwins, RoadsWithoutALibraryLoaderRefuseAProgramThatLoadsLibraries) {
  const std::string source = std::string(ZAV_TWINS_DIR) + "/library_functions.zav";
  std::string out;
  // ARM64 code: the static AArch64 executable has no loader.
  EXPECT_EQ(Run("'" + zav_ + "' -quiet -arch arm64 -off sbin -onm a64 '" + source + "'", &out), 1);
  EXPECT_NE(out.find("DLL_LoadFunctions needs the executive: a native module cannot load the library"),
            std::string::npos)
      << out;
  ASSERT_EQ(Run("'" + zav_ + "' -quiet -off sbin -onm lib '" + source + "' >/dev/null", &out), 0) << out;
  const struct {
    const char* command;
    const char* writer;
  } kRoads[] = {{"-off elf -sbin lib.sbin -onm lib.elf -entry main", "SbinToElf"},
                {"-off exe -sbin lib.sbin -onm lib.exe -entry main -stub", "SbinToPe"}};
  for (const auto& road : kRoads) {
    EXPECT_NE(Run("'" + zav_ + "' -quiet " + road.command, &out), 0) << road.command;
    EXPECT_NE(out.find(std::string(road.writer) + ": ERROR lib.sbin loads libraries (DLL_LoadFunctions), and only "
                                                  "an ELF image written with -stub carries a library loader"),
              std::string::npos)
        << road.command << "\n" << out;
  }
}

// A module that calls another module's function, written as an image
// without the link that binds the call, would run into the bytes after
// it: the writers refuse it and name the call; linked, it is written.
TEST_F(NativeTwins, AnImageWhoseCallNoLinkBoundIsNotWritten) {
  const Twin program{"calls_across_modules", 3, 85};
  std::string out;
  ASSERT_EQ(Run("'" + zav_ + "' -quiet -off sbin -onm alone '" + Source(program, 3) + "' >/dev/null", &out), 0) << out;
  const struct {
    const char* road;
    const char* image;
  } kRoads[] = {{"-off elf -sbin alone.sbin -onm alone.elf -entry main -stub", "alone.elf"},
                {"-off exe -sbin alone.sbin -onm alone.exe -entry main -stub", "alone.exe"}};
  for (const auto& r : kRoads) {
    EXPECT_NE(Run("'" + zav_ + "' -quiet " + r.road, &out), 0) << r.road;
    EXPECT_NE(out.find("ERROR alone.sbin calls "), std::string::npos) << r.road << "\n" << out;
    EXPECT_NE(out.find("which no module of it defines: link the module that defines it first"), std::string::npos)
        << r.road << "\n" << out;
    EXPECT_EQ(Run(std::string("test -e ") + r.image), 1) << "nothing written by " << r.road;
  }
}

// A function's address taken PC-relative is bound by the link, even in a
// program of one module: an object written as an image without it held
// lea r15, [rip + 0], and a call through the address entered main's own
// code. The writers refuse it and name the function; linked, the image
// runs as its C twin.
TEST_F(NativeTwins, AnImageWhoseFunctionAddressNoLinkBoundIsNotWritten) {
  const std::string source = std::string(ZAV_TWINS_DIR) + "/function_address.zav";
  std::string out;
  ASSERT_EQ(Run("'" + zav_ + "' -quiet -off sbin -onm addr '" + source + "' >/dev/null", &out), 0) << out;
  const struct {
    const char* road;
    const char* image;
    const char* writer;
  } kRoads[] = {{"-off elf -sbin addr.sbin -onm addr.elf -entry main -stub", "addr.elf", "SbinToElf"},
                {"-off exe -sbin addr.sbin -onm addr.exe -entry main -stub", "addr.exe", "SbinToPe"}};
  for (const auto& r : kRoads) {
    EXPECT_NE(Run("'" + zav_ + "' -quiet " + r.road, &out), 0) << r.road;
    EXPECT_NE(out.find(std::string(r.writer) + ": ERROR addr.sbin takes the address of add (code 0x"),
              std::string::npos)
        << r.road << "\n" << out;
    EXPECT_NE(out.find("which no link bound: link the object first"), std::string::npos) << r.road << "\n" << out;
    EXPECT_EQ(Run(std::string("test -e ") + r.image), 1) << "nothing written by " << r.road;
  }
  ASSERT_EQ(Run("'" + zav_ + "' -quiet -off sbin -sbin addr.sbin -onm linked >/dev/null", &out), 0) << out;
  ASSERT_EQ(Run("'" + zav_ + "' -quiet -off elf -sbin linked.sbin -onm linked.elf -entry main -stub", &out), 0)
      << out;
  EXPECT_EQ(Run("./linked.elf"), 43);
  if (Have("gcc")) {
    ASSERT_EQ(Run("gcc -O0 -w -o addr.gcc '" + std::string(ZAV_TWINS_DIR) + "/function_address.c'", &out), 0) << out;
    EXPECT_EQ(Run("./addr.gcc"), 43);
  }
}

TEST_F(NativeTwins, RecordsAreWhatGccBuildsGive) {
  if (!Have("gcc")) GTEST_SKIP() << "gcc is not installed";
  for (const Twin& t : kTwins) {
    std::string out;
    const std::string twin = std::string(ZAV_TWINS_DIR) + "/" + t.name + ".c";
    ASSERT_EQ(Run("gcc -O0 -w -o " + std::string(t.name) + ".gcc '" + twin + "'", &out), 0) << t.name << "\n" << out;
    EXPECT_EQ(Run("./" + std::string(t.name) + ".gcc"), t.status) << t.name;
  }
  for (const LibraryTwin& l : kLibraryTwins) {
    const Twin& t = l.program;
    std::string out;
    const std::string twin = std::string(ZAV_TWINS_DIR) + "/" + t.name + ".c";
    ASSERT_EQ(Run("gcc -O0 -w -o " + std::string(t.name) + ".gcc '" + twin + "' -lm", &out), 0) << t.name << "\n" << out;
    EXPECT_EQ(Run("./" + std::string(t.name) + ".gcc > " + t.name + ".gcc.out"), t.status) << t.name;
    EXPECT_EQ(Run("cat " + std::string(t.name) + ".gcc.out", &out), 0);
    EXPECT_EQ(out, l.output) << t.name;
  }
}

}  // namespace
