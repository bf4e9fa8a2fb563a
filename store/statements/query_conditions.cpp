// The WHERE conditions of a query statement: each item binds its two
// operands (named variables, literals, the current object id, fields of
// the current row) and compares them; the items are then taken strictly
// left to right, a OR b AND c being (a OR b) AND c and a AND b OR c
// being (a AND b) OR c, an item that cannot change the truth so far (after
// a true OR, after a false AND) being skipped.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "store/collections/collection.h"
#include "store/query/query_parser.h"
#include "store/statements/query_select.h"

namespace zav {

namespace {

// The truth of a chain of items taken so far, strictly left to right.
// Before the first item the chain stands as after a true AND, so the
// first item's truth becomes the chain's; a connector after the last item
// (a chain that ends in OR) joins nothing.
struct ChainTruth {
  uint64_t truth = 1;
  uint64_t joinOr = 0;  // the connector before the next item: OR or AND

  // Whether the next item leaves the truth as it is: a true OR or a false
  // AND before it.
  bool Decided() const { return joinOr != 0 ? truth != 0 : truth == 0; }
  // Goes past an item without taking it.
  void Skip(uint64_t orNext) { joinOr = orNext; }
  // Takes an item: the chain's truth was the connector's neutral value,
  // so the item's truth becomes the chain's.
  void Take(uint64_t itemTruth, uint64_t orNext) {
    truth = itemTruth != 0 ? 1 : 0;
    joinOr = orNext;
  }
};

enum OperandKind { OperandInt, OperandFloat, OperandText };

struct Operand {
  OperandKind kind = OperandInt;
  uint64_t value = 0;  // integer, double bits, or text address
  uint64_t length = 0;
};

// A whole number against a double is the double of its signed value, as
// ORDER BY and the row writer take it: -1 stays -1.
double AsDouble(const Operand& o) {
  if (o.kind == OperandFloat) {
    double d = 0;
    std::memcpy(&d, &o.value, sizeof d);
    return d;
  }
  return static_cast<double>(static_cast<int64_t>(o.value));
}

// -1, 0, 1 for ordered values; 2 when the two cannot be ordered.
int Order(const Operand& a, const Operand& b) {
  if (a.kind == OperandText || b.kind == OperandText) {
    if (a.kind != b.kind) return 2;
    const uint64_t n = a.length < b.length ? a.length : b.length;
    const int c = n == 0 ? 0
                         : std::memcmp(reinterpret_cast<const char*>(a.value),
                                       reinterpret_cast<const char*>(b.value), n);
    if (c != 0) return c < 0 ? -1 : 1;
    return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
  }
  if (a.kind == OperandFloat || b.kind == OperandFloat) {
    const double x = AsDouble(a), y = AsDouble(b);
    if (x < y) return -1;
    if (x > y) return 1;
    return x == y ? 0 : 2;
  }
  if (a.value == b.value) return 0;
  return a.value < b.value ? -1 : 1;
}

int64_t OperatorCode(const QueryNode* node) {
  if (node == nullptr || node->kind != QnOperator || node->value == 0) return -1;
  return reinterpret_cast<const ExprNode*>(node->value)->code;
}

bool IsObjectIdWord(const QueryNode* n) {
  return n->kind == QnName && n->value != 0 && std::strcmp(reinterpret_cast<const char*>(n->value), "obj_id") == 0;
}

// Reads one operand: 1, 0 reported (or the field's own silence).
int64_t ReadOperand(TQueryStatement* s, QueryNode* n, uint64_t objectId, Operand& o) {
  TQueryParser* parser = s->parser;
  if (IsObjectIdWord(n)) {
    o.value = objectId;
  } else if (n->kind == QnAlias) {
    uint64_t value = 0, type = 0;
    if (parser->VariableValue(n, &value, &type) == 0) {
      (void)parser->Fail("Incorrect variable content");
      return 0;
    }
    if (type == kTypeString) {
      const QueryCell* cell = parser->VariableCell(n);
      o.kind = OperandText;
      o.length = cell != nullptr ? cell->textLength : 0;
      o.value = cell != nullptr ? cell->value : 0;
    } else if (type == kTypeArray) {
      o.value = 0;
    } else {
      o.value = value;
    }
  } else if (n->kind == QnVariable) {
    // A host variable: its value as it stands, a text never read as words.
    Variant v{};
    if (!parser->ReadVariable(n->value, &v)) {
      (void)parser->Fail("Incorrect variable content");
      return 0;
    }
    const uint64_t type = VariantTypeCode(&v);
    if (type == kTypeString) {
      o.kind = OperandText;
      o.length = v.value2 != 0 ? v.value : 0;
      o.value = v.value2 != 0 ? v.value2 : reinterpret_cast<uint64_t>("");
    } else if (type == kTypeFloat) {
      o.kind = OperandFloat;
      o.value = v.value;
    } else if (IsHostInteger(type)) {
      o.value = v.value;
    } else {
      (void)parser->Fail("Incorrect variable content");
      return 0;
    }
  } else if (n->kind == QnInteger) {
    o.value = n->value;
  } else if (n->kind == QnFraction) {
    o.kind = OperandFloat;
    o.value = n->value;
  } else if (n->kind == QnString) {
    o.kind = OperandText;
    o.value = reinterpret_cast<uint64_t>(n->text != nullptr ? n->text : "");
    o.length = StringNodeLength(n);
  } else if (n->kind == QnName || n->kind == QnSelector) {
    uint64_t type = 0;
    if (BindFieldOperand(s, n, &o.value, &type) == 0) return 0;
    o.kind = type == kTypeString ? OperandText : (type == kTypeFloat ? OperandFloat : OperandInt);
    if (o.kind == OperandText) {
      const auto* slot = reinterpret_cast<const uint64_t*>(o.value);
      o.length = slot[0];
      o.value = slot[1];
    }
  } else {
    (void)parser->Fail("Incorrect corvane syntax");
    return 0;
  }
  return 1;
}

// The truths of a comparison by order: bit (order + 1) set where it
// holds, for the orders -1, 0 and 1 and the 2 of values that have none
// (which only "!=" takes); 0 for a code that is no comparison.
uint8_t TruthsOf(int64_t code) {
  switch (code) {
    case ExprOp::Eq:
    case ExprOp::EqEq:
      return 0b0010;
    case ExprOp::NotEq:
      return 0b1101;
    case ExprOp::More:
      return 0b0100;
    case ExprOp::MoreEq:
      return 0b0110;
    case ExprOp::Less:
      return 0b0001;
    case ExprOp::LessEq:
      return 0b0011;
    default:
      return 0;
  }
}

// A comparison that holds at the given order: 1 true, 0 false, -1 no
// comparison.
inline int64_t TruthAt(int64_t code, int order) {
  const uint8_t truths = TruthsOf(code);
  return truths == 0 ? -1 : (truths >> (order + 1)) & 1;
}

// The comparison of the operator code on two whole numbers, as Compare
// takes them: 1 true, 0 false, -1 no comparison.
inline int64_t CompareWords(int64_t code, uint64_t a, uint64_t b) {
  return TruthAt(code, a == b ? 0 : (a < b ? -1 : 1));
}

// The comparison of the operator code: 1 true, 0 false, -1 no comparison.
int64_t Compare(int64_t code, const Operand& left, const Operand& right) {
  return TruthAt(code, Order(left, right));
}

// An assignment of an update: the member the left operand names takes
// the right operand's value; a member the class lacks takes nothing.
int64_t AssignOperand(TQueryStatement* s, QueryNode* left, const Operand& value) {
  if (IsObjectIdWord(left) || (left->kind != QnName && left->kind != QnSelector)) return 1;
  Variant* member = FieldOperandMember(s, left);
  if (member == nullptr) return 1;
  if (value.kind == OperandText) {
    // The text may be the member's own: copy it before the member lets go.
    const std::string text(reinterpret_cast<const char*>(value.value), value.length);
    const Variant empty = {0, 0, 0};
    (void)AssignVariant(member, &empty, kTypeVariant, 0);
    member->type = kTypeString;
    member->value = 0;
    member->value2 = 0;
    BuiltinStoreString(reinterpret_cast<StringSlot*>(&member->value), text.data(), text.size());
    return 1;
  }
  (void)AssignVariant(member, &value.value, value.kind == OperandFloat ? kTypeFloat : kTypeInt, 0);
  return 1;
}

// Whether ReadOperand reads the operand without a fault of its own (the
// fields of the row aside, which are always there to read).
bool OperandReadsWithoutFault(TQueryStatement* s, QueryNode* n) {
  if (IsObjectIdWord(n)) return true;
  if (n->kind == QnAlias) {
    uint64_t value = 0, type = 0;
    return s->parser->VariableValue(n, &value, &type) != 0;
  }
  if (n->kind == QnVariable) {
    Variant v{};
    if (!s->parser->ReadVariable(n->value, &v)) return false;
    const uint64_t type = VariantTypeCode(&v);
    return type == kTypeString || type == kTypeFloat || IsHostInteger(type);
  }
  if (n->kind == QnInteger || n->kind == QnFraction || n->kind == QnString) return true;
  if (n->kind == QnName || n->kind == QnSelector) return FieldOperandResolves(s, n);
  return false;
}

}  // namespace

bool ConditionsReadWithoutFault(TQueryStatement* s) {
  if (s->conditionClause == nullptr) return false;
  for (QueryNode* item = s->conditionClause->first; item != nullptr; item = item->next) {
    QueryNode* op = item->argNext;
    QueryNode* right = op != nullptr ? op->argNext : nullptr;
    const int64_t code = OperatorCode(op);
    if (right == nullptr || right->argNext != nullptr) return false;
    if (code != ExprOp::Eq && code != ExprOp::EqEq && code != ExprOp::NotEq && code != ExprOp::More &&
        code != ExprOp::MoreEq && code != ExprOp::Less && code != ExprOp::LessEq) {
      return false;
    }
    if (!OperandReadsWithoutFault(s, item) || !OperandReadsWithoutFault(s, right)) return false;
  }
  return true;
}

// The WHERE items read once ahead of a walk: the field each item's left
// side names, its comparison, and its right side as the value it holds
// for the whole statement (the row's object id taken apart).
struct ConditionPlan {
  struct Item {
    const FieldRef* left;
    int64_t code;
    Operand right;
    bool rightIsObjectId;
    uint64_t orNext;
  };
  std::vector<Item> items;
  // One past the last item that an OR follows (an OR with an item after
  // it): a false truth past it is the chain's answer.
  size_t orsEnd = 0;
};

ConditionPlan* PlanConditions(TQueryStatement* s) {
  if (!ConditionsReadWithoutFault(s)) return nullptr;
  auto plan = std::make_unique<ConditionPlan>();
  for (QueryNode* item = s->conditionClause->first; item != nullptr; item = item->next) {
    if (IsObjectIdWord(item) || (item->kind != QnName && item->kind != QnSelector)) return nullptr;
    const auto* left = reinterpret_cast<const FieldRef*>(item->fieldRef);
    if (left == nullptr || item->fieldRef == ~uint64_t{0}) return nullptr;
    QueryNode* right = item->argNext->argNext;
    ConditionPlan::Item planned = {left, OperatorCode(item->argNext), {}, IsObjectIdWord(right), item->orNext};
    if (!planned.rightIsObjectId) {
      // A field on the right changes with the row.
      if (right->kind == QnName || right->kind == QnSelector) return nullptr;
      if (ReadOperand(s, right, 0, planned.right) == 0) return nullptr;
    }
    plan->items.push_back(planned);
  }
  for (size_t i = 0; i + 1 < plan->items.size(); ++i) {
    if (plan->items[i].orNext != 0) plan->orsEnd = i + 1;
  }
  return plan.release();
}

void FreeConditionPlan(ConditionPlan* plan) { delete plan; }

int64_t PlanTextAgainstNumber(const ConditionPlan* plan, const ImageSlot* slots, uint64_t slotCount, std::string* text) {
  for (const ConditionPlan::Item& item : plan->items) {
    const int64_t field = item.left->fieldIndex;
    if (field < 0 || static_cast<uint64_t>(field) >= slotCount || item.right.kind != OperandText) continue;
    const ImageSlot& slot = slots[field];
    if (slot.kind != ImageSlot::Field || slot.type < 1 || slot.type > 10) continue;
    text->assign(reinterpret_cast<const char*>(item.right.value), item.right.length);
    return field;
  }
  return -1;
}

int64_t MatchPlanOnImage(const ConditionPlan* plan, const ImageSlot* slots, uint64_t slotCount, const uint8_t* image,
                         uint64_t objectId) {
  // As MatchConditions takes the items: strictly left to right, an item
  // that cannot change the truth so far skipped.
  ChainTruth chain;
  for (size_t i = 0; i < plan->items.size(); ++i) {
    const ConditionPlan::Item& item = plan->items[i];
    if (chain.Decided()) {
      // A false truth that no OR follows any more is the answer.
      if (chain.truth == 0 && i >= plan->orsEnd) return 2;
      chain.Skip(item.orNext);
      continue;
    }
    // The field as BindFieldOperand reads it from the row's object: a
    // member the class lacks (or the whole object) reads as the integer 0.
    Operand left;
    const int64_t field = item.left->fieldIndex;
    if (field == -2) {
      left.value = objectId;
    } else if (field >= 0) {
      if (static_cast<uint64_t>(field) >= slotCount) return -1;
      const ImageSlot& slot = slots[field];
      if (slot.kind == ImageSlot::Unknown) return -1;
      if (slot.kind == ImageSlot::Field && !RowImageWord(image, slot.type, slot.position, &left.value)) {
        uint64_t kind = 0;
        RowImageValue(image, slot.type, slot.position, &kind, &left.value, &left.length);
        left.kind = kind == kTypeString ? OperandText : (kind == kTypeFloat ? OperandFloat : OperandInt);
      }
    }
    Operand right = item.right;
    if (item.rightIsObjectId) right.value = objectId;
    // Two whole numbers, the most common item, are compared here as Order
    // would.
    const int64_t truth = left.kind == OperandInt && right.kind == OperandInt
                              ? CompareWords(item.code, left.value, right.value)
                              : Compare(item.code, left, right);
    chain.Take(truth == 0 ? 0 : 1, item.orNext);
  }
  return chain.truth != 0 ? 1 : 2;
}

bool PlanTurnsImageDown(const ConditionPlan* plan, const ImageSlot* slots, uint64_t slotCount, const uint8_t* image,
                        uint64_t objectId) {
  return MatchPlanOnImage(plan, slots, slotCount, image, objectId) == 2;
}


bool QuickPlanOf(const ConditionPlan* plan, const ImageSlot* slots, uint64_t slotCount,
                 std::vector<QuickItem>* items) {
  items->clear();
  std::vector<QuickItem> quick;
  for (const ConditionPlan::Item& planned : plan->items) {
    QuickItem item;
    item.truths = TruthsOf(planned.code);
    // An OR, an operand that changes with the row or a code that compares
    // nothing is left to the whole plan.
    if (planned.orNext != 0 || planned.rightIsObjectId || item.truths == 0) return false;
    const int64_t field = planned.left->fieldIndex;
    const Operand& right = planned.right;
    // The object id (-2) or a member the class lacks is left to the
    // whole plan.
    if (field < 0 || static_cast<uint64_t>(field) >= slotCount) return false;
    const ImageSlot& slot = slots[field];
    if (slot.kind != ImageSlot::Field || slot.position > UINT32_MAX) return false;
    item.position = static_cast<uint32_t>(slot.position);
    switch (slot.type) {
      case 1:
      case 2:
      case 3:
      case 5:
      case 6:
      case 7: {
        if (right.kind != OperandInt) return false;
        const bool wordSigned = slot.type >= 5;
        const uint64_t kind = wordSigned ? slot.type - 4 : slot.type;
        item.width = static_cast<uint8_t>(kind == 3 ? 4 : kind);
        item.shift = static_cast<uint8_t>(wordSigned ? 64 - 8 * item.width : 0);
        break;
      }
      case 16:
      case 17:
        if (right.kind != OperandText) return false;
        item.source = QuickItem::Text;
        item.length = right.length;
        break;
      default:
        return false;
    }
    item.value = right.value;
    quick.push_back(item);
  }
  *items = std::move(quick);
  return true;
}

bool QuickTextHolds(const QuickItem& item, const uint8_t* image) {
  uint64_t kind = 0, address = 0, length = 0;
  RowImageValue(image, 16, item.position, &kind, &address, &length);
  Operand left, right;
  left.kind = right.kind = OperandText;
  left.value = address;
  left.length = length;
  right.value = item.value;
  right.length = item.length;
  return ((item.truths >> (Order(left, right) + 1)) & 1) != 0;
}

bool IsHostInteger(uint64_t type) {
  return type == kTypeInt || type == 259 || type == 5 || type == 260 || type == 516;
}

int64_t EvalComputedValue(TQueryStatement* s, const QueryNode* first, uint64_t* value) {
  *value = 0;
  if (first == nullptr) return 1;
  Operand result;
  if (ReadOperand(s, const_cast<QueryNode*>(first), 0, result) == 0) return 0;
  for (const QueryNode* op = first->argNext; op != nullptr; op = op->argNext->argNext) {
    const int64_t code = OperatorCode(op);
    if (code < 0 || op->argNext == nullptr) {
      (void)s->parser->Fail("Incorrect corvane syntax");
      return 0;
    }
    Operand right;
    if (ReadOperand(s, op->argNext, 0, right) == 0) return 0;
    // 64-bit arithmetic that wraps: the sum, difference and product are
    // taken unsigned, and a division by -1 is a negation (the one quotient
    // that does not fit, the smallest value's, wraps to itself).
    const uint64_t ua = result.value, ub = right.value;
    const auto a = static_cast<int64_t>(ua), b = static_cast<int64_t>(ub);
    int64_t r;
    switch (code) {
      case ExprOp::Plus: r = static_cast<int64_t>(ua + ub); break;
      case ExprOp::Minus: r = static_cast<int64_t>(ua - ub); break;
      case ExprOp::Mul: r = static_cast<int64_t>(ua * ub); break;
      case ExprOp::Div: r = b == 0 ? 0 : b == -1 ? static_cast<int64_t>(0 - ua) : a / b; break;
      case ExprOp::Mod: r = b == 0 || b == -1 ? 0 : a % b; break;
      default:
        r = Compare(code, result, right);
        if (r < 0) {
          (void)s->parser->Fail("Incorrect corvane syntax");
          return 0;
        }
    }
    result = {};
    result.value = static_cast<uint64_t>(r);
  }
  *value = result.value;
  return 1;
}

int64_t TQueryStatement::EvalCondition(QueryNode* item, uint64_t objectId, uint64_t* truth) {
  *truth = 0;
  QueryNode* op = item->argNext;
  QueryNode* right = op != nullptr ? op->argNext : nullptr;
  const int64_t code = OperatorCode(op);
  if (code < 0 || right == nullptr || right->argNext != nullptr) {
    (void)parser->Fail("Incorrect corvane syntax");
    return 0;
  }
  Operand sides[2];
  QueryNode* nodes[2] = {item, right};
  for (int i = 0; i < 2; ++i) {
    if (ReadOperand(this, nodes[i], objectId, sides[i]) == 0) return 0;
  }
  if (parser->assigning == 1 && code == ExprOp::Eq) {
    *truth = 1;
    return AssignOperand(this, item, sides[1]);
  }
  const int64_t result = Compare(code, sides[0], sides[1]);
  if (result < 0) {
    (void)parser->Fail("Incorrect corvane syntax");
    return 0;
  }
  *truth = result ? 1 : 0;
  return 1;
}

int64_t TQueryStatement::MatchConditions(uint64_t, uint64_t objectId) {
  if (conditionClause == nullptr) return 1;
  // The last item that an OR follows, with an item after it: a false
  // truth past it is the answer.
  const QueryNode* lastOr = nullptr;
  for (const QueryNode* item = conditionClause->first; item != nullptr; item = item->next) {
    if (item->orNext != 0 && item->next != nullptr) lastOr = item;
  }
  bool pastOrs = lastOr == nullptr;
  ChainTruth chain;
  for (QueryNode* item = conditionClause->first; item != nullptr; item = item->next) {
    if (chain.Decided()) {
      if (chain.truth == 0 && pastOrs) return 2;
      chain.Skip(item->orNext);
    } else {
      uint64_t truth = 0;
      if (EvalCondition(item, objectId, &truth) == 0) return 0;
      chain.Take(truth, item->orNext);
    }
    if (item == lastOr) pastOrs = true;
  }
  return chain.truth != 0 ? 1 : 2;
}

}  // namespace zav
