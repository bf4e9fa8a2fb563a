// The side files of Mach-O images: the map beside a written image read
// back line by line against the image's own load commands, the debug file
// with its code offsets moved to the image, every field of the map from the
// value it stands for, the sections that give no debug file, the path
// limit and every message of a file that cannot be written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "link/macho/macho_state.h"
#include "link/maps/maps.h"
#include "tests/fd_capture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::macho {
namespace {

using link::test::ReadAll;
using link::test::SbinBuilder;

uint32_t Le32(const std::vector<uint8_t>& f, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
uint64_t Le64(const std::vector<uint8_t>& f, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, f.data() + at, 8);
  return v;
}
void Put32(std::vector<uint8_t>& f, uint64_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }
std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}
std::string Text(const std::string& path) {
  const std::vector<uint8_t> f = ReadAll(path);
  return std::string(f.begin(), f.end());
}
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A DBGE section of version 2: line rows at 40, function rows and variable
// rows after them, and a small pool.
struct Dbge {
  std::vector<uint32_t> lines = {0x10, 0x7F0};           // code offsets of the line rows
  std::vector<uint32_t> funcs = {0x0, 0x40};             // starts of the function rows
  std::vector<std::pair<uint32_t, uint32_t>> vars = {{0x8, 0x20}, {0x44, 0}};  // live ranges
  uint32_t magic = 0x45474244, version = 2;

  std::vector<uint8_t> Bytes() const {
    const uint32_t lineOff = 40, funcOff = lineOff + 8 * static_cast<uint32_t>(lines.size());
    const uint32_t varOff = funcOff + 20 * static_cast<uint32_t>(funcs.size());
    const uint32_t poolOff = varOff + 20 * static_cast<uint32_t>(vars.size());
    std::vector<uint8_t> s(poolOff + 8, 0);
    const uint32_t head[10] = {magic,  version, lineOff, static_cast<uint32_t>(lines.size()), funcOff,
                               static_cast<uint32_t>(funcs.size()), varOff, static_cast<uint32_t>(vars.size()),
                               poolOff, 8};
    std::memcpy(s.data(), head, sizeof head);
    for (size_t i = 0; i < lines.size(); ++i) {
      Put32(s, lineOff + 8 * i, lines[i]);
      Put32(s, lineOff + 8 * i + 4, static_cast<uint32_t>(i + 1));  // the line
    }
    for (size_t i = 0; i < funcs.size(); ++i) {
      Put32(s, funcOff + 20 * i, 1);  // name
      Put32(s, funcOff + 20 * i + 4, funcs[i]);
      Put32(s, funcOff + 20 * i + 8, 0x40);  // size: not a code offset
    }
    for (size_t i = 0; i < vars.size(); ++i) {
      Put32(s, varOff + 20 * i, 2);
      Put32(s, varOff + 20 * i + 4, 0x18);  // frame offset: not a code offset
      Put32(s, varOff + 20 * i + 12, vars[i].first);
      Put32(s, varOff + 20 * i + 16, vars[i].second);
    }
    std::memcpy(s.data() + poolOff, "a.zav\0x\0", 8);
    return s;
  }
  // The same section with every code offset moved by d.
  std::vector<uint8_t> Moved(uint32_t d) const {
    Dbge m = *this;
    for (uint32_t& v : m.lines) v += d;
    for (uint32_t& v : m.funcs) v += d;
    for (auto& [from, to] : m.vars) {
      from += d;
      if (to != 0) to += d;
    }
    return m.Bytes();
  }
};

// An SBIN of main (bl puts; ret) with 0x20 data bytes and 0x30 of bss,
// with the section after its string table when one is given.
std::vector<uint8_t> Program(const std::vector<uint8_t>& section, bool flagged = true) {
  SbinBuilder b;
  b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
  b.h.bssSize = 0x30;
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 8);
  b.Import("puts", link::kSbinKindFunction, 0);
  const uint32_t words[2] = {0x94000000, 0xD65F03C0};
  b.code.resize(sizeof words);
  std::memcpy(b.code.data(), words, sizeof words);
  b.data.assign(0x20, 0x5A);
  std::vector<uint8_t> bytes = b.Bytes();
  bytes.insert(bytes.end(), section.begin(), section.end());
  if (flagged) bytes[60] |= link::kSbinFlagDebug;
  return bytes;
}

