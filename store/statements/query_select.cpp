// The row engine of the query statements: the rows of every source read
// in turn, the conditions matched from the last source back to the first,
// and the matching rows kept in arrival order or, with ORDER BY keys, put
// at their place as they arrive. Also the field maps of the sources and
// the binding of a condition's field operand to the current row.
#include <cstring>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "memory/heaps.h"
#include "platform/files.h"
#include "platform/host.h"
#include "store/collections/collection.h"
#include "store/collections/record_classes.h"
#include "store/statements/query_select.h"
#include "store/statements/query_sources.h"
#include "store/statements/query_write.h"
#include "text/printf.h"

namespace zav {

namespace {

constexpr uint64_t kRowFixedBytes = sizeof(ResultRow);

// The class record of the object the cell holds; 0 when it holds none.
uint64_t ObjectClass(const Variant* cell) {
  if (cell == nullptr || VariantTypeCode(cell) != kTypeObject || cell->value == 0) return 0;
  return reinterpret_cast<uint64_t>(ObjectClassRecord(cell->value));
}

// The member offset of the name in the object's class, -1 when it has none.
int64_t MemberOffset(const Variant* object, const char* name) {
  const ModuleClassRecord* record = ObjectClassRecord(object->value);
  return record != nullptr ? ClassMemberOffset(record, name) : -1;
}

Variant* ValuesOf(ResultRow* row) { return row->values; }

// The comparator of a declared type (obj_id keys take the first row).
enum CompareKind { CompareLow, CompareHigh, CompareHighSigned32, CompareHighSigned, CompareNone, CompareByValue };

CompareKind ComparatorOf(const FieldRef& key, const FieldEntry* field) {
  if (key.fieldIndex == -2) return CompareLow;
  // A field the source declares no type for compares by what its members
  // hold.
  if (field == nullptr || field->declaredType == 0) return CompareByValue;
  switch (field->declaredType) {
    case 4:
    case 8:
      return CompareHigh;
    case 9:
      return CompareHighSigned32;
    case 10:
      return CompareHighSigned;
    case 11:
    case 12:
      return CompareNone;
    default:
      return CompareLow;
  }
}

template <typename T>
int64_t Order(T x, T y) {
  return x == y ? 1 : (x > y ? 2 : 3);
}

bool IsIntegerType(uint64_t t) { return t == kTypeInt || t == kTypeInt64 || t == 0x103 || t == 0x203; }

// Two doubles by value, NaN after every number and equal to another NaN,
// so that a NaN among the rows leaves the order of the others whole.
int64_t OrderDoubles(double x, double y) {
  const bool nanX = x != x, nanY = y != y;
  if (nanX || nanY) return nanX == nanY ? 1 : (nanX ? 2 : 3);
  return Order(x, y);
}

// Two member values (a type word, then the value words): numbers by value
// (integers signed), texts byte by byte, other pairs by their type words.
int64_t CompareValues(const uint64_t* a, const uint64_t* b) {
  const uint64_t ta = a[-1] & kVariantTypeMask, tb = b[-1] & kVariantTypeMask;
  const bool floatA = ta == kTypeFloat, floatB = tb == kTypeFloat;
  if ((IsIntegerType(ta) || floatA) && (IsIntegerType(tb) || floatB)) {
    if (!floatA && !floatB) return Order(static_cast<int64_t>(a[0]), static_cast<int64_t>(b[0]));
    double x = 0, y = 0;
    if (floatA) std::memcpy(&x, a, sizeof x);
    else x = static_cast<double>(static_cast<int64_t>(a[0]));
    if (floatB) std::memcpy(&y, b, sizeof y);
    else y = static_cast<double>(static_cast<int64_t>(b[0]));
    return OrderDoubles(x, y);
  }
  if (ta == kTypeString && tb == kTypeString) {
    const uint64_t la = StrNoBuffer(a[1]) ? 0 : a[0], lb = StrNoBuffer(b[1]) ? 0 : b[0];
    const uint64_t n = la < lb ? la : lb;
    const int c = n == 0 ? 0 : std::memcmp(reinterpret_cast<const char*>(a[1]), reinterpret_cast<const char*>(b[1]), n);
    if (c != 0) return c > 0 ? 2 : 3;
    return Order(la, lb);
  }
  return Order(ta, tb);
}

// 1 equal, 2 a greater, 3 a smaller.
int64_t CompareKeys(CompareKind kind, const uint64_t* a, const uint64_t* b) {
  auto order = [](auto x, auto y) -> int64_t { return Order(x, y); };
  switch (kind) {
    case CompareByValue:
      return CompareValues(a, b);
    case CompareLow:
      return order(a[0], b[0]);
    case CompareHigh:
      return order(a[1], b[1]);
    case CompareHighSigned32:
      return order(static_cast<int64_t>(a[1]), static_cast<int64_t>(static_cast<uint32_t>(b[1])));
    default:
      return order(static_cast<int64_t>(a[1]), static_cast<int64_t>(b[1]));
  }
}

// The key value of the row for the key: obj_id as a one-word value, or
// the value words of the member (null when the row has none). The field
// map holds the places of the class read last; a row of another class
// finds the member in its own.
const uint64_t* KeyValue(const TQueryStatement* s, ResultRow* row, const FieldRef& key, uint64_t* scratch) {
  if (row->positions == nullptr || key.sourceIndex >= s->sourceCount) return nullptr;
  // A computed key (`exp : ...`) names no field of a source: no row has it.
  if (key.fieldIndex != -2 && key.descriptor == nullptr) return nullptr;
  if (key.fieldIndex == -2) {
    scratch[0] = row->positions[key.sourceIndex].value;
    scratch[1] = 0;
    return scratch;
  }
  const FieldEntry& field = key.descriptor->fields[key.fieldIndex];
  const Variant* object = ValuesOf(row) + key.sourceIndex;
  if (VariantTypeCode(object) != kTypeObject || object->value == 0) return nullptr;
  int64_t offset = field.memberOffset;
  if (row != s->currentRow) {
    const uint64_t cls = ObjectClass(object);
    if (cls != key.descriptor->mapClass) offset = MemberOffset(object, field.name);
  }
  if (offset < 0) return nullptr;
  const auto* member = reinterpret_cast<const Variant*>(object->value + static_cast<uint64_t>(offset));
  if (member->type == kTypeEmpty) return nullptr;
  return &member->value;
}

void DropObject(uint64_t body) {
  Variant cell = {kTypeObject, body, 0};
  FreeObjectCell(&cell);
}

void ReportReadFailure(TQueryStatement* s) {
  const int64_t code = TakeStoreErrorCode();
  if (code == 38) {
    (void)s->parser->Fail(
        "SELECT: an encrypted page failed its integrity check (tampered, corrupt or wrong key); the result "
        "is incomplete");
  } else if (code == 29797) {
    CheckDatabaseClass(s->parser, "SELECT", TakeStoreErrorText());
  } else if (code != 0 && code != 5) {
    // A walk that met a link it cannot follow: damage, never the end of
    // the rows.
    char text[128];
    (void)platform_snprintf(text, sizeof text,
                            "SELECT: the store could not read on in the collection (status %d); the result is "
                            "incomplete",
                            static_cast<int>(code));
    (void)s->parser->Fail(text);
  }
}

uint64_t SubHandleOf(TQuerySource* source) { return SubcollectionHandle(source); }

}  // namespace

ResultRow* NewResultRow(uint64_t n) {
  auto* row = static_cast<ResultRow*>(AllocSFill(static_cast<int64_t>(kRowFixedBytes + n * sizeof(Variant)), 0));
  if (row == nullptr) return nullptr;
  row->idBlock = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(n * (8 + sizeof(Variant)) + 8), 0));
  if (row->idBlock == nullptr) {
    FreeS(row);
    return nullptr;
  }
  row->positions = reinterpret_cast<Variant*>(row->idBlock + n);
  row->values = reinterpret_cast<Variant*>(reinterpret_cast<char*>(row) + kRowFixedBytes);
  return row;
}

