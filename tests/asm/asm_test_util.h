// Helpers of the assembler tests: assembler objects over the shipped table
// or a fixture table, captured output, byte texts and llvm-mc.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav_test {

// Routes PrintfStdout to a string while alive.
struct CaptureStdout {
  CaptureStdout() {
    Buffer().clear();
    StdoutHook = &Append;
  }
  ~CaptureStdout() { StdoutHook = nullptr; }
  std::string Text() const { return Buffer(); }
  static std::string& Buffer() {
    static std::string buffer;
    return buffer;
  }
  static void Append(uint64_t, const char* t, uint64_t n) { Buffer().append(t, n); }
};

// Sends descriptor 2 to a file while alive; Text() gives what was written.
// The file is unlinked as soon as it is made, so nothing is left behind
// whatever way the test ends.
struct CaptureStderr {
  int saved = -1;
  int file = -1;
  CaptureStderr() {
    char templ[] = "/tmp/zav_asm_err_XXXXXX";
    file = mkstemp(templ);
    if (file < 0) return;
    unlink(templ);
    saved = dup(2);
    dup2(file, 2);
  }
  ~CaptureStderr() {
    Stop();
    if (file >= 0) close(file);
  }
  void Stop() {
    if (saved >= 0) {
      dup2(saved, 2);
      close(saved);
      saved = -1;
    }
  }
  std::string Text() {
    Stop();
    std::string out;
    if (file < 0) return out;
    char buf[4096];
    off_t at = 0;
    for (;;) {
      const ssize_t n = pread(file, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }
};

// A fresh folder with an Asm/ subfolder; removed with its contents.
struct TableDir {
  std::string path;
  TableDir() {
    char templ[] = "/tmp/zav_asm_XXXXXX";
    char* made = mkdtemp(templ);
    path = made != nullptr ? made : "/tmp";
    std::string asm_dir = path + "/Asm";
    mkdir(asm_dir.c_str(), 0755);
  }
  ~TableDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  void Write(const std::string& bytes) const {
    std::string file = path + "/Asm/instruc2.txt";
    FILE* f = fopen(file.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // The engine folder text (with its trailing separator).
  std::string Folder() const { return path + "/"; }
};

// A zero-filled assembler object in one engine page, as the compiler makes
// it, in 32-bit x86 code mode and writing into its own buffer.
struct AsmObject {
  zav::TAsmBinZAV* a;
  uint8_t out[64];
  AsmObject() {
    a = static_cast<zav::TAsmBinZAV*>(PgMemoryAlloc(1));
    a->b32 = 1;
    a->outPtr = out;
    zav::AsmResetOperands(a);
  }
  zav::TAsmBinZAV* operator->() { return a; }
  // Loads the table from folder (ExeDir) without a scanner record.
  void Load(const std::string& folder) {
    SetExeDir(folder.c_str());
    zav::LoadX86Table(a);
  }
  void LoadShipped() { Load(ZAV_DATA_DIR "/"); }
  std::string Bytes() const { return Hex(out, a->byteCount); }
  static std::string Hex(const uint8_t* p, int64_t n) {
    std::string s;
    char b[4];
    for (int64_t i = 0; i < n; ++i) {
      snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", p[i]);
      s += b;
    }
    return s;
  }
  zav::AsmMnemonic* Find(const char* name) const {
    for (zav::AsmMnemonic* m = a->cmdList; m != nullptr; m = m->Next) {
      if (strcasecmp(m->Name, name) == 0) return m;
    }
    return nullptr;
  }
};

inline int CountForms(const zav::AsmMnemonic* m) {
  int n = 0;
  for (const zav::AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) ++n;
  return n;
}

// ---- llvm-mc -------------------------------------------------------------------

inline const char* LlvmMc() {
  static const char* const kPaths[] = {"/usr/bin/llvm-mc", "/usr/bin/llvm-mc-14",
                                       "/usr/lib/llvm-14/bin/llvm-mc"};
  for (const char* p : kPaths) {
    if (access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

// Runs llvm-mc over input (one item per line) and returns its standard
// output; stderr is discarded.
inline std::string RunLlvmMc(const std::string& args, const std::string& input) {
  char templ[] = "/tmp/zav_asm_mc_XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0) return "";
  if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
  }
  close(fd);
  std::string cmd = std::string(LlvmMc()) + " " + args + " < " + templ + " 2>/dev/null";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  unlink(templ);
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

inline std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  std::string t = s.substr(b, e - b + 1);
  // one space between the words (llvm-mc separates them by tabs)
  std::string out;
  for (char c : t) {
    if (c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// "48 89 C8" -> "0x48 0x89 0xC8 "
inline std::string DisasmInput(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 2 <= hex.size(); i += 3) out += "0x" + hex.substr(i, 2) + " ";
  return out;
}

inline std::vector<std::string> Instructions(const std::string& text) {
  std::vector<std::string> instr;
  for (const std::string& line : Lines(text)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '.' || t[0] == '<' || t[0] == '0' || t[0] == '^') continue;
    // a prefix that llvm-mc prints on a line of its own joins what follows
    if (!instr.empty() && instr.back() == "lock") {
      instr.back() += " " + t;
      continue;
    }
    instr.push_back(t);
  }
  return instr;
}

// The Intel-syntax text of each byte sequence, "" for one that does not
// decode as exactly one instruction. All sequences go to llvm-mc in one
// stream, each on its own line and followed by a line of fifteen sahf (9E)
// and one hlt (F4), neither of which any row holds: a sequence that is too
// short swallows some sahf but cannot reach the hlt, an undecodable one
// loses only the rest of its own line, so the hlt markers keep the rows
// apart whatever the bytes are.
inline std::vector<std::string> DisassembleEach(const std::vector<std::string>& hexes) {
  const std::string args = "--disassemble -triple=x86_64 -output-asm-variant=1";
  std::string pad;
  for (int i = 0; i < 15; ++i) pad += "0x9E ";
  pad += "0xF4\n";
  std::string input;
  for (const std::string& h : hexes) input += DisasmInput(h) + "\n" + pad;
  std::vector<std::string> instr = Instructions(RunLlvmMc(args, input));
  std::vector<std::vector<std::string>> groups(1);
  for (const std::string& t : instr) {
    if (t == "hlt") {
      groups.emplace_back();
    } else {
      groups.back().push_back(t);
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < hexes.size(); ++i) {
    if (i >= groups.size()) {
      out.push_back("");
      continue;
    }
    std::vector<std::string>& g = groups[i];
    while (!g.empty() && g.back() == "sahf") g.pop_back();
    out.push_back(g.size() == 1 ? g[0] : "");
  }
  return out;
}

// The bytes llvm-mc gives each Intel-syntax line ("" when it refuses the
// line). Each line is followed by hlt in the input, so a refused line shows
// as two markers in a row.
inline std::vector<std::string> AssembleEach(const std::vector<std::string>& texts) {
  std::string input = ".intel_syntax noprefix\n";
  for (const std::string& t : texts) input += t + "\nhlt\n";
  std::string out = RunLlvmMc("-triple=x86_64 -show-encoding", input);
  std::vector<std::string> encodings;
  for (const std::string& line : Lines(out)) {
    size_t at = line.find("encoding: [");
    if (at == std::string::npos) continue;
    size_t end = line.find(']', at);
    std::string list = line.substr(at + 11, end - at - 11);
    std::string hex;
    size_t p = 0;
    while ((p = list.find("0x", p)) != std::string::npos) {
      if (!hex.empty()) hex += " ";
      std::string byte = list.substr(p + 2, 2);
      for (char& c : byte) c = static_cast<char>(toupper(c));
      hex += byte;
      p += 4;
    }
    encodings.push_back(hex);
  }
  std::vector<std::string> result;
  size_t k = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (k < encodings.size() && encodings[k] != "F4") {
      result.push_back(encodings[k++]);
    } else {
      result.push_back("");
    }
    if (k < encodings.size() && encodings[k] == "F4") ++k;
  }
  return result;
}

}  // namespace zav_test
