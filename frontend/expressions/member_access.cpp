// The "." and the word operator.
//
// After an operand the dot is member access on an object or a structure
// (operator 42, after which the member name is read as its operand),
// component access on a vector (operator 29), or, where neither applies,
// the "+" operator marked as written with a dot (two strings joined by a
// dot are concatenated); in the default form a structure value leaves the
// member to the word handler (ctxAfterDot). In a parameter list "..."
// makes the function take a variable argument list.
//
// operator is written after Class:: and before one operator character;
// the special-symbol hook then hands the name "operator" plus that
// character to the word handler, as if it had been written as one word.
#include "frontend/detail/decl_internal.h"
#include "frontend/detail/punctuation_internal.h"

namespace zav {

namespace {

constexpr int64_t kDotPlusMark = 0x2e2e;  // ".." on a "+" that a dot made
constexpr uint64_t kOperatorNameLength = 9;  // "operator" and one character
constexpr int64_t kNeither = -1;             // no handler result is negative

bool IsVectorType(int64_t type) { return type == TypeCode::Color || type == TypeCode::Vector; }

bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// After a variant, the dot is member access when the word behind it is a
// name followed by "(" (a method of the object the variant holds) or a
// name that no variable in scope has (a member read by name), the latter
// also behind a cast that states the member's type, as in v.(int)x;
// otherwise it stays the joining dot, so that a variant and a string, a
// variable or a converted variable still concatenate.
bool VariantMemberFollows(const TSyntax* s, TPardex* p) {
  const char* b = s->buffer;
  const uint64_t end = s->bufferLength;
  uint64_t i = s->offset + 1;  // the dot is at the offset
  while (i < end && Blank(b[i])) ++i;
  bool typed = false;
  if (i < end && b[i] == '(') {  // "(type)" before the name
    ++i;
    while (i < end && Blank(b[i])) ++i;
    if (i >= end || !NameStart(b[i])) return false;
    while (i < end && NameChar(b[i])) ++i;
    while (i < end && Blank(b[i])) ++i;
    if (i >= end || b[i] != ')') return false;
    ++i;
    while (i < end && Blank(b[i])) ++i;
    typed = true;
  }
  if (i >= end || !NameStart(b[i])) return false;
  const uint64_t start = i;
  while (i < end && NameChar(b[i])) ++i;
  uint64_t j = i;
  while (j < end && Blank(b[j])) ++j;
  if (j < end && b[j] == '(') return !typed;  // a method; a cast before it converts its value
  // The name is looked up whatever its length: a long member name is as
  // much a member as a short one.
  constexpr uint64_t kShortName = 255;
  char shortName[kShortName + 1];
  const uint64_t length = i - start;
  char* name = shortName;
  if (length > kShortName) {
    name = static_cast<char*>(PgAllocSized(static_cast<int64_t>(length + 1)));
    if (name == nullptr) return false;
  }
  for (uint64_t k = start; k < i; ++k) name[k - start] = b[k];
  name[length] = 0;
  int64_t kind = 0;
  const bool member = DeclareOrFindVariable(p, name, &kind, 0) == nullptr;
  if (name != shortName) (void)PgFreeSized(name);  // our own block
  return member;
}

const VarRecord* ElementMemberNamed(const ExprOperand* name);

// The member a member name of a chain stands for: its chain's link, or
// the member looked up in the class of what the dot follows; null when
// neither knows it.
VarRecord* MemberOfText(const ExprOperand* name) {
  const VarRecord* m = name->memberChain != nullptr ? name->memberChain->member : ElementMemberNamed(name);
  return IsRecord(m) ? const_cast<VarRecord*>(m) : nullptr;
}

// The array variable whose element the closing "]" just read ends: the
// named item before the subscript operator that opened it (before the
// first of its subscripts, g[i][j]), or null.
// A constant's first value word is its value (or its text), never a record.
bool IsConstantItem(const ExprOperand* e) {
  const int64_t kind = e->operandKind;
  return (kind >= TypeCode::Int64x3 && kind <= TypeCode::String) || kind == TypeCode::CFloat;
}

VarRecord* SubscriptedArray(const ExprOperand* close, int64_t steps = 0) {
  constexpr int64_t kMaxSubscripts = 64;  // subscripts followed back to the array's name
  if (close == nullptr || close->base.kind != ItemClose || steps > kMaxSubscripts) return nullptr;
  // The brackets inside the subscript (a call's, a grouping one) are
  // passed over whole: the open item of a call there may stand at the
  // subscript's own depth.
  const ExprOperand* e = AsOperand(close->base.prev);
  int64_t inner = 0;
  while (e != nullptr && !(inner == 0 && e->base.kind == ItemOpen && e->base.depth == close->base.depth)) {
    if (e->base.kind == ItemClose) ++inner;
    if (e->base.kind == ItemOpen && inner > 0) --inner;
    e = AsOperand(e->base.prev);
  }
  const ExprOperand* op = e != nullptr ? AsOperand(e->base.prev) : nullptr;
  if (op == nullptr || op->base.kind != ItemOperator || op->base.code != ExprOp::Subscript) return nullptr;
  const ExprOperand* named = AsOperand(op->base.prev);
  if (named == nullptr) return nullptr;
  // A later subscript of the element: the array the first one follows.
  if (named->base.kind == ItemClose) return SubscriptedArray(named, steps + 1);
  // A member array of an object (o.items[i]): the member's record.
  if (named->operandKind == OperandKind::MemberText) return MemberOfText(named);
  if (IsConstantItem(named)) return nullptr;
  auto* v = reinterpret_cast<VarRecord*>(ItemRecord(const_cast<ExprOperand*>(named)));
  return IsRecord(v) ? v : nullptr;
}

const ClassRecord* ObjectClassBefore(const ExprOperand* item, int64_t steps);

// The method of the class named by the text, or null.
const FuncRecord* MethodNamed(const ClassRecord* cls, const char* text) {
  if (!IsRecord(cls) || !IsRecord(text)) return nullptr;
  for (const FuncRecord* m = cls->methods; IsRecord(m); m = m->next) {
    if (m->name != nullptr && decl::NameEquals(m->name, text)) return m;
  }
  return nullptr;
}

// The declaration of the call the closing ")" just read ends: a function
// named in the script, or a method named after a dot on an object whose
// class is known (a named object, a member chain, another call's object);
// null for any other call.
const FuncRecord* ClosedCallee(const ExprOperand* close, int64_t steps = 0) {
  constexpr int64_t kMaxChain = 64;  // calls chained on one another's objects
  if (close == nullptr || close->base.kind != ItemClose || steps > kMaxChain) return nullptr;
  const ExprOperand* e = AsOperand(close->base.prev);
  while (e != nullptr && !(e->base.kind == ItemOpen && e->base.depth + 1 == close->base.depth)) {
    e = AsOperand(e->base.prev);
  }
  if (e == nullptr) return nullptr;
  const FuncRecord* f = nullptr;
  if (e->operandKind == OperandKind::FunctionName) {
    f = static_cast<const FuncRecord*>(OpenItemRecord(e));
  } else if (e->operandKind == OperandKind::MemberText) {
    // obj.method(...)
    const ExprOperand* dot = e->listPrev;
    if (dot == nullptr || dot->base.kind != ItemOperator || dot->base.code != ExprOp::Member) return nullptr;
    f = MethodNamed(ObjectClassBefore(dot->listPrev, steps + 1), reinterpret_cast<const char*>(e->origWords[0]));
  } else if (e->operandKind == OperandKind::LateBoundCall) {
    // A method of the current class called by its name alone (or Q::name).
    const auto* ref = static_cast<const QualifiedRef*>(OpenItemRecord(e));
    if (ref == nullptr) return nullptr;
    f = MethodNamed(IsRecord(ref->qualifier) ? ref->qualifier : ref->currentClass, ref->name);
  }
  return IsRecord(f) ? f : nullptr;
}

// The open item of the grouping bracket that the closing ")" just read
// ends (no call's, constructor's or subscript's), or null.
const ExprOperand* GroupOpened(const ExprOperand* close) {
  const ExprOperand* e = AsOperand(close->base.prev);
  while (e != nullptr && !(e->base.kind == ItemOpen && e->base.depth + 1 == close->base.depth)) {
    e = AsOperand(e->base.prev);
  }
  // A constructor's or a marked call's bracket carries its mark.
  if (e == nullptr || e->operandKind != 0 || ItemRecord(const_cast<ExprOperand*>(e)) != 0 || e->base.aux != 0) {
    return nullptr;
  }
  const ExprOperand* before = AsOperand(e->base.prev);
  if (before != nullptr && before->base.kind == ItemOperator && before->base.code == ExprOp::Subscript) return nullptr;
  return e;
}

// The classes of the objects that a grouping bracket holds: one object
// operand ((a), (a.inner), (make(3)), (s[i])) gives its class in both, a
// conditional ((k ? a : b)) the class of each branch; false when the
// bracket holds anything else, whose dot stays the joining one.
bool GroupedBranchClasses(const ExprOperand* close, int64_t steps, const ClassRecord** first,
                          const ClassRecord** second) {
  const ExprOperand* open = GroupOpened(close);
  if (open == nullptr) return false;
  const ExprOperand* last = AsOperand(close->base.prev);
  if (last == nullptr || last == open) return false;
  const ExprOperand* colon = nullptr;
  bool question = false;
  for (const ExprOperand* e = last; e != nullptr && e != open; e = AsOperand(e->base.prev)) {
    if (e->base.kind != ItemOperator || e->base.depth != close->base.depth) continue;
    if (e->base.code == ExprOp::Member || e->base.code == ExprOp::Subscript) continue;
    if (e->base.code == ExprOp::CondColon && colon == nullptr) {
      colon = e;
    } else if (e->base.code == ExprOp::CondQuest && colon != nullptr) {
      question = true;
      break;  // what comes before is the condition
    } else {
      return false;
    }
  }
  if (colon != nullptr && !question) return false;
  *second = ObjectClassBefore(last, steps + 1);
  *first = colon != nullptr ? ObjectClassBefore(AsOperand(colon->base.prev), steps + 1) : *second;
  return true;
}

// The class of the object that a grouping bracket holds, or null: both
// branches of a conditional must be objects of one class.
const ClassRecord* GroupedObjectClass(const ExprOperand* close, int64_t steps) {
  const ClassRecord* first = nullptr;
  const ClassRecord* second = nullptr;
  if (!GroupedBranchClasses(close, steps, &first, &second)) return nullptr;
  return first == second ? first : nullptr;
}

// A bracketed conditional whose branches are objects of two classes: the
// member after its dot names no one member.
bool GroupedClassesDiffer(const ExprOperand* close) {
  const ClassRecord* first = nullptr;
  const ClassRecord* second = nullptr;
  if (!GroupedBranchClasses(close, 0, &first, &second)) return false;
  return first != nullptr && second != nullptr && first != second;
}

// A grouping bracket that holds one variant alone: a variant variable
// ((v)) or a call that returns one ((vmake(5))).
bool GroupedVariant(const ExprOperand* close) {
  const ExprOperand* open = GroupOpened(close);
  const ExprOperand* only = AsOperand(close->base.prev);
  if (open == nullptr || only == nullptr || only == open) return false;
  if (only->base.kind == ItemClose) {
    const FuncRecord* f = ClosedCallee(only);
    const ExprOperand* e = AsOperand(only->base.prev);
    while (e != nullptr && !(e->base.kind == ItemOpen && e->base.depth + 1 == only->base.depth)) {
      e = AsOperand(e->base.prev);
    }
    return f != nullptr && f->returnType == TypeCode::Variant && e != nullptr && e->base.prev == &open->base;
  }
  if (only->base.prev != &open->base || only->base.kind != ItemNamed) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(only)));
  return IsRecord(v) && v->type == TypeCode::Variant && v->dims == 0;
}