void FreeResultRows(ResultRow* list) {
  while (list != nullptr) {
    ResultRow* next = list->next;
    FreeResultRows(list->groupHead);
    FreeResultRows(list->children);
    if (list->idBlock != nullptr) FreeS(list->idBlock);
    FreeS(list);
    list = next;
  }
}

void DropResultRow(ResultRow* row, uint64_t n) {
  if (row == nullptr) return;
  if (row->values != nullptr) {
    for (uint64_t i = 0; i < n; ++i) FreeObjectCell(row->values + i);
  }
  row->next = nullptr;
  FreeResultRows(row);
}

int64_t TQueryStatement::MapField(const Variant* object, FieldEntry* field) {
  field->memberOffset = MemberOffset(object, field->name);
  // The collections declare no field types of their own yet.
  field->declaredType = 0;
  return field->memberOffset;
}

int64_t TQueryStatement::MapRowFields(Variant* cell, uint64_t i, uint64_t stamp) {
  // The row read that filled the cell may have bound its class already.
  const ModuleClassRecord* noted = TakeRowClass(cell);
  const uint64_t cls = noted != nullptr ? reinterpret_cast<uint64_t>(noted) : ObjectClass(cell);
  if (cls == 0) return 0;
  SourceDescriptor& d = accessTable[i].descriptor;
  if (d.mapClass == cls && d.mapStamp == stamp) return 1;
  d.mapStamp = stamp;
  d.mapClass = cls;
  TQuerySource* source = accessTable[i].source;
  for (uint64_t f = 0; f < d.fieldCount; ++f) {
    d.fields[f].memberOffset = MemberOffset(cell, d.fields[f].name);
    d.fields[f].declaredType =
        source != nullptr ? static_cast<uint64_t>(source->DeclaredType(d.fields[f].name)) : 0;
  }
  return 1;
}

