// The compiler's side of the assembler language while a block is read:
// defined constants, script variables and get statements as the words of a
// line, code labels, and every line as a statement node of the current
// block, which keeps the operand state until the statement compiler
// encodes it.
#include <cstddef>
#include <cstring>

#include "codegen/inline_asm/inline_asm.h"
#include "frontend/preprocessor/preprocessor.h"
#include "platform/platform.h"

namespace zav {
namespace {

// The encoder's working state of a line, kept whole in its node.
constexpr size_t kX86StateStart = offsetof(TAsmBinZAV, bAddr67);
constexpr size_t kX86StateEnd = offsetof(TAsmBinZAV, locCounter);
static_assert(kX86StateEnd - kX86StateStart == kAsmNodeX86StateBytes);

// The kinds the name lookup gives a variable.
constexpr int64_t kFoundGlobal = 13;
constexpr int64_t kFoundLocal = 16;
// The storage words of module globals: plain and shared.
constexpr uint64_t kBaseContext = 1;
constexpr int64_t kStorageGlobal = 13;
// Memory base registers of locals as the language numbers them: rbp, and
// r14 (r8 to r15 are 20 to 27).
constexpr int64_t kRbp = 5;
constexpr int64_t kR14 = 26;
constexpr int64_t kStorageShared = 18;

// ARM64 operand slot kinds of script variables.
constexpr int64_t kArmSlotLocal = 21;
constexpr int64_t kArmSlotGlobal = 22;

TYantCompiler* Owner(const TAsmBinZAV* a) { return static_cast<TYantCompiler*>(a->compiler); }
bool InContext(const TSyntax* s, const TAsmBinZAV* a, AsmContext context) {
  return s->context == a->contexts[context];
}

char* CopyText(const char* text, uint64_t length) {
  auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// A defined symbol's value text as a number: blanks first, "0x" for
// hexadecimal, digits up to a blank, a line end or the first character
// that is no digit of the base. false when no digit was read.
bool DefinedNumber(const char* text, uint64_t* value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t v = 0;
  bool digits = false;
  for (;; ++p) {
    const char ch = *p;
    uint64_t d = 0;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<uint64_t>(ch - '0');
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      d = static_cast<uint64_t>(ch - 'a' + 10);
    } else if (base == 16 && ch >= 'A' && ch <= 'F') {
      d = static_cast<uint64_t>(ch - 'A' + 10);
    } else {
      break;
    }
    v = v * base + d;
    digits = true;
  }
  *value = v;
  return digits;
}

// The first defined symbol of the word's exact name (letter case counts):
// its number when its value text reads as one.
bool DefinedConstant(TYantCompiler* c, const char* word, uint64_t length, uint64_t* value) {
  for (const SymbolRecord* r = SymbolList(c); r != nullptr; r = r->next) {
    if (r->name == nullptr || r->value == nullptr) continue;
    if (std::strlen(r->name) != length || std::memcmp(r->name, word, length) != 0) continue;
    return DefinedNumber(r->value, value);
  }
  return false;
}

// "Unsupported type of variable in native description (%s)" with the name.
int64_t RefuseVariable(TYantCompiler* c, const VarRecord* v) {
  c->AsmBin->lineFailed = 1;  // the rest of the line is dropped without further messages
  constexpr size_t kMessageBytes = 4000;
  char* text = static_cast<char*>(PgAllocSized(kMessageBytes));
  if (text == nullptr) {
    ReportAsmError(c, "Unsupported type of variable in native description");
    return ScanError;
  }
  platform_snprintf(text, kMessageBytes, "Unsupported type of variable in native description (%s)",
                    v->name != nullptr ? v->name : "");
  // A word that ends its line is handled after the scanner counted that
  // line end: the message names the word's own line.
  TSyntax* s = c->scanner;
  const bool lineEnded = s != nullptr && (s->wordEnd == '\n' || s->wordEnd == '\r') && s->line > 1;
  if (lineEnded) --s->line;
  ReportAsmError(c, text);
  if (lineEnded) ++s->line;
  PgFreeSized(text);
  return ScanError;
}

bool IsModuleGlobal(const VarRecord* v) {
  return v->storage == kStorageGlobal || v->storage == kStorageShared;
}

// A local as a memory operand at its frame offset, from rbp in native
// code, from r14 in the High form. The offset stands in the operand's
// expression as a value, so that what the line adds to it ([x + 4]) is
// kept; the line's end takes the offset back out, and the emission adds
// the frame offset the local has then.
int64_t BindLocal(TYantCompiler* c, TAsmBinZAV* a, TSyntax* s, VarRecord* v) {
  const int64_t operand = InContext(s, a, AsmCtxOperands) ? a->numOper + 1 : a->numOper;
  if (operand > 2) return RefuseVariable(c, v);
  if (a->baseCode != -1) return RefuseVariable(c, v);  // [rbx + x]: a second base
  a->baseCode = c->nativeMode == kNativeForm ? kRbp : kR14;
  if (operand <= 1) {
    c->AsmOperand1Var = v;
  } else {
    c->AsmOperand2Var = v;
  }
  if (a->curSize == 0) a->curSize = 32;
  return AsmBindAddressValue(a, s, v->offset, true);
}

}  // namespace

int64_t BindAsmWord(TAsmBinZAV* a, TSyntax* s, const char* word, uint64_t length) {
  TYantCompiler* c = Owner(a);
  if (c == nullptr) return AsmUnboundName(a, s, word, length);
  uint64_t number = 0;
  if (DefinedConstant(c, word, length, &number)) return AsmNumberWord(a, s, number);

  if (s->context == c->AsmGetCtx) {
    PopContext(s, 1);
    PushContext(s, static_cast<uint64_t>(a->inlineCtx), 0);
    auto* node = static_cast<AsmGetNode*>(AllocSFill(sizeof(AsmGetNode), 0));
    char* name = CopyText(word, length);
    if (node == nullptr || name == nullptr) {
      FreeS(node);
      FreeS(name);
      ReportAsmError(c, "Syntax error");
      return ScanError;
    }
    node->node.kind = BlockKind::AsmCompanion;
    node->node.pad0[kOwnBlockMarkAt] = kOwnBlockMark;
    node->name = name;
    node->nameLength = length;
    (void)LinkBlockNode(c, 0, &node->node);
    return ScanDone;
  }

  constexpr uint64_t kNameBytes = 256;
  if (length >= kNameBytes) return AsmUnboundName(a, s, word, length);
  char name[kNameBytes];
  std::memcpy(name, word, length);
  name[length] = 0;
  int64_t kind = 0;
  VarRecord* v = DeclareOrFindVariable(c, name, &kind, 0);
  if (v == nullptr) return AsmUnboundName(a, s, word, length);
  // After a first word the assembler does not know (a misspelt mnemonic,
  // addd x, rax) the line's fault is that word's, not the variable's.
  if (InContext(s, a, AsmCtxLineName) && a->leadingWord != nullptr) return AsmUnboundName(a, s, word, length);

  const bool native = c->nativeMode == kNativeForm;
  const bool global = kind == kFoundGlobal && IsModuleGlobal(v);
  // A size word before a bare variable (dword ptr x) is its operand's.
  if (InContext(s, a, AsmCtxPtr) && (global || kind == kFoundLocal)) PopContext(s, 1);
  if (a->target != 0) {
    // ARM64: a global or a local inside brackets of native code.
    if (!native || !InContext(s, a, AsmCtxMemory) || !(global || kind == kFoundLocal)) {
      return RefuseVariable(c, v);
    }
    int free = -1;
    for (int i = 0; i < 6 && free < 0; ++i) {
      if (a->armKind[i] == -1) free = i;
    }
    if (free < 0) {
      (void)AsmSyntaxError(s, "Too many operands");
      return ScanError;
    }
    a->armKind[free] = global ? kArmSlotGlobal : kArmSlotLocal;
    a->armValue[free] = static_cast<int64_t>(reinterpret_cast<uint64_t>(v));
    a->numOper = free + 1;
    PushContext(s, 2, 0);
    return ScanDone;
  }
  // One global per instruction: a second would share the first's
  // displacement.
  if (global && c->AsmGlobalVar != nullptr) return RefuseVariable(c, v);
  if (global && InContext(s, a, AsmCtxMemory)) {
    c->AsmGlobalVar = v;
    return AsmBindAddressValue(a, s, 0, true);
  }
  if (global && (InContext(s, a, AsmCtxOperands) || InContext(s, a, AsmCtxNextOperand))) {
    // The address as an immediate: refused at the emission, which has no
    // relocation for it.
    c->AsmGlobalVar = v;
    return AsmBindAddressValue(a, s, 0, false);
  }
  if (kind == kFoundLocal &&
      (InContext(s, a, AsmCtxOperands) || InContext(s, a, AsmCtxNextOperand) || InContext(s, a, AsmCtxMemory))) {
    return BindLocal(c, a, s, v);
  }
  return RefuseVariable(c, v);
}

int64_t DefineAsmLabel(TAsmBinZAV* a) {
  TYantCompiler* c = Owner(a);
  TSyntax* s = a->syntax;
  auto* entry = static_cast<AsmLabelEntry*>(AllocSFill(sizeof(AsmLabelEntry), 0));
  char* name = CopyText(a->leadingWord, static_cast<uint64_t>(a->leadingWordLength));
  ExprNode* item = nullptr;
  // The line-name context goes first: the label's item starts a statement.
  if (s->context != kBaseContext) PopContext(s, 1);
  if (entry == nullptr || name == nullptr || c->NewOperandItem(&item) == 0 || item == nullptr) {
    FreeS(entry);
    FreeS(name);
    ReportAsmError(c, "Syntax error");
    return ScanError;
  }
  entry->name = name;
  entry->next = c->AsmLabelList;
  if (entry->next != nullptr) entry->next->back = entry;
  c->AsmLabelList = entry;
  ExprOperand* op = AsOperand(item);
  op->base.kind = ItemNamed;
  ItemRecord(op) = reinterpret_cast<uint64_t>(entry);
  (void)NewBlockNode(c, 0);
  c->levelLast->kind = BlockKind::Label;
  return ScanDone;
}

int64_t MarkBracelessAsm(TAsmBinZAV* a, TSyntax* s, IrpNode*) {
  TYantCompiler* c = Owner(a);
  if (c == nullptr) return ScanDone;
  // A mnemonic starts an instruction: nothing a line that failed had bound
  // carries over.
  c->AsmOperand1Var = c->AsmOperand2Var = c->AsmGlobalVar = nullptr;
  if (s->context == c->AsmBraceCtx && a->blockState == 0) {
    a->blockState = 1;
    a->instructionSeen = 1;
  }
  return ScanDone;
}

int64_t AddAsmDataNode(TAsmBinZAV* a, const uint8_t* bytes, int64_t count) {
  TYantCompiler* c = Owner(a);
  if (count <= 0) return a->locCounter;
  auto* node = static_cast<AsmStatementNode*>(AllocSFill(sizeof(AsmStatementNode), 0));
  auto* copy = static_cast<uint8_t*>(AllocS(count));
  if (node == nullptr || copy == nullptr) {
    FreeS(node);
    FreeS(copy);
    ReportAsmError(c, "Syntax error");
    return a->locCounter;
  }
  std::memcpy(copy, bytes, static_cast<size_t>(count));
  node->node.kind = BlockKind::Asm;
  node->node.pad0[kOwnBlockMarkAt] = kOwnBlockMark;
  node->dataBytes = copy;
  node->dataByteCount = static_cast<uint64_t>(count);
  for (int i = 0; i < 6; ++i) node->armOperandKinds[i] = -1;
  (void)LinkBlockNode(c, 0, &node->node);
  a->locCounter += count;
  return a->locCounter;
}

namespace {

// The fixups the language made for the line: a name the block does not
// define has no address in compiled code (the compiler resolves branch
// targets itself), so the line is refused; all of them go either way.
bool DropLineFixups(TAsmBinZAV* a) {
  const bool unbound = a->valueRef != 0;
  for (AsmFixup* f = a->fixupList; f != nullptr;) {
    AsmFixup* next = f->next;
    FreeAsmFixup(f);
    f = next;
  }
  a->fixupList = nullptr;
  a->labelRef = nullptr;
  return !unbound;
}

// The end of the single-line form: the compiler reads the next line.
void EndBracelessForm(TYantCompiler* c, TAsmBinZAV* a, TSyntax* s) {
  if (a->blockState != 1) return;
  a->blockState = 0;
  a->instructionSeen = 0;
  SelectOwner(s, c->ownerNumber2);
  s->caseInsensitive = 0;
}

}  // namespace

int64_t FinishAsmInstructionNode(TAsmBinZAV* a, AsmMnemonic* forms) {
  TYantCompiler* c = Owner(a);
  TSyntax* s = a->syntax;
  if (forms == nullptr) {
    (void)SyntaxError(s, "Incomplete assembler instruction");
    return ScanError;
  }
  ClearContexts(s);
  const bool bound = DropLineFixups(a);
  auto* node = bound ? static_cast<AsmStatementNode*>(AllocSFill(sizeof(AsmStatementNode), 0)) : nullptr;
  char* target = nullptr;
  if (node != nullptr && a->jumpTarget != nullptr && a->jumpTarget->name != nullptr) {
    target = CopyText(a->jumpTarget->name, std::strlen(a->jumpTarget->name));
    if (target == nullptr) {
      FreeS(node);
      node = nullptr;
    }
  }
  FreeAsmFixup(a->jumpTarget);
  a->jumpTarget = nullptr;
  if (node == nullptr) {
    ReportAsmError(c, bound ? "Syntax error" : kMsgAsmUnboundAddress);
    c->AsmOperand1Var = c->AsmOperand2Var = c->AsmGlobalVar = nullptr;
    (void)AsmResetOperands(a);
    a->wide1 = a->wide2 = a->wideIndex = 0;
    EndBracelessForm(c, a, s);
    return ScanError;
  }
  node->node.kind = BlockKind::Asm;
  node->node.pad0[kOwnBlockMarkAt] = kOwnBlockMark;
  node->asmInstruction = forms;
  node->asmOperandCount = static_cast<uint64_t>(a->numOper);
  node->branchTarget = target;
  for (int i = 0; i < 6; ++i) node->armOperandKinds[i] = -1;
  if (a->target == 0) {
    // What the line added to a local's offset stays; the offset is the
    // emission's.
    if (c->AsmOperand1Var != nullptr) a->valA -= c->AsmOperand1Var->offset;
    if (c->AsmOperand2Var != nullptr) a->valB -= c->AsmOperand2Var->offset;
    std::memcpy(node->x86State, reinterpret_cast<const uint8_t*>(a) + kX86StateStart, kAsmNodeX86StateBytes);
    node->x86Request[0] = a->bWP;
    node->x86Request[1] = a->bFar;
    node->x86Request[2] = a->repLock;
    node->x86Request[3] = a->PtrSz;
    node->x86Request[4] = a->wide1;
    node->x86Request[5] = a->wide2;
    node->operand1Var = c->AsmOperand1Var;
    node->operand2Var = c->AsmOperand2Var;
    node->globalVar = c->AsmGlobalVar;
    node->x86Further[0] = a->wideIndex;
    node->x86Further[1] = a->curSize;
    node->x86Further[2] = a->prevSize;
    a->wide1 = a->wide2 = a->wideIndex = 0;
    c->AsmOperand1Var = c->AsmOperand2Var = c->AsmGlobalVar = nullptr;
  } else {
    for (int i = 0; i < 6; ++i) {
      node->armOperandKinds[i] = a->armKind[i];
      node->armOperandValues[i] = static_cast<uint64_t>(a->armValue[i]);
    }
  }
  (void)LinkBlockNode(c, 0, &node->node);
  (void)AsmResetOperands(a);
  EndBracelessForm(c, a, s);
  return ScanPass;
}

void ReleaseAsmLabels(TYantCompiler* c) {
  for (AsmLabelEntry* e = c->AsmLabelList; e != nullptr;) {
    AsmLabelEntry* next = e->next;
    FreeS(e->name);
    FreeS(e);
    e = next;
  }
  c->AsmLabelList = nullptr;
}

const AsmCompilerServices kCompilerAsmServices = {&FinishAsmInstructionNode, &AddAsmDataNode,
                                                   &MarkBracelessAsm, &DefineAsmLabel, &BindAsmWord};

}  // namespace zav
