// The parse entry and the resets of a statement's expression items.
//
// A statement may be walked more than once after parsing (the compiler
// points the item list at a node's items and runs the expression walker,
// which starts with ResetExprItems); each walk therefore starts from the
// state in which the parser made the items.
#include <cstring>

#include "frontend/detail/settings.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

namespace {

bool IsNamedKind(int64_t kind) {
  return IsVariableKind(kind) || kind == OperandKind::Unresolved;
}

// A record word holds a record only above the small codes.
bool IsRecord(uint64_t word) { return word > 0xFFFF; }

// Frees the variable-record copies of the last walk.
void FreeMemberCopies(TPardex* p) {
  uint64_t* block = p->memberCopies;
  while (block != nullptr) {
    auto* next = reinterpret_cast<uint64_t*>(block[0]);
    FreeBlock(block);
    block = next;
  }
  p->memberCopies = nullptr;
}

// A copy of the variable record, kept on the parser's list of copies (the
// link word sits in front of the record).
VarRecord* CopyVarRecord(TPardex* p, const VarRecord* source) {
  auto* block = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(8 + sizeof(VarRecord))));
  block[0] = reinterpret_cast<uint64_t>(p->memberCopies);
  p->memberCopies = block;
  auto* copy = reinterpret_cast<VarRecord*>(block + 1);
  PrsCopyBytes(copy, source, sizeof(VarRecord));
  return copy;
}

// Native mode, a named operand a.b.c: the variable's offset plus every
// member's offset along the chain. The default form makes the last member
// the value and gives the copy the offset of the object that holds it;
// NAT_OLDFOLD makes the copy itself, at the whole offset, the value.
void FoldMemberChain(TPardex* p, ExprOperand* item) {
  auto* var = reinterpret_cast<VarRecord*>(ItemRecord(item));
  int64_t sum = var->offset;
  VarRecord* last = nullptr;
  for (MemberLink* link = item->memberChain; link != nullptr; link = link->next) {
    if (link->member == nullptr) continue;
    sum += link->member->offset;
    last = link->member;
  }
  VarRecord* copy = CopyVarRecord(p, var);
  if (!EnvOldMemberFold() && last != nullptr) {
    copy->offset = sum - last->offset;
    item->valueWords[0] = reinterpret_cast<uint64_t>(last);
    item->workRecord = copy;
  } else {
    copy->offset = sum;
    item->valueWords[0] = reinterpret_cast<uint64_t>(copy);
  }
}

// A fresh working copy of the parsed text. The buffer holds the capacity
// and the NUL; a parsed length above the capacity widens it.
void CopyParsedText(ExprOperand* item) {
  const uint64_t length = item->origWords[1];
  const uint64_t capacity = item->origWords[2];
  const uint64_t room = (capacity > length ? capacity : length) + 1;
  AllocCh(&item->valueWords[0], static_cast<int64_t>(room));
  item->valueWords[1] = length;
  item->valueWords[2] = capacity;
  const auto* text = reinterpret_cast<const char*>(item->origWords[0]);
  if (text != nullptr) {
    PrsCopyBytes(reinterpret_cast<char*>(item->valueWords[0]), text, length);
  }
}

}  // namespace

void BlankByteOrderMark(char* text, uint64_t length) {
  if (text == nullptr || length < 3) return;
  auto* b = reinterpret_cast<unsigned char*>(text);
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) std::memset(text, ' ', 3);
}

// Errors are not returned: the handlers reported them, errorSeen records
// them, and the scanner keeps its own success flag.
int64_t ScanParserBuffer(TPardex* p, char* text, uint64_t length, uint64_t owner) {
  TSyntax* s = p->scanner;
  BlankByteOrderMark(text, length);
  SelectOwner(s, owner);
  SetScanBuf(s, text, length);
  s->printMessages = 1;
  p->sourceStart = text;
  p->stmtTextStart = text;
  p->errorSeen = 0;
  BeginScan(s);
  ScanBuffer(s);
  // The text's last line; not when the text ended inside a block of
  // another owner (an assembler block), whose contexts are not the parser's.
  if (s->receiver == static_cast<TExprParser*>(p) && RefuseDirectiveWithoutName(s, false) == ScanError) {
    s->scanOk = 0;
  }
  if (p->openIfs != nullptr) CheckUnterminatedIf(p, nullptr);
  EndScan(s);
  return 1;
}

