// Helpers of the statement compiler's tests: statement nodes and expression
// items made as the parser makes them, a probe compiler whose binary
// operator emits a marker instruction (so that a statement's place shows in
// the code), and a reader that turns the emitted code back into a list of
// the few instructions the statement compiler uses, with jump targets as
// instruction indexes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/image/image_context.h"
#include "compiler_fixture.h"
#include "memory/memory.h"
#include "module_fixture.h"

namespace zav::codegen_test {

// x86-64: mov eax, imm32 (B8 imm32); ARM64: movz x0, #imm.
inline uint64_t PutMarker(uint8_t* out, bool arm64, uint64_t id) {
  if (arm64) {
    const uint32_t w = 0xD2800000 | static_cast<uint32_t>((id & 0xFFFF) << 5);
    std::memcpy(out, &w, 4);
    return 4;
  }
  out[0] = 0xB8;
  const auto v = static_cast<uint32_t>(id);
  std::memcpy(out + 1, &v, 4);
  return 5;
}

// The compiler of these tests: "a + b" with an int constant a emits the
// marker a (and succeeds); on x86-64 "f - x" calls the routine at f with
// x, "p / 0" loads p into rax; "x == y" of two constants folds into the left
// one, asked as a condition (CondMode 1, or 2 where the evaluator hands it
// the whole condition) compiles itself into a jump to the false label
// (CondMode 3), else emits marker 900; every other operator fails, as the
// expression compilers still do.
// CondMode while the evaluator compiles a condition that is one comparison.
constexpr int64_t kWholeCondition = 2;

class ProbeCompiler : public TYantCompiler {
 public:
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override {
    const bool arm64 = AsmBin->arm64Code != 0;
    if (code == ExprOp::Plus) {
      const uint64_t n = PutMarker(InstrBuf, arm64, AsOperand(left)->valueWords[0]);
      (void)EmitCodeHere(this, InstrBuf, n);
      CodePos += n;
      return 1;
    }
    if (code == ExprOp::Minus || code == ExprOp::Div) {  // x86-64 only: a call, a load of rax
      const uint64_t a = AsOperand(left)->valueWords[0];
      const uint64_t b = AsOperand(right)->valueWords[0];
      uint8_t* out = InstrBuf;
      uint64_t n = 0;
      auto imm64 = [&](uint8_t rex, uint8_t op, uint64_t v) {
        out[n++] = rex;
        out[n++] = op;
        std::memcpy(out + n, &v, 8);
        n += 8;
      };
      if (code == ExprOp::Minus) {
        imm64(0x48, 0xBF, b);  // movabs rdi, b
        imm64(0x48, 0xB8, a);  // movabs rax, a
        out[n++] = 0xFF;       // call rax
        out[n++] = 0xD0;
      } else {
        imm64(0x48, 0xB8, a);  // movabs rax, a
      }
      (void)EmitCodeHere(this, InstrBuf, n);
      CodePos += n;
      return 1;
    }
    if (code == ExprOp::EqEq) {
      ExprOperand* l = AsOperand(left);
      ExprOperand* rv = AsOperand(right);
      if (l->base.kind == ItemOperand && rv->base.kind == ItemOperand) {  // two constants fold
        l->valueWords[0] = l->valueWords[0] == rv->valueWords[0] ? 1 : 0;
        return 1;
      }
      if (CondMode == CondModeWord::Asked || CondMode == kWholeCondition) {
        JumpRecord* r = AddJumpRecord(this, 0, static_cast<uint64_t>(CondFalseLabel));
        uint64_t n = 0;
        if (arm64) {
          const uint32_t w = 0x54000001;  // b.ne
          std::memcpy(InstrBuf, &w, 4);
          n = 4;
        } else {
          const uint8_t jne[6] = {0x0F, 0x85, 0, 0, 0, 0};
          std::memcpy(InstrBuf, jne, 6);
          n = 6;
        }
        (void)EmitCodeHere(this, InstrBuf, n);
        CodePos += n;
        if (r != nullptr) {
          r->IsCond = 1;
          r->PatchOff = CodePos - 4;
          r->EndOff = CodePos;
        }
        CondMode = CondModeWord::Jumped;
        return 1;
      }
      const uint64_t n = PutMarker(InstrBuf, arm64, 900);
      (void)EmitCodeHere(this, InstrBuf, n);
      CodePos += n;
      return 1;
    }
    return 0;
  }
};

// The operand kind of the last compiled call's result.
constexpr int64_t kCallResultKind = 30;

// A compiler for one target and form, with statement nodes and items made
// by hand (freed at the end) and the code read back.
template <typename Compiler = ProbeCompiler>
class StatementFixtureOf {
 public:
  explicit StatementFixtureOf(Target target = Target::X64, bool native = false) : target_(target) {
    saved_ = g_CompilerState;
    savedModule_ = Cx().Image->ModuleState;
    savedExpr_ = Ex();
    g_CompilerState.TargetArm64 = target == Target::Arm64 ? 1 : 0;
    g_CompilerState.TargetArch = target == Target::Arm64 ? 3 : 2;
    int64_t* regs = Cx().Lowering->CArgRegs;
    if (target == Target::Arm64) {
      f.c->AsmBin->arm64Code = 1;
      for (int i = 0; i < 4; ++i) regs[i] = 64 + i;  // x0 to x3
    } else {
      regs[0] = 8, regs[1] = 7, regs[2] = 3, regs[3] = 2;  // rdi, rsi, rdx, rcx
    }
    if (native) {
      f.c->nativeMode = kNativeForm;
      Ex().NativeCodeFlag = 1;
    }
    c()->BreakLabel = kNoBreakLabel;
    c()->ContinueLabel = kNoBreakLabel;
    c()->FunctionPass = 1;
    // The operands of InRegister: a value the last call left in the result
    // register, which the resolver takes without an instruction.
    c()->LastCallType = kCallTypePointerInResult;
  }
  ~StatementFixtureOf() {
    c()->firstNode = c()->lastNode = nullptr;
    if (c()->DgFile != 0) (void)FileClose(c()->DgFile);
    c()->DgFile = 0;
    for (void* p : blocks_) (void)FreeS(p);
    g_CompilerState.TargetArm64 = saved_.TargetArm64;
    g_CompilerState.TargetArch = saved_.TargetArch;
    Cx().Image->ModuleState = savedModule_;
    Ex() = savedExpr_;
  }
  StatementFixtureOf(const StatementFixtureOf&) = delete;
  StatementFixtureOf& operator=(const StatementFixtureOf&) = delete;

