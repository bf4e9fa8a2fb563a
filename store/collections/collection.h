// The collection object: the working object of store statements over one
// connection, with its statement transaction, and the script transactions.
#pragma once

#include <cstdint>
#include <string>

#include "exec/values.h"
#include "store/high/ulmar_hl.h"

namespace zav {

struct QueryNode;
class TQueryParser;

enum CollectionTxnMode : uint64_t {
  TxnNormal = 0,
  TxnWaitForEnd = 1,
  TxnNone = 2,
};

// The answers of the row operations.
enum RowResult : int64_t {
  kRowFailed = 0,
  kRowDone = 1,
  kNoMoreRows = 3,
  // A row the walk's early test turned down on its stored image: read,
  // never built into an object, its entry in the result table taken.
  kRowTurnedDown = 5,
};

// Object ids are 32-bit and start at 1: a number past the largest names
// no object (the store would take its low 32 bits, another object's id).
constexpr uint64_t kLargestObjectId = 0xFFFFFFFFu;

struct TemplateDescriptor;

// The early test a walk may put to each row before the row is built: the
// template the row was written with, the row's stored image (the fixed
// part at its start) and its object id. true turns the row down unbuilt;
// false builds it as ever.
using RowImageTest = bool (*)(void* context, const TemplateDescriptor* templ, const uint8_t* image,
                              uint32_t objectId);

// The modes of the row writer.
enum RowWriteMode : int64_t {
  kWriteAppend = 0,
  kWriteRewriteSelected = 1,
  kWriteUpdateById = 3,
  kWriteUpdateSelected = 4,
  kWriteAppendFull = 5,
  kWriteInsertNew = 6,
  kWriteUpsert = 7,
};

// A sub-list that has no list yet, named by its owner row and field: the
// number GetObjRef gives for it is the entry's address with bit 31 set.
struct ObjRefEntry {
  uint64_t ownerListId;
  uint64_t ownerObjectId;
  char* selector;  // owned copy
  ObjRefEntry* prev;
  ObjRefEntry* next;
};
static_assert(sizeof(ObjRefEntry) == 40);
constexpr uint64_t kObjRefMark = uint64_t{1} << 31;

// The registry row of one collection as the creation writes it (through
// a map onto Id, Name, Org): the fixed part, then the name and the
// organisation, each ended by a NUL.
struct __attribute__((packed)) CollectionRow {
  uint32_t id;
  uint32_t nameOffset;
  uint16_t nameLength;
  uint32_t orgOffset;
  uint16_t orgLength;
};
static_assert(sizeof(CollectionRow) == 16);
// The room of a registry row buffer, for writing and for every read.
constexpr uint64_t kCollectionRowBytes = 4000;
// What a registry row read back takes beyond its two texts: the read's
// prefix, the fixed part of Id, Name, Org and List, and each text's
// header and terminator.
constexpr uint64_t kRegistryReadOverhead = 16 + 24 + 2 * (24 + 1);

// The last revision this collection object made of one template.
struct TemplateVersion {
  char* name;  // owned copy
  uint64_t revision;
  TemplateVersion* next;
};
static_assert(sizeof(TemplateVersion) == 24);

// ---- Templates applied to rows ------------------------------------------------
// The store's field types as rows hold them: the width of a field in the
// fixed part of a row (string and DATE take 6 there: a u32 text offset and
// a u16 length) and the script type a reader assigns (0: none).
struct StoreFieldType {
  const char* name;
  uint32_t width;
  uint32_t scriptType;
};
constexpr uint32_t kStoreFieldTypeCount = 23;
extern const StoreFieldType kStoreFieldTypes[kStoreFieldTypeCount];
// The bytes a field of the type takes in the fixed part of a row.
uint64_t RowFieldWidth(uint64_t type);

// One field of a template as a collection object binds it to a record
// class.
struct RowTemplateField {
  const char* name;      // in the descriptor's name area
  uint64_t nameLength;
  uint64_t index;        // position within its group
  uint64_t type;         // store type code
  uint64_t scriptType;
  int64_t memberOffset;  // in the script object's body; 0 or -1: no member
  RowTemplateField* next;
};

// A template bound for one collection object and mode (0 reading, with
// the LIST and BINARY fields; 1 writing, the typed fields only).
struct TemplateDescriptor {
  char* name;  // owned
  uint64_t number;
  const void* scriptClass;  // the class record of the object last bound
  uint64_t revision;        // 0 until the row writer asks the store
  FieldMap* projection;
  uint64_t fixedSize;
  uint8_t mode;
  RowTemplateField* first;
  RowTemplateField* last;
  TemplateDescriptor* next;
  void* nameBlock;  // the name table and the name area, one block
  // The class a read last bound the template to and built a row of: the
  // class is known to be a database class (null before). Kept past the
  // descriptor's own fields, which keep their order and places.
  const void* readClass;
  // The class whose new object a read last made and found a database
  // class (null before): another object of it needs no second test.
  const void* testedClass;
};

// A row a walk's page read ahead (see RowPage), as the row's read takes
// it: its ids, the read's answer and its image through the map it was
// read with, and where its record starts, for a read of its own through
// another map.
struct PageRowRead {
  uint32_t objectId;
  uint32_t classId;
  int64_t status;
  const uint8_t* image;
  const FieldMap* map;
  ListHandle* owner;
  StoreHandle* handle;
  uint64_t pageNo;
  uint64_t offset;
};

// The rows a walk read ahead in one store call, given one by one by
// NextRow as if each had been stepped to and read then.
struct RowPage {
  static constexpr uint32_t kRows = 64;
  static constexpr uint64_t kBytes = 16384;
  static constexpr uint64_t kPrefix = 16;  // before each row's image
  bool active;      // rows or a step's answer are still to be given
  bool unread;      // after the rows: the cursor stands on a row not read
  bool ended;       // after the rows: the step that ended them ended the walk
  uint32_t count;   // rows read
  uint32_t next;    // the next row to give
  int64_t after;    // after the rows: the answer of the step that ended them
  uint64_t changes; // the store's count of page changes once they were read
  FieldMap* map;    // the map the rows were read with
  // The template the page read's test of the fixed part (fixedTest) was
  // taken through; null when the page was read without it.
  const TemplateDescriptor* tested;
  ListHandle* owner;
  StoreHandle* handle;  // the chain the rows' records lie on
  ObjectPageRow rows[kRows];
  uint8_t bytes[kBytes];
};

// One entry of the collection object's result table.
struct ResultEntry {
  uint32_t objectId;
  uint32_t spare;
  TemplateDescriptor* templ;
};
static_assert(sizeof(ResultEntry) == 16);
constexpr uint64_t kResultTableStep = 1000;

class TCollection {
 public:
  uint64_t header = 0;
  uint64_t methods = 0;
  void* statement = nullptr;
  uint8_t autoCommit = 0;
  uint64_t subListValue = 0;
  char* subListName = nullptr;
  uint64_t txnMode = TxnNormal;
  ObjRefEntry* objRefs = nullptr;
  TCollection* prevCollection = nullptr;
  TCollection* nextCollection = nullptr;
  uint64_t transId = 0;
  uint64_t commitSem = 0;
  TUlmarHL* waitStore = nullptr;
  int64_t listId = 0;
  uint64_t ownerListId = 0;
  uint64_t ownerObjectId = 0;
  char* subListSelector = nullptr;
  uint8_t shareTemplates = 0;
  void* templateVersions = nullptr;
  ListHandle* rootHandle = nullptr;
  TransactionRecord* trans = nullptr;
  ListHandle* listHandle = nullptr;
  ObjectCursor* cursor = nullptr;
  uint64_t cursorPos = 0;
  void* results = nullptr;
  uint64_t resultCapacity = 0;
  // The entries the table's memory holds, resultCapacity of them in use.
  uint64_t resultRoom = 0;
  // Set when the memory past the table's first step was given back, until
  // the next walk starts.
  uint8_t resultsGivenBack = 0;
  void* templates = nullptr;
  void* currentTemplate = nullptr;
  ObjectCursor* ownerObject = nullptr;
  ListHandle* ownerList = nullptr;
  // The early test of the rows FirstRow and NextRow read; null for none.
  RowImageTest rowTest = nullptr;
  void* rowTestContext = nullptr;
  // With rowTest, a test the page read may put to a row's fixed fields
  // (with rowTestContext) before its texts are read: true only for a row
  // rowTest turns down, and without effects. A row it turns down is
  // stepped over as one rowTest turned down; null for none. The test may
  // set it to null, even while a page is read.
  RowImageTest fixedTest = nullptr;
  // With fixedTest, the whole-number items that answer as it does on the
  // fixed fields of a template's rows (with rowTestContext): the page
  // read then tests them in line. Null, or a null answer, for none; the
  // items stay put until the next call.
  const FixedWordItem* (*fixedWordsOf)(void* context, const TemplateDescriptor* templ,
                                       const FixedWordItem** end) = nullptr;
  // The template view of the walk's reads; FirstRow empties it.
  TemplateViewMemo walkView;
  // Set by a statement whose walk reads its rows by pages (NextRow), each
  // read ahead in one store call; null page until the first is read.
  uint8_t pageWalk = 0;
  // Set by a statement that takes a row the early test turns down as one
  // that does not match: NextRow then steps over such rows (each still
  // takes its entry in the result table) and never answers 5.
  uint8_t stepOverTurnedDown = 0;
  RowPage* ahead = nullptr;
  // Forgets the page's rows still to be given (the cursor stays).
  void DropPage() {
    if (ahead != nullptr) ahead->active = false;
  }

