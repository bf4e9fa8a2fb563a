// The comma beyond the separation of call arguments.
//
// Inside round brackets a comma is the base's (it separates arguments)
// except for the unnamed parameters of a native header. At bracket depth 0
// it separates what the parser knows: the declarators of a declaration
// list, class members, the entries of a base-class list, the parts of an
// attrib bracket, macro parameters and arguments, the initialisation and
// step expressions of a for header, the elements of a brace initializer,
// and expressions chained at statement level, each of which becomes a node
// of its own.
#include "frontend/detail/punctuation_internal.h"
#include "frontend/front_context.h"

namespace zav {

int64_t TPardex::OnComma() {
  TSyntax* s = scanner;
  const bool native = nativeMode == kNativeForm;

  if (decl::ThisWithoutMember(s)) return decl::RefuseThisWithoutMember(s);
  // 1. A default value of a native parameter.
  (void)TakeDefaultArgument(this);  // the default, if any, is the parameter's now
  // The class of a new before the comma.
  (void)punct::EndNewClassName(s, this);

  // 2. A native parameter without a name.
  if (native && conditionFlag == BlockKind::FuncDecl && depth != 0 && pendingType != 0 &&
      s->context != operandContext) {
    punct::DeclareUnnamedParameter(s, this);
  }

  // 3, 4. The next declarator takes the list's type again, with marks of
  // its own. The elements of a brace initializer are values in both
  // forms: a name there is used, not declared; so are the arguments of a
  // call in an initializer of the default form.
  const bool keepType = bracketFlag != 0 || initOpen == 1 ||
                        (native && depth > 0 && conditionFlag != BlockKind::FuncDecl) ||
                        (!native && depth > 0);
  if (!keepType) pendingType = savedType;
  // The default form's object list (Box a, b;): the next declarator is an
  // object of the class the list's first one named.
  if (!native && !keepType && depth == 0 && pendingType == TypeCode::Object &&
      lookupClass == nullptr) {
    lookupClass = frontContext->DeclWords.savedDeclClass;
  }
  wordDeclMark = 0;
  byRefMark = 0;
  if (native && bracketFlag == 0 && pendingType != 0 && depth == 0) {
    pointerPrefixCount = 0;
    pendingPointee = 0;
  }

  // 5. An element of a brace initializer.
  if (depth == 0 && initOpen == 1 && s->context == operandContext) {
    if (firstNode != nullptr) {
      NewBlockNode(this, 0);
    } else {
      ClearContexts(s);
    }
    return ScanDone;
  }
  // 6. Inside brackets the base separates the arguments.
  if (depth != 0) {
    if (conditionFlag == BlockKind::FuncDecl) pendingType = 0;
    return ScanPass;
  }
  // 7. A base-class list.
  if (s->context == ctxBaseList && s->contextData == 2) {
    PopContext(s, 1);
    PushContext(s, ctxBaseList, 3);
    return ScanDone;
  }
  // 8. A member declaration list.
  if (parentFirst == nullptr && currentClass != nullptr && currentFunction == nullptr &&
      s->context != ctxAttrib) {
    if (s->context != operandContext) return ReportUnexpected(s, "Unexpected ','");
    PopContext(s, 1);
    if (native) (void)ContinueNativeDeclList(this);  // the word handler's own report stands
    return ScanDone;
  }
  // 9. attrib.
  if (s->context == ctxAttrib && s->contextData == kAttribName) {
    SetContextData(s, kAttribComma);
    return ScanDone;
  }
  // 10, 11. Macro arguments and parameters.
  if (const int64_t r = DefineComma(s); r != ScanPass) return r;

  // 12. A comma at statement level follows a completed operand (or a
  // prefix keyword's operator).
  if (s->context == operatorContext) {
    const ExprOperand* last = ItemLast();
    if (last == nullptr || last->base.unary == 0) return ScanPass;
  } else if (s->context != operandContext) {
    return ScanPass;
  }
  // print "a", b prints "a" alone; the writer hears so.
  (void)punct::WarnPrintBeforeComma(s, this);
  // 13, 14. A for header: its initialisation and step take one node per
  // expression; its condition and a foreach header take none.
  const int64_t pending = static_cast<int64_t>(conditionFlag);
  if (pending == BlockKind::For && (forSeparators == 0 || forSeparators == 2)) {
    NewBlockNode(this, 0);
    return ScanDone;
  }
  if (pending == BlockKind::For || pending == BlockKind::Foreach) {
    return ReportUnexpected(s, "Unexpected ','");
  }
  // 15. A statement of its own, or the next declarator of a native list.
  if (pending == 0 || pending == BlockKind::Shader) {
    NewBlockNode(this, 0);
    (void)ContinueNativeDeclList(this);  // the word handler's own report stands
    return ScanDone;
  }
  // 16. The expressions of a statement that is a brace-less body: the
  // first opens a level that the statement's ";" closes. The opener keeps
  // the implicitBody from before the comma, so that the bodies around it
  // close with that ";" too.
  const uint64_t outerBody = implicitBody;
  NewBlockNode(this, 1);
  parentNode->bodyFlag = static_cast<uint8_t>(outerBody);
  implicitBody = 1;
  return ScanDone;
}

}  // namespace zav
