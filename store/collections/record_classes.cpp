// Record classes of the query statements: the test that a script class can
// be stored, its error text, the class and members of a script object, the
// release of result trees and the status numbers behind message texts.
#include "store/collections/record_classes.h"

#include "exec/executive.h"
#include "exec/modules/module_image.h"
#include "exec/modules.h"
#include "exec/objects.h"
#include "memory/heaps.h"
#include "platform/files.h"
#include "store/base/store_internal.h"
#include "store/query/query_parser.h"
#include "text/printf.h"
#include "text/str_util.h"

namespace zav {

// Reads the class behind a script object and gives back what result rows hold. A cell's body
// address leads through the object number in its first word to an entry of the executive's table,
// and from there to the class record. That walk needs the executive's semaphore, which the callers
// of EntryOfBody take first. The note in t_RowClass lets one thread skip the walk for a cell it
// has just bound. The tree release uses the same walk when it drops object references.
int64_t g_RecordClassDiag = -1;

namespace {

constexpr uint64_t kMemberWalkLimit = 100000;
constexpr uint64_t kClassErrorBytes = 1024;

// The setting is asked for while the word is negative and kept afterwards. Threads that meet -1
// together may each ask and store their answer, with no lock. Only the value 1 turns the line on.
bool DiagOn() {
  int64_t on = __atomic_load_n(&g_RecordClassDiag, __ATOMIC_ACQUIRE);
  if (on < 0) {
    on = store_detail::RecordClassDiagSetting();
    __atomic_store_n(&g_RecordClassDiag, on, __ATOMIC_RELEASE);
  }
  return on == 1;
}

// The entry of the object whose body is given; the caller holds the
// executive's semaphore. Null when the number names none.
ObjEntry* EntryOfBody(TScriptExec* exec, uint64_t body) {
  // The first word is read next, so a small or misaligned value has to be turned away before it is
  // used as an address.
  if (body < kPlausibleAddressMin || (body & 7) != 0) return nullptr;
  const uint64_t number = *reinterpret_cast<const uint64_t*>(body);
  // Object numbers start at 1 and table indexes at 0. With room committed for 10 entries, numbers
  // 1 to 10 pass and read entries 0 to 9, while 0 and 11 give null.
  if (number == 0 || exec->ObjTable == nullptr || number > exec->ObjBytesCommitted / sizeof(ObjEntry)) {
    return nullptr;
  }
  ObjEntry* entry = exec->GetObject(number - 1);
  // The shared empty entry becomes null here, so callers need just one test for "no object".
  return entry == &ExecEmptyObjEntry ? nullptr : entry;
}

const ModuleClassRecord* ClassOfEntry(const ObjEntry* entry) {
  if (entry == nullptr || entry->Body == 0 || entry->Class < kPlausibleAddressMin || (entry->Class & 7) != 0) {
    return nullptr;
  }
  return reinterpret_cast<const ModuleClassRecord*>(entry->Class);
}

// Drops one reference of the object the cell holds, as the release of
// result rows does: only an entry with a body and a count that is counted.
void ReleaseCellObject(Variant* cell) {
  const uint64_t body = cell->value;
  if (body < kPlausibleAddressMin || *reinterpret_cast<const uint64_t*>(body) == 0) return;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return;
  exec->WaitForSemaphore();
  const ObjEntry* entry = EntryOfBody(exec, body);
  // The count is read as signed: one with its top bit set comes out negative and the object is
  // left alone. The entry is looked up and released under one hold of the semaphore, so both steps
  // concern the same object.
  if (entry != nullptr && entry->Body != 0 && static_cast<int64_t>(entry->RefNum) >= 0) (void)TryToFreeObject(body);
  (void)exec->SetSemaphore();
}

// Siblings are walked by the loop and child lists by recursion, so the stack grows with the
// nesting of the rows and not with their number. cellCount must be the field count the rows were
// built with, because the nodes do not record it.
void FreeTree(ResultNode* node, uint64_t cellCount, bool cells) {
  while (node != nullptr) {
    // The link is read before the node that holds it is freed.
    ResultNode* next = node->next;
    if (node->childList2 != nullptr) FreeTree(node->childList2, cellCount, cells);
    if (node->childList1 != nullptr) FreeTree(node->childList1, cellCount, cells);
    if (cells) {
      Variant* c = node->Cells();
      for (uint64_t i = 0; i < cellCount; ++i) {
        if ((c[i].type & kVariantTypeMask) != kTypeObject || c[i].value == 0) continue;
        ReleaseCellObject(&c[i]);
        c[i].value = 0;
      }
    }
    if (node->textBlock != nullptr) (void)FreeS(node->textBlock);
    (void)FreeS(node);
    node = next;
  }
}

}  // namespace

bool SameStoreName(const char* a, const char* b) {
  // A null name matches nothing, not even another null. Lengths are compared before bytes, so "ab"
  // does not match "abc".
  if (a == nullptr || b == nullptr) return false;
  const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(a));
  return n == static_cast<uint64_t>(g_StrUtil.StrLen(b)) && g_StrUtil.MemCmp(a, b, n) == 1;
}

