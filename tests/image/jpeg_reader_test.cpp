// The block decoders and the scan walk read entropy-coded data through a
// reader of their own, which reads bytes ahead of the bit buffer. Against
// the decoders written out step by step over the record's own bit buffer
// (JpgFillBits, JpgHuffDecode, JpgGetBits, JpgReceiveExtend, the peeks of
// the AC lookup) they must leave the same record after every block:
// coefficients, bit buffer, position, marker, predictor, end-of-band run
// and failure. The streams are random bits with stuffed bytes, fill bytes,
// markers and cut ends placed at random, decoded with random tables.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/jpeg_bits.h"
#include "image/decoders/jpeg_decoder.h"
#include "tests/image/jpeg_test_util.h"

namespace {

using jpeg_test::JpegStream;
using jpeg_test::Stages;
using namespace zav::image_detail;

// ---- The decoders step by step on the record --------------------------------------------

void ConsumeOnRecord(JpgDecoder* d, int64_t n) {
  d->bit_count -= n;
  d->bit_acc = (d->bit_acc << n) & 0xFFFFFFFF;
}

int64_t PeekOnRecord(const JpgDecoder* d, int64_t n) { return (d->bit_acc >> (32 - n)) & ((int64_t{1} << n) - 1); }

int64_t DcOnRecord(JpgDecoder* d, int64_t c, int64_t t, int64_t q) {
  const int64_t diff = t != 0 ? JpgReceiveExtend(d, t) : 0;
  const int64_t dc = d->comps[c].dc_predictor + diff;
  if (dc > 2147483647 || dc < -2147483648LL) {
    JpgFail(d, "bad delta");
    return 0;
  }
  d->comps[c].dc_predictor = dc;
  const int64_t p = dc * q;
  if (p > 32767 || p < -32768) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  d->block[0] = p;
  return 1;
}

int64_t BaselineOnRecord(JpgDecoder* d, int64_t c) {
  const JpgComponent& comp = d->comps[c];
  if (d->bit_count < 16) JpgFillBits(d);
  const int64_t t = JpgHuffDecode(d, comp.td);
  if (t < 0 || t > 15) {
    JpgFail(d, "bad huffman code");
    return 0;
  }
  for (int i = 0; i < 64; ++i) d->block[i] = 0;
  const int64_t* q = JpgQTable(d, comp.tq);
  if (DcOnRecord(d, c, t, q[0]) != 1) return 0;
  const int64_t* zigzag = JpgZigzag(d);
  int64_t k = 1;
  while (k < 64) {
    if (d->bit_count < 16) JpgFillBits(d);
    const int64_t e = d->ac_lookup[comp.ta * 512 + PeekOnRecord(d, 9)];
    if (e != 0) {
      k += (e >> 4) & 15;
      const int64_t n = e & 15;
      if (n > d->bit_count) {
        JpgFail(d, "bad huffman code");
        return 0;
      }
      ConsumeOnRecord(d, n);
      const int64_t z = zigzag[k++];
      d->block[z] = JpgWrap16(JpgShiftDown(e, 8) * q[z]);
      continue;
    }
    const int64_t rs = JpgHuffDecode(d, 4 + comp.ta);
    if (rs < 0) {
      JpgFail(d, "bad huffman code");
      return 0;
    }
    const int64_t s = rs & 15;
    if (s == 0) {
      if (rs != 0xF0) break;
      k += 16;
      continue;
    }
    k += rs >> 4;
    const int64_t z = zigzag[k++];
    d->block[z] = JpgWrap16(JpgReceiveExtend(d, s) * q[z]);
  }
  return 1;
}

int64_t DcProgOnRecord(JpgDecoder* d, int64_t c) {
  if (d->scan_se != 0) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  if (d->bit_count < 16) JpgFillBits(d);
  if (d->scan_ah != 0) {
    if (JpgGetBits(d, 1) == 1) d->block[0] = JpgWrap16(d->block[0] + (int64_t{1} << d->scan_al));
    return 1;
  }
  const int64_t t = JpgHuffDecode(d, d->comps[c].td);
  if (t < 0 || t > 15) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  return DcOnRecord(d, c, t, int64_t{1} << d->scan_al);
}

void CorrectOnRecord(JpgDecoder* d, int64_t z, int64_t bit) {
  const int64_t x = d->block[z];
  if (JpgGetBits(d, 1) == 1 && (x & bit) == 0) d->block[z] = JpgWrap16(x > 0 ? x + bit : x - bit);
}

int64_t AcProgOnRecord(JpgDecoder* d, int64_t c) {
  if (d->scan_ss == 0) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  const JpgComponent& comp = d->comps[c];
  const int64_t* zigzag = JpgZigzag(d);
  if (d->scan_ah == 0) {
    const int64_t shift = d->scan_al;
    if (d->eobrun > 0) {
      d->eobrun -= 1;
      return 1;
    }
    int64_t k = d->scan_ss;
    do {
      if (d->bit_count < 16) JpgFillBits(d);
      const int64_t e = d->ac_lookup[comp.ta * 512 + PeekOnRecord(d, 9)];
      if (e != 0) {
        k += (e >> 4) & 15;
        const int64_t n = e & 15;
        if (n > d->bit_count) {
          JpgFail(d, "bad huffman code");
          return 0;
        }
        ConsumeOnRecord(d, n);
        const int64_t z = zigzag[k++];
        d->block[z] = JpgWrap16(JpgShiftDown(e, 8) * (int64_t{1} << shift));
        continue;
      }
      const int64_t rs = JpgHuffDecode(d, 4 + comp.ta);
      if (rs < 0) {
        JpgFail(d, "bad huffman code");
        return 0;
      }
      const int64_t s = rs & 15;
      const int64_t r = rs >> 4;
      if (s == 0 && r < 15) {
        d->eobrun = int64_t{1} << r;
        if (r > 0) d->eobrun += JpgGetBits(d, r);
        d->eobrun -= 1;
        break;
      }
      if (s == 0) {
        k += 16;
        continue;
      }
      k += r;
      const int64_t z = zigzag[k++];
      d->block[z] = JpgWrap16(JpgReceiveExtend(d, s) * (int64_t{1} << shift));
    } while (k <= d->scan_se);
    return 1;
  }
  const int64_t bit = int64_t{1} << d->scan_al;
  if (d->eobrun > 0) {
    d->eobrun -= 1;
    for (int64_t k = d->scan_ss; k <= d->scan_se; ++k) {
      if (d->block[zigzag[k]] != 0) CorrectOnRecord(d, zigzag[k], bit);
    }
    return 1;
  }
  int64_t k = d->scan_ss;
  do {
    const int64_t rs = JpgHuffDecode(d, 4 + comp.ta);
    if (rs < 0) {
      JpgFail(d, "bad huffman code");
      return 0;
    }
    const int64_t s = rs & 15;
    int64_t r = rs >> 4;
    int64_t v = 0;
    if (s == 0) {
      if (r < 15) {
        d->eobrun = (int64_t{1} << r) - 1;
        if (r > 0) d->eobrun += JpgGetBits(d, r);
        r = 64;
      }
    } else {
      if (s != 1) {
        JpgFail(d, "bad huffman code");
        return 0;
      }
      v = JpgGetBits(d, 1) == 1 ? bit : -bit;
    }
    while (k <= d->scan_se) {
      const int64_t z = zigzag[k++];
      const int64_t x = d->block[z];
      if (x != 0) {
        CorrectOnRecord(d, z, bit);
      } else if (r == 0) {
        d->block[z] = JpgWrap16(v);
        break;
      } else {
        r -= 1;
      }
    }
  } while (k <= d->scan_se);
  return 1;
}

// ---- Random tables and streams ------------------------------------------------------------

// Counts of a canonical code for n symbols with lengths at random (short
// ones likely), the code space never over-filled.
std::vector<int> RandomCounts(std::mt19937& rng, int n) {
  std::vector<int> counts(16, 0);
  int64_t room = int64_t{1} << 16;  // the code space in units of a 16-bit code
  const int shortest = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) {
    const int64_t left = n - i - 1;
    int length = shortest + static_cast<int>(rng() % 6) + static_cast<int>(rng() % 2) * static_cast<int>(rng() % 8);
    length = std::min(length, 16);
    while (length < 16 && (int64_t{1} << (16 - length)) > room - left) ++length;
    counts[static_cast<size_t>(length - 1)] += 1;
    room -= int64_t{1} << (16 - length);
  }
  return counts;
}

