// The store file layer and store base with the high level over them: one
// store in one file of pages. This header only gathers the topics; a
// caller may include one alone:
//   base/ulmar.h       the store base TUlmar, status codes and the error log
//   base/store_file.h  the store file TUlmarLL with its on-disk header records
//   base/gates.h       gate table, gate pages, store pages, cache entries
//   base/handles.h     handles on open chains and the pointers on them
//   base/store_lock.h  the store lock within and across processes
//   base/nodes.h       store nodes: pool, live counts, quarantine, semaphore
//   high/ulmar_hl.h    the high level TUlmarHL: open and close, transaction
//                      log, list, object and root records, the list index
//   high/base_services.h two store-base services the high level calls
#pragma once

#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/nodes.h"
#include "store/base/store_file.h"
#include "store/base/store_lock.h"
#include "store/base/ulmar.h"
#include "store/high/base_services.h"
#include "store/high/ulmar_hl.h"
