// The whole shipped instruction table against llvm-mc: every form of every
// mnemonic is turned into instructions of its shape (32-bit and 64-bit
// registers, r8 to r15, memory operands), each is encoded as the assembler
// language would hand it over, and the bytes must decode, under llvm-mc, as
// the instruction that llvm-mc itself makes of the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "asm_state.h"
#include "asm_test_util.h"

namespace {

using zav::AsmCmd;
using zav::AsmMnemonic;
using zav_test::AsmObject;

enum Variant { Plain, Wide64, Extended, Memory, MemoryR12, MemoryRbp };

const char* SizeWord(int64_t bits) {
  switch (bits) {
    case 8: return "byte ptr ";
    case 16: return "word ptr ";
    case 32: return "dword ptr ";
    case 64: return "qword ptr ";
    case 80: return "tbyte ptr ";
    default: return "";
  }
}

std::string GpName(int64_t size, int slot, bool ext) {
  static const char* const k8[] = {"cl", "dl"}, *const k16[] = {"cx", "dx"},
                           *const k32[] = {"ecx", "edx"}, *const k64[] = {"rcx", "rdx"};
  static const char* const x8[] = {"r9b", "r10b"}, *const x16[] = {"r9w", "r10w"},
                           *const x32[] = {"r9d", "r10d"}, *const x64[] = {"r9", "r10"};
  const char* const* set = size == 8 ? (ext ? x8 : k8)
                         : size == 16 ? (ext ? x16 : k16)
                         : size == 64 ? (ext ? x64 : k64)
                                      : (ext ? x32 : k32);
  return set[slot];
}

std::string FixedName(const AsmCmd* f, bool wide) {
  static const char* const kNames[3][4] = {
      {"al", "ax", "eax", "rax"}, {"cl", "cx", "ecx", "rcx"}, {"dl", "dx", "edx", "rdx"}};
  int size = f->FixedRegSize == 8 ? 0 : f->FixedRegSize == 16 ? 1 : (wide ? 3 : 2);
  return kNames[f->FixedReg][size];
}

bool Default64(const std::string& name) {
  return name == "push" || name == "pop" || name == "call" || name == "jmp";
}

// The address of a memory operand: a SIB with disp8 (or, with r8 to r15,
// r13 as base and r12 as index with disp32), r12 alone (SIB 0x24) or rbp
// alone (a zero disp8).
int g_address = 0;
std::string MemoryText(int64_t bits, bool sizeWord, bool ext) {
  static const char* const kAddresses[] = {"[rbx + rsi*4 + 8]", "[r12]", "[rbp]"};
  std::string address = ext ? "[r13 + r12*2 + 0x100]" : kAddresses[g_address];
  return (sizeWord ? std::string(SizeWord(bits)) : std::string()) + address;
}

bool IsRm(int64_t kind) {
  return kind == zav::KindRegMem || kind == zav::KindXmmMem || kind == zav::KindMem ||
         kind == zav::KindRealMem;
}

// The text of one operand slot, or "" when the slot is not covered here.
std::string Operand(const AsmCmd* f, int slot, Variant v, bool memorySlot, bool keepSource) {
  int64_t kind = slot == 0 ? f->Op1Kind : f->Op2Kind;
  int64_t size = slot == 0 ? f->Op1Size : f->Op2Size;
  bool ext = v == Extended;
  bool wide = (v == Wide64 || v == Extended) && !(keepSource && slot == 1);
  int64_t gpSize = (wide && size == 32) ? 64 : size;
  if (slot == 1 && f->OperandCount == 3 && kind == zav::KindRegMem) {
    // imul r32, r/m32, imm: the middle operand
    return memorySlot ? MemoryText(gpSize, true, ext) : GpName(gpSize, 1, ext);
  }
  switch (kind) {
    case zav::KindReg:
      if (f->HasFixedReg) return FixedName(f, wide);
      return GpName(gpSize, slot, ext);
    case zav::KindRegMem:
      if (memorySlot) return MemoryText(gpSize, true, ext);
      return GpName(gpSize, slot, ext);
    case zav::KindImm:
      if (f->HasFixedImm) return std::to_string(f->FixedImm);
      return size == 8 ? "5" : size == 16 ? "0x1234" : "0x12345678";
    case zav::KindXmm:
      if (size == 64) return ext ? "xmm9" : "xmm1";  // "xmm" next to a 64-bit register
      return ext ? (slot == 0 ? "xmm9" : "xmm10") : (slot == 0 ? "xmm1" : "xmm2");
    case zav::KindXmmMem:
      if (memorySlot) return MemoryText(size, false, ext);
      return ext ? (slot == 0 ? "xmm9" : "xmm10") : (slot == 0 ? "xmm1" : "xmm2");
    case zav::KindMem:
      return MemoryText(size, f->OperandCount == 1, ext);
    case zav::KindRealMem:
      return MemoryText(size, true, ext);
    case zav::KindSegReg:
      return f->FixedReg == 4 ? "fs" : "gs";
    default:
      return "";
  }
}

// Instructions of the form's shape; empty for shapes checked elsewhere
// (relative targets, the code generators' own spellings).
std::vector<std::string> Instances(const AsmMnemonic* m, const AsmCmd* f) {
  std::string name = zav_test::detail::Lower(m->Name);
  if (name == "movsd_sse") name = "movsd";
  if (name == "int" || f->Op1Kind == zav::KindRel) return {};
  if (name == "fnstsw" && f->OperandCount == 1 && f->FixedRegSize != 16) return {};
  std::vector<std::string> out;
  if (f->OperandCount == 0) return {name};
  if (f->Op1Kind == zav::KindFpuReg) {
    if (f->St0Position == 1) return {name + " st(3), st(0)"};
    if (f->St0Position == 2) return {name + " st(0), st(3)"};
    return {name + " st(3)"};
  }
  bool gp32 = false;
  for (int s = 0; s < 2; ++s) {
    int64_t k = s == 0 ? f->Op1Kind : f->Op2Kind, z = s == 0 ? f->Op1Size : f->Op2Size;
    if ((k == zav::KindReg || k == zav::KindRegMem) && z == 32) gp32 = true;
  }
  // The memory operand goes in the last r/m slot, or in slot 1 when slot 2
  // is a plain register; a count of a shift or bt (imm8 on a wider r/m
  // slot) needs the count size that only the code generators give.
  int memorySlot = -1;
  if (IsRm(f->Op2Kind) && f->OperandCount >= 2) memorySlot = 1;
  else if (IsRm(f->Op1Kind)) memorySlot = 0;
  bool count = f->Op2Kind == zav::KindImm && (f->HasFixedImm || (f->Op2Size == 8 && f->Op1Size > 8));
  const Variant kVariants[] = {Plain, Wide64, Extended, Memory, MemoryR12, MemoryRbp};
  for (Variant variant : kVariants) {
    bool memory = variant == Memory || variant == MemoryR12 || variant == MemoryRbp;
    if (variant == Wide64 && !gp32) continue;
    if (memory && (memorySlot < 0 || count)) continue;
    g_address = variant == MemoryR12 ? 1 : variant == MemoryRbp ? 2 : 0;
    Variant v = memory ? Memory : variant;
    std::string text = name;
    bool complete = true;
    int shown = f->OperandCount == 3 ? 3 : static_cast<int>(f->OperandCount);
    for (int s = 0; s < shown; ++s) {
      std::string op;
      if (s == 2) {
        op = f->ImmSize == 8 ? "5" : f->ImmSize == 16 ? "0x1234" : "0x12345678";
      } else {
        // movsxd widens a 32-bit source: only its destination grows
        bool keepSource = name == "movsxd";
        op = Operand(f, s, v == Memory ? Plain : v, v == Memory && s == memorySlot, keepSource);
      }
      if (op.empty()) complete = false;
      text += (s == 0 ? " " : ", ") + op;
    }
    if (Default64(name)) {
      size_t at = text.find("dword ptr ");
      if (at != std::string::npos) text.replace(at, 10, "qword ptr ");
    }
    if (complete) out.push_back(text);
  }
  return out;
}

// Spellings that llvm-mc does not take but the table does, on purpose or as
// the price of its notation: a 32-bit operand of push, pop, call and jmp is
// the 64-bit operation in 64-bit code, movq with a 32-bit register is
// movd, and movsxd into a 32-bit register is the plain 63 /r move.
bool AcceptedSpelling(const std::string& text) {
  static const char* const kPrefixes[] = {"push e", "pop e", "call e", "jmp e", "push r9d",
                                          "pop r9d", "call r9d", "jmp r9d", "movq e", "movq r9d",
                                          "movsxd e", "movsxd r9d"};
  for (const char* p : kPrefixes) {
    if (text.rfind(p, 0) == 0) return true;
  }
  return false;
}

// A three-operand instruction cannot take a memory operand B: its immediate
// holds the value that a displacement would need.
bool KnownRefusal(const std::string& text) {
  return text.rfind("imul ", 0) == 0 && text.find('[') != std::string::npos &&
         std::count(text.begin(), text.end(), ',') == 2;
}

std::string Normalize(std::string t) {
  if (t.rfind("movabs ", 0) == 0) t = "mov " + t.substr(7);
  if (t.rfind("xchg ", 0) == 0) {
    size_t comma = t.find(", ");
    if (comma != std::string::npos) {
      std::string a = t.substr(5, comma - 5), b = t.substr(comma + 2);
      if (b < a) std::swap(a, b);
      t = "xchg " + a + ", " + b;
    }
  }
  return t;
}

TEST(TableForms, EveryFormAgainstLlvmMc) {
  if (zav_test::LlvmMc() == nullptr) {
    GTEST_SKIP() << "llvm-mc is not installed: the table's encodings are not cross-checked";
  }
  AsmObject obj;
  obj.LoadShipped();
  struct Item {
    std::string text, ours;
    bool refused;
  };
  std::vector<Item> items;
  std::set<std::string> seen;
  int forms = 0, formsChecked = 0;
  for (AsmMnemonic* m = obj->cmdList; m != nullptr; m = m->Next) {
    for (const AsmCmd* f = m->FirstForm.X86; f != nullptr; f = f->NextForm) {
      ++forms;
      std::vector<std::string> texts = Instances(m, f);
      if (!texts.empty()) ++formsChecked;
      for (const std::string& text : texts) {
        if (!seen.insert(text).second) continue;
        zav_test::AsmState st = zav_test::ParseAsm(text);
        ASSERT_TRUE(st.ok) << text;
        zav_test::ApplyAsm(obj.a, st);
        zav_test::CaptureStdout cap;
        zav_test::CaptureStderr err;
        int64_t r = zav::EncodeX86(obj.a, m, zav_test::ClassOf(st.mnemonic));
        err.Text();
        items.push_back({text, r == 1 ? obj.Bytes() : cap.Text(), r != 1});
      }
    }
  }
  std::vector<std::string> texts, ours;
  for (const Item& it : items) texts.push_back(it.text);
  std::vector<std::string> theirs = zav_test::AssembleEach(texts);
  std::vector<std::string> toDecode;
  for (size_t i = 0; i < items.size(); ++i) {
    toDecode.push_back(items[i].refused ? "90" : items[i].ours);
    toDecode.push_back(theirs[i].empty() ? "90" : theirs[i]);
  }
  std::vector<std::string> decoded = zav_test::DisassembleEach(toDecode);
  int compared = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (theirs[i].empty()) {
      if (!AcceptedSpelling(it.text)) {
        EXPECT_TRUE(it.refused) << "encodes what llvm-mc refuses: " << it.text << " -> " << it.ours;
      }
      continue;
    }
    if (it.refused && KnownRefusal(it.text)) continue;
    if (it.refused) {
      ADD_FAILURE() << "refuses " << it.text << " (llvm-mc: " << theirs[i] << "): " << it.ours;
      continue;
    }
    ++compared;
    EXPECT_EQ(Normalize(decoded[2 * i]), Normalize(decoded[2 * i + 1]))
        << it.text << ": ours " << it.ours << ", llvm-mc " << theirs[i];
  }
  EXPECT_GT(forms, 400);
  EXPECT_GT(compared, 500);
  printf("table forms: %d, with instances: %d, instructions compared: %d\n", forms, formsChecked,
         compared);
}

}  // namespace