  // A list the connection's collection opened by its id below its root
  // handle, kept between statements: the next statement on the same list
  // takes it back instead of an open and a close. Parked on the store
  // (TUlmarHL::ParkHandle) it holds nothing of the list but its count.
  // The open it stands for: the root handle, the list id, the key context
  // and mode, and the store's count of list cuts at that open (a cut since
  // makes the next statement open it anew).
  struct ListOpen {
    ListHandle* handle = nullptr;
    ListHandle* root = nullptr;
    uint64_t id = 0;
    void* context = nullptr;
    int64_t mode = 0;
    uint64_t cuts = 0;
  };
  // The list opened by id last (handle null: none), and the one kept.
  ListOpen plainOpen;
  ListOpen keptList;
  // The list by id below the root, taken back from the kept one when it
  // stands for the same open, else opened (and the kept one closed).
  ListHandle* OpenListById(TUlmarHL* store, ListHandle* root, uint64_t id, int64_t mode);
  // Closes the kept list (store null: the store went with it).
  void DropKeptList(TUlmarHL* store);

  // Links the object in at the head of the process list.
  TCollection();
  // 1 when the store's database has a template of the name, 0 when not or
  // when its root cannot be opened, -1 when the connection has no store.
  int64_t IsSuchTemplate(const char* name);
  // Out of the process list; a second call changes nothing.
  void Unlink();

