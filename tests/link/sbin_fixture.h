// Helpers of the SBIN tests: a scratch folder removed with everything in
// it, a whole file read back, an SBIN decoded part by part, and a builder
// of hand-made SBIN files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "link/linker/module_linker.h"
#include "link/sbin_format.h"
#include "tests/fd_capture.h"

namespace zav::link::test {

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/zav-sbin-XXXXXX";
    path_ = mkdtemp(name) != nullptr ? name : "/tmp";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An object decoded part by part.
struct Object {
  SbinHeader h{};
  std::vector<uint8_t> bytes;
  std::vector<SbinReloc> relocs;
  std::vector<SbinSymbol> symbols;
  std::vector<SbinImport> imports;
  const uint8_t* strings = nullptr;

  bool Read(const std::string& path) {
    bytes = ReadAll(path);
    if (!DecodeSbinHeader(bytes.data(), bytes.size(), &h)) return false;
    const SbinLayout l = SbinPartOffsets(h);
    if (l.debug > bytes.size()) return false;
    for (uint32_t i = 0; i < h.relocCount; ++i) relocs.push_back(DecodeSbinReloc(&bytes[l.relocs + 16 * i]));
    for (uint32_t i = 0; i < h.symbolCount; ++i) symbols.push_back(DecodeSbinSymbol(&bytes[l.symbols + 32 * i]));
    for (uint32_t i = 0; i < h.importCount; ++i) imports.push_back(DecodeSbinImport(&bytes[l.imports + 16 * i]));
    strings = bytes.data() + l.strings;
    return true;
  }
  std::string Name(uint32_t at) const { return std::string(SbinName(strings, h.stringsSize, at)); }
  const SbinSymbol* Find(const std::string& name) const {
    for (const SbinSymbol& s : symbols) {
      if (Name(s.name) == name) return &s;
    }
    return nullptr;
  }
};

// A hand-made SBIN: its parts as given, the header from their sizes.
struct SbinBuilder {
  SbinHeader h = MakeSbinObjectHeader(kSbinArchX64);
  std::vector<uint8_t> code;
  std::vector<uint8_t> data;
  std::vector<SbinReloc> relocs;
  std::vector<SbinSymbol> symbols;
  std::vector<SbinImport> imports;
  std::string strings = std::string(1, '\0');

  uint32_t Name(const std::string& name) {
    if (name.empty()) return 0;
    const auto at = static_cast<uint32_t>(strings.size());
    strings += name;
    strings += '\0';
    return at;
  }
  SbinBuilder& Symbol(const std::string& name, uint32_t kind, uint32_t visibility, uint32_t section,
                      uint64_t value, uint64_t size) {
    symbols.push_back(SbinSymbol{Name(name), kind, visibility, section, value, size});
    return *this;
  }
  SbinBuilder& Import(const std::string& name, uint32_t flags, uint32_t site) {
    imports.push_back(SbinImport{Name(name), 0, flags, site});
    return *this;
  }
  SbinBuilder& Reloc(uint32_t site, uint32_t kind, uint32_t symbol, uint32_t section) {
    relocs.push_back(SbinReloc{site, kind, symbol, section});
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    SbinHeader head = h;
    head.codeSize = code.size();
    head.dataSize = data.size();
    head.relocCount = static_cast<uint32_t>(relocs.size());
    head.symbolCount = static_cast<uint32_t>(symbols.size());
    head.importCount = static_cast<uint32_t>(imports.size());
    head.stringsSize = static_cast<uint32_t>(strings.size());
    std::vector<uint8_t> out(kSbinHeaderBytes);
    EncodeSbinHeader(head, out.data());
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), data.begin(), data.end());
    auto put = [&out](size_t n, auto encode) {
      const size_t at = out.size();
      out.resize(at + n);
      encode(out.data() + at);
    };
    for (const SbinReloc& r : relocs) put(kSbinRelocBytes, [&](uint8_t* p) { EncodeSbinReloc(r, p); });
    for (const SbinSymbol& s : symbols) put(kSbinSymbolBytes, [&](uint8_t* p) { EncodeSbinSymbol(s, p); });
    for (const SbinImport& i : imports) put(kSbinImportBytes, [&](uint8_t* p) { EncodeSbinImport(i, p); });
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
  }
};

// For a death-test child: caps its address space at what it has mapped
// plus pages more pages, so that a block past them cannot be had (exits
// with 4 or 5 where the cap cannot be set).
inline void CapAddressSpace(long pages) {
  long mapped = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr || fscanf(statm, "%ld", &mapped) != 1) exit(4);
  fclose(statm);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(mapped + pages) * 4096;
  if (setrlimit(RLIMIT_AS, &lim) != 0) exit(5);
}

// Runs fn with files limited to limit bytes: a write past it fails (its
// signal ignored) instead of ending the process.
template <typename F>
void WithFileSizeLimit(rlim_t limit, F fn) {
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = saved;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  fn();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
}

// A writer's failure as it prints it: after the line that names the object
// it was writing from.
inline std::string NamedFailure(const std::string& writer, const std::string& sbin, const std::string& message) {
  return writer + ": in '" + sbin + "':\n" + message;
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A link of the files at paths into output: its answer and what it printed.
struct LinkRun {
  int64_t result = -1;
  std::string err;
};

inline LinkRun Link(const std::vector<std::string>& paths, const std::string& output) {
  std::vector<const char*> argv;
  for (const std::string& p : paths) argv.push_back(p.c_str());
  LinkRun run;
  run.err = zav_test::Capture(2, [&] {
    run.result = LinkSbinModules(argv.data(), static_cast<int64_t>(argv.size()), output.c_str());
  });
  return run;
}

// What a shell command prints on its standard output.
inline std::string ShellOutput(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Tests that link hand-made inputs in a scratch folder.
class Linker : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const SbinBuilder& b) {
    const std::string path = dir_ / name;
    WriteAll(path, b.Bytes());
    return path;
  }
  std::string PutBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ / name;
    WriteAll(path, bytes);
    return path;
  }
  std::string Out() const { return dir_ / "linked.sbin"; }
  Object Linked() const {
    Object o;
    EXPECT_TRUE(o.Read(Out()));
    return o;
  }
  Scratch dir_;
};

}  // namespace zav::link::test
