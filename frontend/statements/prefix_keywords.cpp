// The operators written as words: new, clone, print and DLL_LoadFunctions.
//
// Each appends one prefix-operator item, code 2, told apart by its
// argument (1 new, 2 clone, 3 print, none for DLL_LoadFunctions; the query
// blocks use 16 and 17), and pushes the context in which its operand is
// expected. DLL_LoadFunctions also makes the block's DllImportRecord,
// whose braces then collect the imported functions (the "{", the function
// headers and the "}" fill it in).
#include "frontend/detail/punctuation_internal.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr uint64_t kArgNew = 1;
constexpr uint64_t kArgClone = 2;
constexpr uint64_t kArgPrint = 3;

using punct::NamesAVariable;

ExprOperand* AppendPrefixItem(TPardex* p, uint64_t argument) {
  ExprOperand* item = punct::AppendItem(p, ItemOperator, punct::kPrefixKeywordCode);
  if (item == nullptr) return nullptr;
  item->base.unary = 1;
  item->base.aux = argument;
  return item;
}

int64_t NewOrClone(TSyntax* s, uint64_t argument) {
  TPardex* p = PardexOf(s);
  if (NamesAVariable(s, p)) return ScanPass;
  PushContext(s, p->operatorContext, punct::kPrefixKeywordCode);
  return AppendPrefixItem(p, argument) != nullptr ? ScanDone : ScanError;
}

}  // namespace

int64_t OnNew(TSyntax* record, IrpNode*) { return NewOrClone(record, kArgNew); }
int64_t OnClone(TSyntax* record, IrpNode*) { return NewOrClone(record, kArgClone); }

int64_t OnPrint(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  if (NamesAVariable(s, p)) return ScanPass;
  if (p->nativeMode == kNativeForm) {
    return ReportUnexpected(s,
                            "'print' keyword not allowed in native mode ?????? use Vprint(...) or a "
                            "write syscall");
  }
  // The print statement is the brace-less body of the construct pending.
  const int64_t pending = static_cast<int64_t>(p->conditionFlag);
  if (s->context == p->nativeStartContext &&
      (pending == BlockKind::Else || pending == BlockKind::Do || pending == BlockKind::Case ||
       pending == BlockKind::Try || pending == BlockKind::Catch)) {
    PopContext(s, 1);
  }
  PushContext(s, p->operatorContext, punct::kPrefixKeywordCode);
  PushContext(s, p->pairContext, 0);
  return AppendPrefixItem(p, kArgPrint) != nullptr ? ScanDone : ScanError;
}

bool punct::WarnPrintBeforeComma(const TSyntax* s, const TPardex* p) {
  const ExprOperand* first = p->ItemFirst();
  if (first == nullptr || first->base.kind != ItemOperator || first->base.code != kPrefixKeywordCode ||
      first->base.unary == 0 || first->base.aux != kArgPrint) {
    return false;
  }
  // print(a), print(b) prints both: the next print is a statement of its own.
  constexpr char kGap[] = {' ', '\t', '\r', '\n'};
  const uint64_t next = punct::SkipBytes(s, s->offset + 1, kGap, sizeof kGap);
  constexpr char kWord[] = "print";
  constexpr uint64_t kWordLength = sizeof kWord - 1;
  bool word = next + kWordLength <= s->bufferLength;
  for (uint64_t i = 0; word && i < kWordLength; ++i) word = s->buffer[next + i] == kWord[i];
  const int after = punct::ByteAt(s, next + kWordLength);
  if (word && !(after == '_' || (after >= '0' && after <= '9') || (after >= 'a' && after <= 'z') ||
                (after >= 'A' && after <= 'Z'))) {
    return false;
  }
  constexpr int64_t kMessageBuffer = 1000;
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  if (text == nullptr) return true;
  const bool named = s->fileName != nullptr && s->fileName[0] != 0;
  PrintfToString(text,
                 "%m'1000'Warning: print takes one value: what follows its comma is computed and not "
                 "printed (%s%sstring %d); write one print for each value\n",
                 named ? s->fileName : "", named ? ", " : "", static_cast<int>(s->line));
  CompilerPrint(text);
  PgFreeSized(text);
  return true;
}

int64_t OnDllLoadFunctions(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  if (NamesAVariable(s, p)) return ScanPass;
  PushContext(s, p->operatorContext, punct::kPrefixKeywordCode);
  ExprOperand* item = AppendPrefixItem(p, 0);
  if (item == nullptr) return ScanError;
  auto* block = decl::NewRecord<DllImportRecord>();
  block->next = p->dllRecords;
  p->dllRecords = block;
  ItemRecord(item) = reinterpret_cast<uint64_t>(block);
  if (p->pendingLibName != 0) MoveCh(&p->pendingLibName, &block->libraryName);
  p->pendingLibName = 0;
  p->dllState = 1;
  p->callConv |= 1;  // the functions of the block take the m_stack convention
  return ScanDone;
}

}  // namespace zav
