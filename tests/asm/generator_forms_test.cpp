// Every form the code generators emit, checked against llvm-mc: each
// end-to-end script case runs through zav_request_trace (zav with its
// requests traced, request_trace.cpp), the requests are told apart by their
// shape (the fields, and the values by the ranges the encoder tells apart),
// and the bytes written for one request of each shape must decode as the
// instruction that llvm-mc makes of the request's own text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "llvm_rows.h"

namespace {

struct Traced {
  int64_t op, n, reg1, mem1, r1b, imm1, reg2, mem2, r2b, imm2, bWP, ptrSz, b32Op, szB, bImm, repLock;
  std::string hex;
};

bool ParseTraced(const std::string& line, Traced* t) {
  const size_t colon = line.find(" :");
  if (colon == std::string::npos) return false;
  std::istringstream in(line.substr(0, colon));
  if (!(in >> t->op >> t->n >> t->reg1 >> t->mem1 >> t->r1b >> t->imm1 >> t->reg2 >> t->mem2 >>
        t->r2b >> t->imm2 >> t->bWP >> t->ptrSz >> t->b32Op >> t->szB >> t->bImm >> t->repLock)) {
    return false;
  }
  t->hex = line.size() > colon + 3 ? line.substr(colon + 3) : "";
  return !t->hex.empty();
}

// The ranges of a value that encodings tell apart.
int ValueRange(int64_t v) {
  if (v == 0) return 0;
  if (v >= 1 && v <= 127) return 1;
  if (v >= -128 && v <= -1) return 2;
  if (v >= 128 && v <= 255) return 3;
  if (v >= 256 && v <= 0xFFFF) return 4;
  if (v > 0xFFFF && v <= INT32_MAX) return 5;
  if (v >= INT32_MIN && v < -128) return 6;
  return 7;
}

std::string ShapeKey(const Traced& t) {
  std::ostringstream k;
  k << t.op << ' ' << t.n << ' ' << t.reg1 << ' ' << t.mem1 << ' ' << t.r1b << ' ' << ValueRange(t.imm1)
    << ' ' << t.reg2 << ' ' << t.mem2 << ' ' << t.r2b << ' ' << ValueRange(t.imm2) << ' ' << t.bWP
    << ' ' << t.ptrSz << ' ' << t.b32Op << ' ' << t.szB << ' ' << t.bImm << ' ' << t.repLock;
  return k.str();
}

// ---- The request's own text ---------------------------------------------------

std::string Gp(int64_t number, int64_t size) {
  static const char* const k64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
  static const char* const k32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  static const char* const k16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
  static const char* const k8[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
  if (number > 20) {
    const std::string r = "r" + std::to_string(number - 21 + 8);
    return size == 64 ? r : size == 32 ? r + "d" : size == 16 ? r + "w" : r + "b";
  }
  const int64_t i = number - 1;
  if (i < 0 || i > 7) return "?";
  return size == 64 ? k64[i] : size == 32 ? k32[i] : size == 16 ? k16[i] : k8[i];
}

std::string Xmm(int64_t number) {
  return "xmm" + std::to_string(number > 20 ? number - 21 + 8 : number - 1);
}

std::string Ptr(int64_t size) {
  switch (size) {
    case 8: return "byte ptr ";
    case 16: return "word ptr ";
    case 32: return "dword ptr ";
    case 64: return "qword ptr ";
    case 80: return "tbyte ptr ";
    default: return "";
  }
}

std::string Memory(int64_t base, int64_t index, int64_t disp) {
  std::string m = "[";
  if (base == 0 && index == 0) return "[rip + " + std::to_string(disp) + "]";
  if (base != 0) m += Gp(base, 64);
  if (index != 0) m += (base != 0 ? " + " : "") + Gp(index, 64);
  if (disp > 0) m += " + " + std::to_string(disp);
  if (disp < 0) m += " - " + std::to_string(-static_cast<uint64_t>(disp));
  return m + "]";
}

bool Wide(const Traced& t) { return t.reg1 > 20 || t.reg2 > 20 || t.r1b > 20 || t.r2b > 20; }

// The operation size of a table operation's request: a 32-bit operation,
// the byte and word size words, the 64-bit operations of the classes that
// take REX.W, memory whose immediate sizes it, and 32 bits for the rest
// (64 where r8 to r15 bring REX.W).
int64_t OperationSize(const Traced& t, int64_t cls) {
  if (t.b32Op != 0) return 32;
  if (t.bWP != 0 && (t.ptrSz == 8 || t.ptrSz == 16)) return t.ptrSz;
  const bool memImm = t.n == 2 && t.mem1 != 0 && t.mem2 == 0 && t.reg2 == 0 && t.r2b == 0;
  if (memImm && t.bWP == 0) {
    const uint64_t v = static_cast<uint64_t>(t.imm2);
    if (v < 256) return 8;
    if (v < 0x10000) return 16;
  }
  if ((cls == 1 || cls == 3 || cls == 5) && !(t.n == 1 && cls != 3)) return 64;
  return Wide(t) && t.n == 2 ? 64 : 32;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Operand 1 or 2 of a request at size bits: memory, a register, or an
// immediate (a register of neither kind).
std::string Operand(int64_t mem, int64_t reg, int64_t index, int64_t value, int64_t size) {
  if (mem != 0) return Ptr(size) + Memory(reg, index, value);
  if (reg != 0) return Gp(reg, size);
  return std::to_string(value);
}

// The Intel text of the request, "" where this test has none for it.
std::string RequestText(const Traced& t) {
  using namespace zav;
  if (t.op < 1 || t.op > kAsmOpCount) return "";
  const int64_t cls = AsmOpTable[t.op - 1].Class;
  std::string mn = Lower(AsmOpTable[t.op - 1].Mnemonic);
  const int64_t s = OperationSize(t, cls);
  const std::string a = Operand(t.mem1, t.reg1, t.r1b, t.imm1, s);
  const std::string b = Operand(t.mem2, t.reg2, t.r2b, t.imm2, s);
  const std::string rep = t.repLock == 1 ? "rep " : t.repLock == 4 ? "lock " : "";
  switch (t.op) {
    case OpMov:
      if (t.n == 2 && t.mem1 == 0 && t.reg1 != 0 && t.mem2 == 0 && t.reg2 == 0 && s == 64) {
        return "movabs " + a + ", " + b;
      }
      return "mov " + a + ", " + b;
    case OpXor: case OpAnd: case OpAdd: case OpSub: case OpCmp: case OpOr: case OpTest:
      return mn + " " + a + ", " + b;
    case OpImul:
      return t.n == 1 ? "imul " + a : "imul " + a + ", " + b;
    case OpNeg: case OpDiv: case OpIdiv: case OpMul: case OpDec: case OpInc: case OpNot:
      return mn + " " + a;
    case OpShl: case OpShr: case OpSal: case OpSar: {
      const bool byCl = t.mem2 == 0 && t.reg2 == 2;  // rcx
      const std::string text = mn + " " + a + ", " + (byCl ? "cl" : std::to_string(t.imm2));
      // A count of 1 in the count byte is the same instruction as the form
      // of 1 (D1 /n), which llvm-mc makes of the text and prints without it.
      const bool countByte = t.hex.find("C1 ") != std::string::npos ||
                             t.hex.find("C0 ") != std::string::npos;
      return !byCl && t.imm2 == 1 && countByte ? "=" + text : text;
    }
    case OpLea:
      return "lea " + Gp(t.reg1, s) + ", " + Memory(t.reg2, t.r2b, t.imm2);
    case OpCall: case OpPush: case OpPop:
      if (t.mem1 == 0 && t.reg1 == 0) return t.op == OpCall ? "" : mn + " " + std::to_string(t.imm1);
      return mn + " " + Operand(t.mem1, t.reg1, t.r1b, t.imm1, 64);
    case OpFld: case OpFstp: case OpFadd: case OpFmul: case OpFdiv: case OpFsub: case OpFcomp:
      return mn + " " + Ptr(t.ptrSz != 0 ? t.ptrSz : 32) + Memory(t.reg1, t.r1b, t.imm1);
    case OpFnstsw:
      return "fnstsw ax";
    case OpCdq: case OpFucompp: case OpMovsb: case OpMovsd: case OpStosd: case OpRet: case OpNop:
      return rep + mn;
    case OpMovzx: {
      const int64_t dest = Wide(t) ? 64 : 32;
      return "movzx " + Gp(t.reg1, dest) + ", " + Operand(t.mem2, t.reg2, t.r2b, t.imm2, t.ptrSz);
    }
    case OpMovsx: {
      const int64_t from = t.ptrSz == 8 || t.ptrSz == 16 ? t.ptrSz : 32;
      return std::string(from == 32 ? "movsxd " : "movsx ") + Gp(t.reg1, 64) + ", " +
             Operand(t.mem2, t.reg2, t.r2b, t.imm2, from);
    }
    case OpJmp:
      if (t.mem1 == 0 && t.reg1 == 0) return "=jmp " + std::to_string(t.imm1);
      return "jmp " + Operand(t.mem1, t.reg1, t.r1b, t.imm1, 64);
    case OpInt:
      return "=int " + std::to_string(t.imm1);
    case OpXchg:
      // Two registers: llvm-mc takes the short form of rax (90+r) and
      // prints 87 /r with the reg field's register first.
      if (t.mem1 == 0 && t.mem2 == 0) return "=xchg " + Gp(t.reg2, 64) + ", " + Gp(t.reg1, 64);
      return "xchg " + Operand(t.mem1, t.reg1, t.r1b, t.imm1, 64) + ", " +
             Operand(t.mem2, t.reg2, t.r2b, t.imm2, 64);
    case OpCmove: case OpCmovne: case OpCmovl: case OpCmovge:
      return mn + " " + Gp(t.reg1, 64) + ", " + Operand(t.mem2, t.reg2, t.r2b, t.imm2, 64);
    case OpMovsdSse: case OpAddsd: case OpSubsd: case OpMulsd: case OpDivsd: case OpUcomisd: {
      if (t.op == OpMovsdSse) mn = "movsd";
      const std::string mem2 = "qword ptr " + Memory(t.reg2, t.r2b, t.imm2);
      if (t.mem1 != 0 && t.mem2 != 0) return mn + " " + mem2 + ", " + Xmm(t.reg1);
      if (t.mem1 != 0) return mn + " qword ptr " + Memory(t.reg1, t.r1b, t.imm1) + ", " + Xmm(t.reg2);
      return mn + " " + Xmm(t.reg1) + ", " + (t.mem2 != 0 ? mem2 : Xmm(t.reg2));
    }
    case OpCvtsi2sd:
      return "cvtsi2sd " + Xmm(t.reg1) + ", " + Operand(t.mem2, t.reg2, t.r2b, t.imm2, 64);
    case OpCvttsd2si:
      return "cvttsd2si " + Gp(t.reg1, 64) + ", " +
             (t.mem2 != 0 ? "qword ptr " + Memory(t.reg2, t.r2b, t.imm2) : Xmm(t.reg2));
    default:
      break;
  }
  if (t.op >= OpJe && t.op <= OpJbe) return "=" + mn + " " + std::to_string(t.imm1);
  return "";
}

std::vector<std::string> ScriptCases() {
  std::vector<std::string> cases;
  for (const auto& entry : std::filesystem::directory_iterator(ZAV_SCRIPT_CASES)) {
    if (entry.path().extension() == ".case") cases.push_back(entry.path().string());
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

// A fresh trace file, its name in REQUEST_TRACE_FILE while alive; removed
// with it.
struct TraceFile {
  std::string path;
  TraceFile() {
    char templ[] = "/tmp/zav_request_trace_XXXXXX";
    const int fd = mkstemp(templ);
    if (fd >= 0) close(fd);
    path = templ;
    setenv("REQUEST_TRACE_FILE", path.c_str(), 1);
  }
  ~TraceFile() {
    unsetenv("REQUEST_TRACE_FILE");
    unlink(path.c_str());
  }
};

// Checks one request of every shape in the trace (at least minShapes of
// them: fewer means the trace broke).
void CheckTrace(const std::string& path, size_t minShapes) {
  std::map<std::string, Traced> shapes;
  size_t requests = 0;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      Traced t;
      if (!ParseTraced(line, &t)) continue;
      ++requests;
      shapes.emplace(ShapeKey(t), t);
    }
  }
  ASSERT_GE(shapes.size(), minShapes) << requests << " requests";
  std::vector<std::string> hexes, texts;
  for (const auto& [key, t] : shapes) {
    const std::string text = RequestText(t);
    EXPECT_NE(text, "") << "no text for the request " << key << " (" << t.hex << ")";
    if (text.empty()) continue;
    hexes.push_back(t.hex);
    texts.push_back(text);
  }
  zav_test::CheckRows(hexes, texts);
  printf("%zu requests, %zu shapes\n", requests, shapes.size());
}

TEST(GeneratorForms, EveryFormTheScriptsEmitIsTheInstructionOfItsRequest) {
  REQUIRE_LLVM_MC();
  TraceFile trace;
  const std::vector<std::string> cases = ScriptCases();
  ASSERT_FALSE(cases.empty());
  // Four cases at a time (each line of the trace is one append); a case's
  // verdict belongs to its own test, only its requests count here.
  const std::string list = trace.path + ".cases";
  {
    std::ofstream out(list);
    for (const std::string& c : cases) out << c << '\n';
  }
  const std::string cmd = "xargs -P 4 -n 1 " + std::string(ZAV_CASE_RUNNER) + " " + ZAV_TRACE_EXE +
                          " < '" + list + "' >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) {
  }
  unlink(list.c_str());
  CheckTrace(trace.path, 100);
}

// The code generator's own tests reach forms that no script does (the
// native form's code among them).
TEST(GeneratorForms, EveryFormTheCodeGeneratorTestsEmitIsTheInstructionOfItsRequest) {
  REQUIRE_LLVM_MC();
  TraceFile trace;
  const std::string cmd = std::string(ZAV_CODEGEN_TESTS) + " >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) {
    // their verdicts belong to their own tests
  }
  CheckTrace(trace.path, 100);
}

}  // namespace
