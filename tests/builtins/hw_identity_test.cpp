// The identity reader over fixture files: SMBIOS entry points and
// structure tables in place of the sysfs files, EFI system tables and a
// file standing in for physical memory; the raw reads under it; the
// identity buffer's bound; GUID digests and secret random bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "tests/builtins/builtin_call_util.h"
#include "tests/fd_capture.h"

namespace zav {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "zav_hw_XXXXXX").string();
    char* made = mkdtemp(templ.data());
    path = made != nullptr ? made : "";
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  std::string Write(const std::string& name, const Bytes& b) const {
    std::ofstream f(path / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return (path / name).string();
  }
};

// One structure: type, the formatted area after the header, the strings.
void AddStructure(Bytes& t, uint8_t type, const Bytes& formatted, const std::vector<std::string>& strings) {
  t.push_back(type);
  t.push_back(static_cast<uint8_t>(4 + formatted.size()));
  t.push_back(0);
  t.push_back(0);
  t.insert(t.end(), formatted.begin(), formatted.end());
  for (const std::string& s : strings) {
    t.insert(t.end(), s.begin(), s.end());
    t.push_back(0);
  }
  if (strings.empty()) t.push_back(0);
  t.push_back(0);
}

// A formatted area of n bytes (after the header) with the bytes at the
// given structure offsets set.
Bytes Area(size_t n, std::initializer_list<std::pair<int, uint8_t>> at) {
  Bytes a(n, 0);
  for (auto [offset, value] : at) a[static_cast<size_t>(offset - 4)] = value;
  return a;
}

Bytes SampleTable() {
  Bytes t;
  AddStructure(t, 0, Area(0x12 - 4, {{4, 1}, {5, 2}, {8, 3}}), {"Vend or", "V1.0", "01/02/2003"});
  AddStructure(t, 126, Area(0x12 - 4, {{4, 1}}), {"inactive"});
  AddStructure(t, 2, Area(4, {{4, 1}, {5, 2}, {7, 0}}), {"Maker", "Board"});
  Bytes cpu = Area(0x1A - 4, {{0x10, 1}, {0x14, 0x20}, {0x15, 0x03}});
  for (int i = 0; i < 8; ++i) cpu[static_cast<size_t>(0x08 - 4 + i)] = static_cast<uint8_t>(0xA0 + i);
  AddStructure(t, 4, cpu, {"C\tP\xC3U"});
  AddStructure(t, 17, Area(0x1B - 4, {{0x17, 1}, {0x18, 5}}), {"Mem"});
  AddStructure(t, 127, {}, {});
  AddStructure(t, 2, Area(4, {{4, 1}}), {"after the end"});
  return t;
}
const char* kSampleText =
    "Vend orV1.001/02/2003BoardMakerNot SpecifiedC.P.U800A0A1A2A3A4A5A6A7 Mem<BAD INDEX>";

void FixChecksum(Bytes& e, size_t from, size_t count, size_t at) {
  e[at] = 0;
  uint8_t sum = 0;
  for (size_t i = from; i < from + count; ++i) sum = static_cast<uint8_t>(sum + e[i]);
  e[at] = static_cast<uint8_t>(-sum);
}

Bytes Smbios3Entry(uint64_t address, uint32_t length) {
  Bytes e(24, 0);
  std::memcpy(e.data(), "_SM3_", 5);
  e[6] = 24;
  std::memcpy(&e[0x0C], &length, 4);
  std::memcpy(&e[0x10], &address, 8);
  FixChecksum(e, 0, 24, 5);
  return e;
}

Bytes Smbios2Entry(uint32_t address, uint16_t length, uint16_t count) {
  Bytes e(31, 0);
  std::memcpy(e.data(), "_SM_", 4);
  e[5] = 31;
  std::memcpy(&e[0x10], "_DMI_", 5);
  std::memcpy(&e[0x16], &length, 2);
  std::memcpy(&e[0x18], &address, 4);
  std::memcpy(&e[0x1C], &count, 2);
  FixChecksum(e, 0x10, 15, 0x15);
  FixChecksum(e, 0, 31, 4);
  return e;
}

// The legacy entry point: the 15 bytes of an SMBIOS 2 entry from 0x10.
Bytes LegacyEntry(uint32_t address, uint16_t length, uint16_t count) {
  const Bytes e = Smbios2Entry(address, length, count);
  return Bytes(e.begin() + 0x10, e.end());
}