std::vector<int> Shuffled(std::vector<int> v, std::mt19937& rng) {
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

std::vector<int> AcSymbolsUpTo(int largest_size) {
  std::vector<int> v = {0x00, 0xF0};
  for (int run = 0; run < 16; ++run) {
    for (int size = 1; size <= largest_size; ++size) v.push_back(run * 16 + size);
  }
  for (int run = 1; run < 15; ++run) v.push_back(run * 16);
  return v;
}

// Entropy-coded bytes at random, each FF mostly stuffed, sometimes
// followed by fill bytes and a marker; the data may end anywhere.
std::vector<uint8_t> RandomEntropy(std::mt19937& rng) {
  std::vector<uint8_t> out;
  const int length = 4 + static_cast<int>(rng() % 400);
  const int ff_odds = 2 + static_cast<int>(rng() % 60);
  for (int i = 0; i < length; ++i) {
    const uint8_t b = rng() % static_cast<unsigned>(ff_odds) == 0 ? 0xFF : static_cast<uint8_t>(rng());
    out.push_back(b);
    if (b != 0xFF) continue;
    const unsigned what = rng() % 20;
    if (what < 16) {
      out.push_back(0);
    } else {
      while (rng() % 3 == 0) out.push_back(0xFF);
      if (what < 19) out.push_back(static_cast<uint8_t>(0xD0 + rng() % 8));  // a restart marker
      if (what == 19) out.push_back(0xD9);
    }
  }
  if (rng() % 2 == 0) out.push_back(0xFF);
  return out;
}

// Restart intervals of a few bytes each, so that the reader meets each
// restart marker inside its interval and reads zero bits to its end.
std::vector<uint8_t> ShortIntervals(std::mt19937& rng) {
  std::vector<uint8_t> out;
  const int intervals = 1 + static_cast<int>(rng() % 40);
  for (int i = 0; i < intervals; ++i) {
    const int length = static_cast<int>(rng() % 7);
    for (int k = 0; k < length; ++k) {
      const uint8_t b = rng() % 8 == 0 ? 0xFF : static_cast<uint8_t>(rng());
      out.push_back(b);
      if (b == 0xFF) out.push_back(0);
    }
    out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(0xD0 + i % 8));
  }
  return out;
}