const ModuleClassRecord* ObjectClassRecord(uint64_t body) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr || body < kPlausibleAddressMin) return nullptr;
  exec->WaitForSemaphore();
  const ModuleClassRecord* c = ClassOfEntry(EntryOfBody(exec, body));
  (void)exec->SetSemaphore();
  return c;
}

constinit thread_local RowClassNote t_RowClass;

// Each call replaces the thread's earlier note. A cell without an object, or a null record, leaves
// an empty note behind, so an old class cannot linger.
void NoteRowClass(const Variant* cell, const ModuleClassRecord* record) {
  const bool object = cell != nullptr && (cell->type & kVariantTypeMask) == kTypeObject && cell->value != 0;
  t_RowClass = object && record != nullptr ? RowClassNote{cell, cell->value, record} : RowClassNote{};
}

const ModuleClassRecord* TakeRowClass(const Variant* cell) {
  const RowClassNote note = t_RowClass;
  // The note is emptied before it is checked, so a look at another cell spends it too. The body is
  // compared besides the cell's address, since the same cell may have been refilled with another
  // object.
  t_RowClass = RowClassNote{};
  if (cell == nullptr || note.cell != cell || (cell->type & kVariantTypeMask) != kTypeObject ||
      cell->value != note.body) {
    return nullptr;
  }
  return note.record;
}

const char* ClassRecordName(const ModuleClassRecord* c) {
  TScriptExec* exec = GetCurExec();
  if (c == nullptr || exec == nullptr || exec->ModuleTable == nullptr) return nullptr;
  // Modules count from 0 and classes from 1. In a module of 3 classes, classNo 3 reads name slot
  // 2, while 0 and 4 give null.
  if (c->module >= exec->ModuleCount || c->classNo == 0) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[c->module];
  if (m.classNames == 0 || c->classNo > m.classCount) return nullptr;
  return reinterpret_cast<const char* const*>(m.classNames)[c->classNo - 1];
}

int64_t ClassMemberOffset(const ModuleClassRecord* c, const char* name) {
  if (c == nullptr || c->members == 0 || name == nullptr) return -1;
  const uint64_t count = ImageU64(c->members);
  const uint64_t length = static_cast<uint64_t>(g_StrUtil.StrLen(name));
  // The member records follow the table's count and are stepped through with Next, so reaching one
  // means passing all before it. The walk ends at kMemberWalkLimit even if the count is larger.
  // Offset 0 is a possible answer, which is why a missing member gives -1.
  ImageMemberRecord m{c->members + kImageTableCountBytes};
  for (uint64_t i = 0; i < count && i < kMemberWalkLimit; ++i, m.Next()) {
    if (m.NameLength() == length && g_StrUtil.MemCmp(m.Name(), name, length) == 1) {
      return static_cast<int64_t>(m.Offset());
    }
  }
  return -1;
}

