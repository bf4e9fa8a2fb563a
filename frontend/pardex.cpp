// The parser object: construction, the thread class it declares itself, and
// the small slots.
#include <new>

#include "frontend/classes/class_semantics.h"
#include "frontend/front_context.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

namespace {

// A heap copy of a name, length + 1 bytes.
char* CopyName(const char* text) {
  const uint64_t n = PrsStrLen(text);
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  PrsCopyBytes(copy, text, n + 1);
  return copy;
}

void NoMemory(const char* what, const char* text) {
  platform_eprintf("[FRONTEND] no memory for the %s \"%s\"\n", what, text);
}

}  // namespace

// Every field starts as its initialiser says (0 but classCount); the base
// has made the scanner record, the owner, contexts 4 to 12 and the operator
// tokens. The order of the steps fixes the context ids and the order of the
// nodes in each bucket. A keyword that could not be registered for want of
// memory is reported on standard error and is then missing, as the scanner
// leaves it. A new parser is a new compilation: its context, reached by
// this thread from now on, starts empty, and its symbols are the
// process-wide ones until it defines its own.
TPardex::TPardex() {
  TSyntax* s = scanner;
  frontContext = NewFrontEndContext();
  exprWords = &frontContext->Expr;
  BuildFoldTables();
  ResetDeclWords(*frontContext);
  ResetDeclarators(*frontContext);
  ResetPunctuationWords(*frontContext);
  ResetDeclHelpers(*frontContext);
  ResetClassSemantics(*frontContext);
  frontContext->Preprocessor =
      PreprocessorGlobals{nullptr, 0};  // no include open, no re-include mode
  defineList = g_Symbols.globalSymbols;

  for (const PardexContext& c : g_PardexContexts) this->*(c.field) = CreateContext(s);
  BuildWordStepIndex(this);

  AddChifrIrp(s, &OnNumber, ownerNumber2);
  AddNoIrpIrp(s, &detect_request_type, ownerNumber2);
  AddSpecialHook(s, &OnOperatorSymbol, ownerNumber2);
  for (const KeywordRegistration& k : g_PardexKeywords) {
    IrpNode* node = AddIrp(s, k.text, k.handler, k.ownerCopy != 0 ? ownerNumber : ownerNumber2);
    if (node == nullptr) {
      NoMemory("keyword", k.text);
    } else if (k.handler == &OnFunctionPointer) {
      node->payload = kFnPtrPayload;
    }
  }
  AddCommentNoIrp(s, &CommentHook, ownerNumber2);
  for (const KeywordRegistration& k : g_PardexCommentKeywords) {
    if (AddCommentIrp(s, k.text, k.handler, k.ownerCopy != 0 ? ownerNumber : ownerNumber2) ==
        nullptr) {
      NoMemory("comment keyword", k.text);
    }
  }

  // The thread class and its one instance.
  auto* thread = static_cast<ClassRecord*>(AllocSFill(sizeof(ClassRecord), 0));
  thread->name = CopyName("TThread");
  thread->kind = 1;
  thread->number = ++classCount;
  thread->forward = 1;
  thread->nextClass = classList;
  classList = thread;
  auto* thr = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
  thr->name = CopyName("Thr");
  thr->type = 32;
  thr->classRecord = thread;
  thr->next = globalVars;
  if (globalVars != nullptr) globalVars->prev = thr;
  globalVars = thr;

  funcTrees = 1;
}

TPardex* TPardex::Create() {
  void* block = AllocSFill(sizeof(TPardex), 0);
  return new (block) TPardex();
}

// ---- Small slots ------------------------------------------------------------------

int64_t TPardex::BracketPrecedence() { return -1; }

uint64_t TPardex::NodeValue(ExprNode*) { return 0; }

void* TPardex::DefaultSelf30() { return this; }
int64_t TPardex::DefaultZero31() { return 0; }
int64_t TPardex::DefaultZero32() { return 0; }

}  // namespace zav