int64_t TQueryStatement::EvalComputedColumn(void* rowWord, uint64_t i) {
  auto* row = static_cast<ResultRow*>(rowWord);
  const auto* refs = static_cast<const FieldRef*>(itemRefs);
  uint64_t value = 0;
  const QueryNode* exp = refs != nullptr && i < itemCount ? refs[i].operand : nullptr;
  if (exp != nullptr) (void)EvalComputedValue(this, exp->argNext, &value);
  row->values[i] = {kTypeInt, value, 0};
  return 1;
}

namespace {

// The reference of a field operand, resolved on its first use: null when
// it names no source of the statement.
FieldRef* OperandRef(TQueryStatement* s, QueryNode* operand) {
  auto* ref = reinterpret_cast<FieldRef*>(operand->fieldRef);
  if (ref == nullptr || operand->fieldRef == ~uint64_t{0}) {
    // An operand after a condition's first names its field here.
    ref = static_cast<FieldRef*>(s->parser->AllocParseMem(sizeof(FieldRef)));
    if (ref == nullptr || s->ResolveFieldRef(operand, ref, nullptr) == 0) return nullptr;
    operand->fieldRef = reinterpret_cast<uint64_t>(ref);
  }
  return ref->sourceIndex < s->sourceCount ? ref : nullptr;
}

// The member a field reference names in the current row's object (or the
// override object); null when there is no object or its class lacks it.
Variant* RowMember(TQueryStatement* s, const FieldRef* ref) {
  auto* row = static_cast<ResultRow*>(s->currentRow);
  Variant holder = {};
  const Variant* object = nullptr;
  if (s->overrideObject != 0) {
    holder = {kTypeObject, s->overrideObject, 0};
    object = &holder;
  } else if (row != nullptr) {
    object = row->values + ref->sourceIndex;
  }
  if (object == nullptr || VariantTypeCode(object) != kTypeObject || object->value == 0 || ref->fieldIndex < 0)
    return nullptr;
  FieldEntry& field = ref->descriptor->fields[ref->fieldIndex];
  if (field.memberOffset < 0) (void)s->MapField(object, &field);
  if (field.memberOffset < 0) return nullptr;
  return reinterpret_cast<Variant*>(object->value + static_cast<uint64_t>(field.memberOffset));
}

// The early test of a single-source walk: the conditions are taken on a
// row's stored image, each field operand read where the row's read would
// put it in the member, before any object is made or filled. A field
// whose member the read would leave as it was (no field of the template
// fills it, or one of a type read otherwise) leaves the row to the whole
// test.
struct ImageMap {
  const TemplateDescriptor* templ;
  const void* cls;
  std::vector<ImageSlot> slots;  // one per field of the source's table
  bool quick = false;            // the plan has a quick form on these slots
  bool words = false;            // that form's items are whole numbers alone
  std::vector<QuickItem> items;  // that form's items
  // With words, the items as the page read tests them in line.
  std::vector<FixedWordItem> fixedWords;
};

struct EarlyTest {
  TQueryStatement* statement = nullptr;
  ConditionPlan* plan = nullptr;
  std::vector<ImageMap> maps;  // one per template met, most often one or two
  // The collection whose page reads take the test of the fixed parts.
  TCollection* walk = nullptr;
  // Per source, the class its rows' objects were mapped on last and the
  // fields that some class they were mapped on has (for the warning of a
  // field no row has).
  std::vector<uint64_t> classSeen;
  std::vector<std::vector<bool>> fieldMet;
  // The first condition met that compares a stored number field with a
  // text: the field's index (-1 none), its store type and the text.
  int64_t mismatchField = -1;
  uint64_t mismatchType = 0;
  std::string mismatchText;