// The class of the object that the call the closing ")" just read ends
// returns, or that the grouping bracket it closes holds; null when there
// is no object of a declared class.
const ClassRecord* ObjectCallClosed(const ExprOperand* close, int64_t steps = 0) {
  constexpr int64_t kMaxNesting = 64;  // brackets and calls followed inwards
  if (steps > kMaxNesting) return nullptr;
  const FuncRecord* f = ClosedCallee(close, steps);
  if (f == nullptr) return GroupedObjectClass(close, steps);
  if (f->returnType != TypeCode::Object || !IsRecord(f->returnClass)) return nullptr;
  return f->returnClass;
}

// The class of the object that the item before a member dot denotes: a
// named object variable, an object member of a chain, or a call's object.
const ClassRecord* ObjectClassBefore(const ExprOperand* item, int64_t steps) {
  if (item == nullptr) return nullptr;
  if (const VarRecord* array = SubscriptedArray(item); array != nullptr) {
    return array->type == TypeCode::Object ? array->classRecord : nullptr;
  }
  if (item->base.kind == ItemClose) return ObjectCallClosed(item, steps);
  if (item->operandKind == OperandKind::MemberText) {
    const VarRecord* m = MemberOfText(item);
    return m != nullptr && m->type == TypeCode::Object && m->dims == 0 ? m->classRecord : nullptr;
  }
  if (item->base.kind == ItemNamed) {
    const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(item)));
    if (IsRecord(v) && v->type == TypeCode::Object && v->dims == 0) return v->classRecord;
  }
  return nullptr;
}