  // ---- Rows of the current list (collection_rows.cpp) ----------------------
  // Each needs a current connection with a store, and a list where it uses
  // one; without them it answers 0 and says nothing.
  int64_t SetListWord(uint64_t value);
  int64_t GetListWord(uint64_t* value);
  int64_t ClearList();
  // The number of a sub-list that has no list yet (listId -1): the same
  // owner row and field give the same number; 0 otherwise. value, when
  // given, receives it as an int variant.
  int64_t GetObjRef(Variant* value);
  // Closes the owner row, the list and the owner's list (a row cursor a
  // walk left open first), each when open.
  void CloseHandles();
  int64_t DeleteRow(uint32_t objectId);
  int64_t UpdateById(uint32_t objectId, uint64_t object);
  int64_t UpdateSelected(uint64_t resultIndex, uint64_t object);
  int64_t RewriteSelected(uint64_t resultIndex, uint64_t object);
  // The 32-bit count word of the open list's handle; 0 when none is open.
  uint64_t ListCount();
  int64_t GetListId(Variant* value);
  int64_t Upsert(const char* className, uint64_t object, uint32_t* objectId);
  int64_t InsertFull(const char* className, uint64_t object, uint32_t* objectId);
  int64_t InsertNew(const char* className, uint64_t object, uint32_t* objectId);
  int64_t Insert(const char* className, uint64_t object, uint32_t* objectId);
  // The walk over the list: 1 a row was read, 3 no more rows, 0 failed,
  // 5 the row was turned down by the early test (rowTest) and not read
  // into the object (never with stepOverTurnedDown set).
  int64_t NextRow(uint64_t object, uint64_t* position, uint32_t* objectId, void** templ);
  // The walk's answer after a step of the cursor: the step's status, then
  // the circular-walk guard and the read of the row it stands on.
  int64_t RowAfterStep(int64_t status, uint64_t object, uint64_t* position, uint32_t* objectId, void** templ);
  // Reads the next page of rows from the cursor on when the walk reads by
  // pages and the current template is the cursor's row's: false when not.
  bool ReadPage(TUlmarHL* store);
  int64_t ReadRowAt(uint64_t object, uint32_t* objectId, void** templ);
  int64_t FirstRow(uint64_t object, uint32_t* objectId, void** templ);
  int64_t PurgeList();

