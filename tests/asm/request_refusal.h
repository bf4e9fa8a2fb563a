// A refusal the request wrappers of request_trace.cpp inject into the
// ARM64 lowering, for the tests of what a refused request leaves behind
// now that the lowering has a form for the requests the generators make:
// while a RefusedRequests lives, the ARM64 requests of its operation (0:
// of any operation) are refused as the lowering refuses one it has no form
// for (nothing written, byteCount 0), after the first
// `after` of them have been encoded. Only a target linked with the wrappers
// (zav_trace_requests) has it.
#pragma once

#include <cstdint>

namespace zav_test {

struct RequestRefusal {
  int64_t armed = 0;
  int64_t op = 0;
  int64_t after = 0;
  int64_t refused = 0;  // the requests refused so far
};
extern RequestRefusal g_RequestRefusal;

class RefusedRequests {
 public:
  explicit RefusedRequests(int64_t op = 0, int64_t after = 0) { g_RequestRefusal = {1, op, after, 0}; }
  ~RefusedRequests() { g_RequestRefusal = {}; }
  RefusedRequests(const RefusedRequests&) = delete;
  RefusedRequests& operator=(const RefusedRequests&) = delete;
  int64_t refused() const { return g_RequestRefusal.refused; }
};

}  // namespace zav_test