  // After a source's row was mapped: a class new to the source adds the
  // fields it has.
  void NoteMappedClass(uint64_t i) {
    const SourceDescriptor& d = statement->accessTable[i].descriptor;
    if (i >= classSeen.size()) {
      classSeen.resize(i + 1, 0);
      fieldMet.resize(i + 1);
    }
    if (d.mapClass == 0 || d.mapClass == classSeen[i]) return;
    classSeen[i] = d.mapClass;
    if (fieldMet[i].size() < d.fieldCount) fieldMet[i].resize(d.fieldCount, false);
    for (uint64_t f = 0; f < d.fieldCount; ++f) {
      if (d.fields[f].memberOffset != -1) fieldMet[i][f] = true;
    }
  }

  explicit EarlyTest(TQueryStatement* s, ConditionPlan* p) : statement(s), plan(p) {}
  EarlyTest(const EarlyTest&) = delete;
  EarlyTest& operator=(const EarlyTest&) = delete;
  ~EarlyTest() {
    if (plan != nullptr) FreeConditionPlan(plan);
  }

  // The first map when it is the template's (most walks meet one
  // template), null otherwise.
  const ImageMap* FirstMapOf(const TemplateDescriptor* templ) const {
    if (!maps.empty() && maps.front().templ == templ && maps.front().cls == templ->scriptClass) return &maps.front();
    return nullptr;
  }

  const ImageMap* MapOf(const TemplateDescriptor* templ) {
    for (const ImageMap& m : maps) {
      if (m.templ == templ && m.cls == templ->scriptClass) return &m;
    }
    const auto* cls = static_cast<const ModuleClassRecord*>(templ->scriptClass);
    const SourceDescriptor& d = statement->accessTable[0].descriptor;
    ImageMap m{templ, templ->scriptClass, std::vector<ImageSlot>(d.fieldCount), false, false, {}, {}};
    for (uint64_t f = 0; f < d.fieldCount; ++f) {
      const int64_t offset = ClassMemberOffset(cls, d.fields[f].name);
      ImageSlot& slot = m.slots[f];
      if (offset < 0) slot.kind = ImageSlot::Zero;
      else if (RowImageField(templ, offset, &slot.type, &slot.position)) slot.kind = ImageSlot::Field;
    }
    if (mismatchField < 0) {
      mismatchField = PlanTextAgainstNumber(plan, m.slots.data(), m.slots.size(), &mismatchText);
      if (mismatchField >= 0) mismatchType = m.slots[static_cast<uint64_t>(mismatchField)].type;
    }
    m.quick = QuickPlanOf(plan, m.slots.data(), m.slots.size(), &m.items);
    m.words = m.quick;
    for (const QuickItem& item : m.items) {
      if (item.source != QuickItem::Word) m.words = false;
    }
    if (m.words) {
      for (const QuickItem& item : m.items) {
        m.fixedWords.push_back({item.width, item.shift, item.truths, item.position, item.value});
      }
    }
    for (ImageMap& old : maps) {
      if (old.templ == templ) {
        old = std::move(m);
        return &old;
      }
    }
    maps.push_back(std::move(m));
    return &maps.back();
  }
};

[[gnu::noinline]] bool TurnsRowDownThroughMapOf(EarlyTest* e, const TemplateDescriptor* templ, const uint8_t* image,
                                                 uint32_t objectId) {
  const ImageMap* map = e->MapOf(templ);
  if (map->quick) return QuickPlanTurnsDown(map->items.data(), map->items.data() + map->items.size(), image);
  return PlanTurnsImageDown(e->plan, map->slots.data(), map->slots.size(), image, objectId);
}

bool TurnsRowDown(void* context, const TemplateDescriptor* templ, const uint8_t* image, uint32_t objectId) {
  auto* e = static_cast<EarlyTest*>(context);
  // The row of the first map's template goes straight on to the match;
  // another looks its map up (or makes it) first.
  const ImageMap* map = e->FirstMapOf(templ);
  if (map == nullptr) return TurnsRowDownThroughMapOf(e, templ, image, objectId);
  if (map->quick) return QuickPlanTurnsDown(map->items.data(), map->items.data() + map->items.size(), image);
  return PlanTurnsImageDown(e->plan, map->slots.data(), map->slots.size(), image, objectId);
}

// The early test on a row's fixed fields alone, before its texts are
// read: a quick form of whole-number items answers there as TurnsRowDown
// does on the whole image; any other form leaves the row to it.
bool FixedPartTurnsRowDown(void* context, const TemplateDescriptor* templ, const uint8_t* image, uint32_t) {
  auto* e = static_cast<EarlyTest*>(context);
  const ImageMap* map = e->FirstMapOf(templ);
  if (map == nullptr) map = e->MapOf(templ);
  if (!map->words) {
    // Nothing is turned down here: the walk's next pages are read without
    // this test.
    if (e->walk != nullptr) e->walk->fixedTest = nullptr;
    return false;
  }
  return FixedWordsTurnDown(map->fixedWords.data(), map->fixedWords.data() + map->fixedWords.size(), image);
}

// The items FixedPartTurnsRowDown tests on the template's rows, for the
// page read to test in line: null when it would not test them (the walk
// then calls it). The items stay put until the maps change, which only
// a test of a row of the page's walk can bring about, and the page read
// makes none while it tests in line.
const FixedWordItem* FixedWordsOf(void* context, const TemplateDescriptor* templ, const FixedWordItem** end) {
  auto* e = static_cast<EarlyTest*>(context);
  const ImageMap* map = e->FirstMapOf(templ);
  if (map == nullptr) map = e->MapOf(templ);
  if (!map->words || map->fixedWords.empty()) return nullptr;
  *end = map->fixedWords.data() + map->fixedWords.size();
  return map->fixedWords.data();
}

// The plan of the early test for the statement's walk: one stored
// collection, read row by row under conditions that read ahead of it;
// null otherwise.
ConditionPlan* EarlyTestPlan(TQueryStatement* s) {
  if (s->sourceCount != 1 || s->directObjectId != 0 || s->overrideObject != 0 || s->parser->assigning != 0) {
    return nullptr;
  }
  if (s->conditionClause == nullptr || s->conditionClause->first == nullptr) return nullptr;
  if (SourceCollection(s->accessTable[0].source) == nullptr) return nullptr;
  return PlanConditions(s);
}

}  // namespace

