// The word handler's steps for defines and directives: the symbol of
// #undef, #ifdef and #ifndef, the parameters of the macro being expanded,
// set_inclusion names, the names and parameter lists of definitions, the
// arguments of a macro call, and every use of a defined name.
//
// The define records are the preprocessor's SymbolRecords on the parser's
// defineList, newest first; names compare exactly. A macro is never
// expanded inside its own text: a record on the expansion stack is passed
// over as an ordinary word.
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "memory/memory.h"

namespace zav {

bool IsRegisteredTypedef(const TPardex* parser, const SymbolRecord* record) {
  for (uint64_t i = 0; i < parser->frontContext->TypedefRegistry.count && i < kTypedefCapacity;
       ++i) {
    const TypedefEntry& e = parser->frontContext->TypedefRegistry.entries[i];
    if (e.record == record && e.owner == parser) return true;
  }
  return false;
}

int64_t ArrayTypedefIndexOf(const TPardex* parser, const SymbolRecord* record) {
  for (uint64_t i = 0;
       i < parser->frontContext->ArrayTypedefTable.count && i < kArrayTypedefCapacity; ++i) {
    const ArrayTypedefEntry& e = parser->frontContext->ArrayTypedefTable.entries[i];
    if (e.record == record && e.owner == parser) return static_cast<int64_t>(i);
  }
  return -1;
}

namespace words {

namespace {

// A chunk copy of the word, owned through the string variable at *field.
char* CopyChunk(char** field, const char* word, uint64_t length) {
  auto* variable = reinterpret_cast<uint64_t*>(field);
  if (*variable != 0) FreeCh(variable);
  char* text = AllocCh(variable, static_cast<int64_t>(length + 1));
  PrsCopyBytes(text, word, length);
  text[length] = 0;
  return text;
}

bool IsCallOf(const ExprOperand* item, const char* name) {
  const auto* f = static_cast<const FuncRecord*>(OpenItemRecord(item));
  return f != nullptr && decl::NameEquals(f->name, name);
}

}  // namespace

int64_t SymbolNameWord(WordCall& w) {
  if (w.record->context != w.p->ctxDirectiveName) return kWordGoesOn;
  return TestDirectiveName(w.p, w.word, w.length);
}

// Only while a define's own text is scanned (not an argument's text).
int64_t MacroParamWord(WordCall& w) {
  auto* macro = static_cast<SymbolRecord*>(w.p->macroExpansion);
  if (macro == nullptr) return kWordGoesOn;
  for (ParamRecord* param = macro->firstParam; param != nullptr; param = param->next) {
    if (decl::NameEquals(param->name, w.word)) return ExpandDefineParam(w.p, param);
  }
  return kWordGoesOn;
}

int64_t InclusionNameWord(WordCall& w) {
  TPardex* p = w.p;
  if (w.record->context != p->ctxSetInclusion) return kWordGoesOn;
  auto* node = decl::NewRecord<InclusionNameNode>();
  node->name = decl::CopyHeapName(w.word, w.length);
  node->next = p->inclusionNames;
  p->inclusionNames = node;
  PopContext(w.record, 1);
  PushContext(w.record, p->ctxInclusionValue, 0);
  return ScanDone;
}

// The data word of the define context is 0 after define (the value text
// follows and is marked from here) and 1 after define_f (a parameter list
// follows).
int64_t DefineNameWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxDefine) return kWordGoesOn;
  const uint64_t data = s->contextData;
  auto* define = decl::NewRecord<SymbolRecord>();
  CopyChunk(&define->name, w.word, w.length);
  define->fileName = s->fileName;
  define->line = static_cast<int32_t>(s->line);
  define->library = p->currentLibrary;
  define->next = SymbolList(p);
  SymbolList(p) = define;
  PopContext(s, 1);
  PushContext(s, p->ctxMacroDefName, data);
  if (data == 0) BeginMark(s);
  return ScanDone;
}

int64_t DefineParamWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxMacroDefParams) return kWordGoesOn;
  SymbolRecord* define = SymbolList(p);
  if (define != nullptr) {
    auto* param = decl::NewRecord<ParamRecord>();
    CopyChunk(&param->name, w.word, w.length);
    if (define->lastParam == nullptr) {
      define->firstParam = param;
    } else {
      define->lastParam->next = param;
    }
    define->lastParam = param;
  }
  PopContext(s, 1);
  PushContext(s, p->ctxMacroDefParamRead, 0);
  return ScanDone;
}

// A surplus argument is reported and dropped; the call goes on.
int64_t MacroArgWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxMacroUseArgs) return kWordGoesOn;
  ParamRecord* param = p->macroArgCursor;
  if (param != nullptr) {
    CopyChunk(&param->argText, w.word, w.length);
    p->macroArgCursor = param->next;
  } else {
    ReportNameError(p, "Incorrect definition parameters number", w.word);
  }
  PopContext(s, 1);
  PushContext(s, p->ctxMacroUseArgRead, 0);
  return ScanDone;
}

// The newest define of the name decides; the steps run in the order of
// the rules: the recursion guard, a typedef name that stands as no type,
// a macro with parameters, an array typedef, a plain expansion.
int64_t DefinedNameWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  SymbolRecord* define = NewestSymbolNamed(p, w.word);
  if (define == nullptr) return kWordGoesOn;
  if (IsMacroExpanding(w.p, define) == 1) return kWordGoesOn;
  const bool native = p->nativeMode == kNativeForm;
  if (native && IsRegisteredTypedef(p, define) && IsDeclarationStart(s, w.word) == 0) {
    return kWordGoesOn;
  }
  if (define->firstParam != nullptr) {
    PushContext(s, p->ctxMacroUseName, 0);
    p->macroUse = reinterpret_cast<uint64_t>(define);
    p->macroArgCursor = define->firstParam;
    return ScanDone;
  }
  if (native) {
    const int64_t index = ArrayTypedefIndexOf(p, define);
    if (index >= 0) {
      if (IsCallOf(p->ItemLast(), "sizeof")) {
        ExprNode* node = nullptr;
        const int64_t r = p->NewOperandItem(&node);
        if (r != ScanDone || node == nullptr) return r;
        SetNameText(w, AsOperand(node));
        return ScanDone;
      }
      w.p->frontContext->DeclWords.pendingArrayTypedef = index;
    }
  }
  return ExpandSymbol(p, define);
}

}  // namespace words
}  // namespace zav
