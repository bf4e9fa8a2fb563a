// The JPEG decoder's entry and marker loop: Huffman-coded frames of 8-bit
// samples, sequential (SOF0, SOF1) or progressive (SOF2), with one or three
// components. The stream is decoded from memory (a file is read whole
// first) on one record per call, so any number of threads may decode at
// once.
//
// The stages run in a fixed order: start-up, SOI, the segments before the
// frame header, the frame header, scans and the segments between them up
// to EOI, the progressive finish, the output. The first error stops every
// stage; its text stays in the record, which the entry discards, so the
// caller learns only that nothing was decoded.
#include "image/decoders/jpeg_decoder.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {
namespace image_detail {
namespace {

bool IsFrameMarker(int64_t m) { return m == kJpgSof0 || m == kJpgSof1 || m == kJpgSof2; }

// SOF3, SOF5 to SOF7, SOF9 to SOF11, SOF13 to SOF15: lossless,
// hierarchical and arithmetic-coded processes.
bool IsOtherProcess(int64_t m) {
  return m == 195 || (m >= 197 && m <= 199) || (m >= 201 && m <= 203) || (m >= 205 && m <= 207);
}

template <typename T>
bool Allocate(T*& field, int64_t entries) {
  field = static_cast<T*>(platform_malloc(static_cast<uint64_t>(entries) * sizeof(T)));
  return field != nullptr;
}

// The table blocks, in their fixed order; the first that cannot be had
// ends the start-up.
bool AllocateTables(JpgDecoder* d) {
  return Allocate(d->huff, 8 * kJpgHuffEntries) && Allocate(d->ac_lookup, 4 * kJpgLookupEntries) &&
         Allocate(d->qtables, 4 * 64) && Allocate(d->comps, kJpgMaxComponents) &&
         Allocate(d->work, kJpgWorkEntries) && Allocate(d->block, 64) && Allocate(d->idct_tmp, 64);
}

// The segments before the frame header, up to its marker. A byte that
// starts no marker after one of them is passed over; the data ending among
// such bytes is "no SOF".
int64_t FindFrame(JpgDecoder* d, int64_t m) {
  while (d->failed == 0 && !IsFrameMarker(m)) {
    if (IsOtherProcess(m)) {
      JpgFail(d, "unsupported JPEG process");
      break;
    }
    if (JpgProcessMarker(d, m) != 1) break;
    m = JpgGetMarker(d);
    while (d->failed == 0 && m == kJpgNoMarker) {
      if (d->pos >= d->data_len) {
        JpgFail(d, "no SOF");
        break;
      }
      m = JpgGetMarker(d);
    }
  }
  return m;
}

// Scans and the segments between them, up to EOI: 1 when at least one
// scan was seen.
int64_t ReadScans(JpgDecoder* d) {
  int64_t scans = 0;
  int64_t m = JpgGetMarker(d);
  while (d->failed == 0 && m != kJpgEoi) {
    if (m == kJpgSos) {
      scans += 1;
      if (JpgReadScanHeader(d) != 1 || JpgDecodeScan(d) != 1) break;
      if (d->pending_marker == kJpgNoMarker) d->pending_marker = JpgSkipToMarker(d);
      m = JpgGetMarker(d);
      if (JpgIsRestartMarker(m)) m = JpgGetMarker(d);
    } else if (m == kJpgDnl) {
      const int64_t length = JpgGet16(d);
      const int64_t lines = JpgGet16(d);
      if (d->failed != 0) break;
      if (length != 4) {
        JpgFail(d, "bad DNL len");
      } else if (lines != d->height) {
        JpgFail(d, "bad DNL height");
      } else {
        m = JpgGetMarker(d);
      }
    } else {
      if (JpgProcessMarker(d, m) != 1) break;
      m = JpgGetMarker(d);
    }
  }
  return scans > 0 ? 1 : 0;
}

}  // namespace

int64_t JpgDecodeStream(JpgDecoder* d, const uint8_t* data, int64_t data_len) {
  d->data = data;
  d->data_len = data_len;
  d->pos = 0;
  d->failed = 0;
  d->error_text = "";
  if (!AllocateTables(d)) {
    JpgFreeBlocks(d);
    JpgFail(d, "outofmem");
    return 0;
  }
  (void)platform_memset(d->work, 0, kJpgWorkEntries * 8);
  (void)platform_memset(d->comps, 0, kJpgMaxComponents * sizeof(JpgComponent));
  (void)platform_memset(d->ac_lookup, 0, 4 * kJpgLookupEntries * 8);
  (void)platform_memset(d->qtables, 0, 4 * 64 * 8);
  JpgBuildZigzag(d);
  d->jfif = 0;
  d->adobe_transform = -1;
  d->pending_marker = kJpgNoMarker;
  d->restart_interval = 0;

  if (JpgGetMarker(d) != kJpgSoi) JpgFail(d, "no SOI");
  if (d->failed == 0) {
    const int64_t m = FindFrame(d, JpgGetMarker(d));
    if (d->failed == 0) {
      d->progressive = m == kJpgSof2 ? 1 : 0;
      (void)JpgReadFrameHeader(d);  // a failure is in the record
    }
  }
  if (d->failed == 0 && ReadScans(d) == 0) JpgFail(d, "no scan");
  if (d->failed == 0) JpgFinishProgressive(d);
  if (d->failed == 0) (void)JpgAssembleImage(d);  // a failure is in the record

  JpgFreeBlocks(d);
  if (d->failed != 0 && d->pixels != nullptr) {
    (void)PgMemoryFree(d->pixels);
    d->pixels = nullptr;
  }
  return d->failed != 0 ? 0 : 1;
}

}  // namespace image_detail

// Steps: borrowed bytes, or a file read whole (owned); nothing to decode
// without bytes; the zero record; the decode; the record and owned bytes
// freed whatever the outcome. Width and height are written only with a
// result.
uint32_t* JpgDecode(const char* path, const uint8_t* data, uint64_t data_len, int64_t* out_width,
                    int64_t* out_height) {
  uint8_t* owned = nullptr;
  int64_t length = static_cast<int64_t>(data_len);
  if (path != nullptr) {
    owned = ReadImageFile(path, &length);
    if (owned == nullptr) return nullptr;
    data = owned;
  }
  if (data == nullptr || length <= 0) return nullptr;
  auto* d = static_cast<image_detail::JpgDecoder*>(platform_malloc(sizeof(image_detail::JpgDecoder)));
  if (d == nullptr) {
    if (owned != nullptr) platform_free(owned);
    return nullptr;
  }
  (void)platform_memset(d, 0, sizeof(image_detail::JpgDecoder));
  uint32_t* result = nullptr;
  if (image_detail::JpgDecodeStream(d, data, length) == 1) {
    result = d->pixels;
    *out_width = d->width;
    *out_height = d->height;
  }
  platform_free(d);
  if (owned != nullptr) platform_free(owned);
  return result;
}

}  // namespace zav