bool RowImageTurnsDown(TQueryStatement* s, const TemplateDescriptor* templ, const uint8_t* image, uint32_t objectId,
                       bool* quick, bool* whole, bool* fixed) {
  EarlyTest early(s, PlanConditions(s));
  if (quick != nullptr) *quick = false;
  if (whole != nullptr) *whole = false;
  if (fixed != nullptr) *fixed = false;
  if (early.plan == nullptr) return false;
  const bool down = TurnsRowDown(&early, templ, image, objectId);
  const ImageMap* map = early.FirstMapOf(templ);
  if (quick != nullptr) *quick = map->quick;
  if (whole != nullptr) *whole = PlanTurnsImageDown(early.plan, map->slots.data(), map->slots.size(), image, objectId);
  if (fixed != nullptr) *fixed = FixedPartTurnsRowDown(&early, templ, image, objectId);
  return down;
}

bool FieldOperandResolves(TQueryStatement* s, QueryNode* operand) { return OperandRef(s, operand) != nullptr; }

Variant* FieldOperandMember(TQueryStatement* s, QueryNode* operand) {
  const FieldRef* ref = OperandRef(s, operand);
  return ref != nullptr ? RowMember(s, ref) : nullptr;
}

int64_t BindFieldOperand(TQueryStatement* s, QueryNode* operand, uint64_t* value, uint64_t* type) {
  const FieldRef* ref = OperandRef(s, operand);
  if (ref == nullptr) return 0;
  auto* row = static_cast<ResultRow*>(s->currentRow);
  *value = 0;
  *type = kTypeInt;
  if (ref->fieldIndex == -2) {
    if (row != nullptr) *value = row->positions[ref->sourceIndex].value;
    return 1;
  }
  Variant* member = RowMember(s, ref);
  // A member the class lacks reads as the integer 0.
  if (member == nullptr) return 1;
  const FieldEntry& field = ref->descriptor->fields[ref->fieldIndex];
  const uint64_t declared = field.declaredType;
  if (declared == 0) {
    const uint64_t t = member->type & kVariantTypeMask;
    if (t == kTypeString) {
      *type = kTypeString;
      *value = reinterpret_cast<uint64_t>(&member->value);
    } else if (t == kTypeFloat || t == 0x106) {
      *type = kTypeFloat;
      *value = member->value;
    } else {
      *value = member->value;
    }
    return 1;
  }
  const bool floating = declared == 9 || declared == 10;
  if (s->parser->assigning != 0) member->type = floating ? kTypeFloat : kTypeInt;
  *type = floating ? kTypeFloat : kTypeInt;
  *value = member->value;
  return 1;
}

