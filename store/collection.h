// The collection object: the working object of store statements over one
// connection, with its statement transaction, and the script transactions.
#pragma once

#include <cstdint>

#include "store/ulmar_hl.h"

namespace zav {

enum CollectionTxnMode : uint64_t {
  TxnNormal = 0,
  TxnWaitForEnd = 1,
  TxnNone = 2,
};

class TCollection {
 public:
  uint64_t header = 0;
  uint64_t methods = 0;
  void* statement = nullptr;
  uint8_t autoCommit = 0;
  uint64_t subListValue = 0;
  char* subListName = nullptr;
  uint64_t txnMode = TxnNormal;
  void* objRefs = nullptr;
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
  void* cursor = nullptr;
  uint64_t cursorPos = 0;
  void* results = nullptr;
  uint64_t resultCapacity = 0;
  void* templates = nullptr;
  void* currentTemplate = nullptr;
  void* ownerObject = nullptr;
  ListHandle* ownerList = nullptr;

  // Links the object in at the head of the process list.
  TCollection();
  // 1 when the store's database has a template of the name, 0 when not or
  // when its root cannot be opened, -1 when the connection has no store.
  int64_t IsSuchTemplate(const char* name);
  void Unlink();
  // The statement preparation; access node null: the preparation only.
  int64_t Access(void* accessNode);
  int64_t Prepare();
  int64_t OpenRoot();
  int64_t StartTransaction();
  int64_t Commit();
  int64_t Rollback();
  void StartCommitWait();
  void StopCommitWait();
  // Starts the statement transaction and binds it through a handle: 1, or
  // the failed step's status (a failed binding rolls the transaction back).
  int64_t StartAndBind(TUlmarHL* store, ListHandle* handle);
};

// A collection object of its own block; given back by DeleteCollection,
// which closes its root handle on the store (null: the store is gone).
TCollection* NewCollection();
void DeleteCollection(TCollection* collection, TUlmarHL* store);
// The current connection's collection object, made on first use; null
// without a current connection.
TCollection* CurrentCollection(int64_t make);

// The store's finisher calls it for each written transaction.
void CommitDoneCallback(TUlmarHL* store, int64_t transactionId, int64_t flag);
int64_t CvnTxnForeignGateWait();
int64_t CvnTxnRollbackAfterFault();

// Thread words of the collection layer.
extern thread_local int64_t inScriptTxn;
extern thread_local int64_t scriptTxnExplicit;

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

// The script transactions (each an int result).
int64_t CvnTxnBegin(int64_t explicitHold);
int64_t CvnTxnCommit();
int64_t CvnTxnAbort();
// The fault handler's release: records the faulting thread's open script
// transaction for the rollback and frees the gate it holds.
void ReleaseFaultedTxnGate();

}  // namespace zav
