// Function-local types of native code: a struct, union, ar_struct or class
// declared inside a function body gets a generated, unique name
// ("__loc_<function>_<n>_<tag>") for the class layout, the symbols and the
// linker, while the source keeps using its tag, which maps back to the
// generated name within the function and the blocks where it is visible.
//
// The entries live in the local-structure table of the native block
// scopes (declarations.h), emptied when a compilation starts; the
// sequence number n goes on counting for the whole process, so a name is
// never made twice. Before the body of such a type SaveDeclState keeps the
// function context, which the "}" of the body restores: the body is read
// as at file scope. A local structure declared in a method of another
// keeps the outer one's context on a short stack for its own "}".
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

// The decimal digits of a positive number, most significant first.
uint64_t Decimal(int64_t value, char* out) {
  char digits[24];
  uint64_t n = 0;
  auto v = static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (uint64_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// "__loc_%s_%d_%s" of the function name, the number and the tag, in an
// S-heap block of exactly the size it needs.
char* GeneratedName(const char* function, int64_t seq, const char* tag, uint64_t tagLength) {
  static constexpr char kPrefix[] = "__loc_";
  const uint64_t fn = PrsStrLen(function);
  char number[24];
  const uint64_t nn = Decimal(seq, number);
  const uint64_t size = (sizeof kPrefix - 1) + fn + 1 + nn + 1 + tagLength + 1;
  auto* text = static_cast<char*>(AllocS(static_cast<int64_t>(size)));
  uint64_t at = 0;
  auto put = [&](const char* from, uint64_t n) {
    if (n != 0) PrsCopyBytes(text + at, from, n);
    at += n;
  };
  put(kPrefix, sizeof kPrefix - 1);
  put(function, fn);
  put("_", 1);
  put(number, nn);
  put("_", 1);
  put(tag, tagLength);
  text[at] = 0;
  return text;
}

}  // namespace

int64_t EnterFunctionLocalType(TPardex* parser, ClassRecord* cls, const char* tag,
                               uint64_t length) {
  TSyntax* s = parser->scanner;
  if (parser->frontContext->NativeScopes.localStructCount >= kMaxLocalStructs) {
    return ReportUnexpected(s, "too many function-local struct definitions (T429)");
  }
  const FuncRecord* f = parser->currentFunction;
  const char* function = f->name != nullptr && f->name[0] != 0 ? f->name : "f";
  const int64_t seq = ++g_TypeNameCounters.localTypeSeq;
  char* source = decl::CopyHeapName(tag, length);
  (void)RegisterLocalStruct(parser, parser->frontContext->NativeScopes.nativeBlockDepth,
                            parser->currentFunction, source, cls);
  FreeBlock(source);  // the table keeps a copy of its own
  // The class changes its name in the list that holds it: that list is
  // indexed again.
  ForgetListIndex(parser, &parser->classList);
  if (IsRecord(cls->enclosing)) ForgetListIndex(parser, &cls->enclosing->nested);
  if (cls->name != nullptr) FreeBlock(cls->name);
  cls->name = GeneratedName(function, seq, tag, length);
  parser->frontContext->DeclWords.newestLocalType = cls;
  parser->frontContext->DeclWords.pendingLocalStruct = cls;
  return ScanDone;
}

bool words::KeepsLocalClassCurrent(const TPardex* p, const ClassRecord* found) {
  const ClassRecord* local = p->frontContext->DeclWords.localStruct;
  if (local == nullptr) return false;
  auto inside = [local](const ClassRecord* c) {
    for (; c != nullptr; c = c->enclosing) {
      if (c == local) return true;
    }
    return false;
  };
  return inside(p->currentClass) && !inside(found);
}

bool SaveDeclState(TPardex* parser, ClassRecord* cls) {
  DeclWords& w = parser->frontContext->DeclWords;
  if (w.localStruct != nullptr && w.localStruct != cls) {
    // The body of another local structure is open: its context waits
    // until this one's body has ended.
    if (w.outerLocalCount >= DeclWords::kMaxOuterLocalTypes) {
      (void)ReportUnexpected(parser->scanner, "function-local types nested too deeply");
      return false;
    }
    DeclWords::OuterLocalType& o = w.outerLocals[w.outerLocalCount++];
    o = {w.localStruct, w.savedFunction, w.savedLevelFirst, w.savedLevelLast,
         w.savedParentFirst, w.savedParentNode, w.savedHeaderState};
  }
  w.localStruct = cls;
  w.pendingLocalStruct = nullptr;
  w.savedFunction = parser->currentFunction;
  w.savedLevelFirst = parser->levelFirst;
  w.savedLevelLast = parser->levelLast;
  w.savedParentFirst = parser->parentFirst;
  w.savedParentNode = parser->parentNode;
  w.savedHeaderState = parser->headerState;
  parser->currentFunction = nullptr;
  parser->parentFirst = nullptr;
  parser->parentNode = nullptr;
  return true;
}

// While a local structure's body is read the current function is the one
// SaveDeclState kept.
char* MapLocalStructName(TPardex* parser, char** name) {
  if (parser->nativeMode != kNativeForm || name == nullptr || *name == nullptr) return nullptr;
  const FuncRecord* owner = parser->currentFunction;
  if (owner == nullptr) owner = parser->frontContext->DeclWords.savedFunction;
  if (!words::IsFunctionRecord(owner)) return nullptr;
  const ClassRecord* found = FindInScopeStack(parser, owner, *name);
  if (found == nullptr || found->name == nullptr) return nullptr;
  char* copy = decl::CopyHeapName(found->name);
  *name = copy;
  return copy;
}

}  // namespace zav
