// Stand-ins for what the collection layer does not answer yet for the
// query statements.
#include "store/query_parser.h"
#include "store/query_sources.h"

namespace zav {

// Least form: the last object id of a collection source (the collection
// layer's answer for LAST_ID); the collection layer keeps none yet: 0.
uint64_t LastObjectId(TQuerySource*) { return 0; }

}  // namespace zav