// Answers 1 when there is no object to judge, so that case does not count as a class without db
// members. An object with a body is judged by its members: three members without attributes give
// 0, and a single one with attributes gives 1. A body whose class record cannot be found has no
// members to count and also gives 0, with the name left at "?".
int64_t RecordClassHasDbMembers(const Variant* cell, const char** name) {
  if (name != nullptr) *name = "?";
  if (cell == nullptr || (cell->type & kVariantTypeMask) != kTypeObject || cell->value == 0) return 1;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return 1;
  exec->WaitForSemaphore();
  const ObjEntry* entry = EntryOfBody(exec, cell->value);
  // This is kept as a flag because the entry must not be read again once the semaphore is
  // released.
  const bool body = entry != nullptr && entry->Body != 0;
  const ModuleClassRecord* c = body ? ClassOfEntry(entry) : nullptr;
  uint64_t members = 0;
  uint64_t withAttributes = 0;
  if (c != nullptr && c->members != 0) {
    const uint64_t count = ImageU64(c->members);
    ImageMemberRecord m{c->members + kImageTableCountBytes};
    for (uint64_t i = 0; i < count && i < kMemberWalkLimit; ++i, m.Next()) {
      ++members;
      if (ImageAttributeTable{m.AttribTableAt()}.Count() != 0) ++withAttributes;
    }
  }
  const char* className = c != nullptr ? ClassRecordName(c) : nullptr;
  if (className != nullptr && name != nullptr) *name = className;
  (void)exec->SetSemaphore();
  if (DiagOn()) {
    platform_fprintf(platform_stderr, "[T465] class %s: %lu members, %lu with attributes\n", className != nullptr ? className : "?",
                     static_cast<unsigned long>(members), static_cast<unsigned long>(withAttributes));
    platform_fflush(platform_stderr);
  }
  if (!body) return 1;
  return withAttributes > 0 ? 1 : 0;
}

bool RecordClassDiagOn() { return DiagOn(); }

void CheckDatabaseClass(TQueryParser* parser, const char* word, const char* className) {
  if (parser == nullptr) return;
  // The message is built in a block of its own, which is freed once Fail returns. If the block
  // cannot be had, nothing is reported.
  auto* text = static_cast<char*>(PgAllocSized(kClassErrorBytes));
  if (text == nullptr) return;
  const char* name = className != nullptr ? className : "?";
  // Bounded: a long class name shortens the text instead of running past it.
  PrintfToString(text,
                 "%m'1024'%s: the record class %s is not a database class (no member has a db attribute): declare "
                 "it in the attrib form, e.g. shared class attrib(db_col, <collection>) %s { variant attrib(db, "
                 "d_string) Name; }",
                 word, name, name);
  (void)parser->Fail(text);
  PgFreeSized(text);
}

void FreeQueryValueTree(ResultNode* node, uint64_t cellCount) { FreeTree(node, cellCount, true); }

void FreeResultNodes(ResultNode* node, uint64_t cellCount) { FreeTree(node, cellCount, false); }

void FreeObjectCell(Variant* cell) {
  if (cell == nullptr || (cell->type & kVariantTypeMask) != kTypeObject || cell->value == 0) return;
  ReleaseCellObject(cell);
  // Type and value are both cleared, so a second call for the same cell returns at once and the
  // reference is not dropped twice.
  cell->type = 0;
  cell->value = 0;
}

// The sign is written first, then the low 32 bits of the magnitude. That mask keeps the number to
// 10 digits, so the longest text is 100 + 1 + 10 characters and the terminator, exactly the 112
// bytes asked of the destination. A null prefix counts as empty.
int64_t AppendIntText(char* destination, const char* prefix, int64_t number) {
  uint64_t n = 0;
  for (; prefix != nullptr && prefix[n] != 0 && n < 100; ++n) destination[n] = prefix[n];
  uint64_t value = static_cast<uint64_t>(number);
  if (number < 0) {
    destination[n++] = '-';
    // Unsigned subtraction gives the magnitude even for the smallest int64_t, which has no
    // positive counterpart.
    value = 0 - value;
  }
  value &= 0xFFFFFFFFu;
  char digits[20];
  uint64_t k = 0;
  // Digits come out last first and are copied back in reverse. The body runs once even for 0,
  // which therefore prints "0".
  do {
    digits[k++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && k < sizeof digits);
  while (k > 0) destination[n++] = digits[--k];
  destination[n] = 0;
  return 0;
}

}  // namespace zav