// The member of an element's object that the name after the element's
// dot names (s[i].name), or after a chain of such members (s[i].next.name):
// looked up in the class of the array of objects, then in each member's
// class, or null.
const VarRecord* ElementMemberNamed(const ExprOperand* name) {
  const ExprOperand* dot = name->listPrev;
  if (dot == nullptr || dot->base.kind != ItemOperator || dot->base.code != ExprOp::Member) return nullptr;
  const ExprOperand* before = dot->listPrev;
  const ClassRecord* cls = nullptr;
  if (const VarRecord* array = SubscriptedArray(before); array != nullptr) {
    if (array->type == TypeCode::Object) cls = array->classRecord;
  } else if (before != nullptr && before->base.kind == ItemClose) {
    cls = ObjectCallClosed(before);  // a member of the object a call returns (make(3).inner.w)
  } else if (before != nullptr && before->operandKind == OperandKind::MemberText) {
    const VarRecord* holder = before->memberChain != nullptr ? before->memberChain->member : ElementMemberNamed(before);
    if (holder != nullptr && holder->type == TypeCode::Object) cls = holder->classRecord;
  } else if (before != nullptr && before->base.kind == ItemNamed) {
    // An object variable (o.items[i].name): its class.
    const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(before)));
    if (IsRecord(v) && v->type == TypeCode::Object && v->dims == 0) cls = v->classRecord;
  }
  if (!IsRecord(cls)) return nullptr;
  const auto* text = reinterpret_cast<const char*>(name->origWords[0]);
  if (!IsRecord(text)) return nullptr;
  for (const VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (m->name != nullptr && decl::NameEquals(m->name, text)) return m;
  }
  return nullptr;
}

