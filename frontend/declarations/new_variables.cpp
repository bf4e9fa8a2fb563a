// The last two steps of the word handler: a name that stands where a
// declaration goes on becomes a new variable (step 37), and any other name
// that no step took becomes an unresolved name, a QualifiedRef that later
// stages settle (step 38), unless it stands where an unknown name is an
// error.
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "memory/memory.h"

namespace zav::words {

void AddToGlobalBlock(TPardex* p, VarRecord* var);

using namespace decl;

namespace {


// The linkage code of a global: the first rule that applies.
int64_t LinkageOf(const TPardex* p) {
  // The infile test comes first, so import mode has no say there: infileFlag 1 with exportFlag 0
  // gives 0 even when importMode is 1. Without infileFlag the export flag is not looked at.
  if (p->infileFlag == 1) return p->exportFlag == 1 ? 2 : 0;
  if (p->importMode == 1) return 1;
  return 3;
}

}  // namespace

// Hands the word on untouched when no type is pending and neither a dollar mark nor a usable class
// is present. Otherwise it makes the record, moves what the statement gathered into it and the
// element, and clears the one-time state so that the next name starts without it.
int64_t NewVariableWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  // A class whose kind is below 4 is treated as if none had been found, so the word then needs a
  // pending type or a dollar mark to be declared here.
  ClassRecord* found = w.found != nullptr && w.found->kind >= 4 ? w.found : nullptr;
  if (p->pendingType == 0 && !w.dollarMark && found == nullptr) return kWordGoesOn;
  const bool native = p->nativeMode == kNativeForm;

  // 1. The record, by what the word is.
  int64_t kind = 0;
  VarRecord* v = nullptr;
  // The object array mark wins over a found class when the record is made, but the later step for
  // found still replaces the classRecord set here.
  if (w.objectArrayMark) {
    v = CheckBinaryClassDecl(p, w.word, TypeCode::Variant, 0, 0, &kind);
    v->classRecord = p->lookupClass;
    v->dims = -1;
  } else if (found != nullptr) {
    v = CheckBinaryClassDecl(p, w.word, TypeCode::Pointer, 0, TypeCode::ClassType, &kind);
    p->pendingType = TypeCode::Pointer;
  } else if (w.dollarMark) {
    v = CheckBinaryClassDecl(p, w.word, TypeCode::Variant, 0, 0, &kind);
  } else {
    FuncRecord* f = p->currentFunction;
    // Such a native declaration inside a function names a global. Function and class are cleared
    // around the call so that the declaration is handled as at file scope, and both must be put
    // back before anything else reads them.
    const bool asGlobal = native && p->importMode == 1 && IsFunctionRecord(f) &&
                          p->conditionFlag != BlockKind::FuncDecl;
    ClassRecord* cls = p->currentClass;
    if (asGlobal) {
      p->currentFunction = nullptr;
      p->currentClass = nullptr;
    }
    v = CheckBinaryClassDecl(p, w.word, p->pendingType,
                             static_cast<int64_t>(p->pointerPrefixCount), p->pendingPointee,
                             &kind);
    if (asGlobal) {
      p->currentFunction = f;
      p->currentClass = cls;
      // The depth stored here is what later ends the name: declared at depth 2, it is hidden by
      // ForgetDeeperScopes once the depth is 1.
      RegisterBlockExtern(w.p, v, w.p->frontContext->NativeScopes.nativeBlockDepth);
    }
    if (p->pendingType == TypeCode::Pointer && (p->pendingPointee == TypeCode::StructType ||
                                               p->pendingPointee == TypeCode::ClassType)) {
      v->classRecord = p->lookupClass;
    }
  }

  // 2 to 9. The element and what the statement gathered.
  ExprOperand* e = w.element;
  if (e != nullptr) e->base.kind = e->base.parsedKind = ItemNamed;
  if (p->ampDeclMark == 1) v->type = TypeCode::RefDecl;
  // Comes after the ampDeclMark test, so the DLL type replaces RefDecl when both apply.
  if (p->dllState == 2) {
    v->type = TypeCode::DllFunction;
    v->storage = kKindMember;
  }
  // The word may have no element; the record is completed all the same, and only the links from
  // the element are left out.
  if (e != nullptr) {
    ItemRecord(e) = reinterpret_cast<uint64_t>(v);
    e->declMark = 1;
  }
  // The attribute list passes to this record and the pending pointer is cleared, so a second name
  // in the same statement does not share it.
  v->memberMode = static_cast<int64_t>(p->callConv);
  v->attributes = p->pendingAttribs;
  p->pendingAttribs = nullptr;
  if (found != nullptr) {
    v->classRecord = found;
    p->pendingClassVar = v;
  }
  // The mark is used up by this name even when the type is not Object and nothing is set on the
  // record.
  if (p->classAtMark != 0) {
    if (v->type == TypeCode::Object || p->pendingType == TypeCode::Object) v->atMark = 1;
    p->classAtMark = 0;
  }
  // The record's storage replaces the reported kind only for a member with a nonzero storage; any
  // other kind goes to the element unchanged.
  if (e != nullptr) e->operandKind = kind == kKindMember && v->storage != 0 ? v->storage : kind;