int64_t TQueryStatement::InsertOrderedRow(uint64_t level, void** headWord, void** tailWord) {
  auto** head = reinterpret_cast<ResultRow**>(headWord);
  auto** tail = reinterpret_cast<ResultRow**>(tailWord);
  auto* r = static_cast<ResultRow*>(currentRow);
  const FieldRef& key = static_cast<const FieldRef*>(keyRefs)[level];
  const FieldEntry* field =
      key.fieldIndex >= 0 && key.descriptor != nullptr ? &key.descriptor->fields[key.fieldIndex] : nullptr;
  const CompareKind kind = ComparatorOf(key, field);
  uint64_t mine[2], theirs[2];
  const uint64_t* a = KeyValue(this, r, key, mine);
  auto compare = [&](ResultRow* n) -> int64_t {
    // A group node compares by the first row of its sub-list.
    ResultRow* probe = n;
    while (probe->groupHead != nullptr) probe = probe->groupHead;
    const uint64_t* b = KeyValue(this, probe, key, theirs);
    if (kind == CompareNone) return 3;
    // Rows without a key value go after every row that has one.
    if (a == nullptr) return b == nullptr ? 1 : 2;
    if (b == nullptr) return 3;
    return CompareKeys(kind, a, b);
  };
  if (*tail != nullptr && kind != CompareNone && a != nullptr && compare(*tail) == 2) {
    (*tail)->next = r;
    r->prev = *tail;
    *tail = r;
    return 1;
  }
  for (ResultRow* n = *head; n != nullptr; n = n->next) {
    const int64_t c = compare(n);
    if (c == 1) {
      if (level + 1 < keyCount) {
        if (n->groupHead == nullptr) {
          // n becomes a group whose sub-list holds a copy of its row.
          ResultRow* moved = static_cast<ResultRow*>(AllocSFill(static_cast<int64_t>(kRowFixedBytes + sourceCount * sizeof(Variant)), 0));
          if (moved == nullptr) return 1;
          std::memcpy(moved, n, kRowFixedBytes + sourceCount * sizeof(Variant));
          moved->values = reinterpret_cast<Variant*>(reinterpret_cast<char*>(moved) + kRowFixedBytes);
          moved->prev = moved->next = nullptr;
          ResultRow* keepPrev = n->prev;
          ResultRow* keepNext = n->next;
          std::memset(n, 0, kRowFixedBytes);
          n->prev = keepPrev;
          n->next = keepNext;
          n->groupHead = n->groupTail = moved;
        }
        return InsertOrderedRow(level + 1, reinterpret_cast<void**>(&n->groupHead),
                                reinterpret_cast<void**>(&n->groupTail));
      }
      r->next = n->next;
      if (n->next != nullptr) n->next->prev = r;
      else *tail = r;
      r->prev = n;
      n->next = r;
      return 1;
    }
    if (c == 3) {
      r->next = n;
      r->prev = n->prev;
      if (n->prev != nullptr) n->prev->next = r;
      else *head = r;
      n->prev = r;
      return 1;
    }
  }
  if (*head == nullptr) *head = r;
  else (*tail)->next = r;
  r->prev = *tail;
  *tail = r;
  return 1;
}

