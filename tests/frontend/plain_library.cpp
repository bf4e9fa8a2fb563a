// A shared library that exports no "header": include_bin passes it over.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint64_t zav_test_plain_entry() { return 7; }
