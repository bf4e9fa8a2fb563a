// The select road of the query language: the result rows, the row engine
// that reads the statement's sources and keeps the rows that match its
// conditions (in key order when it has keys), the SELECT statement with
// its two hierarchical forms, and the outputs of a result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exec/values.h"
#include "store/collections/collection.h"
#include "store/query/query_parser.h"

namespace zav {

struct TemplateDescriptor;

// One row of a result, or one group of rows that share the keys before
// its level (group head set), or a sub-list node of MSELECT (no id block,
// no value cells). A zero-filled heap block: the fixed words, then one
// value cell per source.
struct ResultRow {
  ResultRow* groupHead;
  ResultRow* groupTail;
  ResultRow* children;
  ResultRow* prev;
  ResultRow* next;
  uint64_t* idBlock;  // a handle word per source, then a position cell per source
  uint64_t rowClass;
  uint64_t subListIndex;
  uint64_t subHandle;
  Variant* positions;  // cell i's value word: the object id source i gave
  Variant* values;     // one cell per source, behind the fixed words
};
static_assert(sizeof(ResultRow) == 88);

// A row with value cells and an id block for n sources; null without memory.
ResultRow* NewResultRow(uint64_t n);
// Frees the list with its groups, children and id blocks; the objects in
// the value cells are left as they are.
void FreeResultRows(ResultRow* list);
// Frees one row that is on no list, dropping the objects its cells hold.
void DropResultRow(ResultRow* row, uint64_t n);

// Reads the statement's sources and collects the matching rows in its
// result list: 1 (the list may be empty), 0 failed (reported, or the run
// of unreadable rows was too long).
int64_t Select(TQueryStatement* statement);
// Reads the row engine takes for unreadable in a row before it gives up.
constexpr uint64_t kUnreadableRowLimit = 100000;

// The member of the current row's object that a condition's field
// operand names: 1 with the value (a text: the address of its length and
// buffer words) and its type, 0 when the operand names no field.
int64_t BindFieldOperand(TQueryStatement* statement, QueryNode* operand, uint64_t* value, uint64_t* type);
// The member itself, for an assignment: null when the operand names no
// field (obj_id, no source) or the row's object has no such member.
Variant* FieldOperandMember(TQueryStatement* statement, QueryNode* operand);

// Whether the field operand names a field of a source of the statement
// (resolving it when it is not yet).
bool FieldOperandResolves(TQueryStatement* statement, QueryNode* operand);
// Whether every WHERE item of the statement compares two operands that
// read without a fault, whatever the row: its conditions can then be
// taken on a row's stored image ahead of the row.
bool ConditionsReadWithoutFault(TQueryStatement* statement);

// The WHERE items of a statement read once ahead of its walk, each
// item's right side a literal, a variable or obj_id: null when the
// conditions cannot be so read (a field on the right, an operand that
// faults). FreeConditionPlan gives it back.
struct ConditionPlan;
ConditionPlan* PlanConditions(TQueryStatement* statement);
void FreeConditionPlan(ConditionPlan* plan);
// Where a row's stored image holds one field of the source, as the row's
// read would put it in the member: a member the class lacks reads as the
// integer 0; Unknown when the image cannot tell (no field of the template
// fills the member, or one of a type read otherwise).
struct ImageSlot {
  enum Kind : uint8_t { Zero, Field, Unknown } kind = Unknown;
  uint64_t type = 0;      // the store type RowImageField gave
  uint64_t position = 0;  // its place in the image
};
// The plan taken on a row's stored image as MatchConditions takes the
// conditions on its object, each field read at its slot (one slot per
// field of the source's table): 1 it matches, 2 it does not, -1 a field
// it read cannot tell.
int64_t MatchPlanOnImage(const ConditionPlan* plan, const ImageSlot* slots, uint64_t slotCount, const uint8_t* image,
                         uint64_t objectId);
// The field (its index in the source's table) of the first item that
// compares a stored number field (BYTE to double) of the slots with a
// text, the text into *text; -1 when none does. The query language
// defines no such comparison: the statement refuses it.
int64_t PlanTextAgainstNumber(const ConditionPlan* plan, const ImageSlot* slots, uint64_t slotCount, std::string* text);
// Whether that match says the row does not match (2).
bool PlanTurnsImageDown(const ConditionPlan* plan, const ImageSlot* slots, uint64_t slotCount, const uint8_t* image,
                        uint64_t objectId);

// One item of the quick form of a plan on one template's slots: a whole
// number field of one word against a fixed whole number, or a text field
// against a fixed text.
struct QuickItem {
  enum Source : uint8_t { Word, Text } source = Word;
  uint8_t width = 0;     // a word's bytes: 1, 2 or 4
  uint8_t shift = 0;     // 64 less a signed word's bits (0 unsigned): the shifts that extend its sign
  uint8_t truths = 0;    // bit (order + 1) set where the comparison holds for that order (-1, 0, 1)
  uint32_t position = 0; // the field's place in the image
  uint64_t value = 0;    // the fixed whole number, or the fixed text's address
  uint64_t length = 0;   // the fixed text's length
};
// The quick form of the plan on the slots: true with its items when every
// item is such a field against such a value and the items are joined by
// AND alone; false (items left empty) when the plan must be taken whole.
// The quick form answers as PlanTurnsImageDown does on every row.
bool QuickPlanOf(const ConditionPlan* plan, const ImageSlot* slots, uint64_t slotCount,
                 std::vector<QuickItem>* items);
// The text item on the image: whether the comparison holds.
bool QuickTextHolds(const QuickItem& item, const uint8_t* image);
// Whether the quick form turns the row down: an item that does not hold.
inline bool QuickPlanTurnsDown(const QuickItem* item, const QuickItem* end, const uint8_t* image) {
  for (; item != end; ++item) {
    if (item->source != QuickItem::Word) {
      if (!QuickTextHolds(*item, image)) return true;
      continue;
    }
    // Whole numbers are ordered as unsigned words, as the whole plan
    // orders them.
    if (!FixedWordHolds(FixedWordAt(image + item->position, item->width, item->shift), item->value, item->truths)) {
      return true;
    }
  }
  return false;
}

// The early test of the statement's WHERE on a row's stored image, its
// fields read where the row's template puts them: true when the row
// cannot match, false when it may (or the image cannot tell: a member no
// field of the template fills). The conditions read without a fault.
// With quick, whether the test took the plan's quick form; with whole,
// the answer of the whole plan on the same row; with fixed, the answer of
// the test a page read puts to the row's fixed fields.
bool RowImageTurnsDown(TQueryStatement* statement, const TemplateDescriptor* templ, const uint8_t* image,
                       uint32_t objectId, bool* quick = nullptr, bool* whole = nullptr, bool* fixed = nullptr);

// The value of a computed column: the operands from first on taken left
// to right with their operators (+ - * / % and the comparisons). 1, 0
// when an operand cannot be read (reported).
// The variant type codes a host variable holds an integer in.
bool IsHostInteger(uint64_t type);

int64_t EvalComputedValue(TQueryStatement* statement, const QueryNode* first, uint64_t* value);

// Reports why a statement's collections could not be prepared (after the
// sources' own reports): a class that is no database class, a missing
// sub-list, or "Preparing collection failed" (a collection not found).
// word names the statement for the class report.
void ReportAccessFailure(TQueryParser* parser, const char* word);

// Empties the TO array (SELECT's argument form) and the OID_OUT array of
// a select that found no row, failed or was not run.
void EmptyRowOutputs(TQueryParser* parser, StatementRecord* record, uint64_t selectMode);

// SELECT (variant 0), HSELECT (1) and MSELECT (2).
class TSelectStatement : public TQueryStatement {
 public:
  TSelectStatement() : TQueryStatement(ClsSelect) {}
  // 1 done, 0 failed (reported, or silent for items, keys and conditions
  // that do not resolve); a failed select leaves its TO and OID_OUT
  // arrays empty, as one that found no row does.
  int64_t Execute() override;
  // The statement itself, without that emptying.
  int64_t ExecuteSelect();
  // 1 when the word names a named array, whose cell of the word's
  // subscript becomes the output target; 0 otherwise.
  int64_t FindNamedTarget(QueryNode* word);
  // HSELECT: every row of the result gets its sub-collection's rows as
  // children, down to the DEPTH limit.
  void SelectSubcollectionTree();
  void DescendSubcollections(ResultRow* list);
  // MSELECT: every top-level row gets a node per SUBLISTS member that
  // holds a list, with that list's rows as the node's children.
  void SelectSublists();
  // Adds the leaf rows of the list to the row count.
  void CountRows(ResultRow* list);
  // The rows in the array form of TO from cell *index on.
  void StoreRowsInArray(ResultRow* list, Variant* cells, uint64_t* index);
  // The value cells (and id cells) of the leaf rows into argument lists.
  void CollectRowValues(ResultRow* list, uint64_t** arguments, uint64_t* index, uint64_t** ids);
  // The id cells of the leaf rows (made integers) into an argument list.
  void CollectRowIdCells(ResultRow* list, uint64_t** ids, uint64_t* index);
};

}  // namespace zav
