// The JPEG decoder's byte source, its first-error mechanism and the
// release of its blocks.
//
// Every byte of the stream is read through JpgGet8 or JpgGet8Quiet, which
// test the position against the length before they read, so no step can
// read past the data: the reporting read records "truncated" and gives 0,
// the quiet one (the bit reader's) only gives 0. After the first error all
// steps stop; the first text is the one kept.
#include "image/decoders/jpeg_decoder.h"
#include "platform/platform.h"

namespace zav::image_detail {

int64_t JpgGet8(JpgDecoder* d) {
  if (d->pos < d->data_len) return d->data[d->pos++];
  JpgFail(d, "truncated");
  return 0;
}

int64_t JpgGet16(JpgDecoder* d) {
  const int64_t high = JpgGet8(d);
  return high * 256 + JpgGet8(d);
}

// Steps: a pending marker first; a byte other than 255 starts no marker
// (consumed, 255); repeated 255 bytes are fill before the code.
int64_t JpgGetMarker(JpgDecoder* d) {
  if (d->pending_marker != kJpgNoMarker) {
    const int64_t m = d->pending_marker;
    d->pending_marker = kJpgNoMarker;
    return m;
  }
  int64_t byte = JpgGet8(d);
  if (byte != 255) return kJpgNoMarker;
  while (byte == 255) {
    byte = JpgGet8(d);
    if (d->failed != 0) return kJpgNoMarker;
  }
  return byte;
}

// A 255 followed by 0 is a stuffed data byte, by 255 more fill; any other
// follower is the marker code. Every other byte is passed over.
int64_t JpgSkipToMarker(JpgDecoder* d) {
  while (d->pos < d->data_len) {
    int64_t x = JpgGet8Quiet(d);
    while (x == 255) {
      if (d->pos >= d->data_len) return kJpgNoMarker;
      x = JpgGet8Quiet(d);
      if (x != 0 && x != 255) return x;
    }
  }
  return kJpgNoMarker;
}

void JpgFail(JpgDecoder* d, const char* text) {
  if (d->failed != 0) return;
  d->failed = 1;
  d->error_text = text;
}

namespace {
template <typename T>
void FreeBlock(T*& block) {
  if (block == nullptr) return;
  platform_free(block);
  block = nullptr;
}
}  // namespace

void JpgFreeBlocks(JpgDecoder* d) {
  FreeBlock(d->huff);
  FreeBlock(d->ac_lookup);
  FreeBlock(d->qtables);
  FreeBlock(d->comps);
  FreeBlock(d->work);
  FreeBlock(d->block);
  FreeBlock(d->idct_tmp);
  FreeBlock(d->planes);
  FreeBlock(d->coeffs);
  FreeBlock(d->lines);
}

}  // namespace zav::image_detail