namespace {

// Whether the class of every row the select read lacks the field: the
// classes the early test met on the rows' images and those the rows'
// objects were mapped on; false when no row was read.
bool NoClassReadHasField(const TQueryStatement* s, const EarlyTest& early, const FieldRef& ref) {
  const uint64_t i = ref.sourceIndex;
  const auto f = static_cast<uint64_t>(ref.fieldIndex);
  if (f >= s->accessTable[i].descriptor.fieldCount) return false;
  bool read = false;
  if (i == 0) {
    for (const ImageMap& m : early.maps) {
      if (f >= m.slots.size() || m.slots[f].kind != ImageSlot::Zero) return false;
      read = true;
    }
  }
  if (i < early.classSeen.size() && early.classSeen[i] != 0) {
    if (f < early.fieldMet[i].size() && early.fieldMet[i][f]) return false;
    read = true;
  }
  return read;
}

// After a select that matched no row: a warning for each field of its
// conditions that no row read has a member of (a misspelt name matches
// nothing), naming it once.
void NoteAbsentConditionFields(TQueryStatement* s, const EarlyTest& early) {
  if (s->conditionClause == nullptr || s->accessTable == nullptr || s->resultHead != nullptr) return;
  auto refOf = [s](const QueryNode* item) -> const FieldRef* {
    if (item->fieldRef == 0 || item->fieldRef == ~uint64_t{0}) return nullptr;
    const auto* ref = reinterpret_cast<const FieldRef*>(item->fieldRef);
    return ref->sourceIndex < s->sourceCount && ref->fieldIndex >= 0 ? ref : nullptr;
  };
  for (const QueryNode* item = s->conditionClause->first; item != nullptr; item = item->next) {
    const FieldRef* ref = refOf(item);
    if (ref == nullptr || !NoClassReadHasField(s, early, *ref)) continue;
    bool said = false;  // a field named twice is named once
    for (const QueryNode* before = s->conditionClause->first; before != item && !said; before = before->next) {
      const FieldRef* other = refOf(before);
      said = other != nullptr && other->sourceIndex == ref->sourceIndex && other->fieldIndex == ref->fieldIndex;
    }
    const char* name = s->accessTable[ref->sourceIndex].descriptor.fields[ref->fieldIndex].name;
    if (said || name == nullptr) continue;
    char text[320];
    platform_snprintf(text, sizeof text, "no row matched: the rows read have no field %.200s (is its name misspelt?)",
                      name);
    ReportQueryWarning(s->parser, text);
  }
}

int64_t SelectRows(TQueryStatement* s, EarlyTest& early);

const char* NumberTypeName(uint64_t type) {
  static const char* const kNames[] = {"BYTE", "WORD", "DWORD", "QWORD", "SBYTE", "SWORD", "SDWORD", "SQWORD",
                                       "float", "double"};
  return type >= 1 && type <= 10 ? kNames[type - 1] : "number";
}

// A condition that compares a stored number field with a text matches no
// row by any rule the query language has ('2' is not 2, and != would
// take every row): the statement is refused, with the field and the text
// named, and keeps no row (nothing is updated or deleted).
int64_t RefuseTextAgainstNumber(TQueryStatement* s, const EarlyTest& early) {
  const SourceDescriptor& d = s->accessTable[0].descriptor;
  const auto f = static_cast<uint64_t>(early.mismatchField);
  const char* name = f < d.fieldCount && d.fields[f].name != nullptr ? d.fields[f].name : "?";
  char text[400];
  platform_snprintf(text, sizeof text,
                    "Condition compares the %s field %.120s with the text '%.120s': the field compares with numbers only",
                    NumberTypeName(early.mismatchType), name, early.mismatchText.c_str());
  (void)s->parser->Fail(text);
  DropResultRow(static_cast<ResultRow*>(s->currentRow), s->sourceCount);
  s->currentRow = nullptr;
  FreeSelectedRows(s);
  s->resultHead = nullptr;
  s->resultTail = nullptr;
  return 0;
}

}  // namespace

int64_t Select(TQueryStatement* s) {
  (void)TakeStoreErrorCode();
  (void)TakeRowClass(nullptr);  // no note of an earlier statement's read stands
  if (s->sourceCount == 0) return 1;
  // Rows the early test turns down come back unread (kRowTurnedDown) and
  // are taken as rows that do not match.
  EarlyTest early(s, EarlyTestPlan(s));
  const int64_t done = SelectRows(s, early);
  if (early.mismatchField >= 0) return RefuseTextAgainstNumber(s, early);
  // A source of the caller's array answers its end as a failed read.
  NoteAbsentConditionFields(s, early);
  return done;
}