// The member-access item, with the context that reads the member's name.
int64_t AppendMemberAccess(TSyntax* s, TPardex* p, bool pop) {
  if (punct::AppendItem(p, ItemOperator, ExprOp::Member) == nullptr) return ScanError;
  if (pop) PopContext(s, 1);
  PushContext(s, p->operatorContext, ExprOp::Member);
  return ScanDone;
}

// Step 4: the dot after the last item; kWordGoesOn when it is none of
// member or component access.
int64_t AfterOperand(TSyntax* s, IrpNode* node, TPardex* p) {
  const bool native = p->nativeMode == kNativeForm;
  ExprOperand* last = p->ItemLast();
  if (last == nullptr) return kNeither;
  const int64_t kind = last->operandKind;
  auto* var = reinterpret_cast<VarRecord*>(ItemRecord(last));
  if (!IsRecord(var) || IsConstantItem(last)) var = nullptr;

  // 1. A closing round bracket (native).
  if (native && last->base.kind == ItemClose) return AppendMemberAccess(s, p, true);
  // A method or a data member of an element of an array of objects, or a
  // method or a member of the object an element of a variant array holds,
  // in the compile path of the default form.
  if (!native && p->driverCompile != 0 && last->base.kind == ItemClose) {
    const VarRecord* array = SubscriptedArray(last);
    if (array != nullptr && array->type == TypeCode::Object) {
      return AppendMemberAccess(s, p, true);
    }
    if (array != nullptr && array->type == TypeCode::Variant && VariantMemberFollows(s, p)) {
      return AppendMemberAccess(s, p, true);
    }
    // A method or a member of the object a call returns (make(3).area()),
    // or that a grouping bracket holds ((a).w, (k ? a : b).area()), or of
    // the object the variant a call returns, or a bracket alone, holds.
    if (ObjectCallClosed(last) != nullptr) return AppendMemberAccess(s, p, true);
    if (GroupedVariant(last) && VariantMemberFollows(s, p)) return AppendMemberAccess(s, p, true);
    if (GroupedClassesDiffer(last)) {
      return ReportUnexpected(s, "A member of a bracketed conditional needs both branches of one class");
    }
    const FuncRecord* callee = ClosedCallee(last);
    if (callee != nullptr && callee->returnType == TypeCode::Variant && VariantMemberFollows(s, p)) {
      return AppendMemberAccess(s, p, true);
    }
  }
  // 2. A vector constant.
  if (kind == TypeCode::Color || kind == TypeCode::Vector) {
    return TExprParser::OnOperator(s, node, ExprOp::Dot);
  }
  // 3. A global, local or external variable (a parameter's local copy,
  // kind 17, in native code, when it holds an object or a variant, or a
  // vector: a dot-marked "+" would add the vectors).
  const bool compiledObject = var != nullptr && p->driverCompile != 0 &&
                              (var->type == TypeCode::Object || var->type == TypeCode::Variant);
  const bool vectorParam = kind == OperandKind::LookupLocal && var != nullptr && IsVectorType(var->type);
  if (kind == OperandKind::Global || kind == OperandKind::Local || kind == OperandKind::External ||
      (kind == OperandKind::LookupLocal && (native || compiledObject || vectorParam))) {
    if (var == nullptr) return kNeither;
    if (IsVectorType(var->type)) return TExprParser::OnOperator(s, node, ExprOp::Dot);
    const bool structure = decl::IsStructureValue(var);
    // An object is member access when compiling in either form: a
    // dot-marked "+" on an object would join its reference to an unknown
    // name. Outside the compile path the word handler selects the member.
    const bool object = var->type == TypeCode::Object && (native || p->driverCompile != 0);
    const bool heldObject = !native && p->driverCompile != 0 && var->type == TypeCode::Variant &&
                            var->dims == 0 && VariantMemberFollows(s, p);
    if (object || heldObject || (native && structure)) return AppendMemberAccess(s, p, true);
    if (!native && structure) {
      PushContext(s, p->memberContext, 0);
      return ScanDone;
    }
    return kNeither;
  }
  // 4. A member name of a chain: the next member access goes on without
  // a pop.
  if (kind == OperandKind::MemberText) {
    const VarRecord* member = last->memberChain != nullptr ? last->memberChain->member : nullptr;
    if (member == nullptr && !native && p->driverCompile != 0) member = ElementMemberNamed(last);
    const bool classed = member != nullptr && IsRecord(member->classRecord) &&
                         (decl::IsStructureValue(member) || member->type == TypeCode::Object);
    if ((native && member == nullptr) || classed) return AppendMemberAccess(s, p, false);
    return kNeither;
  }
  // 5. A parameter, or a global shared by the main script, whose read
  // kind is its storage (18): a vector global is component access as the
  // globals of step 3 are (a dot-marked "+" would add the vectors).
  if (kind == OperandKind::Param && var != nullptr && var->storage == decl::kStorageShared && IsVectorType(var->type)) {
    return TExprParser::OnOperator(s, node, ExprOp::Dot);
  }
  if (kind == OperandKind::Param || kind == OperandKind::RefParam) {
    if (var != nullptr &&
        (decl::IsStructureValue(var) ||
         (var->type == TypeCode::Object && (native || p->driverCompile != 0)) ||
         (!native && p->driverCompile != 0 && var->type == TypeCode::Variant && var->dims == 0 &&
          VariantMemberFollows(s, p)))) {
      return AppendMemberAccess(s, p, true);
    }
  }
  return kNeither;
}