  Compiler* c() const { return f.c; }
  bool arm64() const { return target_ == Target::Arm64; }
  const std::vector<std::string>& errors() const { return f.log.texts; }

  // ---- Records --------------------------------------------------------------

  template <typename T>
  T* Block() {
    auto* p = static_cast<T*>(AllocSFill(sizeof(T), 0));
    blocks_.push_back(p);
    return p;
  }
  VarRecord* Var(const char* name, int64_t type, int64_t storage = Storage::Global) {
    auto* v = Block<VarRecord>();
    v->type = type;
    v->storage = storage;
    (void)name;
    return v;
  }
  // An item: an int constant, a named variable (its record) or an operator.
  ExprOperand* Const(int64_t value) {
    auto* it = Block<ExprOperand>();
    it->operandKind = it->valueKind = OperandKind::IntConst;
    it->origWords[0] = it->valueWords[0] = static_cast<uint64_t>(value);
    return it;
  }
  ExprOperand* Named(VarRecord* v, int64_t kind = OperandKind::Global) {
    auto* it = Block<ExprOperand>();
    it->base.kind = it->base.parsedKind = ItemNamed;
    it->operandKind = it->valueKind = kind;
    ItemRecord(it) = reinterpret_cast<uint64_t>(v);
    it->valueWords[0] = reinterpret_cast<uint64_t>(v);
    return it;
  }
  // A named item whose value is already in the result register (the
  // result of the last call): a condition operand that adds no code of
  // its own, so a statement's layout shows alone.
  ExprOperand* InRegister() {
    ExprOperand* it = Named(nullptr, kCallResultKind);
    return it;
  }
  ExprOperand* Operator(int64_t code) {
    auto* it = Block<ExprOperand>();
    it->base.kind = it->base.parsedKind = ItemOperator;
    it->base.code = code;
    return it;
  }
  // A node of the kind with the items chained in order.
  BlockNode* Node(int64_t kind, std::vector<ExprOperand*> items = {}, uint64_t line = 0) {
    auto* n = Block<BlockNode>();
    n->kind = kind;
    n->line = line;
    for (size_t i = 0; i < items.size(); ++i) {
      ExprOperand* it = items[i];
      if (i > 0) {
        it->listPrev = items[i - 1];
        it->base.prev = &items[i - 1]->base;
        items[i - 1]->listNext = it;
        items[i - 1]->base.next = &it->base;
      }
    }
    if (!items.empty()) {
      n->items = items.front();
      n->itemsLast = items.back();
    }
    return n;
  }
  // An expression statement whose code is the marker id.
  BlockNode* Mark(uint64_t id, uint64_t line = 0) {
    return Node(BlockKind::Statement, {Const(static_cast<int64_t>(id)), Operator(ExprOp::Plus), Const(0)},
                line);
  }
  // A condition tested at run time (its value in the result register).
  BlockNode* CondNode(int64_t kind, uint64_t line = 0) {
    return Node(kind, {InRegister()}, line);
  }
  // Chains nodes through next (and prev); the first one.
  static BlockNode* List(std::vector<BlockNode*> nodes) {
    for (size_t i = 1; i < nodes.size(); ++i) {
      nodes[i - 1]->next = nodes[i];
      nodes[i]->prev = nodes[i - 1];
    }
    return nodes.empty() ? nullptr : nodes.front();
  }
  static BlockNode* WithChildren(BlockNode* n, std::vector<BlockNode*> children) {
    n->firstChild = List(children);
    return n;
  }