  // ---- The statement transaction (collection.cpp) ---------------------------
  // The statement's preparation, then the resolution of its access string
  // (none: the preparation only).
  int64_t Access(void* accessNode);
  int64_t Prepare();
  int64_t PrepareBinTransaction(void* accessNode, TUlmarHL* store, ListHandle** out, int64_t flag);
  // Joins the list's transaction or starts one bound to it: 5, 0 when none
  // started, or the binding's refusal.
  int64_t JoinListTransaction(ListHandle* list);
  // Opens the list of that id for reading in place of the one open (which
  // closes): 1, or the failed preparation's status.
  int64_t OpenListForRead(int64_t id);
  int64_t OpenRoot();
  int64_t StartTransaction();
  int64_t Commit();
  int64_t Rollback();
  void StartCommitWait();
  void StopCommitWait();
  // The finisher's report reads the mode under the collections lock while
  // the collection's own thread changes it without: it is written whole,
  // with release, and read with acquire there.
  void SetTxnMode(uint64_t mode) { __atomic_store_n(&txnMode, mode, __ATOMIC_RELEASE); }
  // Starts the statement transaction and binds it through a handle: 1, or
  // the failed step's status (a failed binding rolls the transaction back).
  int64_t StartAndBind(TUlmarHL* store, ListHandle* handle);

  // ---- Access strings, lookup and sub-lists (collection_lookup.cpp) -----------
  // The access node as an open list (mode 1, joined to the statement
  // transaction; mode 2 also in *out; mode 0 only checked): 1, 0 on an
  // error, or the sub-list opening's or the join's answer.
  int64_t ResolveAccessString(void* accessNode, TUlmarHL* store, int64_t mode, ListHandle** out);
  // The registry element of the name for the connection's organisation: 5
  // with its list in *listOut, 14 none, else the walk's status. highestId
  // rises to the largest Id read. row has kCollectionRowBytes of room.
  int64_t FindCollection(const char* name, FieldMap* projection, uint8_t* row, uint64_t* highestId,
                         uint64_t* listOut);
  // A list by its id, or the sub-list an object reference names; null.
  ListHandle* OpenListRef(TUlmarHL* store, ListHandle* root, uint64_t id, int64_t mode);
  // 1 the sub-list is open, 2 the path names the owner list, 0 failed.
  int64_t OpenSubcollection(QueryNode* path, uint64_t ownerId, TUlmarHL* store, int64_t mode, ListHandle** out);
  // 1 with the value of an "@" name (a text as its address), else 0.
  int64_t EvalOperand(QueryNode* element, uint64_t* value);
  // The parser whose reporter the collection layer's query errors use.
  TQueryParser* ReportingParser();

  // ---- Databases, collections, templates (collection_create.cpp) -----------
  int64_t CreateDatabase(uint64_t ignored);
  int64_t CreateCollection(QueryNode* nameNode);
  int64_t DoCreateCollection(QueryNode* nameNode);
  int64_t CreateTemplate(QueryNode* first, int64_t revisionFlag);
  // Opens the root when it is not open: 1, 0 without a store or root.
  int64_t EnsureDatabase();

  // ---- Listings (collection_listings.cpp) -----------------------------------
  int64_t ShowCollections(Variant* out);
  int64_t DoShowCollections(Variant* out);
  int64_t ShowTemplates(Variant* out);
  int64_t ShowTemplate(QueryNode* nameNode, Variant* out, int64_t mode);

  // ---- Git objects (collection_git.cpp) -------------------------------------
  int64_t GitListOids(uint64_t listRef, uint32_t* out, uint64_t capacity);
  int64_t GitReadObjSha(uint64_t listRef, uint32_t objectId, uint8_t* out, uint64_t capacity);
  int64_t GitReadObjRaw(uint64_t listRef, uint32_t objectId, uint8_t* out, uint64_t capacity);
  int64_t GitReadObjRawWindow(uint64_t listRef, uint32_t objectId, uint8_t* out, uint64_t capacity, uint64_t start);