struct Reader {
  Scratch dir;
  HwSources src{};
  std::string err;
  std::string text;
  Reader() {
    src = {nullptr, nullptr, nullptr, nullptr, nullptr, {nullptr, nullptr}};
    paths[0] = dir / "entry", paths[1] = dir / "table", paths[2] = dir / "systab";
    paths[3] = dir / "procsystab", paths[4] = dir / "mem", paths[5] = dir / "sda", paths[6] = dir / "dba";
    src = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str(), paths[4].c_str(),
           {paths[5].c_str(), paths[6].c_str()}};
  }
  std::string paths[7];
  void Run(uint64_t capacity = kIdentityBytes) {
    std::vector<char> buffer(capacity, 'z');
    IdentityText id{buffer.data(), capacity, 0};
    buffer[0] = 0;
    err = zav_test::Capture(2, [&] { AppendSmbiosIdentity(&src, &id); });
    text.assign(buffer.data(), id.length);
    EXPECT_EQ(std::strlen(buffer.data()), id.length);
  }
};

TEST(Smbios, SysfsEntryPointAndTableFile) {
  Reader r;
  r.dir.Write("entry", Smbios3Entry(0x12345678, 4096));
  r.dir.Write("table", SampleTable());
  r.Run();
  EXPECT_EQ(r.text, kSampleText);
  EXPECT_EQ(r.err, "");
}

TEST(Smbios, Smbios2WithCountAndLegacyEntry) {
  Reader r;
  r.dir.Write("table", SampleTable());
  r.dir.Write("entry", Smbios2Entry(0, 4096, 1));
  r.Run();
  EXPECT_EQ(r.text, "Vend orV1.001/02/2003");
  r.dir.Write("entry", LegacyEntry(0, 4096, 3));
  r.Run();
  EXPECT_EQ(r.text, "Vend orV1.001/02/2003BoardMakerNot Specified");
}

TEST(Smbios, RejectedEntryPointsMoveOnToTheEfiTableAndMemory) {
  Reader r;
  // A failing checksum is rejected silently; the EFI table names an
  // address in the memory file where another entry point lies.
  Bytes bad = Smbios3Entry(0, 4096);
  bad[5] ^= 1;
  r.dir.Write("entry", bad);
  Bytes mem(0x3000, 0);
  const Bytes table = SampleTable();
  const Bytes e = Smbios3Entry(0x2000, static_cast<uint32_t>(table.size()));
  std::copy(e.begin(), e.end(), mem.begin() + 0x1010);
  std::copy(table.begin(), table.end(), mem.begin() + 0x2000);
  r.dir.Write("mem", mem);
  { std::ofstream(r.dir / "procsystab") << "ACPI20=0xdead\nSMBIOS=0x1010\nSMBIOS3=0x99\n"; }
  r.Run();
  EXPECT_EQ(r.text, kSampleText);
  EXPECT_EQ(r.err, "");
  // A system table without an SMBIOS line ends the search.
  { std::ofstream(r.dir / "systab") << "ACPI=0x10\n" << std::string(80, 'x') << "\n"; }
  r.Run();
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.err, r.dir / "systab" + ": SMBIOS entry point missing\n");
}

TEST(Smbios, MemoryScanFindsAnEntryPointInTheBiosArea) {
  Reader r;
  Bytes mem(0x100000, 0);
  const Bytes table = SampleTable();
  std::copy(table.begin(), table.end(), mem.begin() + 0x1000);
  const Bytes legacy = LegacyEntry(0x1000, static_cast<uint16_t>(table.size()), 0);
  std::copy(legacy.begin(), legacy.end(), mem.begin() + 0xF0000 + 0x40);
  r.dir.Write("mem", mem);
  r.Run();
  EXPECT_EQ(r.text, kSampleText);
  // An SMBIOS 3 entry point anywhere is preferred.
  const Bytes e3 = Smbios3Entry(0x1000, 0x12 + 4 + 11 + 5 + 11 + 1);
  std::copy(e3.begin(), e3.end(), mem.begin() + 0xF0000 + 0x80);
  r.dir.Write("mem", mem);
  r.Run();
  EXPECT_EQ(r.text, "Vend orV1.001/02/2003");
}