struct RandomScanBytes {
  std::vector<uint8_t> bytes;
  int64_t ss = 0;
  int64_t se = 63;
  int64_t ah = 0;
  int64_t al = 0;
};

// A grey frame of 64 x 64 with random tables and one scan header of the
// given kind (sof: 0xC0 baseline, 0xC2 progressive), then random data.
RandomScanBytes RandomScan(std::mt19937& rng, int sof, int kind, int64_t restart, bool short_intervals = false) {
  RandomScanBytes s;
  const std::vector<int> dc_symbols = Shuffled({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, rng);
  const std::vector<int> ac_symbols = Shuffled(kind == 3 ? AcSymbolsUpTo(1) : AcSymbolsUpTo(10), rng);
  JpegStream j;
  j.Soi();
  if (short_intervals) {
    j.Dqt(0, 1);
  } else if (rng() % 2 == 0) {
    j.Dqt(0, 1 + static_cast<int>(rng() % 40));
  } else {
    j.Dqt16(0, 1 + static_cast<int>(rng() % 3000));
  }
  j.Dht(0, 0, RandomCounts(rng, static_cast<int>(dc_symbols.size())), dc_symbols);
  j.Dht(1, 0, RandomCounts(rng, static_cast<int>(ac_symbols.size())), ac_symbols);
  if (restart > 0) j.Dri(static_cast<int>(restart));
  j.Grey(64, 64, sof);
  // kind: 0 DC first (or baseline), 1 DC refinement, 2 AC first, 3 AC refinement
  if (kind == 2 || kind == 3) {
    s.ss = 1 + static_cast<int64_t>(rng() % 20);
    s.se = s.ss + static_cast<int64_t>(rng() % static_cast<unsigned>(64 - s.ss));
  } else if (sof == 0xC2) {
    s.se = 0;
  }
  s.ah = kind == 1 || kind == 3 ? 1 + static_cast<int64_t>(rng() % 3) : 0;
  s.al = static_cast<int64_t>(rng() % 4);
  if (sof == 0xC0) s.ah = s.al = 0;
  j.Sos({{1, 0, 0}}, static_cast<int>(s.ss), static_cast<int>(s.se), static_cast<int>(s.ah), static_cast<int>(s.al));
  j.Raw(short_intervals ? ShortIntervals(rng) : RandomEntropy(rng));
  s.bytes = j.bytes;
  return s;
}

// A record through the scan header, at the first byte of the scan's data.
bool AtScanData(Stages& st) {
  if (!st.ThroughFrame()) return false;
  if (JpgGetMarker(&st.d) != kJpgSos) return false;
  return JpgReadScanHeader(&st.d) == 1;
}

// The state that the readers must agree on.
std::string StateOf(const JpgDecoder& d, bool planes) {
  std::string s = "acc " + std::to_string(d.bit_acc) + " count " + std::to_string(d.bit_count) + " pos " +
                  std::to_string(d.pos) + " marker " + std::to_string(d.pending_marker) + " hit " +
                  std::to_string(d.marker_hit) + " pred " + std::to_string(d.comps[0].dc_predictor) + " eobrun " +
                  std::to_string(d.eobrun) + " left " + std::to_string(d.restart_left) + " failed " +
                  std::to_string(d.failed) + " " + d.error_text + " block";
  for (int i = 0; i < 64; ++i) s += " " + std::to_string(d.block[i]);
  if (planes) {
    uint64_t hash = 1469598103934665603ULL;
    for (int64_t i = 0; i < d.planes_size; ++i) hash = (hash ^ d.planes[i]) * 1099511628211ULL;
    s += " planes " + std::to_string(hash);
  }
  return s;
}

// ---- The cases ---------------------------------------------------------------------------

TEST(JpegReader, BlockDecodersLeaveTheRecordAsTheStepsOverItsBitBuffer) {
  std::mt19937 rng(7575);
  int64_t blocks = 0;
  int64_t markers_met = 0;
  for (int round = 0; round < 3000; ++round) {
    const int kind = static_cast<int>(rng() % 5);  // 4: baseline
    const int sof = kind == 4 ? 0xC0 : 0xC2;
    const RandomScanBytes setup = RandomScan(rng, sof, kind == 4 ? 0 : kind, 0);
    Stages ref(setup.bytes);
    Stages fast(setup.bytes);
    ASSERT_TRUE(AtScanData(ref)) << round << ": " << ref.Failure();
    ASSERT_TRUE(AtScanData(fast)) << round;
    JpgResetEntropy(&ref.d);
    JpgResetEntropy(&fast.d);
    std::mt19937 coefficients(static_cast<unsigned>(round));
    for (int b = 0; b < 40; ++b) {
      // Refinements correct what earlier scans left: the same block on both.
      for (int i = 0; i < 64; ++i) {
        const int64_t v = coefficients() % 3 == 0 ? static_cast<int64_t>(coefficients() % 9) - 4 : 0;
        ref.d.block[i] = fast.d.block[i] = v;
      }
      int64_t r = 0;
      int64_t f = 0;
      if (kind == 4) {
        r = BaselineOnRecord(&ref.d, 0);
        f = JpgDecodeBlock(&fast.d, 0);
      } else if (kind <= 1) {
        r = DcProgOnRecord(&ref.d, 0);
        f = JpgDecodeDcProg(&fast.d, 0);
      } else {
        r = AcProgOnRecord(&ref.d, 0);
        f = JpgDecodeAcProg(&fast.d, 0);
      }
      ++blocks;
      ASSERT_EQ(r, f) << "round " << round << " kind " << kind << " block " << b;
      ASSERT_EQ(StateOf(ref.d, false), StateOf(fast.d, false)) << "round " << round << " kind " << kind << " block " << b;
      if (r != 1) break;
    }
    markers_met += ref.d.marker_hit;
  }
  EXPECT_GT(markers_met, 300) << "the streams meet markers";
  EXPECT_GT(blocks, 20000);
}

// Whole scans with restart intervals: the walk, the restart checks and
// the resets, and the planes the blocks go to.
TEST(JpegReader, ScansLeaveTheRecordAsTheStepsOverItsBitBuffer) {
  std::mt19937 rng(61);
  int64_t restarts = 0;
  for (int round = 0; round < 1500; ++round) {
    const int64_t interval = static_cast<int64_t>(rng() % 4);
    const RandomScanBytes setup = RandomScan(rng, 0xC0, 0, interval, interval > 0 && rng() % 2 == 0);
    Stages ref(setup.bytes);
    Stages fast(setup.bytes);
    ASSERT_TRUE(AtScanData(ref)) << round;
    ASSERT_TRUE(AtScanData(fast)) << round;
    const int64_t r_scan = JpgDecodeScan(&fast.d);
    JpgResetEntropy(&ref.d);
    int64_t r = 1;
    for (int64_t by = 0; by < 8 && r == 1; ++by) {
      for (int64_t bx = 0; bx < 8; ++bx) {
        if (BaselineOnRecord(&ref.d, 0) != 1) {
          r = 0;
          break;
        }
        JpgIdctBlock(&ref.d, ref.d.comps[0].plane_off + ref.d.comps[0].plane_w * by * 8 + bx * 8,
                     ref.d.comps[0].plane_w);
        const int64_t before = ref.d.restart_left;
        if (JpgCheckRestart(&ref.d) == 0) {
          r = 2;
          break;
        }
        restarts += before == 1 ? 1 : 0;
      }
    }
    ASSERT_EQ(r_scan, r == 0 ? 0 : 1) << "round " << round;
    ASSERT_EQ(StateOf(ref.d, true), StateOf(fast.d, true)) << "round " << round;
  }
  EXPECT_GT(restarts, 100) << "scans pass restart markers";
}

}  // namespace