uint64_t StringsOffset(const std::vector<uint8_t>& bytes) {
  link::SbinHeader h{};
  EXPECT_TRUE(link::DecodeSbinHeader(bytes.data(), bytes.size(), &h));
  return link::SbinPartOffsets(h).strings;
}

// The facts of a written image that its map restates.
struct ImageFacts {
  std::string id;
  uint64_t entry = 0, textSize = 0, constAddress = 0, constSize = 0, dataAddress = 0, dataSize = 0;

  explicit ImageFacts(const std::string& path) {
    const std::vector<uint8_t> f = ReadAll(path);
    uint64_t at = 32;
    for (uint32_t i = 0; f.size() >= 32 && i < Le32(f, 16); ++i) {
      const uint32_t cmd = Le32(f, at);
      if (cmd == 0x80000028) entry = Le64(f, at + 8);
      if (cmd == 0x1B) {
        for (int k = 0; k < 16; ++k) {
          char b[3];
          std::snprintf(b, sizeof b, "%02x", f[at + 8 + k]);
          id += b;
        }
      }
      if (cmd == 0x19) {
        const std::string seg = std::string(reinterpret_cast<const char*>(&f[at + 8]), 16).c_str();
        if (seg == "__TEXT") textSize = Le64(f, at + 32);
        if (seg == "__DATA_CONST") {
          constAddress = Le64(f, at + 24);
          constSize = Le64(f, at + 32);
        }
        if (seg == "__DATA") {
          dataAddress = Le64(f, at + 24);
          dataSize = Le64(f, at + 32);
        }
      }
      at += Le32(f, at + 4);
    }
  }
};

class MachOSideFiles : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    g_MachOSettings = MachOSettings{};
    ResetSymbolLists();
  }
  // SbinToMachO on the bytes, saved as prog.sbin; its result, and its
  // messages in err.
  int64_t Write(const std::vector<uint8_t>& bytes) {
    link::test::WriteAll(Sbin(), bytes);
    int64_t result = 0;
    err = zav_test::Capture(2, [&] { result = SbinToMachO(Sbin().c_str(), Out().c_str(), nullptr); });
    return result;
  }
  std::string Sbin() const { return dir / "prog.sbin"; }
  std::string Out() const { return dir / "out.macho"; }
  link::test::Scratch dir;
  std::string err;
};

// The map says where everything of the written image lies, in the image's
// own terms; the debug file is the section with its offsets moved past
// the process entry and the one veneer.
TEST_F(MachOSideFiles, TheMapAndTheDebugFileBesideAWrittenImage) {
  const Dbge section;
  const std::vector<uint8_t> bytes = Program(section.Bytes());
  ASSERT_EQ(Write(bytes), 1) << err;
  const ImageFacts image(Out());
  ASSERT_EQ(image.id.size(), 32u);
  const uint64_t base = kMachOBase, text = base + image.entry, code = text + 384 + 128;
  ASSERT_NE(image.constSize, 0u);
  const std::string expected =
      "ZAVMAP 1\n"
      "image fmt=macho arch=arm64 id=" + image.id + " name=out.macho link_base=0x100000000 code_base=" + Hex(text) +
      " dbge=out.macho.dbge\n"
      "seg name=__TEXT vaddr=0x100000000 size=" + Hex(image.textSize) + " fileoff=0x0 prot=rx\n"
      "seg name=__DATA_CONST vaddr=" + Hex(image.constAddress) + " size=" + Hex(image.constSize) +
      " fileoff=" + Hex(image.constAddress - base) + " prot=r\n"
      "seg name=__DATA vaddr=" + Hex(image.dataAddress) + " size=" + Hex(image.dataSize) +
      " fileoff=" + Hex(image.dataAddress - base) + " prot=rw\n"
      "mod idx=0 name=prog sbin=" + Sbin() + " sbin_mod=1 code_vaddr=" + Hex(code) + " code_size=0x8 data_vaddr=" +
      Hex(image.dataAddress) + " data_size=0x50\n"
      "gap kind=entry vaddr=" + Hex(text) + " size=0x180\n"
      "gap kind=stubs vaddr=" + Hex(text + 384) + " size=0x80\n"
      "end\n";
  EXPECT_EQ(Text(Out() + ".emap"), expected);
  EXPECT_EQ(ReadAll(Out() + ".dbge"), section.Moved(384 + 128));
  EXPECT_NE(err.find("Mach-O written: " + Out()), std::string::npos) << err;
}

