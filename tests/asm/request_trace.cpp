// The requests of the code generators in one run of zav, for the test of
// the forms they emit (generator_forms_test.cpp): zav_request_trace is zav
// linked with these wrappers around the two entries every generator's
// request goes through (the linker's --wrap, tests/asm/CMakeLists.txt), so
// the engine itself is the one the suite runs. Each request that the
// encoder wrote is appended as one line to the file that the variable
// REQUEST_TRACE_FILE names (nothing when it is not set):
//
//   op numOper reg1 mem1 r1b imm1 reg2 mem2 r2b imm2 bWP PtrSz b32Op szB bImm repLock : bytes
//
// The wrappers also refuse the ARM64 requests that a RefusedRequests of a
// test names (request_refusal.h).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "asm/asm.h"
#include "request_refusal.h"

#define ZAV_KEYED _ZN3zav12AsmEmitKeyedEPNS_10TAsmBinZAVENS_13AsmRequestKeyEllPh
#define ZAV_WORDS _ZN3zav12AsmEmitWordsEPNS_10TAsmBinZAVElRKNS_15AsmRequestWordsE
#define ZAV_JOIN(a, b) a##b
#define ZAV_NAME(a, b) ZAV_JOIN(a, b)

extern "C" {
int64_t ZAV_NAME(__real_, ZAV_KEYED)(zav::TAsmBinZAV* a, zav::AsmRequestKey key, int64_t imm1,
                                     int64_t imm2, uint8_t* out);
int64_t ZAV_NAME(__real_, ZAV_WORDS)(zav::TAsmBinZAV* a, int64_t op, const zav::AsmRequestWords& r);
int64_t ZAV_NAME(__wrap_, ZAV_KEYED)(zav::TAsmBinZAV* a, zav::AsmRequestKey key, int64_t imm1,
                                     int64_t imm2, uint8_t* out);
int64_t ZAV_NAME(__wrap_, ZAV_WORDS)(zav::TAsmBinZAV* a, int64_t op, const zav::AsmRequestWords& r);
}

namespace zav_test {
RequestRefusal g_RequestRefusal;
}  // namespace zav_test

namespace {

// Whether the ARM64 request of op is one a test has refused; a refused one
// is left as the lowering leaves a request it has no form for.
bool Refused(zav::TAsmBinZAV* a, int64_t op) {
  zav_test::RequestRefusal& r = zav_test::g_RequestRefusal;
  if (r.armed == 0 || a->arm64Code == 0 || a->bSkip != 0 || (r.op != 0 && r.op != op)) return false;
  if (r.after > 0) {
    --r.after;
    return false;
  }
  ++r.refused;
  a->byteCount = 0;
  (void)zav::AsmResetOperands(a);
  return true;
}

int TraceFile() {
  static int fd = -2;
  if (fd == -2) {
    const char* path = getenv("REQUEST_TRACE_FILE");
    fd = path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
  }
  return fd;
}

void Trace(const zav::TAsmBinZAV* a, int64_t op, const zav::AsmRequestWords& r, int64_t repLock,
           const uint8_t* out, int64_t result) {
  const int fd = TraceFile();
  if (fd < 0 || result != 1 || a->target != 0 || a->arm64Code != 0) return;
  char line[512];
  int n = snprintf(line, sizeof line, "%lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %d %lld %lld %lld %lld :",
                   (long long)op, (long long)r.numOper, (long long)r.reg1, (long long)r.mem1,
                   (long long)r.r1b, (long long)r.imm1, (long long)r.reg2, (long long)r.mem2,
                   (long long)r.r2b, (long long)r.imm2, (long long)r.bWP, r.PtrSz,
                   (long long)r.b32Op, (long long)r.szB, (long long)r.bImm, (long long)repLock);
  for (int64_t i = 0; i < a->byteCount && n + 4 < static_cast<int>(sizeof line); ++i) {
    n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", out[i]);
  }
  line[n++] = '\n';
  if (write(fd, line, static_cast<size_t>(n)) != n) {
  }
}

}  // namespace

int64_t ZAV_NAME(__wrap_, ZAV_KEYED)(zav::TAsmBinZAV* a, zav::AsmRequestKey key, int64_t imm1,
                                     int64_t imm2, uint8_t* out) {
  // The fields the key stands for, as the encoder's field road reads them.
  zav::AsmRequestWords r;
  r.numOper = static_cast<int64_t>(key.lo >> 1 & 3);
  r.reg1 = static_cast<int64_t>(key.lo >> 3 & 31);
  r.mem1 = static_cast<int64_t>(key.lo >> 8 & 1);
  r.r1b = static_cast<int64_t>(key.lo >> 9 & 31);
  r.imm1 = imm1;
  r.reg2 = static_cast<int64_t>(key.lo >> 14 & 31);
  r.mem2 = static_cast<int64_t>(key.lo >> 19 & 1);
  r.r2b = static_cast<int64_t>(key.lo >> 20 & 31);
  r.imm2 = imm2;
  r.bWP = static_cast<int64_t>(key.lo >> 25 & 1);
  r.PtrSz = static_cast<uint8_t>(key.hi);
  r.b32Op = static_cast<int64_t>(key.lo >> 26 & 1);
  r.szB = static_cast<int64_t>(key.hi >> 16 & 0xFF);
  const int64_t repLock = a->repLock;
  if (Refused(a, static_cast<int64_t>(key.hi >> 32))) return 2;
  const int64_t result = ZAV_NAME(__real_, ZAV_KEYED)(a, key, imm1, imm2, out);
  Trace(a, static_cast<int64_t>(key.hi >> 32), r, repLock, out, result);
  return result;
}

int64_t ZAV_NAME(__wrap_, ZAV_WORDS)(zav::TAsmBinZAV* a, int64_t op, const zav::AsmRequestWords& r) {
  const zav::AsmRequestWords copy = r;
  const int64_t repLock = a->repLock;
  if (Refused(a, op)) return 2;
  const int64_t result = ZAV_NAME(__real_, ZAV_WORDS)(a, op, r);
  Trace(a, op, copy, repLock, copy.outPtr, result);
  return result;
}