TEST(Smbios, EntryPointLengthBytes) {
  Reader r;
  r.dir.Write("table", SampleTable());
  Bytes e = Smbios2Entry(0, 4096, 0);
  e[5] = 0x21;
  r.dir.Write("entry", e);
  r.Run();
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.err.rfind("Entry point length too large (33 bytes, expected 31).\n", 0), 0u) << r.err;
  // A sysfs entry point whose length byte claims more bytes than the file
  // holds is rejected without reading past them.
  Bytes e3 = Smbios3Entry(0, 4096);
  e3[6] = 31;
  FixChecksum(e3, 0, 24, 5);
  r.dir.Write("entry", e3);
  r.Run();
  EXPECT_EQ(r.text, "");
  // The same in memory: bytes past the 24 that were read would make the
  // claimed 31 pass the checksum, yet they are never looked at.
  Bytes past = Smbios3Entry(0, 4096);
  past.resize(32, 0);
  past[6] = 31;
  FixChecksum(past, 0, 31, 30);
  char buffer[64] = {};
  IdentityText id{buffer, sizeof buffer, 0};
  EXPECT_EQ(DecodeSmbios3Entry(past.data(), 24, (r.dir / "table").c_str(), 1, &id), 0);
  EXPECT_EQ(DecodeSmbios3Entry(past.data(), 32, (r.dir / "table").c_str(), 1, &id), 1);
  // A length byte of 0 passes the checksum over no bytes.
  e3 = Smbios3Entry(0, 4096);
  e3[6] = 0;
  r.dir.Write("entry", e3);
  r.Run();
  EXPECT_EQ(r.text, kSampleText);
}

TEST(Smbios, WalkStopsAtBrokenOrCutStructures) {
  struct Row {
    const char* what;
    Bytes table;
    std::string text;
  };
  Bytes shortLength;
  AddStructure(shortLength, 2, Area(4, {{4, 1}, {5, 1}, {7, 1}}), {"A"});
  shortLength.insert(shortLength.end(), {2, 3, 0, 0, 0, 0});
  AddStructure(shortLength, 2, Area(4, {{4, 1}}), {"never"});
  Bytes cut;
  AddStructure(cut, 2, Area(4, {{4, 1}, {5, 1}, {7, 1}}), {"A"});
  AddStructure(cut, 2, Area(4, {{4, 1}}), {"unended"});
  cut.resize(cut.size() - 2);
  Row rows[] = {{"formatted length 3", shortLength, "AAA"}, {"string set past the end", cut, "AAA"}};
  for (Row& row : rows) {
    char buffer[256] = {};
    IdentityText id{buffer, sizeof buffer, 0};
    WalkSmbiosTable(row.table.data(), static_cast<uint32_t>(row.table.size()), 0, &id);
    EXPECT_EQ(std::string(buffer), row.text) << row.what;
  }
  // A table file shorter than the entry point announces: only what is there.
  Reader r;
  Bytes table = SampleTable();
  r.dir.Write("table", Bytes(table.begin(), table.begin() + 50));
  r.dir.Write("entry", Smbios3Entry(0, 60000));
  r.Run();
  EXPECT_EQ(r.text, "Vend orV1.001/02/2003");
}

TEST(Smbios, IdentityTextNeverPassesItsBuffer) {
  Reader r;
  r.dir.Write("entry", Smbios3Entry(0, 4096));
  r.dir.Write("table", SampleTable());
  // Room for "Vend or", "V1.0" and the NUL: every later piece is dropped
  // whole.
  r.Run(13);
  EXPECT_EQ(r.text, "Vend orV1.0");
  r.Run(1);
  EXPECT_EQ(r.text, "");
}

TEST(Smbios, NoSourcesAtAll) {
  Reader r;
  r.Run();
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.err, r.dir / "mem" + ": No such file or directory\n");
}