// A dot right after a variable that holds no object, then a name and an
// assignment (x.y = 1 with x an int): the dot joins texts there, and a
// join takes no store. It is refused for what it is; the name after the
// dot was otherwise reported as an unknown variable of its own.
int64_t RefuseStoreThroughJoin(TSyntax* s, TPardex* p) {
  const ExprOperand* last = p->ItemLast();
  if (last == nullptr || last->base.parsedKind != ItemNamed || !IsVariableKind(last->operandKind) ||
      IsConstantItem(last)) {
    return kNeither;
  }
  const auto* var = reinterpret_cast<const VarRecord*>(ItemRecord(const_cast<ExprOperand*>(last)));
  if (!IsRecord(var) || var->dims != 0 || var->name == nullptr || var->type == TypeCode::Object ||
      var->type == TypeCode::Variant || IsVectorType(var->type) || decl::IsStructureValue(var)) {
    return kNeither;
  }
  const auto word = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  };
  uint64_t at = s->offset;  // the dot
  const uint64_t end = s->bufferLength;
  if (at < end && s->buffer[at] == '.') ++at;
  const uint64_t nameStart = at;
  if (at >= end || !word(s->buffer[at]) || (s->buffer[at] >= '0' && s->buffer[at] <= '9')) return kNeither;
  while (at < end && word(s->buffer[at])) ++at;
  const uint64_t nameEnd = at;
  while (at < end && (s->buffer[at] == ' ' || s->buffer[at] == '\t')) ++at;
  if (at >= end) return kNeither;
  const char first = s->buffer[at];
  const char second = at + 1 < end ? s->buffer[at + 1] : 0;
  const bool store = (first == '=' && second != '=') ||
                     ((first == '+' || first == '-' || first == '*' || first == '/') && second == '=');
  if (!store) return kNeither;
  constexpr uint64_t kBuffer = 400;
  char text[kBuffer];
  const int nameLength = static_cast<int>(nameEnd - nameStart < 64 ? nameEnd - nameStart : 64);
  char member[65];
  std::memcpy(member, s->buffer + nameStart, static_cast<size_t>(nameLength));
  member[nameLength] = 0;
  const char* type = TypeNameText(var->type, var->classRecord);
  const char* article = type[0] == 'a' ? "" : type[0] == 'i' ? "an " : "a ";
  PrintfToString(text, "%m'400'%s is %s%s, not an object: %s.%s stores into no member (after a name that holds no "
                       "object a dot joins texts)",
                 var->name, article, type, var->name, member);
  return ReportUnexpected(s, text);
}

}  // namespace