int64_t TPardex::ParseBuffer(char* text, uint64_t length) {
  char* scanned = DeclareArenaPrelude(this, text, &length);
  if (scanned != text) KeepParserBlock(this, scanned, kKeptSizedPage);
  const int64_t r = ScanParserBuffer(this, scanned, length, ownerNumber2);
  EndBodyPacking(this);  // a body the parse left open keeps its statements
  return r;
}

namespace {

// The subscript lists and the evaluation buffer a walk left on an item.
[[gnu::noinline]] void ReleaseWalkBlocks(ExprOperand* item) {
  ReleaseOperandSubscripts(item);
  if (item->evalBuffer != nullptr) {
    FreeBlock(item->evalBuffer);
    item->evalBuffer = nullptr;
  }
}

}  // namespace

int64_t TPardex::ResetExprItems() {
  for (EvalTempRecord* t = evalTemps; t != nullptr;) {
    EvalTempRecord* next = t->link;
    FreeBlock(t);
    t = next;
  }
  evalTemps = nullptr;
  FreeMemberCopies(this);
  levelMark = nullptr;

  for (ExprOperand* item = ItemFirst(); item != nullptr; item = item->listNext) {
    ExprNode& n = item->base;
    n.kind = n.parsedKind;
    n.prev = item->listPrev != nullptr ? &item->listPrev->base : nullptr;
    n.next = item->listNext != nullptr ? &item->listNext->base : nullptr;
    item->subscripts = nullptr;
    item->workRecord = nullptr;
    // Most items have no subscript list and no evaluation buffer to give
    // back (one test passes them): their words are cleared here as the
    // release clears them.
    if ((reinterpret_cast<uintptr_t>(item->Idx) | reinterpret_cast<uintptr_t>(item->MmbrIdx) |
         reinterpret_cast<uintptr_t>(item->evalBuffer)) != 0) {
      ReleaseWalkBlocks(item);
    } else {
      item->IdxCnt = item->MmbrIdxCnt = 0;
      item->MmbrVar = 0;
    }
    if (item->valueKind == TypeCode::String && item->valueWords[0] != 0) {
      // A working text that is the parsed one is not the walk's to free.
      if (item->valueWords[0] != item->origWords[0]) {
        FreeCh(&item->valueWords[0]);
      }
      item->valueWords[0] = 0;
    }
    item->valueKind = item->operandKind;

    if (n.kind == ItemOpen) {
      if (item->operandKind == 0) {
        item->valueWords[0] = 0;
      } else if (item->operandKind != TypeCode::String) {
        item->valueWords[0] = item->origWords[0];
      }
    } else if (n.kind == ItemOperand || n.kind == ItemNamed) {
      if (IsNamedKind(item->operandKind)) {
        n.kind = ItemNamed;
        item->valueWords[0] = ItemRecord(item);
        if (nativeMode == kNativeForm && item->memberChain != nullptr && IsRecord(ItemRecord(item))) {
          FoldMemberChain(this, item);
        }
      } else if (item->operandKind == TypeCode::String) {
        CopyParsedText(item);
      } else {
        for (int i = 0; i < 3; ++i) item->valueWords[i] = item->origWords[i];
      }
    } else {
      for (uint64_t& w : item->valueWords) w = 0;
    }
  }
  return 0;
}

// The items and their texts; the list is empty afterwards (both ends).
int64_t TPardex::FreeExprItems() {
  FreeItemList(this, ItemFirst());
  firstNode = nullptr;
  lastNode = nullptr;
  return 0;
}

}  // namespace zav
