// The entitlements of Mach-O images and their link-edit data: the __got
// binds, the chained-fixups table and the ad-hoc code signature, decoded
// field by field; every hash is taken again here with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "link/macho/detail/signature.h"
#include "link/macho/macho_state.h"
#include "link/maps/maps.h"

namespace zav::macho {
namespace {

// The length comes from OpenSSL and the digest is returned as raw bytes, 32 for SHA-256, so zero
// bytes inside it take part in comparisons.
std::string Sha256(const uint8_t* p, size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(p, n, md, &len, EVP_sha256(), nullptr), 1);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// The casts come before the shifts because a byte promotes to a signed int, and 0xFA shifted left
// by 24 would not fit one. FA DE 0C C0 reads as 0xFADE0CC0.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
uint64_t Be64(const uint8_t* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }
// Copies in host order, so it matches the little-endian file only on a little-endian host. The
// copy also allows p to be unaligned.
uint64_t Le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Takes an explicit length so that zero bytes are kept; a plain C string conversion would stop at
// the first one.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Sets the two switches for one test and clears them after it.
class MachOSigned : public ::testing::Test {
 protected:
  // The switches are process-wide and the entitlement text and DER form follow them. Call this
  // before taking any length from EntitlementsText or EntitlementsDer, or the layout will be sized
  // for another switch set.
  void Set(int32_t jit, int32_t debug) {
    g_MachOSettings.jit = jit;
    g_MachOSettings.debug = debug;
  }
  // Runs after a failed ASSERT too, so a test that stops early doesn't pass its switches on to the
  // next one.
  void TearDown() override { Set(0, 0); }
};

// ---- Entitlements --------------------------------------------------------------

constexpr char kOpening[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
    "<plist version=\"1.0\"><dict>";
constexpr char kJitKey[] = "<key>com.apple.security.cs.allow-jit</key><true/>";
constexpr char kDebugKey[] = "<key>com.apple.security.get-task-allow</key><true/>";
// Holds the only newline of the text, which the test below relies on when it expects the first
// newline at the last position.
constexpr char kClosing[] = "</dict></plist>\n";

// Calls the writer twice: with null it only returns the length, then it fills the buffer. The
// buffer has one extra 0x7F byte, which must survive, so a terminator or an overrun of one byte
// shows up.
std::string Text() {
  const uint64_t n = EntitlementsText(nullptr);
  std::string out(n + 1, '\x7F');
  EXPECT_EQ(EntitlementsText(reinterpret_cast<uint8_t*>(out.data())), n);
  EXPECT_EQ(out[n], '\x7F') << "nothing past the text";
  out.resize(n);
  return out;
}

// Same two passes and guard byte as Text, for the binary form.
std::vector<uint8_t> Der() {
  const uint64_t n = EntitlementsDer(nullptr);
  std::vector<uint8_t> out(n + 1, 0x7F);
  EXPECT_EQ(EntitlementsDer(out.data()), n);
  EXPECT_EQ(out[n], 0x7F) << "nothing past the DER form";
  out.resize(n);
  return out;
}

// One dictionary entry: a SEQUENCE (0x30) of a UTF8String (0x0C) and a BOOLEAN true (01 01 FF).
// The 5 added to the key size is the string's two-byte header plus the three bytes of the boolean,
// so a 31-character key gives 36, or 0x24. One-byte lengths hold only up to 127.
std::vector<uint8_t> DerEntry(const std::string& key) {
  std::vector<uint8_t> e = {0x30, static_cast<uint8_t>(key.size() + 5), 0x0C, static_cast<uint8_t>(key.size())};
  e.insert(e.end(), key.begin(), key.end());
  e.insert(e.end(), {0x01, 0x01, 0xFF});
  return e;
}

TEST_F(MachOSigned, EntitlementTextsAndDerFormsOfEverySwitchSet) {
  const std::string jit = "com.apple.security.cs.allow-jit", debug = "com.apple.security.get-task-allow";
  struct Row {
    int32_t jit, debug;
    std::string text;
    size_t textLength, derLength;
  };
  // The lengths add up from the pieces. Text: 167 + 16 = 183 with no key, plus 49 for the JIT key
  // and 51 for the debug key, 283 with both. DER: 7 bytes of wrapping, plus 38 and 40 for the
  // entries, 85 with both. The JIT entry comes first in both forms.
  const Row rows[] = {
      {0, 0, std::string(kOpening) + kClosing, 183, 7},
      {1, 0, std::string(kOpening) + kJitKey + kClosing, 232, 45},
      {0, 1, std::string(kOpening) + kDebugKey + kClosing, 234, 47},
      {1, 1, std::string(kOpening) + kJitKey + kDebugKey + kClosing, 283, 85},
  };
  EXPECT_EQ(std::strlen(kOpening), 167u);
  for (const Row& r : rows) {
    Set(r.jit, r.debug);
    EXPECT_EQ(EntitlementGranted(0), r.jit);
    EXPECT_EQ(EntitlementGranted(1), r.debug);
    const std::string text = Text();
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(text.size(), r.textLength);
    // The returned length counts no terminating zero.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    std::vector<uint8_t> entries;
    if (r.jit) {
      const std::vector<uint8_t> e = DerEntry(jit);
      entries.insert(entries.end(), e.begin(), e.end());
    }
    if (r.debug) {
      const std::vector<uint8_t> e = DerEntry(debug);
      entries.insert(entries.end(), e.begin(), e.end());
    }
    // The outer wrapper is an application tag (0x70) holding the INTEGER 1 and a context tag
    // (0xB0) with the entries. Its length is the entries plus 5: three bytes of integer and two of
    // the inner header.
    std::vector<uint8_t> der = {0x70, static_cast<uint8_t>(5 + entries.size()), 0x02, 0x01, 0x01, 0xB0,
                                static_cast<uint8_t>(entries.size())};
    der.insert(der.end(), entries.begin(), entries.end());
    EXPECT_EQ(Der(), der);
    EXPECT_EQ(der.size(), r.derLength);
  }
  Set(1, 0);
  // Literal bytes, so a mistake shared by DerEntry and the writer can't hide. One entry takes 38
  // bytes (0x26), and the outer length is 38 + 5 = 43 (0x2B).
  const std::vector<uint8_t> head = {0x70, 0x2B, 0x02, 0x01, 0x01, 0xB0, 0x26, 0x30, 0x24, 0x0C, 0x1F};
  const std::vector<uint8_t> jitOnly = Der();
  EXPECT_EQ(std::vector<uint8_t>(jitOnly.begin(), jitOnly.begin() + 11), head);
  Set(1, 1);
  // With both keys the entries take 38 + 40 = 78 bytes (0x4E) and the outer length is 83 (0x53),
  // still within the one-byte length form.
  EXPECT_EQ(Der()[1], 0x53);
  EXPECT_EQ(Der()[6], 0x4E);
}

TEST(MachOEntitlements, KeysAndTheAppender) {
  EXPECT_STREQ(EntitlementKey(0), "com.apple.security.cs.allow-jit");
  EXPECT_STREQ(EntitlementKey(1), "com.apple.security.get-task-allow");
  // An index beyond the two keys gives the second key rather than null.
  EXPECT_STREQ(EntitlementKey(7), "com.apple.security.get-task-allow");
  // With no buffer the appender only counts: position 10 plus 3 characters is 13. This is what
  // lets one code path both measure and write.
  EXPECT_EQ(AppendEntitlementText(nullptr, 10, "abc"), 13u);
  uint8_t buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(AppendEntitlementText(buffer, 2, "abc"), 5u);
  // The x right after "abc" is still there, so no terminator is written.
  EXPECT_EQ(Bytes(buffer, 8), "xxabcxxx");
}

// ---- Big-endian stores ---------------------------------------------------------

TEST(MachOSignature, BigEndianStores) {
  uint8_t b[12] = {};
  // The value has 33 bits; only the low 32, 0xFADE0CC0, are stored. The zero bytes on both sides
  // of the four must stay as they were.
  EXPECT_EQ(LinkPutBE32(b, 1, 0x1FADE0CC0ull), 0);
  EXPECT_EQ(Bytes(b, 6), Bytes(reinterpret_cast<const uint8_t*>("\0\xFA\xDE\x0C\xC0\0"), 6));
  // Starts on the last byte of the previous store and ends exactly at the end of the 12-byte
  // buffer.
  EXPECT_EQ(LinkPutBE64(b, 4, 0x0102030405060708ull), 0);
  EXPECT_EQ(Bytes(b + 4, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
}

// ---- __got binds and chained fixups --------------------------------------------

TEST(MachOFixups, GotWordsChainToTheNextAndEndAtTheLast) {
  std::vector<uint8_t> file(64, 0xEE);
  WriteGotBinds(file.data(), 8, 3);
  // Bit 63 marks a bind, the low bits hold the import's index, and the distance to the next word
  // sits from bit 51 in units of 4 bytes. Neighbouring 8-byte slots are 2 units apart, and 2 << 51
  // is 0x0010000000000000.
  EXPECT_EQ(Le64(&file[8]), 0x8010000000000000ull);
  EXPECT_EQ(Le64(&file[16]), 0x8010000000000001ull);
  // A distance of zero ends the chain, so the last slot has only the bind bit and its index 2.
  EXPECT_EQ(Le64(&file[24]), 0x8000000000000002ull);
  EXPECT_EQ(file[32], 0xEE);
  WriteGotBinds(file.data(), 40, 1);
  EXPECT_EQ(Le64(&file[40]), 0x8000000000000000ull);
}

// A run with bound C imports and the table's offsets as the layout gives
// them.
struct FixupsCase {
  // These vectors own what run points at, and run.out points into out as well. A copied FixupsCase
  // would carry a run that still points into the original.
  std::vector<const char*> names;
  std::vector<uint64_t> lengths;
  std::vector<uint32_t> ordinals;
  MachORun run;
  std::vector<uint8_t> out;

  FixupsCase(std::vector<const char*> n, std::vector<uint64_t> len, std::vector<uint32_t> ord)
      : names(std::move(n)), lengths(std::move(len)), ordinals(std::move(ord)) {
    run.cNames = names.data();
    run.cNameLength = lengths.data();
    run.ordinal = ordinals.data();
    MachOLayout& l = run.layout;
    l.gotCount = static_cast<uint32_t>(names.size());
    l.linkEditOffset = 0x100;
    // The 32-byte header is followed by a segment count and five offsets, 24 bytes in all, so the
    // first segment's record starts at 56. That record takes 24 bytes more, which puts the imports
    // at 80.
    l.segmentStartsOffset = 56;
    l.importsOffset = 80;
    // Each import entry takes 4 bytes, so the name pool follows at 92 for three imports and at 84
    // for one.
    l.symbolsOffset = 80 + 4 * l.gotCount;
    l.dataConstAddress = 0x10000C000;
    out.assign(0x400, 0);
    run.out = out.data();
  }
  // Offsets here count from the start of the fixups table, not from the start of the file.
  uint32_t U32(uint64_t at) const { return link::LinkGet32(out.data() + run.layout.linkEditOffset + at); }
  uint16_t U16(uint64_t at) const {
    const uint8_t* p = out.data() + run.layout.linkEditOffset + at;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
};

// The name lengths stop before the "$$" suffix, and inside it for "f__g$$1:0i", where length 1
// leaves just "f". The pool must follow the given length and not the terminator of the string.
TEST(MachOFixups, TheTableHeaderStartsImportsAndNamePool) {
  FixupsCase c({"printf", "f__g$$1:0i", "open$$2:1i0i"}, {6, 1, 4}, {1, 3, 2});
  WriteChainedFixups(c.run);
  const uint32_t header[8] = {0, 32, 80, 92, 3, 1, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.U32(4 * i), header[i]) << i;
  EXPECT_EQ(c.U32(32), 5u);
  // Only the segment at index 2 has fixups. Its 24 is relative to the starts block at 32, which
  // leads to the record at 56; a zero means no record for that segment.
  const uint32_t segs[5] = {0, 0, 24, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.U32(36 + 4 * i), segs[i]) << i;
  EXPECT_EQ(c.U32(56), 24u);
  EXPECT_EQ(c.U16(60), 0x4000);
  EXPECT_EQ(c.U16(62), 6);
  // The segment's offset from the image base: 0x10000C000 less 0x100000000.
  EXPECT_EQ(Le64(c.out.data() + 0x100 + 64), 0xC000u);
  EXPECT_EQ(c.U32(72), 0u);
  EXPECT_EQ(c.U16(76), 1);
  EXPECT_EQ(c.U16(78), 0);
  // An entry packs the library ordinal in the low 8 bits and the name's pool offset from bit 9.
  // The pool opens with a zero byte, so the first name is at 1; "_printf" with its zero takes 8
  // bytes, which puts "_f" at 9, and "_open" follows at 12.
  EXPECT_EQ(c.U32(80), (1u << 9) | 1);
  EXPECT_EQ(c.U32(84), (9u << 9) | 3);
  EXPECT_EQ(c.U32(88), (12u << 9) | 2);
  const std::string pool("\0_printf\0_f\0_open\0", 18);
  EXPECT_EQ(Bytes(c.out.data() + 0x100 + 92, 18), pool);
  EXPECT_EQ(c.out[0x100 + 92 + 18], 0);
}

TEST(MachOFixups, OneImportAndNoImports) {
  FixupsCase one({"malloc"}, {6}, {1});
  WriteChainedFixups(one.run);
  EXPECT_EQ(one.U32(80), (1u << 9) | 1);
  EXPECT_EQ(Bytes(one.out.data() + 0x100 + 84, 9), std::string("\0_malloc\0", 9));
  FixupsCase none({}, {}, {});
  WriteChainedFixups(none.run);
  // With no imports the writer leaves the buffer untouched, not even writing a header.
  for (uint8_t b : none.out) ASSERT_EQ(b, 0);
}

// ---- Code signature ------------------------------------------------------------

// A file of patterned bytes with the signature's layout quantities as the
// layout computes them, the signature at signatureOffset.
struct SignedFile {
  std::vector<uint8_t> file;
  MachOLayout l{};
  std::string name;

  // The name is copied into the struct before the layout takes a pointer to it, so the layout
  // stays valid only while this object is neither moved nor copied. The entitlement lengths are
  // read from the current switches, so Set must come first.
  SignedFile(uint32_t signatureOffset, const std::string& outputName, bool entitlements)
      : name(outputName) {
    l.signatureOffset = signatureOffset;
    l.textSegmentSize = 0x8000;
    l.outputName = name.c_str();
    l.outputNameLength = static_cast<uint32_t>(name.size());
    l.entitlementsWanted = entitlements ? 1 : 0;
    l.specialSlots = entitlements ? 7 : 0;
    l.entitlementsTextLength = static_cast<uint32_t>(EntitlementsText(nullptr));
    l.entitlementsDerLength = static_cast<uint32_t>(EntitlementsDer(nullptr));
    // A partial last page counts as a page: 3 * 4096 + 0x130 bytes give 4.
    l.codePages = (signatureOffset + 4095) / 4096;
    // An 88-byte header, the identifier with its zero, then 32 bytes per special slot and per code
    // page. For "prog" without entitlements and 4 pages that is 88 + 5 + 128 = 221.
    l.codeDirectorySize = 88 + l.outputNameLength + 1 + 32 * l.specialSlots + 32 * l.codePages;
    // The blob header is 12 bytes plus 8 for each index entry: one entry gives 20, five give 52.
    l.superBlobHeader = entitlements ? 52 : 20;
    // The blobs after the code directory: 12 bytes of requirements, the text and the DER form
    // behind 8-byte headers, and an empty 8-byte wrapper.
    const uint32_t extra = entitlements ? 12 + 8 + l.entitlementsTextLength + 8 + l.entitlementsDerLength + 8 : 0;
    l.signatureSize = (l.superBlobHeader + l.codeDirectorySize + extra + 15) / 16 * 16;
    l.fileSize = l.signatureOffset + l.signatureSize;
    file.assign(l.fileSize, 0);
    // The i * 7 term alone repeats after 256 bytes, which would make whole pages identical. The
    // shifted term adds 8 per page, so a hash taken over the wrong page can't match.
    for (uint32_t i = 0; i < signatureOffset; ++i) file[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  }
  const uint8_t* Sig() const { return file.data() + l.signatureOffset; }
};

// Recomputes each page hash from the file itself. The last page is hashed only up to the
// signature, without padding: for a signature at 0x3130 it covers 304 bytes.
void ExpectCodeSlots(const SignedFile& f, const uint8_t* cd) {
  const uint32_t hashOffset = Be32(cd + 16);
  for (uint32_t i = 0; i < f.l.codePages; ++i) {
    const uint32_t start = 4096 * i;
    const uint32_t n = std::min<uint32_t>(4096, f.l.signatureOffset - start);
    EXPECT_EQ(Bytes(cd + hashOffset + 32 * i, 32), Sha256(f.file.data() + start, n)) << "page " << i;
  }
}

TEST_F(MachOSigned, WithoutEntitlementsTheSuperBlobHoldsTheCodeDirectoryAlone) {
  SignedFile f(3 * 4096 + 0x130, "prog", false);
  WriteCodeSignature(f.file.data(), f.l);
  const uint8_t* s = f.Sig();
  EXPECT_EQ(Be32(s), 0xFADE0CC0u);
  // The blob's own length leaves out the padding: 20 + 221 = 241, while the space set aside is
  // rounded up to 256.
  EXPECT_EQ(Be32(s + 4), 20 + f.l.codeDirectorySize);
  EXPECT_EQ(Be32(s + 8), 1u);
  EXPECT_EQ(Be32(s + 12), 0u);
  EXPECT_EQ(Be32(s + 16), 20u);
  const uint8_t* cd = s + 20;
  EXPECT_EQ(Be32(cd + 0), 0xFADE0C02u);
  EXPECT_EQ(Be32(cd + 4), f.l.codeDirectorySize);
  EXPECT_EQ(f.l.codeDirectorySize, 88u + 5 + 32 * 4);
  EXPECT_EQ(Be32(cd + 8), 0x20400u);
  // Ad-hoc (0x2) together with linker-signed (0x20000). With entitlements the second flag is
  // absent, as the next test expects.
  EXPECT_EQ(Be32(cd + 12), 0x20002u);
  EXPECT_EQ(Be32(cd + 16), 89u + 4);
  EXPECT_EQ(Be32(cd + 20), 88u);
  EXPECT_EQ(Be32(cd + 24), 0u);
  EXPECT_EQ(Be32(cd + 28), 4u);
  // Hashing stops where the signature begins, since the signature can't contain a hash of itself.
  EXPECT_EQ(Be32(cd + 32), f.l.signatureOffset);
  EXPECT_EQ(cd[36], 32);
  EXPECT_EQ(cd[37], 2);
  EXPECT_EQ(cd[38], 0);
  // The page size is stored as a power of two: 2 to the 12th is 4096.
  EXPECT_EQ(cd[39], 12);
  for (int at : {40, 44, 48, 52}) EXPECT_EQ(Be32(cd + at), 0u) << at;
  EXPECT_EQ(Be64(cd + 56), 0u);
  EXPECT_EQ(Be64(cd + 64), 0u);
  // The executable segment's limit is the size of the text segment, and the 1 after it marks a
  // main binary.
  EXPECT_EQ(Be64(cd + 72), 0x8000u);
  EXPECT_EQ(Be64(cd + 80), 1u);
  EXPECT_EQ(Bytes(cd + 88, 5), std::string("prog\0", 5));
  ExpectCodeSlots(f, cd);
  // Nothing after the code directory but zeros up to the rounded size.
  for (uint32_t i = 20 + f.l.codeDirectorySize; i < f.l.signatureSize; ++i) EXPECT_EQ(s[i], 0) << i;
}

TEST_F(MachOSigned, WithEntitlementsEveryBlobAndSpecialSlot) {
  for (const auto& sw : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
    Set(sw.first, sw.second);
    SignedFile f(2 * 4096, "a.out", true);
    WriteCodeSignature(f.file.data(), f.l);
    const uint8_t* s = f.Sig();
    const uint32_t cdSize = f.l.codeDirectorySize;
    const uint32_t textBlob = 8 + f.l.entitlementsTextLength, derBlob = 8 + f.l.entitlementsDerLength;
    // The blobs follow one another without alignment. With the JIT key alone the code directory
    // takes 382 bytes, so the requirements are at 434, the text at 446, the DER form at 686 and
    // the wrapper at 739. The end at 747 is then rounded up to 752.
    const uint32_t req = 52 + cdSize, ent = req + 12, der = ent + textBlob, wrap = der + derBlob;
    EXPECT_EQ(Be32(s), 0xFADE0CC0u);
    EXPECT_EQ(Be32(s + 4), wrap + 8);
    EXPECT_LE(wrap + 8, f.l.signatureSize);
    EXPECT_EQ(Be32(s + 8), 5u);
    // Pairs of slot type and offset from the start of the signature, in ascending type order: code
    // directory, requirements, entitlement text, DER form and the signature wrapper.
    const uint32_t index[10] = {0, 52, 2, req, 5, ent, 7, der, 0x10000, wrap};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Be32(s + 12 + 4 * i), index[i]) << i;
    const uint8_t* cd = s + 52;
    EXPECT_EQ(Be32(cd + 12), 0x2u);
    // Points at the first code hash, past the seven special slots: 88 + 6 + 224 = 318.
    const uint32_t hashOffset = 88 + 6 + 32 * 7;
    EXPECT_EQ(Be32(cd + 16), hashOffset);
    EXPECT_EQ(Be32(cd + 24), 7u);
    EXPECT_EQ(Be32(cd + 28), 2u);
    EXPECT_EQ(Bytes(cd + 88, 6), std::string("a.out\0", 6));
    EXPECT_EQ(Bytes(s + req, 12), std::string("\xFA\xDE\x0C\x01\0\0\0\x0C\0\0\0\0", 12));
    EXPECT_EQ(Be32(s + ent), 0xFADE7171u);
    EXPECT_EQ(Be32(s + ent + 4), textBlob);
    EXPECT_EQ(Bytes(s + ent + 8, f.l.entitlementsTextLength), Text());
    EXPECT_EQ(Be32(s + der), 0xFADE7172u);
    EXPECT_EQ(Be32(s + der + 4), derBlob);
    const std::vector<uint8_t> derBytes = Der();
    EXPECT_EQ(Bytes(s + der + 8, derBytes.size()), Bytes(derBytes.data(), derBytes.size()));
    // A wrapper of just its header, 8 bytes long: an ad-hoc signature carries no certificate data.
    EXPECT_EQ(Bytes(s + wrap, 8), std::string("\xFA\xDE\x0B\x01\0\0\0\x08", 8));
    const std::string zero(32, '\0');
    for (int k = 1; k <= 7; ++k) {
      // Special slots count backwards from the code hashes, so slot k starts 32 * k bytes before
      // them. Each hash covers the whole blob with its header, and a slot without a blob holds
      // zeros.
      const std::string slot = Bytes(cd + hashOffset - 32 * k, 32);
      if (k == 2) {
        EXPECT_EQ(slot, Sha256(s + req, 12));
      } else if (k == 5) {
        EXPECT_EQ(slot, Sha256(s + ent, textBlob));
      } else if (k == 7) {
        EXPECT_EQ(slot, Sha256(s + der, derBlob));
      } else {
        EXPECT_EQ(slot, zero) << "special slot " << k;
      }
    }
    ExpectCodeSlots(f, cd);
  }
}

TEST_F(MachOSigned, AnEmptyIdentifierAndAByteChangedBeforeTheSignature) {
  SignedFile f(4096 + 16, "", false);
  WriteCodeSignature(f.file.data(), f.l);
  const uint8_t* cd = f.Sig() + 20;
  // An empty identifier still takes its terminating zero, so the hashes start at 89 and not at 88.
  EXPECT_EQ(Be32(cd + 16), 89u);
  EXPECT_EQ(cd[88], 0);
  EXPECT_EQ(Be32(cd + 28), 2u);
  ExpectCodeSlots(f, cd);
  const std::string before = Bytes(cd + 89, 64);
  // Byte 4099 lies on the second page, so signing again in place must change the second hash and
  // leave the first alone.
  f.file[4096 + 3] ^= 1;
  WriteCodeSignature(f.file.data(), f.l);
  EXPECT_EQ(Bytes(cd + 89, 32), before.substr(0, 32));
  EXPECT_NE(Bytes(cd + 89 + 32, 32), before.substr(32));
  ExpectCodeSlots(f, cd);
}

}  // namespace
}  // namespace zav::macho

// ---- The final assembly --------------------------------------------------------

#include "tests/link/macho_fixture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::macho {
namespace {

// One small image assembled whole: code, __got, fixups, data with its
// rebased words, the image id and a signature that covers the id.
TEST_F(MachOSigned, TheAssemblyFillsEveryPartAndSignsTheIdToo) {
  // Must come before the entitlement lengths are taken for the layout below.
  Set(0, 1);
  link::test::SbinBuilder b;
  b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
  for (int i = 0; i < 64; ++i) b.code.push_back(static_cast<uint8_t>(0xA0 + i));
  b.data.assign(24, 0);
  b.data[0] = 0x10;   // a data offset
  b.data[16] = 0x08;  // a code offset
  b.data[8] = 0x55;   // plain data
  // Two kinds of rebased word: the one at 0 gets the data address added, the one at 16 the code
  // address. The word at 8 has no relocation and must come through unchanged.
  b.Reloc(0, link::kRelocAbs64, link::kSbinNoSymbol, link::kSbinSectionData);
  b.Reloc(16, link::kRelocCodeBase, link::kSbinNoSymbol, link::kSbinSectionData);
  std::vector<uint8_t> bytes = b.Bytes();
  MachORun run;
  test::UseImage(run, bytes);
  run.dataRelocCount = 2;
  const char* names[] = {"puts$$1:1i"};
  // Only the first 4 characters, "puts", count as the name; the suffix must not reach the name
  // pool.
  uint64_t lengths[] = {4};
  uint32_t ordinals[] = {1};
  run.cNames = names;
  run.baseLength = lengths;
  run.cNameLength = lengths;
  run.ordinal = ordinals;
  run.cImportCount = 1;
  run.resolvedCount = 1;

  MachOLayout& l = run.layout;
  l.gotCount = 1;
  l.textStart = 16384;
  // The same 384 bytes of entry code and 128 of one stub that come before the module's code in a
  // written image. Like rebaseOffset, it counts from textStart, not from the start of the file.
  l.codeOffset = 384 + 128;
  l.rebaseOffset = l.codeOffset + 64;
  l.textSegmentSize = 32768;
  l.dataOffset = 49152;
  l.dataAddress = kMachOBase + l.dataOffset;
  l.dataConstAddress = kMachOBase + l.textSegmentSize;
  l.codeAddress = kMachOBase + l.textStart + l.codeOffset;
  l.linkEditOffset = 65536;
  l.segmentStartsOffset = 56;
  l.importsOffset = 80;
  l.symbolsOffset = 84;
  // The pool "_puts" with a zero on each side ends at 84 + 7 = 91, rounded up to 96.
  l.chainedFixupsSize = 96;
  l.afterFixupsOffset = l.linkEditOffset + l.chainedFixupsSize;
  l.signatureOffset = l.afterFixupsOffset + 16;
  const std::string name = "image";
  l.outputName = name.c_str();
  l.outputNameLength = 5;
  l.entitlementsWanted = 1;
  l.specialSlots = 7;
  l.entitlementsTextLength = static_cast<uint32_t>(EntitlementsText(nullptr));
  l.entitlementsDerLength = static_cast<uint32_t>(EntitlementsDer(nullptr));
  // The signature starts at 65648, so there are 17 pages and the last one has only 112 bytes.
  l.codePages = (l.signatureOffset + 4095) / 4096;
  l.codeDirectorySize = 88 + 6 + 32 * 7 + 32 * l.codePages;
  l.superBlobHeader = 52;
  l.signatureSize =
      (52 + l.codeDirectorySize + 12 + 8 + l.entitlementsTextLength + 8 + l.entitlementsDerLength + 8 + 15) / 16 * 16;
  l.fileSize = l.signatureOffset + l.signatureSize;
  std::vector<uint8_t> out(l.fileSize, 0);
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(0x30 + i);  // header bytes already written
  run.out = out.data();
  run.uuidOffset = 24;
  // The id's 16 bytes start inside the patterned header and run past it. They are cleared because
  // the id is computed over a file in which its own place is zero.
  for (int i = 0; i < 16; ++i) out[24 + i] = 0;
  AssembleMachOImage(run);

  EXPECT_EQ(Bytes(&out[l.textStart + l.codeOffset], 64), Bytes(b.code.data(), 64));
  EXPECT_EQ(Le64(&out[l.textSegmentSize]), 0x8000000000000000ull);
  EXPECT_EQ(link::LinkGet32(&out[l.linkEditOffset + 80]), (1u << 9) | 1);
  EXPECT_EQ(Bytes(&out[l.linkEditOffset + 84], 7), std::string("\0_puts\0", 7));
  // The stored offset 0x10 becomes 0x10000C010. The code word below becomes 0x100004200 + 8 =
  // 0x100004208.
  EXPECT_EQ(Le64(&out[l.dataOffset]), l.dataAddress + 0x10);
  EXPECT_EQ(Le64(&out[l.dataOffset + 8]), 0x55u);
  EXPECT_EQ(Le64(&out[l.dataOffset + 16]), l.codeAddress + 0x08);
  // The rebase table lists the data offsets of the rebased words, 4 bytes each: 0 and 16, without
  // the plain word at 8.
  EXPECT_EQ(link::LinkGet32(&out[l.textStart + l.rebaseOffset]), 0u);
  EXPECT_EQ(link::LinkGet32(&out[l.textStart + l.rebaseOffset + 4]), 16u);

  // The id: the digest of the file with the id and the signature zero.
  std::vector<uint8_t> unsigned_(out);
  // Takes the finished file back to the state in which the id was computed: id cleared, signature
  // not yet written.
  std::fill(unsigned_.begin() + 24, unsigned_.begin() + 40, 0);
  std::fill(unsigned_.begin() + l.signatureOffset, unsigned_.end(), 0);
  uint8_t digest[20], uuid[16];
  ASSERT_EQ(maps::ComputeImageId(unsigned_.data(), unsigned_.size(), digest, uuid, nullptr), 1);
  EXPECT_EQ(Bytes(&out[24], 16), Bytes(uuid, 16));
  // Without this, an id that was never computed or stored could pass as two equal runs of zeros.
  EXPECT_NE(Bytes(uuid, 16), std::string(16, '\0'));

  // The signature covers the id.
  const uint8_t* cd = out.data() + l.signatureOffset + 52;
  const uint32_t hashOffset = Be32(cd + 16);
  // The id lies at byte 24, on the first page. If the assembly signed before storing the id, this
  // hash would be that of the page with a zero id.
  EXPECT_EQ(Bytes(cd + hashOffset, 32), Sha256(out.data(), 4096));
  const uint32_t last = l.codePages - 1;
  EXPECT_EQ(Bytes(cd + hashOffset + 32 * last, 32),
            Sha256(out.data() + 4096 * last, l.signatureOffset - 4096 * last));
  EXPECT_EQ(Be32(out.data() + l.signatureOffset), 0xFADE0CC0u);
}

// OpenSSL's own DER reader takes the form apart as the dictionary it is.
TEST_F(MachOSigned, OpensslReadsTheDerForm) {
  // The shell finds no path when the tool is absent; the test is then skipped, not failed.
  if (link::test::ShellOutput("command -v openssl").empty()) GTEST_SKIP() << "openssl is not installed";
  Set(1, 1);
  const std::vector<uint8_t> der = Der();
  link::test::Scratch dir;
  const std::string path = dir / "ents.der";
  link::test::WriteAll(path, der);
  std::string text = link::test::ShellOutput("openssl asn1parse -inform DER -in '" + path + "' 2>&1");
  std::string squeezed;
  for (const char ch : text) {
    // Drops a blank that follows a blank or a line start, so the column padding of the tool's
    // output doesn't matter. The very first blank stays, because nothing has been collected yet,
    // and so the expected text begins with one.
    if (ch == ' ' && !squeezed.empty() && (squeezed.back() == ' ' || squeezed.back() == '\n')) continue;
    squeezed += ch;
  }
  // The lengths 83 and 78 are the 0x53 and 0x4E checked above, and the value 255 is the 0xFF byte
  // of a DER true.
  EXPECT_EQ(squeezed,
            " 0:d=0 hl=2 l= 83 cons: appl [ 16 ] \n"
            "2:d=1 hl=2 l= 1 prim: INTEGER :01\n"
            "5:d=1 hl=2 l= 78 cons: cont [ 16 ] \n"
            "7:d=2 hl=2 l= 36 cons: SEQUENCE \n"
            "9:d=3 hl=2 l= 31 prim: UTF8STRING :com.apple.security.cs.allow-jit\n"
            "42:d=3 hl=2 l= 1 prim: BOOLEAN :255\n"
            "45:d=2 hl=2 l= 38 cons: SEQUENCE \n"
            "47:d=3 hl=2 l= 33 prim: UTF8STRING :com.apple.security.get-task-allow\n"
            "82:d=3 hl=2 l= 1 prim: BOOLEAN :255\n");
}

}  // namespace
}  // namespace zav::macho