  // ---- Templates applied to rows (collection_templates.cpp) ------------------
  // Binds currentTemplate for the class name (or, with none, the template
  // number) and mode, and puts a script object of its class into object
  // (a Variant: type and value), making one when needed: 1, else 0.
  int64_t ProcessTemplate(const char* className, uint64_t number, Variant* object, int64_t mode);
  // The reading template of the template number when a row of it was
  // built into an object of its class already (the one ProcessTemplate
  // would bind), with no object touched; null otherwise.
  TemplateDescriptor* BoundReadTemplate(uint64_t number) {
    // A walk reads row after row of the current template's class.
    auto* d = static_cast<TemplateDescriptor*>(currentTemplate);
    if (d == nullptr || d->mode != 0 || d->number != number) d = ListedReadTemplate(number);
    if (d == nullptr || d->projection == nullptr || d->scriptClass == nullptr || d->readClass != d->scriptClass) {
      return nullptr;
    }
    return d;
  }
  // The first reading template of the template number in the list; null.
  TemplateDescriptor* ListedReadTemplate(uint64_t number);
  TemplateDescriptor* BuildTemplate(const char* className, uint64_t number, Variant* object, int64_t mode);
  // The store type of the current template's field of that name; 0.
  uint64_t GetFieldType(const char* fieldName);
  // Gives back the descriptors, the result table and the revision chain.
  void FreeTemplates(TUlmarHL* store);

  // ---- Reading and writing rows (collection_read.cpp, collection_write.cpp) --
  // object is the address of the Variant that receives (or gives) the
  // script object; 0 reads into an object made for the read and released.
  // 1 read, 4 no template could be bound, 0 the store refused the read,
  // 5 turned down by the early test (only when one is given: the object
  // is left as it was).
  // With pre, the row is the one a page read ahead, and the cursor is not
  // looked at.
  int64_t ReadCurrentRow(uint64_t object, void** templ, RowImageTest test = nullptr, void* context = nullptr,
                         TemplateViewMemo* memo = nullptr, const PageRowRead* pre = nullptr);
  // The early test of a row read ahead: kRowTurnedDown with its entry in
  // the result table (kRowFailed when the table cannot grow), or the row
  // goes to ReadCurrentRow, as one that passed the test (kPageRowPassed)
  // or one the test cannot be put to here (kPageRowUntested).
  static constexpr int64_t kPageRowPassed = -1;
  static constexpr int64_t kPageRowUntested = -2;
  int64_t TestPageRow(const PageRowRead* pre, RowImageTest test, void* context, void** templ);
  // With stepOverTurnedDown, the page's rows from the next on that the
  // early test turns down, each taking its entry as TestPageRow takes it:
  // true when it stepped over one or more, the page then standing on the
  // first row it left (or at its end).
  bool StepOverTurnedDownRows(TUlmarHL* store, uint64_t* position, uint32_t* objectId, void** templ);
  // fixedTest as the page read (FixedPartTest) puts it, through the
  // template of the page being read.
  static bool FixedPartTurnsDown(void* context, const uint8_t* image, uint32_t objectId);
  // The row's entry in the result table at cursorPos: false without memory.
  bool TakeResultEntry(TemplateDescriptor* d, uint32_t objectId, void** templ);
  // A read by id with no walk open: the entries of the walks before it,
  // past the first step, are spent (an update reads the entries of its
  // own walk only), and their memory goes back to the host, once after
  // each walk; they read zero.
  void GiveBackSpentResults();
  // 1 written, 0 failed; the store status of an element that could not be
  // opened for an update.
  int64_t WriteRow(int64_t mode, const char* className, uint64_t object, uint64_t where, uint32_t* objectId);

};

// Closes a list handle as it was opened: a list held in an object's field
// through its anchor, any other through the access tree (which keeps the
// list's record while records of its rows' field lists hang below it).
void CloseList(TUlmarHL* store, ListHandle* handle);

// Where a read takes the member at the body offset from a row of the
// template: true with the field's store type and its place in the stored
// image, false when no field of the template fills that member (it keeps
// what it held) or its type is not read as one number or text.
bool RowImageField(const TemplateDescriptor* templ, int64_t memberOffset, uint64_t* type, uint64_t* position);
// Whether the template has a LIST field of exactly that name with a member
// of its class to hold the list.
bool TemplateHasListField(const TemplateDescriptor* templ, const char* name);
// The value a read puts in the member from the field at position of the
// image, as a condition reads it: kTypeInt or kTypeFloat with value (the
// double's bits), or kTypeString with value the text's address and length
// its length. The type is one RowImageField gave.
void RowImageValue(const uint8_t* image, uint64_t type, uint64_t position, uint64_t* kind, uint64_t* value,
                   uint64_t* length);
// The same for the whole numbers a read puts in one word (BYTE, WORD,
// DWORD and their signed forms): true with the value, false for any other
// type, which RowImageValue reads.
inline bool RowImageWord(const uint8_t* image, uint64_t type, uint64_t position, uint64_t* value) {
  const uint8_t* at = image + position;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  switch (type) {
    case 1:
      *value = at[0];
      return true;
    case 2:
      __builtin_memcpy(&u16, at, 2);
      *value = u16;
      return true;
    case 3:
      __builtin_memcpy(&u32, at, 4);
      *value = u32;
      return true;
    case 5:
      *value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(at[0])));
      return true;
    case 6:
      __builtin_memcpy(&u16, at, 2);
      *value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(u16)));
      return true;
    case 7:
      __builtin_memcpy(&u32, at, 4);
      *value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(u32)));
      return true;
    default:
      return false;
  }
}