int64_t OnDot(TSyntax* record, IrpNode* node) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);

  // 1. A member path inside sizeof's brackets.
  if (ExtendSizeofMemberPath(p, s) == 1) return ScanDone;

  // 2. "..." of a parameter list: the scanner steps past the third dot.
  const uint64_t c = s->context;
  if ((c == p->bracketContext || c == p->argContext) && s->offset + 1 < s->bufferLength &&
      s->buffer[s->offset] == '.' && s->buffer[s->offset + 1] == '.') {
    s->offset += 2;
    if (p->declFunction != nullptr) {
      p->declFunction->variadicKind = 1;
      p->declFunction->variadicVariants = 1;
    }
    if (c == p->argContext) PopContext(s, 1);
    return ScanDone;
  }

  // 3. A member of an object or namespace variable.
  if (c == p->ctxQualifier) {
    PopContext(s, 1);
    PushContext(s, p->ctxQualifiedMember, 0);
    return ScanDone;
  }
  // A dot after this (this.x, as other languages write it): the member of
  // this is reached with "->".
  if (decl::ThisWithoutMember(s)) {
    ReportUnexpected(s, "Unexpected '.' after 'this': a member of this is reached with -> (this->name)");
    ClearContexts(s);
    return ScanError;
  }
  if (c != p->operandContext) return ReportUnexpected(s, "Unexpected '.'");

  // 4.
  if (const int64_t r = AfterOperand(s, node, p); r != kNeither) return r;

  // 5. The dot-marked plus; the word handler reads what follows a dot
  // outside the compile path.
  if (p->driverCompile == 0) {
    PushContext(s, p->memberContext, 0);
    return ScanDone;
  }
  if (const int64_t refused = RefuseStoreThroughJoin(s, p); refused != kNeither) return refused;
  const int64_t r = TExprParser::OnOperator(s, node, ExprOp::Plus);
  ExprOperand* plus = p->ItemLast();
  if (r == ScanDone && plus != nullptr && plus->base.kind == ItemOperator &&
      plus->base.code == ExprOp::Plus && plus->base.unary == 0) {
    plus->base.aux = kDotPlusMark;
  }
  return r;
}

int64_t OnOperatorKeyword(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != p->ctxScopeMember) return ReportUnexpected(record, "Unexpected 'operator'");
  PushContext(record, p->ctxOperatorName, 0);
  return ScanDone;
}

namespace {

// The symbol after the word operator: the name "operator" and the symbol
// goes to the word handler. Out of line: the hook's refusal, which nearly
// every byte gets, then needs no frame for the name.
[[gnu::noinline]] int64_t TakeOperatorSymbol(TSyntax* record, IrpNode* node, const char* text) {
  const char c = text[0];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0) return ScanPass;
  PopContext(record, 1);
  char name[kOperatorNameLength + 1] = {'o', 'p', 'e', 'r', 'a', 't', 'o', 'r', text[0], 0};
  return detect_request_type(record, node, name, kOperatorNameLength);
}

}  // namespace

// Every special symbol comes here first; only the one after the word
// operator is taken. The blank or line end that ended a word is no
// symbol: the first symbol after the word names the operator.
int64_t OnOperatorSymbol(TSyntax* record, IrpNode* node, const char* text, uint64_t) {
  if (record->context != PardexOf(record)->ctxOperatorName) return ScanPass;
  return TakeOperatorSymbol(record, node, text);
}

}  // namespace zav
