// Stand-ins of routines of later parts of the engine that the script
// threads call; each is replaced when its part is built.
#include "exec/library_builtins.h"

extern "C" {

// Least form: ReleaseThreadStoreConnections, the release of the store
// connections of a thread that ends (the store connections are a later
// part): there are none to release.
void ReleaseThreadStoreConnections() {}

}  // extern "C"