// The class name of the script object that the Variant at object holds;
// null when it holds none.
const char* RowObjectClassName(uint64_t object);

// A collection object of its own block; given back by DeleteCollection,
// which unlinks it, closes its root handle on the store (null: the store
// is gone) and frees its semaphore, its sub-list numbers, its template
// revisions and its sub-list field name.
TCollection* NewCollection();
void DeleteCollection(TCollection* collection, TUlmarHL* store);
// The current connection's collection object, made on first use; null
// without a current connection.
TCollection* CurrentCollection(int64_t make);

// The head of the process list of collection objects.
TCollection* FirstCollection();

// The store's finisher calls it for each written transaction.
void CommitDoneCallback(TUlmarHL* store, int64_t transactionId, int64_t flag);
int64_t CvnTxnForeignGateWait();
int64_t CvnTxnRollbackAfterFault();

// Thread words of the collection layer.
extern thread_local int64_t inScriptTxn;
extern thread_local int64_t scriptTxnExplicit;
extern thread_local const char* storeErrorText;
extern thread_local int64_t storeErrorCode;
// The pending error text, cleared; "?" when there is none.
const char* TakeStoreErrorText();
int64_t TakeStoreErrorCode();
// The name the thread's last collection lookup found in no registry row of
// the connection's organisation (empty when the lookup found its
// collection or none was noted), taken once; the statements name it under
// their refusal. Forget drops it before a statement binds its sources.
std::string TakeCollectionNotFound();
void ForgetCollectionNotFound();
// The store file the collection creation uses when a connection has none.
extern const char* DefaultStorePath;

struct ScriptTxnGateWords {
  volatile uint64_t gateActive;
  volatile uint64_t gateOwner;
};
extern ScriptTxnGateWords ScriptTxnGate;

struct FaultTxnRecordWords {
  TransactionRecord* volatile faultTrans;
  TUlmarHL* volatile faultStore;
  TCollection* volatile faultCollection;
  volatile uint64_t faultClaim;
};
extern FaultTxnRecordWords FaultTxnRecord;
// The record's states (faultClaim): free, published whole, claimed by the
// thread that rolls its transaction back, being written by a faulted thread.
enum : uint64_t { kFaultRecordFree = 0, kFaultRecordPublished = 1, kFaultRecordClaimed = 2, kFaultRecordWriting = 3 };
// A test's look at the record between two steps of a thread: where 0, a
// faulted thread has written its words but not published them; where 1,
// a thread has matched the published record's store against its own but
// not claimed it yet.
void FaultRecordHookForTest(void (*hook)(int where));

// The script transactions (each an int result).
int64_t CvnTxnBegin(int64_t explicitHold);
int64_t CvnTxnCommit();
int64_t CvnTxnAbort();
// The fault handler's release: records the faulting thread's open script
// transaction for the rollback and frees the gate it holds.
void ReleaseFaultedTxnGate();

// The commit ranges of a thread's script transactions: the 64 most recent,
// each the last commit number a cvn_txn_commit handed to the finisher and
// the number just before its range, at one index (count mod 64).
constexpr uint64_t kCommitRingSize = 64;
struct CommitRing {
  uint64_t count;  // ranges recorded, only ever grows
  uint64_t lastNumbers[kCommitRingSize];
  uint64_t beforeNumbers[kCommitRingSize];
};
extern thread_local CommitRing commitRing;
// The last commit number of the thread's latest cvn_txn_commit; 0 when it
// queued nothing or failed before committing.
extern thread_local uint64_t lastCommitNumber;
// Records the range after before up to after (nothing queued: the last
// commit number becomes 0 and the ring stays).
void CvnTxnRecordCommit(uint64_t before, uint64_t after);
// For a commit number of the current connection's store: 1 written (and
// for 0), 2 not finished yet, 0 when one of its range failed or there is
// no store. A number the ring no longer holds counts as a range of one.
int64_t CvnTxnDurable(uint64_t number);

}  // namespace zav