// An image map's fields from the values given, the sizes cut to 32 bits; a
// thunk gap with entry stubs, no __DATA_CONST and no stubs gap without C
// imports, no dbge field without a debug section.
TEST_F(MachOSideFiles, EveryFieldOfTheMapComesFromItsValue) {
  std::vector<uint8_t> bytes = Program({}, false);
  const uint8_t id[16] = {0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40,
                          0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
  const std::string out = dir / "sub.dir/x";
  std::filesystem::create_directories(dir / "sub.dir");
  int64_t result = 0;
  err = zav_test::Capture(2, [&] {
    result = maps::WriteMachOSideFiles(out.c_str(), "/a/b/k.o", bytes.data(), bytes.size(), 0, id, 0x100000000,
                                       0x100004000, 0x123456789, 384, 0, 0x3D0, 0x100004550, 0x1000000008,
                                       0x10000C000, 0, 0x100010000, 0x100402000, 0x200000050);
  });
  ASSERT_EQ(result, 1) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(Text(out + ".emap"),
            "ZAVMAP 1\n"
            "image fmt=macho arch=arm64 id=00010aff102030405060708090a0b0c0 name=x link_base=0x100000000 "
            "code_base=0x100004000\n"
            "seg name=__TEXT vaddr=0x100000000 size=0x23456789 fileoff=0x0 prot=rx\n"
            "seg name=__DATA vaddr=0x100010000 size=0x402000 fileoff=0x10000 prot=rw\n"
            "mod idx=0 name=k.o sbin=/a/b/k.o sbin_mod=1 code_vaddr=0x100004550 code_size=0x8 "
            "data_vaddr=0x100010000 data_size=0x50\n"
            "gap kind=entry vaddr=0x100004000 size=0x180\n"
            "gap kind=thunk vaddr=0x100004180 size=0x3d0\n"
            "end\n");
  EXPECT_FALSE(Exists(out + ".dbge"));
}

std::string ModuleLine(const std::string& map) {
  const size_t at = map.find("mod idx=0 name=");
  return map.substr(at, map.find(" sbin=", at) - at);
}

// The module is the SBIN's file name without a final ".sbin" when there is
// more before it; a path with a blank is written as it is, a long one
// whole.
TEST_F(MachOSideFiles, TheModuleIsTheSbinFileNameWithoutItsExtension) {
  const std::string longPath = "/" + std::string(1500, 'p') + "/long.sbin";
  const struct {
    std::string sbin;
    const char* module;
  } rows[] = {{"prog.sbin", "prog"},     {".sbin", ".sbin"},       {"prog.o", "prog.o"},
              {"d/x.sbin", "x"},         {"a.sbin.sbin", "a.sbin"}, {"a.sbinx", "a.sbinx"},
              {"my prog.sbin", "my prog"}, {longPath, "long"}};
  std::vector<uint8_t> bytes = Program({}, false);
  const uint8_t id[16] = {};
  const std::string out = dir / "m";
  for (const auto& r : rows) {
    ASSERT_EQ(maps::WriteMachOSideFiles(out.c_str(), r.sbin.c_str(), bytes.data(), bytes.size(), 0, id, 0, 0, 0, 384,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0),
              1);
    const std::string map = Text(out + ".emap");
    EXPECT_EQ(ModuleLine(map), std::string("mod idx=0 name=") + r.module) << r.sbin;
    EXPECT_NE(map.find(" sbin=" + r.sbin + " sbin_mod=1 code_vaddr=0x0 code_size=0x0"), std::string::npos);
  }
}

// Only a flagged, whole section of the DBGE magic and version 2 that is
// longer than its header gives a debug file.
TEST_F(MachOSideFiles, ASectionThatIsNotWholeGivesNoDebugFile) {
  Dbge otherMagic;
  otherMagic.magic = 0x45474245;
  Dbge version1;
  version1.version = 1;
  std::vector<uint8_t> tablePastEnd = Dbge{}.Bytes();
  Put32(tablePastEnd, 20, 100);  // 100 function rows
  std::vector<uint8_t> headerOnly(40, 0);
  const uint32_t head[3] = {0x45474244, 2, 40};
  std::memcpy(headerOnly.data(), head, sizeof head);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {{"no flag", Program(Dbge{}.Bytes(), false)},
              {"no section", Program({})},
              {"the header alone", Program(headerOnly)},
              {"another magic", Program(otherMagic.Bytes())},
              {"version 1", Program(version1.Bytes())},
              {"a table past the end", Program(tablePastEnd)}};
  for (const auto& r : rows) {
    ASSERT_EQ(Write(r.bytes), 1) << r.what << err;
    EXPECT_FALSE(Exists(Out() + ".dbge")) << r.what;
    const std::string map = Text(Out() + ".emap");
    EXPECT_EQ(map.find("dbge"), std::string::npos) << r.what;
    EXPECT_NE(map.find("\nend\n"), std::string::npos) << r.what;
  }
}

// A path of 1017 characters is taken, one of 1018 refused before any file.
TEST_F(MachOSideFiles, TheOutputPathHasALimit) {
  std::string folder = dir / "";
  while (folder.size() < 1017 - 210) folder += std::string(200, 'd') + "/";
  std::filesystem::create_directories(folder);
  std::vector<uint8_t> bytes = Program(Dbge{}.Bytes());
  const uint8_t id[16] = {};
  for (const size_t length : {1017u, 1018u}) {
    const std::string out = folder + std::string(length - folder.size(), 'f');
    ASSERT_EQ(out.size(), length);
    std::vector<uint8_t> copy = bytes;
    int64_t result = -1;
    err = zav_test::Capture(2, [&] {
      result = maps::WriteMachOSideFiles(out.c_str(), "p.sbin", copy.data(), copy.size(), StringsOffset(copy), id, 0,
                                         0, 0, 384, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    });
    if (length == 1017) {
      EXPECT_EQ(result, 1) << err;
      EXPECT_TRUE(Exists(out + ".emap"));
      EXPECT_EQ(ReadAll(out + ".dbge"), Dbge{}.Moved(384));
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(err, "SbinToMachO: output path too long for the side files\n");
      EXPECT_FALSE(Exists(out + ".emap"));
      EXPECT_FALSE(Exists(out + ".dbge"));
    }
  }
}

// A file that cannot be created, or takes fewer bytes (/dev/full), fails
// the writer with its path; the image and a debug file written before
// stay.
TEST_F(MachOSideFiles, AFileThatCannotBeWrittenFailsTheWriter) {
  const std::vector<uint8_t> bytes = Program(Dbge{}.Bytes());
  const struct {
    const char* suffix;
    bool full;  // a link to /dev/full, else a folder in the way
    const char* message;
  } rows[] = {{".dbge", false, "cannot write"}, {".dbge", true, "write error"},
              {".emap", false, "cannot write"}, {".emap", true, "write error"}};
  for (const auto& r : rows) {
    const std::string blocked = Out() + r.suffix;
    std::filesystem::remove_all(Out() + ".dbge");
    std::filesystem::remove_all(Out() + ".emap");
    if (r.full) {
      ASSERT_EQ(symlink("/dev/full", blocked.c_str()), 0);
    } else {
      std::filesystem::create_directories(blocked);
    }
    EXPECT_EQ(Write(bytes), 0) << r.suffix;
    EXPECT_EQ(err, std::string("SbinToMachO: ") + r.message + " '" + blocked + "'\n");
    EXPECT_TRUE(Exists(Out()));
    if (std::string(r.suffix) == ".dbge") {
      EXPECT_FALSE(Exists(Out() + ".emap"));
    } else {
      EXPECT_EQ(ReadAll(Out() + ".dbge"), Dbge{}.Moved(384 + 128));
    }
    std::filesystem::remove_all(blocked);
  }
}

}  // namespace
}  // namespace zav::macho
