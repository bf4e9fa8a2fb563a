// The marker segments of a JPEG stream outside entropy-coded data: the
// frame header (which lays out and allocates the sample planes), scan
// headers, and the table, restart, application and comment segments.
//
// Every field is bounded before it indexes a table or sizes a block: table
// selectors above 3, more than 256 Huffman symbols, sides above 16384 or
// more than 2^26 pixels, component counts other than 1 and 3 are refused
// first. Skipping a segment never moves past the end of the data.
#include "image/decoders/jpeg_decoder.h"
#include "platform/platform.h"

namespace zav::image_detail {
namespace {

constexpr int64_t kMinSofLength = 11;
constexpr int64_t kSofFixedBytes = 8;      // Lf, P, Y, X, Nf
constexpr int64_t kSosFixedBytes = 6;      // Ls, Ns, Ss, Se, Ah/Al
constexpr int64_t kMaxApprox = 13;         // Ah and Al of progressive scans
constexpr int64_t kDriLength = 4;
constexpr int64_t kDqtEntryBytes8 = 65;    // Pq/Tq and 64 bytes
constexpr int64_t kDqtEntryBytes16 = 129;  // Pq/Tq and 64 words
constexpr int64_t kDhtHeaderBytes = 17;    // Tc/Th and 16 counts
constexpr int64_t kJfifIdBytes = 5;
constexpr int64_t kAdobeIdBytes = 6;
constexpr int64_t kAdobeSegmentBytes = 12; // identifier, version, flags, transform
constexpr uint8_t kJfifId[kJfifIdBytes] = {'J', 'F', 'I', 'F', 0};
constexpr uint8_t kAdobeId[kAdobeIdBytes] = {'A', 'd', 'o', 'b', 'e', 0};
constexpr int64_t kRgbIds[3] = {'R', 'G', 'B'};

int64_t CeilDiv(int64_t value, int64_t divisor) { return (value + divisor - 1) / divisor; }

// Reads count bytes (all of them) and says whether they are id.
bool ReadIdentifier(JpgDecoder* d, const uint8_t* id, int64_t count) {
  bool same = true;
  for (int64_t i = 0; i < count; ++i) same = JpgGet8(d) == id[i] && same;
  return same;
}

int64_t ReadQuantTables(JpgDecoder* d) {
  int64_t left = JpgGet16(d) - 2;
  while (left > 0) {
    const int64_t byte = JpgGet8(d);
    const int64_t pq = byte >> 4;
    const int64_t tq = byte & 15;
    if (pq != 0 && pq != 1) {
      JpgFail(d, "bad DQT type");
      return 0;
    }
    if (tq > 3) {
      JpgFail(d, "bad DQT table");
      return 0;
    }
    int64_t* table = JpgQTable(d, tq);
    const int64_t* zigzag = JpgZigzag(d);
    for (int64_t k = 0; k < 64; ++k) table[zigzag[k]] = pq == 1 ? JpgGet16(d) : JpgGet8(d);
    left -= pq == 1 ? kDqtEntryBytes16 : kDqtEntryBytes8;
    if (d->failed != 0) return 0;
    d->work[kJpgWorkDqtDefined + tq] = 1;
  }
  if (left != 0) {
    JpgFail(d, "bad DQT len");
    return 0;
  }
  return 1;
}

int64_t ReadHuffmanTables(JpgDecoder* d) {
  int64_t left = JpgGet16(d) - 2;
  while (left > 0) {
    const int64_t byte = JpgGet8(d);
    const int64_t tc = byte >> 4;
    const int64_t th = byte & 15;
    if (tc > 1 || th > 3) {
      JpgFail(d, "bad DHT header");
      return 0;
    }
    int64_t n = 0;
    for (int64_t i = 0; i < 16; ++i) {
      d->work[kJpgWorkDhtCounts + i] = JpgGet8(d);
      n += d->work[kJpgWorkDhtCounts + i];
    }
    if (d->failed != 0) return 0;
    if (n > kJpgMaxCodes) {
      JpgFail(d, "bad DHT header");
      return 0;
    }
    left -= kDhtHeaderBytes;
    const int64_t t = tc == 0 ? th : 4 + th;
    if (JpgBuildHuffman(d, t) != 1) return 0;
    int64_t* symbols = JpgHuffTable(d, t) + kJpgHuffVal;
    for (int64_t i = 0; i < n; ++i) symbols[i] = JpgGet8(d);
    if (d->failed != 0) return 0;
    if (tc == 1) JpgBuildAcLookup(d, th);
    d->work[t] = 1;  // dc_defined 0-3, ac_defined 4-7
    left -= n;
  }
  if (left != 0) {
    JpgFail(d, "bad DHT len");
    return 0;
  }
  return 1;
}

// APP0 to APP15 and COM: the JFIF and Adobe identifiers are looked for,
// everything else is skipped up to the end of the data at most.
int64_t ReadApplicationSegment(JpgDecoder* d, int64_t marker) {
  const int64_t length = JpgGet16(d);
  if (d->failed != 0) return 0;
  if (length < 2) {
    JpgFail(d, "bad APP/COM len");
    return 0;
  }
  int64_t left = length - 2;
  if (marker == kJpgApp0 && left >= kJfifIdBytes) {
    if (ReadIdentifier(d, kJfifId, kJfifIdBytes)) d->jfif = 1;
    left -= kJfifIdBytes;
  } else if (marker == kJpgApp14 && left >= kAdobeSegmentBytes) {
    const bool adobe = ReadIdentifier(d, kAdobeId, kAdobeIdBytes);
    left -= kAdobeIdBytes;
    if (adobe) {
      (void)JpgGet8(d);   // version
      (void)JpgGet16(d);  // flags0
      (void)JpgGet16(d);  // flags1
      d->adobe_transform = JpgGet8(d);
      left -= kAdobeSegmentBytes - kAdobeIdBytes;
    }
  }
  if (d->failed != 0) return 0;
  const int64_t room = d->data_len - d->pos;
  d->pos += left < room ? left : room;
  return 1;
}

}  // namespace

// Steps: length, precision, height (none left to a DNL), width, the size
// bounds, the components with their factors and tables, the largest
// factors (each factor must divide them), the MCU grid, then one plane per
// component covering whole MCUs (the image padded right and down), all in
// one zeroed block, and for progressive frames the coefficient store.
int64_t JpgReadFrameHeader(JpgDecoder* d) {
  const int64_t lf = JpgGet16(d);
  if (lf < kMinSofLength) {
    JpgFail(d, "bad SOF len");
    return 0;
  }
  if (JpgGet8(d) != 8) {
    JpgFail(d, "only 8-bit");
    return 0;
  }
  const int64_t y = JpgGet16(d);
  if (y == 0) {
    JpgFail(d, "no header height");
    return 0;
  }
  const int64_t x = JpgGet16(d);
  if (x == 0) {
    JpgFail(d, "0 width");
    return 0;
  }
  if (d->failed != 0) return 0;
  if (x > kJpgMaxSide || y > kJpgMaxSide) {
    JpgFail(d, "too large");
    return 0;
  }
  if (x * y > kJpgMaxPixels) {
    JpgFail(d, "too many pixels");
    return 0;
  }
  d->width = x;
  d->height = y;
  const int64_t nf = JpgGet8(d);
  if (nf != 1 && nf != 3) {
    JpgFail(d, "unsupported component count");
    return 0;
  }
  d->comp_count = nf;
  if (lf != kSofFixedBytes + 3 * nf) {
    JpgFail(d, "bad SOF len");
    return 0;
  }

  d->rgb_ids = 0;
  for (int64_t i = 0; i < nf; ++i) {
    JpgComponent* c = &d->comps[i];
    c->id = JpgGet8(d);
    if (nf == 3 && c->id == kRgbIds[i]) d->rgb_ids += 1;
    const int64_t sampling = JpgGet8(d);
    c->h = sampling >> 4;
    c->v = sampling & 15;
    if (c->h < 1 || c->h > 4) {
      JpgFail(d, "bad H");
      return 0;
    }
    if (c->v < 1 || c->v > 4) {
      JpgFail(d, "bad V");
      return 0;
    }
    c->tq = JpgGet8(d);
    if (c->tq > 3) {
      JpgFail(d, "bad TQ");
      return 0;
    }
  }
  if (d->failed != 0) return 0;

  d->h_max = 1;
  d->v_max = 1;
  for (int64_t i = 0; i < nf; ++i) {
    if (d->comps[i].h > d->h_max) d->h_max = d->comps[i].h;
    if (d->comps[i].v > d->v_max) d->v_max = d->comps[i].v;
  }
  for (int64_t i = 0; i < nf; ++i) {
    if (d->h_max % d->comps[i].h != 0) {
      JpgFail(d, "bad H");
      return 0;
    }
    if (d->v_max % d->comps[i].v != 0) {
      JpgFail(d, "bad V");
      return 0;
    }
  }
  d->mcu_w = 8 * d->h_max;
  d->mcu_h = 8 * d->v_max;
  d->mcus_x = CeilDiv(d->width, d->mcu_w);
  d->mcus_y = CeilDiv(d->height, d->mcu_h);

  int64_t total = 0;
  for (int64_t i = 0; i < nf; ++i) {
    JpgComponent* c = &d->comps[i];
    c->comp_w = CeilDiv(d->width * c->h, d->h_max);
    c->comp_h = CeilDiv(d->height * c->v, d->v_max);
    c->plane_w = d->mcus_x * c->h * 8;
    c->plane_h = d->mcus_y * c->v * 8;
    c->plane_off = total;
    c->coeff_off = total;
    c->blocks_w = c->plane_w / 8;
    c->blocks_h = c->plane_h / 8;
    total += c->plane_w * c->plane_h;
  }
  d->planes = static_cast<uint8_t*>(platform_malloc(static_cast<uint64_t>(total)));
  if (d->planes == nullptr) {
    JpgFail(d, "outofmem");
    return 0;
  }
  d->planes_size = total;
  (void)platform_memset(d->planes, 0, static_cast<uint64_t>(total));
  if (d->progressive == 1) {
    d->coeffs = static_cast<int32_t*>(platform_malloc(static_cast<uint64_t>(total) * 4));
    if (d->coeffs == nullptr) {
      JpgFail(d, "outofmem");
      return 0;
    }
    d->coeff_count = total;
    (void)platform_memset(d->coeffs, 0, static_cast<uint64_t>(total) * 4);
  }
  return 1;
}

// Steps: counts and length, the components named (the first frame
// component of each id) with their table selectors, spectral selection and
// successive approximation, then the tables each component needs by the
// kind of scan.
int64_t JpgReadScanHeader(JpgDecoder* d) {
  const int64_t ls = JpgGet16(d);
  d->scan_count = JpgGet8(d);
  if (d->scan_count < 1 || d->scan_count > kJpgMaxComponents || d->scan_count > d->comp_count) {
    JpgFail(d, "bad SOS component count");
    return 0;
  }
  if (ls != kSosFixedBytes + 2 * d->scan_count) {
    JpgFail(d, "bad SOS len");
    return 0;
  }
  for (int64_t i = 0; i < d->scan_count; ++i) {
    const int64_t id = JpgGet8(d);
    const int64_t tables = JpgGet8(d);
    int64_t index = -1;
    for (int64_t n = 0; n < d->comp_count && index < 0; ++n) {
      if (d->comps[n].id == id) index = n;
    }
    if (index < 0) {
      JpgFail(d, "bad SOS component id");
      return 0;
    }
    const int64_t td = tables >> 4;
    const int64_t ta = tables & 15;
    if (td > 3) {
      JpgFail(d, "bad DC huff");
      return 0;
    }
    if (ta > 3) {
      JpgFail(d, "bad AC huff");
      return 0;
    }
    d->comps[index].td = td;
    d->comps[index].ta = ta;
    d->work[kJpgWorkScanOrder + i] = index;
  }
  d->scan_ss = JpgGet8(d);
  d->scan_se = JpgGet8(d);
  const int64_t approx = JpgGet8(d);
  d->scan_ah = approx >> 4;
  d->scan_al = approx & 15;
  if (d->failed != 0) return 0;

  if (d->progressive == 1) {
    if (d->scan_ss > 63 || d->scan_se > 63 || d->scan_ss > d->scan_se || d->scan_ah > kMaxApprox ||
        d->scan_al > kMaxApprox) {
      JpgFail(d, "bad SOS");
      return 0;
    }
  } else {
    if (d->scan_ss != 0 || d->scan_ah != 0 || d->scan_al != 0) {
      JpgFail(d, "bad SOS");
      return 0;
    }
    d->scan_se = 63;
  }

  for (int64_t i = 0; i < d->scan_count; ++i) {
    const JpgComponent* c = &d->comps[d->work[kJpgWorkScanOrder + i]];
    bool need_dc = true;
    bool need_ac = true;
    if (d->progressive == 1) {
      need_ac = d->scan_ss != 0;
      need_dc = d->scan_ss == 0 && d->scan_ah == 0;
    } else if (d->work[kJpgWorkDqtDefined + c->tq] == 0) {
      JpgFail(d, "missing DQT");
      return 0;
    }
    if ((need_dc && d->work[kJpgWorkDcDefined + c->td] == 0) ||
        (need_ac && d->work[kJpgWorkAcDefined + c->ta] == 0)) {
      JpgFail(d, "missing DHT");
      return 0;
    }
  }
  return 1;
}

int64_t JpgProcessMarker(JpgDecoder* d, int64_t marker) {
  if (marker == kJpgNoMarker) {
    JpgFail(d, "expected marker");
    return 0;
  }
  if (marker == kJpgDri) {
    if (JpgGet16(d) != kDriLength) {
      JpgFail(d, "bad DRI len");
      return 0;
    }
    d->restart_interval = JpgGet16(d);
    return d->failed != 0 ? 0 : 1;
  }
  if (marker == kJpgDqt) return ReadQuantTables(d);
  if (marker == kJpgDht) return ReadHuffmanTables(d);
  if ((marker >= kJpgApp0 && marker <= kJpgApp15) || marker == kJpgCom) {
    return ReadApplicationSegment(d, marker);
  }
  JpgFail(d, "unknown marker");
  return 0;
}

}  // namespace zav::image_detail