  int64_t Walk(BlockNode* first, int64_t base = 0) {
    const int64_t b = base == 0 ? static_cast<int64_t>(c()->CodePos) : base;
    return CompileStatements(c(), first, b, 1);
  }

  // ---- Reading the code back ----------------------------------------------------

  // The code from offset `from` as instructions: "line N", "cmp", "je I",
  // "jne I", "jmp I" (I the index of the target instruction, or "end" for
  // the end of the code), "mark N", "nop", "call", "?XX" for anything else.
  std::vector<std::string> Listing(uint64_t from = 0) const {
    std::vector<uint64_t> starts;
    std::vector<std::string> texts;
    std::vector<int64_t> targets;  // -1 none
    const uint8_t* p = c()->CodeBuf;
    const uint64_t end = c()->CodeSize;
    uint64_t at = from;
    auto le32 = [&](uint64_t o) {
      int32_t v;
      std::memcpy(&v, p + o, 4);
      return v;
    };
    while (at < end) {
      starts.push_back(at);
      int64_t target = -1;
      std::string t;
      uint64_t len = 1;
      if (arm64()) {
        uint32_t w;
        std::memcpy(&w, p + at, 4);
        len = 4;
        if ((w & 0xFFE0001F) == 0xD2800010 && at + 8 <= end &&
            [&] { uint32_t n2; std::memcpy(&n2, p + at + 4, 4); return n2 == 0xF900D6B0; }()) {
          t = "line " + std::to_string((w >> 5) & 0xFFFF);
          len = 8;
        } else if (w == 0xF100001F) {
          t = "cmp";
        } else if ((w & 0xFF000010) == 0x54000000) {
          int64_t d = static_cast<int64_t>((w >> 5) & 0x7FFFF);
          if (d & 0x40000) d -= 0x80000;
          t = (w & 0xF) == 0 ? "je" : "jne";
          target = static_cast<int64_t>(at) + 4 * d;
        } else if ((w & 0xFC000000) == 0x14000000) {
          int64_t d = static_cast<int64_t>(w & 0x3FFFFFF);
          if (d & 0x2000000) d -= 0x4000000;
          t = "jmp";
          target = static_cast<int64_t>(at) + 4 * d;
        } else if ((w & 0xFFE0001F) == 0xD2800000) {
          t = "mark " + std::to_string((w >> 5) & 0xFFFF);
        } else if (w == 0xD503201F) {
          t = "nop";
        } else {
          char b[16];
          std::snprintf(b, sizeof b, "?%08X", w);
          t = b;
        }
      } else if (p[at] == 0x49 && p[at + 1] == 0xC7 && p[at + 2] == 0x85) {
        t = "line " + std::to_string(le32(at + 7));
        len = 11;
      } else if (p[at] == 0x48 && p[at + 1] == 0x3D && le32(at + 2) == 0) {
        t = "cmp";
        len = 6;
      } else if (p[at] == 0x0F && (p[at + 1] == 0x84 || p[at + 1] == 0x85)) {
        t = p[at + 1] == 0x84 ? "je" : "jne";
        len = 6;
        target = static_cast<int64_t>(at + 6) + le32(at + 2);
      } else if (p[at] == 0xE9) {
        t = "jmp";
        len = 5;
        target = static_cast<int64_t>(at + 5) + le32(at + 1);
      } else if (p[at] == 0xB8) {
        t = "mark " + std::to_string(le32(at + 1));
        len = 5;
      } else if (p[at] == 0x90) {
        t = "nop";
      } else {
        char b[8];
        std::snprintf(b, sizeof b, "?%02X", p[at]);
        t = b;
      }
      texts.push_back(t);
      targets.push_back(target);
      at += len;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string t = texts[i];
      if (targets[i] >= 0) {
        const auto goal = static_cast<uint64_t>(targets[i]);
        std::string where = "@" + std::to_string(goal);
        if (goal == end) where = "end";
        for (size_t k = 0; k < starts.size(); ++k) {
          if (starts[k] == goal) where = std::to_string(k);
        }
        t += " " + where;
      }
      out.push_back(t);
    }
    return out;
  }

  CompilerFixture<Compiler> f;

 private:
  Target target_;
  std::vector<void*> blocks_;
  CompilerProcessState saved_{};
  ModuleProcessState savedModule_{};
  ExprGlobals savedExpr_{};
};

using StatementFixture = StatementFixtureOf<>;

using Lines = std::vector<std::string>;

}  // namespace zav::codegen_test
