// A shared-object writer state with a hand-made layout, for the tests of
// the enter routine: the SBIN holds only the module code (with or without
// the initialiser chain's symbol), the image buffer only the text segment
// up to the module code.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "link/elfpe/so_state.h"
#include "sbin_fixture.h"

namespace zav::elfpe::test {

constexpr uint64_t kChainOffset = 0x40;

// The places the routine reaches; every other field stays 0.
inline SoLayout EnterLayout(uint64_t tlsSize) {
  SoLayout L{};
  L.enterOff = 0x1000;
  L.retStubOff = L.enterOff + kSoEnterBytes;
  L.veneersOff = 0x1400;
  L.codeOff = 0x2000;
  L.tlsImageOff = 0x3000;
  L.tlsImageSize = tlsSize;
  L.dataOff = 0x8000;
  L.tcTableOff = 0x9000;
  L.stateOff = L.tcTableOff + kSoTcTableBytes;
  L.execTableOff = L.stateOff + kSoStateBytes;
  L.advTableOff = L.execTableOff + 8 * kSoExecWords;
  L.tcSlotsOff = 0xc000;
  L.tlsBlocksOff = L.tcSlotsOff + kSoThreadSlots * kSoContextBytes;
  L.fileSize = L.tlsImageOff + tlsSize;
  return L;
}

// The writer state around one layout; the chain symbol is there when asked.
struct EnterFixture {
  std::vector<uint8_t> sbin;
  std::vector<uint8_t> image;
  SoWriter w;

  EnterFixture(uint64_t tlsSize, bool pie, bool withChain) {
    link::test::SbinBuilder b;
    b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
    b.code.assign(0x100, 0);
    if (withChain) b.Symbol("__zav_module_inits", link::kSbinKindFunction, 0, link::kSbinSectionCode, kChainOffset, 8);
    b.Symbol("f", link::kSbinKindFunction, 1, link::kSbinSectionCode, 0x80, 8);
    sbin = b.Bytes();
    w.sbin = sbin.data();
    w.sbinSize = sbin.size();
    w.code = sbin.data() + link::kSbinHeaderBytes;
    w.codeSize = static_cast<uint32_t>(b.code.size());
    w.symbolCount = static_cast<uint32_t>(b.symbols.size());
    w.relocOff = static_cast<uint32_t>(link::kSbinHeaderBytes + b.code.size());
    w.symOff = w.relocOff;
    w.impOff = w.symOff + static_cast<uint32_t>(link::kSbinSymbolBytes * b.symbols.size());
    w.strOff = w.impOff;
    w.pie = pie ? 1 : 0;
    w.L = EnterLayout(tlsSize);
    image.assign(w.L.fileSize, 0);
    w.image = image.data();
    if (!pie) {
      w.keyCreateIndex = 0;
      w.setSpecificIndex = 1;
    }
  }
  uint32_t Word(int64_t i) const { return link::LinkGet32(image.data() + w.L.enterOff + 4 * i); }
};

// ---- Tools the tests look for --------------------------------------------------

inline std::string FindTool(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// Standard output of a shell command, and its exit status.
struct CommandRun {
  std::string out;
  int status = -1;
};

inline CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int st = pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

}  // namespace zav::elfpe::test
