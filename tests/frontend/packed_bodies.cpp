// zav_packed_bodies is zav linked with this wrapper around the test of
// whether a closed function body may stay unpacked (the linker's --wrap,
// tests/frontend/CMakeLists.txt): it sets the body budget to 0 first, so
// that every body is packed at its "}" and read back as it compiles. The
// end-to-end scripts and the differential programs are small enough that
// zav itself keeps their bodies unpacked; run through this engine they
// take the packed path and must print what they print through zav.
// zav_streamed_bodies (ZAV_STREAM_EVERY_BODY) also wraps the packing of a
// body's done statements as it is read, which zav starts only once a body's
// text is long: there it starts at a body's first statement.
#include "frontend/pardex.h"

#define ZAV_KEEP _ZN3zav16KeepBodyUnpackedEPNS_7TPardexEPNS_10FuncRecordE
#define ZAV_DONE _ZN3zav18PackDoneStatementsEPNS_7TPardexE
#define ZAV_JOIN(a, b) a##b
#define ZAV_NAME(a, b) ZAV_JOIN(a, b)

extern "C" {
bool ZAV_NAME(__real_, ZAV_KEEP)(zav::TPardex* p, zav::FuncRecord* f);
bool ZAV_NAME(__wrap_, ZAV_KEEP)(zav::TPardex* p, zav::FuncRecord* f);
#ifdef ZAV_STREAM_EVERY_BODY
void ZAV_NAME(__real_, ZAV_DONE)(zav::TPardex* p);
void ZAV_NAME(__wrap_, ZAV_DONE)(zav::TPardex* p);
#endif
}

bool ZAV_NAME(__wrap_, ZAV_KEEP)(zav::TPardex* p, zav::FuncRecord* f) {
  p->unpackedBodyBudget = 0;
  return ZAV_NAME(__real_, ZAV_KEEP)(p, f);
}

#ifdef ZAV_STREAM_EVERY_BODY
// No text is the one the body's "{" was read in: the stream starts as if
// the body had gone on into another text.
void ZAV_NAME(__wrap_, ZAV_DONE)(zav::TPardex* p) {
  p->bodyPack.textBuffer = nullptr;
  ZAV_NAME(__real_, ZAV_DONE)(p);
}
#endif