  // 10. The linkage of the shared-globals mode.
  v->linkage = LinkageOf(p);

  // 11 to 16.
  if (found != nullptr) {
    PopContext(s, 1);
    PushContext(s, p->ctxClassDeclarator, 0);
  } else if (p->conditionFlag == BlockKind::FuncDecl) {
    PopContext(s, 1);
    PushContext(s, p->listContext, 0);
  }
  AddToGlobalBlock(p, v);
  RestoreThisOnly(w);
  // A type meant for one name ends here. Otherwise pendingType stays, and the next name in the
  // statement is declared with it.
  if (p->oneNameType != 0) {
    p->pendingType = 0;
    p->oneNameType = 0;
  }
  // Reads pendingType as the step above left it, and must save lookupClass before the next line
  // clears it.
  if (native || p->pendingType == TypeCode::Object)
    w.p->frontContext->DeclWords.savedDeclClass = p->lookupClass;
  p->lookupClass = nullptr;
  p->ownerFlag = 0;
  return ScanDone;
}

// The cases that are errors come first and return ScanError without making a reference. A name
// that passes them gets a QualifiedRef at the head of the parser's list.
int64_t UnresolvedNameWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (w.contentVarMark) {
    ReportNameError(p, "Variable doesn't exist", w.word);
    // The literal goes on after the name, without an operand for it.
    ExprOperand* e = w.element;
    // Only the last element is taken out, since unlinking it needs no repair of a following one.
    // Both forward links of its predecessor are cut and the parser's end pointers corrected before
    // it is freed; w.element is then cleared so that it does not point at freed memory.
    if (e != nullptr && e == p->ItemLast()) {
      ExprOperand* before = e->listPrev;
      if (before != nullptr) {
        before->listNext = nullptr;
        before->base.next = nullptr;
      }
      p->lastNode = before != nullptr ? &before->base : nullptr;
      if (before == nullptr) p->firstNode = nullptr;
      FreeItemList(p, e);
      w.element = nullptr;
    }
    if (s->context == p->operandContext) PopContext(s, 1);
    PushContext(s, p->ctxStringText, 0);
    RestoreThisOnly(w);
    return ScanError;
  }
  // The operator context is removed first, so the query text test below sees the context beneath
  // it.
  if (s->context == p->operatorContext) PopContext(s, 1);
  if (s->context == p->ctxQueryText) {
    ReportNameError(p, "Variable doesn't exist", w.word);
    return ScanError;
  }
  const bool native = p->nativeMode == kNativeForm;
  ClassRecord* cls = p->currentClass;
  // These two native checks apply only outside a function; inside one the same word goes on to
  // become an unresolved reference.
  if (native && p->currentFunction == nullptr && cls != nullptr &&
      (cls->kind == 6 || cls->kind == 1 || cls->kind == 4)) {
    ReportNameError(p, "Unknown type", w.word);
    return ScanError;
  }
  if (native && p->currentFunction == nullptr && p->initOpen != 0) {
    ReportNameError(p, "Undeclared identifier in initializer", w.word);
    return ScanError;
  }

  ExprOperand* e = w.element;
  if (e != nullptr) {
    e->base.kind = e->base.parsedKind = ItemNamed;
    e->operandKind = OperandKind::Unresolved;
    e->base.count = -1;
  }
  auto* ref = decl::NewRecord<QualifiedRef>();
  ref->state = w.thisMark ? 1 : 0;
  // The qualifier moves into the reference and is cleared, so it does not also qualify the next
  // word.
  if (p->lookupClass != nullptr) {
    ref->qualifier = p->lookupClass;
    p->lookupClass = nullptr;
  }
  ref->currentClass = cls;
  decl::PushHead(p->qualifiedRefs, ref);
  ref->name = decl::CopyHeapName(w.word, w.length);
  if (e != nullptr) ItemRecord(e) = reinterpret_cast<uint64_t>(ref);
  // The result is held while RestoreThisOnly runs, and any value other than ScanDone is returned
  // as ScanError. The reference stays in the list in either case.
  const int64_t r = OnGlobalScopeQualifier(p, ref, w.word, w.length);
  RestoreThisOnly(w);
  return r == ScanDone ? ScanDone : ScanError;
}

}  // namespace zav::words