namespace {

int64_t SelectRows(TQueryStatement* s, EarlyTest& early) {
  const uint64_t stamp = static_cast<uint64_t>(MonotonicMs()) + 1;
  const uint64_t n = s->sourceCount;
  struct Installed {
    TCollection* c;
    ~Installed() {
      if (c != nullptr) {
        c->rowTest = nullptr;
        c->rowTestContext = nullptr;
        c->fixedTest = nullptr;
        c->fixedWordsOf = nullptr;
        c->stepOverTurnedDown = 0;
      }
    }
  } installed{early.plan != nullptr ? SourceCollection(s->accessTable[0].source) : nullptr};
  if (installed.c != nullptr) {
    installed.c->rowTest = TurnsRowDown;
    installed.c->rowTestContext = &early;
    installed.c->fixedTest = FixedPartTurnsRowDown;
    installed.c->fixedWordsOf = FixedWordsOf;
    early.walk = installed.c;
    // The loop below would only ask for the next row after a turned-down
    // one: the walk steps over them itself.
    installed.c->stepOverTurnedDown = 1;
  }
  // A walk of one stored collection reads its rows by pages.
  struct Paged {
    TCollection* c;
    ~Paged() {
      if (c != nullptr) c->pageWalk = 0;
    }
  } paged{n == 1 && s->directObjectId == 0 ? SourceCollection(s->accessTable[0].source) : nullptr};
  if (paged.c != nullptr) paged.c->pageWalk = 1;
  bool turnedDown = false;
  uint64_t start = 0, readState = 0, endState = 0, unreadable = 0;
  for (;;) {
    if (start == 0) {
      s->currentRow = NewResultRow(n);
      if (s->currentRow == nullptr) return 0;
    }
    auto* row = static_cast<ResultRow*>(s->currentRow);
    // Forward: read a row of every source from start on.
    for (;;) {
      for (uint64_t i = start; i < n; ++i) {
        TQuerySource* source = s->accessTable[i].source;
        Variant* cell = row->values + i;
        uint64_t* position = &row->positions[i].value;
        int64_t answer;
        if (source == nullptr) {
          (void)s->EvalComputedColumn(row, i);
          *position = ~uint64_t{0};
          readState = 3;
          break;
        }
        if (s->directObjectId != 0) {
          answer = source->Seek(cell, &s->directObjectId);
          *position = s->directObjectId;
          row->subHandle = SubHandleOf(source);
          endState = 2;
        } else if (readState == 1 && i == 0) {
          answer = source->Next(cell, row->idBlock + i, position);
        } else {
          answer = source->First(cell, position);
        }
        if (answer == 4) {
          if (s->directObjectId != 0) return 1;
          readState = 4;
          break;
        }
        if (answer == 0) {
          ReportReadFailure(s);
          return 0;
        }
        if (answer == 3) {
          // The row being read goes: the source is spent.
          DropResultRow(row, n);
          s->currentRow = nullptr;
          return 1;
        }
        if (answer == kRowTurnedDown) {
          turnedDown = true;
          continue;
        }
        const int64_t mapped = s->MapRowFields(cell, i, stamp);
        early.NoteMappedClass(i);
        if (mapped != 0 && answer == 2) {
          readState = 3;
          break;
        }
      }
      if (readState != 4) break;
      if (++unreadable > kUnreadableRowLimit) {
        PrintfStdout("Select: %d consecutive unreadable rows with no match - aborting query (corrupt collection?)\n",
                     static_cast<int64_t>(unreadable));
        DropResultRow(row, 0);
        s->currentRow = nullptr;
        return 0;
      }
      readState = 1;
    }
    // Backward: match from the last source down.
    bool match = true;
    bool spent = false;  // the source after k has no more rows
    for (uint64_t k = n; k-- > 0;) {
      const int64_t m = spent || turnedDown ? 2 : s->MatchConditions(k, row->positions[k].value);
      spent = false;
      turnedDown = false;
      if (m == 0) return 0;
      if (m == 2) match = false;
      if (endState == 1) {
        endState = 2;
        break;
      }
      if (readState == 3) {
        endState = 2;
        if (m == 1) match = true;
        break;
      }
      if (m == 2 && endState == 0) {
        match = false;
        Variant* cell = row->values + k;
        const uint64_t held = VariantTypeCode(cell) == kTypeObject ? cell->value : 0;
        TQuerySource* source = s->accessTable[k].source;
        const int64_t answer = source->Next(cell, row->idBlock + k, &row->positions[k].value);
        if (answer == 0) {
          ReportReadFailure(s);
          DropObject(held);
          DropResultRow(row, 0);
          s->currentRow = nullptr;
          return 0;
        }
        if (answer == 2) endState = 1;
        if (answer == 3) {
          // The first source is spent: the select is done; a later one
          // moves the source before it on and starts again.
          if (k == 0) {
            DropResultRow(row, n);
            s->currentRow = nullptr;
            return 1;
          }
          spent = true;
          continue;
        }
        start = k + 1;
        if (answer == kRowTurnedDown) turnedDown = true;
        else {
          (void)s->MapRowFields(cell, k, stamp);
          early.NoteMappedClass(k);
        }
        break;
      }
      if (k == 0) {
        match = true;
        break;
      }
    }
    if (match) {
      unreadable = 0;
      row->subHandle = SubHandleOf(s->accessTable[0].source);
      row->rowClass = RowRecordClass(s->accessTable[0].source);
      if (s->keyCount == 0) {
        if (s->resultTail == nullptr) s->resultHead = row;
        else static_cast<ResultRow*>(s->resultTail)->next = row;
        s->resultTail = row;
      } else {
        (void)s->InsertOrderedRow(0, &s->resultHead, &s->resultTail);
      }
      s->currentRow = nullptr;
      start = 0;
      readState = 1;
    }
    if (endState == 2) {
      if (s->currentRow != nullptr) {
        DropResultRow(static_cast<ResultRow*>(s->currentRow), n);
        s->currentRow = nullptr;
      }
      return 1;
    }
  }
}

}  // namespace

}  // namespace zav