TEST(HwIdentity, RefusedWithoutTheSuperuser) {
  Reader r;
  char buffer[64];
  std::memset(buffer, 'z', sizeof buffer);
  IdentityText id{buffer, sizeof buffer, 0};
  int result = -1;
  const std::string out = zav_test::CaptureBoth([&] { result = CollectHwIdentity(&r.src, 1000, &id); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "ERROR: Must be root to use\n");
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(id.length, 0u);
}

TEST(HwIdentity, SuperuserWithoutSourcesOrDisks) {
  Reader r;
  { std::ofstream(r.dir / "sda") << "not a disk"; }
  char buffer[64];
  IdentityText id{buffer, sizeof buffer, 0};
  int result = -1;
  const std::string err = zav_test::Capture(2, [&] { result = CollectHwIdentity(&r.src, 0, &id); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(id.length, 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(AppendDiskIdentity(r.paths[5].c_str(), &id), 1);
  EXPECT_EQ(AppendDiskIdentity((r.dir / "missing").c_str(), &id), 1);
}

TEST(HwIdentity, HostReadDoesNotCrash) {
  std::vector<char> buffer(kIdentityBytes);
  IdentityText id{buffer.data(), buffer.size(), 0};
  (void)zav_test::CaptureBoth([&] { (void)CollectHwIdentity(&kHostHwSources, platform_geteuid(), &id); });
  EXPECT_LT(id.length, buffer.size());
}

TEST(RawReads, WholeFileAndRanges) {
  Scratch d;
  uint64_t size = 32;
  std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(ReadWholeFile(0, &size, (d / "none").c_str()), nullptr); });
  EXPECT_EQ(err, "");
  Bytes b24(24);
  for (int i = 0; i < 24; ++i) b24[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  const std::string p24 = d.Write("b24", b24);
  uint8_t* got = ReadWholeFile(0, &size, p24.c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(std::memcmp(got, b24.data(), 24), 0);
  platform_free(got);
  const std::string empty = d.Write("empty", {});
  size = 32;
  err = zav_test::Capture(2, [&] { EXPECT_EQ(ReadWholeFile(0, &size, empty.c_str()), nullptr); });
  EXPECT_EQ(err, empty + ": Can't read data beyond EOF\n");
  Bytes page(8192);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
  const std::string pp = d.Write("page", page);
  got = ReadPhysicalRange(4096 + 100, 16, pp.c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got, page.data() + 4196, 16), 0);
  platform_free(got);
  const std::string p50 = d.Write("b50", Bytes(50, 9));
  err = zav_test::Capture(2, [&] { EXPECT_EQ(ReadPhysicalRange(20, 32, p50.c_str()), nullptr); });
  EXPECT_EQ(err, "mmap: Can't map beyond end of file " + p50 + "\n");
  got = ReadPhysicalRange(20, 30, p50.c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[29], 9);
  platform_free(got);
}

TEST(RawReads, ExactlyReportsAnEarlyEnd) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "half", 4), 4);
  close(p[1]);
  uint8_t buffer[8];
  int result = 0;
  const std::string err = zav_test::Capture(2, [&] { result = ReadExactly(p[0], buffer, 8, "pipe"); });
  close(p[0]);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "pipe: Unexpected end of file\n");
}

int64_t FailingEntropy(void*, uint64_t, uint32_t) { return -1; }
int64_t ThreeBytesAtATime(void* b, uint64_t n, uint32_t) {
  const uint64_t k = n < 3 ? n : 3;
  std::memset(b, 0xAB, k);
  return static_cast<int64_t>(k);
}
int64_t DriesUp(void* b, uint64_t n, uint32_t) {
  static int calls = 0;
  if (++calls > 1) return 0;
  std::memset(b, 1, n / 2);
  return static_cast<int64_t>(n / 2);
}

TEST(Guid, CounterAndEntropyMakeEveryDigestDiffer) {
  uint8_t a[20], b[20];
  const uint64_t before = g_GuidCounter;
  GuidDigest(a, "same");
  GuidDigest(b, "same");
  EXPECT_EQ(g_GuidCounter, before + 2);
  EXPECT_NE(std::memcmp(a, b, 20), 0);
  g_GuidEntropy = FailingEntropy;
  GuidDigest(a, "");
  GuidDigest(b, "");
  g_GuidEntropy = platform_getrandom;
  EXPECT_NE(std::memcmp(a, b, 20), 0);
}

std::string SecretHex(int64_t n, std::string* out) {
  zav_test::Call c;
  c.Arg(0, &n);
  *out = zav_test::Capture(1, [&] { Bi_SecretRandHex(c.args, 1, c.result); });
  return c.Text();
}

TEST(SecretRandHex, BoundsAndFailingSources) {
  std::string out;
  EXPECT_EQ(SecretHex(0, &out), "");
  EXPECT_EQ(out, "[SecretRandHex] bad byte count 0 (1..4096): empty result\n");
  EXPECT_EQ(SecretHex(4097, &out), "");
  EXPECT_EQ(out, "[SecretRandHex] bad byte count 4097 (1..4096): empty result\n");
  const std::string one = SecretHex(1, &out);
  EXPECT_EQ(one.size(), 2u);
  EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(SecretHex(4096, &out).size(), 8192u);
  g_SecretRandomSource = ThreeBytesAtATime;
  EXPECT_EQ(SecretHex(7, &out), "ababababababab");
  g_SecretRandomSource = DriesUp;
  EXPECT_EQ(SecretHex(8, &out), "");
  EXPECT_EQ(out, "[SecretRandHex] the platform CSPRNG failed: empty result (fail closed)\n");
  g_SecretRandomSource = FailingEntropy;
  EXPECT_EQ(SecretHex(8, &out), "");
  g_SecretRandomSource = platform_getrandom;
}

}  // namespace
}  // namespace zav
