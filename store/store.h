// The store file layer and store base: one store in one file of pages.
// This header only gathers the topics; a caller may include one alone:
//   ulmar.h       the store base TUlmar, status codes and the error log
//   store_file.h  the store file TUlmarLL with its on-disk header records
//   gates.h       gate table, gate pages, store pages, cache entries
//   store_lock.h  the store lock within and across processes
//   nodes.h       store nodes: pool, live counts, quarantine, semaphore
//   ulmar_hl.h    the high level TUlmarHL: open and close, transaction log,
//                 list, object and root records, the list index
//   least_forms.h stand-ins of the connection layer
#pragma once

#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/nodes.h"
#include "store/base/store_file.h"
#include "store/base/store_lock.h"
#include "store/base/ulmar.h"
#include "store/high/least_forms.h"
#include "store/high/ulmar_hl.h"
