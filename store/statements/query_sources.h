// The row sources of query statements: the interface every access target
// answers (stored collections and the light sources here), the source
// that delivers the objects of an array the caller passed, and the source
// that delivers nothing.
#pragma once

#include <cstdint>

namespace zav {

struct QueryNode;
struct Variant;
class TQueryStatement;

// The selector payload of the source of nothing (no selector word has it).
constexpr uint64_t kNullSelector = 7;

// Read answers: 0 error, 1 a row, 2 a row after which reading stops, 3 no
// row, 4 an unreadable row. Every operation answers 0 unless a source
// gives it a meaning; Release frees the source.
class TQuerySource {
 public:
  // The list's SD value written: 1.
  virtual int64_t SetSd(uint64_t) { return 0; }
  virtual int64_t Op1() { return 0; }
  virtual int64_t Op2() { return 0; }
  virtual int64_t CollectionIdFallback() { return 0; }
  virtual int64_t Rollback() { return 0; }
  virtual int64_t Commit() { return 0; }
  // The open list and object handles released.
  virtual int64_t ReleaseHandles() { return 0; }
  virtual int64_t Release();
  // The object of the id deleted: 1, 0 failed.
  virtual int64_t DeleteObject(uint64_t) { return 0; }
  // A changed row object saved back through the handle the row was read
  // with (as it is, outside the statement transaction, or in it): 1.
  virtual int64_t SaveObjectAsIs(uint64_t, Variant*) { return 0; }
  virtual int64_t SaveObjectNoTrans(uint64_t, Variant*) { return 0; }
  virtual int64_t SaveObject(uint64_t, Variant*) { return 0; }
  virtual int64_t Op12() { return 0; }
  virtual int64_t CollectionId() { return 0; }
  // The object stored under the template name: replacing the object of
  // the id, under a new id through the save list, under the id, under a
  // new id. The id is written back; 1, else the status is left in the
  // thread's last collection status.
  virtual int64_t UpsertWithId(const char*, Variant*, uint64_t*) { return 0; }
  virtual int64_t InsertSaveList(const char*, Variant*, uint64_t*) { return 0; }
  virtual int64_t InsertWithId(const char*, Variant*, uint64_t*) { return 0; }
  virtual int64_t InsertNew(const char*, Variant*, uint64_t*) { return 0; }
  virtual int64_t DeclaredType(const char*) { return 0; }
  virtual int64_t Next(Variant*, uint64_t*, uint64_t*) { return 0; }
  virtual int64_t Seek(Variant*, const uint64_t*) { return 0; }
  virtual int64_t First(Variant*, uint64_t*) { return 0; }
  virtual int64_t Bind(QueryNode*) { return 0; }
  virtual int64_t Op23() { return 0; }
  virtual int64_t Op24() { return 0; }

  TQueryStatement* statement = nullptr;
  uint64_t txnMode = 0;

 protected:
  // Sources live in heap blocks that Release frees.
  ~TQuerySource() = default;
};

// The objects held in a script array that the caller passed: rows 1, 2, ...
class TArgArraySource : public TQuerySource {
 public:
  int64_t DeleteObject(uint64_t) override { return 0; }
  int64_t Next(Variant* out, uint64_t* position, uint64_t* positionCopy) override;
  int64_t Seek(Variant* out, const uint64_t* position) override;
  int64_t First(Variant* out, uint64_t* position) override;
  // 1 bound to the argument the node's "&n" names; 0 when the run passed
  // no such argument.
  int64_t Bind(QueryNode* entry) override;
  // 1 with element i (an object) assigned to out; 0 for no row.
  int64_t FetchElement(Variant* out, uint64_t i);

  uint64_t boundType = 0;
  uint64_t boundValue = 0;  // for an array its number (table slot + 1)
  uint64_t position = 0;    // 1-based
};

// Binds nothing and delivers nothing.
class TNullSource : public TQuerySource {
 public:
  int64_t DeleteObject(uint64_t) override { return 0; }
  int64_t Next(Variant*, uint64_t*, uint64_t*) override { return 0; }
  int64_t Seek(Variant*, const uint64_t*) override { return 0; }
  int64_t First(Variant*, uint64_t*) override { return 0; }
  int64_t Bind(QueryNode*) override { return 0; }
};

// A heap source of the class, constructed; null without memory.
TArgArraySource* NewArgArraySource();
TNullSource* NewNullSource();

}  // namespace zav

namespace zav {

struct AccessEntry;
struct ClauseRecord;
class TCollection;

// A stored collection as a row source: the connection's own collection
// object (shared by the statements of the connection, never freed here)
// or one of the entry's own.
class TCollectionSource : public TQuerySource {
 public:
  int64_t SdValue(uint64_t* value);
  int64_t CollectionIdFallback() override;
  int64_t Rollback() override;
  int64_t Commit() override;
  int64_t Release() override;
  int64_t CollectionId() override;
  int64_t Next(Variant* out, uint64_t* handle, uint64_t* position) override;
  int64_t Seek(Variant* out, const uint64_t* objectId) override;
  int64_t First(Variant* out, uint64_t* position) override;
  // The statement transaction, then the access string as the current list.
  int64_t Bind(QueryNode* node) override;
  // The writes, in the row writer's modes.
  int64_t SetSd(uint64_t value) override;
  int64_t ReleaseHandles() override;
  int64_t DeleteObject(uint64_t id) override;
  int64_t SaveObjectAsIs(uint64_t handle, Variant* object) override;
  int64_t SaveObjectNoTrans(uint64_t handle, Variant* object) override;
  int64_t SaveObject(uint64_t handle, Variant* object) override;
  int64_t UpsertWithId(const char* name, Variant* object, uint64_t* id) override;
  int64_t InsertSaveList(const char* name, Variant* object, uint64_t* id) override;
  int64_t InsertWithId(const char* name, Variant* object, uint64_t* id) override;
  int64_t InsertNew(const char* name, Variant* object, uint64_t* id) override;

  TCollection* collection = nullptr;
  uint8_t shared = 0;  // the connection's own collection
};

// The source of the access entry i that names a collection: over the
// connection's own collection for the first entry and inside an explicit
// transaction, else over a collection of its own. Null when none can be
// made.
TQuerySource* MakeCollectionSource(uint64_t i);

// Whether the source is the connection's own collection, which outlives
// the statement.
bool IsConnectionCollection(const TQuerySource* source);
// The collection under a collection source, null for the other sources.
TCollection* SourceCollection(TQuerySource* source);
// The handle of the sub-collection of the row a collection source read
// last; 0 for the other sources.
uint64_t SubcollectionHandle(TQuerySource* source);
// The template of the row a collection source read last (its record
// class, whose LIST fields MSELECT reaches); 0 for the other sources.
uint64_t RowRecordClass(TQuerySource* source);

// The id of the last object a collection source's list handed out; 0 for
// the other sources and before the list is open.
uint64_t LastObjectId(TQuerySource* source);

// The CID_OUT output into a caller's array: one integer per source (or the
// connection collection's id for n = -1) put in front of it.
void UnshiftCollectionIds(TQueryStatement* statement, QueryNode* output, ClauseRecord* access, int64_t n);

}  // namespace zav
