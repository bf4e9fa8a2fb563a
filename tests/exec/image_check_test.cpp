// The check of a compiled image from a file: a sound image passes and
// links; a short, truncated or mutated one is refused with what is wrong,
// before anything reads past its end, whatever its counts say.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ClassEntryBuilder;
using exec_test::ImageBuilder;

namespace {

// An image with something in every table the check walks: an initial-value
// pair, a function with its directory entry, a shared global, two script
// classes (the second with a base whose slot table the link relocates, and
// virtual slots), a string with its data fix and some code.
struct Sample {
  std::vector<uint8_t> bytes;
  uint64_t length = 0;  // up to the end of the data-fix list
  uint64_t classListAt = 0;
  uint64_t function = 0;  // the descriptor's image offset
};

Sample MakeSample() {
  ImageBuilder b({{7, 0}});
  const uint64_t f = b.Function(0, 64, 16, 8);
  b.Directory({{"main", f}});
  const uint64_t globals = b.Table(exec_test::GlobalEntry("shared", kTypeInt, 8, 1, 3));
  b.Set(kImageSharedListAt, globals);
  b.Set(kImageSharedCountAt, 1);
  b.Set(kImageGlobDataSizeAt, 64);
  const uint64_t slots = b.Table(Bytes().U64(1).Append(exec_test::VirtualTable({0})));
  const uint64_t vtable = b.Table(exec_test::VirtualTable({0, -2}));
  ClassEntryBuilder base;
  base.number = 1;
  base.name = "Base";
  ClassEntryBuilder derived;
  derived.number = 2;
  derived.name = "Derived";
  derived.vtable = vtable;
  derived.vcount = 2;
  derived.bases = {1, 1};
  derived.base_tables = {slots};
  Bytes list = base.Encode();
  list.Append(derived.Encode());
  const uint64_t class_list = b.Table(list);
  b.Set(kImageClassListAt, class_list);
  b.Set(kImageClassListCountAt, 2);
  b.Set(kImageClassCountAt, 2);
  b.String("text");
  b.Code(Bytes().Raw({0xC3}));
  const uint64_t image = b.Build();
  Sample s;
  s.length = ImageWord(image, kImageDataFixAt) + 8 * ImageWord(image, kImageDataFixCountAt);
  s.bytes.assign(reinterpret_cast<const uint8_t*>(image), reinterpret_cast<const uint8_t*>(image) + s.length);
  s.classListAt = class_list;
  s.function = f;
  return s;
}

// The check of the first `length` bytes placed so that they end where an
// inaccessible page begins: a read past the image's end faults at once.
struct Verdict {
  bool ok;
  std::string why;
};
Verdict Check(const std::vector<uint8_t>& bytes, uint64_t length) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t room = (length + page - 1) / page * page + page;
  void* block = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(block, MAP_FAILED);
  auto* guard = static_cast<uint8_t*>(block) + room;
  EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);
  uint8_t* image = guard - length;
  if (length != 0) std::memcpy(image, bytes.data(), length);
  char why[256] = "unchanged";
  const bool ok = CheckModuleImage(reinterpret_cast<uint64_t>(image), length, why, sizeof why);
  munmap(block, room + page);
  return {ok, why};
}

void Put(std::vector<uint8_t>* b, uint64_t at, uint64_t v) { std::memcpy(b->data() + at, &v, 8); }

TEST(ImageCheck, ASoundImagePassesAndLinks) {
  const Sample s = MakeSample();
  const Verdict v = Check(s.bytes, s.length);
  ASSERT_TRUE(v.ok) << v.why;
  auto* image = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(s.length), 0));
  std::memcpy(image, s.bytes.data(), s.length);
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(reinterpret_cast<uint64_t>(image), "sample", 1), 1u);
  EXPECT_EQ(exec->FindFuncByName("MAIN", nullptr), reinterpret_cast<uint64_t>(image) + s.function);
}

// Every length short of the whole image cuts some table the header names.
TEST(ImageCheck, EveryTruncationIsRefused) {
  const Sample s = MakeSample();
  for (uint64_t n = 0; n < s.length; ++n) EXPECT_FALSE(Check(s.bytes, n).ok) << "length " << n;
  EXPECT_EQ(Check(s.bytes, 0).why, "it has 0 bytes, fewer than its 208-byte header");
}

struct Mutation {
  const char* what;
  uint64_t at;     // header word
  uint64_t value;
  const char* why;  // a part of the reason
};

TEST(ImageCheck, DamagedHeaderWordsAreRefusedWithWhatIsWrong) {
  const Sample s = MakeSample();
  const uint64_t data = ImageWord(reinterpret_cast<uint64_t>(s.bytes.data()), kImageDataAt);
  const Mutation cases[] = {
      {"a class-list count one too many", kImageClassListCountAt, 3, "its class-list entry 2 of 3 runs past"},
      {"a class-list count no image holds", kImageClassListCountAt, ~uint64_t{0} >> 1,
       "its class-list entry 2 of 9223372036854775807 runs past"},
      {"a class list past the end", kImageClassListAt, s.length + 8, "of its 2-entry class list lies past the end"},
      {"a class list that wraps below the image", kImageClassListAt, uint64_t{0} - (uint64_t{1} << 40),
       "of its 2-entry class list lies past the end"},
      {"a shared-global list past the end", kImageSharedListAt, s.length + 1,
       "of its 1-entry shared-global list lies past the end"},
      {"a data offset inside the header", kImageDataAt, 0x95, "its data offset 0x95 lies inside the 208-byte header"},
      {"a data offset past the end", kImageDataAt, s.length + 1, "its data offset"},
      {"data longer than the image", kImageDataSizeAt, s.length, "its data of"},
      {"a data-fix count too big", kImageDataFixCountAt, 1000, "its data-fix list of 1000 entries"},
      {"more pairs than the code area holds", kImageInitPairsAt, data, "initial-value pairs do not fit"},
      {"a code prefix past the code area", kImageCodePrefixAt, data, "its code prefix of"},
      {"a directory count too big", kImageFuncCountAt, 1u << 20, "the descriptor of its function directory entry 1 "},
      {"a directory past the end", kImageFuncDirAt, s.length + 100, "its function records"},
      {"a class-library count without entries", kImageDllCountAt, 5, "its class-library entry "},
      {"a shared-global count too big", kImageSharedCountAt, 1u << 30, "its shared-global entry "},
      {"globals no module may take", kImageGlobDataSizeAt, uint64_t{1} << 40, "its header word 0x08"},
      {"a class count no module may take", kImageClassCountAt, uint64_t{1} << 60, "its header word 0x98"},
  };
  for (const Mutation& m : cases) {
    std::vector<uint8_t> bytes = s.bytes;
    Put(&bytes, m.at, m.value);
    const Verdict v = Check(bytes, s.length);
    EXPECT_FALSE(v.ok) << m.what;
    EXPECT_NE(v.why.find(m.why), std::string::npos) << m.what << ": " << v.why;
  }
}

// Damage inside the class list: counts of a script class's tables that
// would run the walk past the end, a name without its NUL, slot tables the
// link would relocate outside the image.
TEST(ImageCheck, DamagedClassEntriesAreRefused) {
  const Sample s = MakeSample();
  const uint64_t entry = s.classListAt;
  const uint64_t name = entry + 24 + 2;  // the first entry's name bytes ("Base")
  const uint64_t types = name + 5 + 8;   // its member-type count
  struct Case {
    const char* what;
    uint64_t at;
    uint64_t value;
    int width;
  } cases[] = {
      {"member types without end", types, ~uint64_t{0} >> 4, 8},
      {"members without end", types + 8, ~uint64_t{0} >> 4, 8},
      {"a name without its NUL", name + 4, 'x', 1},
      {"a name longer than the image", entry + 24, 0xFFFF, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = s.bytes;
    std::memcpy(bytes.data() + c.at, &c.value, static_cast<size_t>(c.width));
    const Verdict v = Check(bytes, s.length);
    EXPECT_FALSE(v.ok) << c.what;
    EXPECT_EQ(v.why.rfind("its class-list entry 0 of 2 runs past", 0), 0u) << c.what << ": " << v.why;
  }
  // The second entry: its vtable offset and the slot table of its second
  // base, both found by walking the first entry.
  ImageCursor cursor(reinterpret_cast<uint64_t>(s.bytes.data()) + entry);
  ClassListEntry first, second;
  ASSERT_TRUE(ReadClassListEntry(cursor, &first));
  ASSERT_TRUE(ReadClassListEntry(cursor, &second));
  const uint64_t base = reinterpret_cast<uint64_t>(s.bytes.data());
  const uint64_t vtable_word = second.basesAt - 16 - base;
  const uint64_t table_word = second.basesAt + 8 + 24 + 16 - base;
  std::vector<uint8_t> bytes = s.bytes;
  Put(&bytes, vtable_word, s.length - 8);
  EXPECT_EQ(Check(bytes, s.length).why, "the 2 virtual slots of its class-list entry 1 lie outside the image");
  bytes = s.bytes;
  Put(&bytes, table_word, s.length - 4);
  EXPECT_EQ(Check(bytes, s.length).why,
            "the slot table of base 1 of its class-list entry 1 lies outside the image");
}

// The link step writes into the image (the data fixes, then class by class
// the slot tables and virtual slots) before it reads the class list, the
// slot tables' counts and, later, the other lists: a write that lands on
// one of them would have it read what the check never saw (a mutated
// image whose data fix rewrote a count of its class list sent the link's
// walk through memory). Such an image is refused.
TEST(ImageCheck, WritesOfTheLinkThatLandOnWhatItReadsAfterwardsAreRefused) {
  const Sample s = MakeSample();
  const uint64_t base = reinterpret_cast<uint64_t>(s.bytes.data());
  ImageCursor cursor(base + s.classListAt);
  ClassListEntry first, second;
  ASSERT_TRUE(ReadClassListEntry(cursor, &first));
  ASSERT_TRUE(ReadClassListEntry(cursor, &second));
  const uint64_t vtable_word = second.basesAt - 16 - base;
  const uint64_t slot_table = ImageU64(second.basesAt + 8 + 24 + 16);
  struct Row {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> words;  // {image offset, value}
    const char* why;
  } rows[] = {
      // The string's data fix (its head at data offset 0) lands on the
      // class list's first word once the data begins 16 bytes before it.
      {"a data fix on the class list",
       {{kImageDataAt, s.classListAt - 16}, {kImageDataSizeAt, 24}, {kImageCodePrefixAt, 0}},
       "its data fix 0 of 1 writes into its class list"},
      {"virtual slots on the count word of a slot table", {{vtable_word, slot_table}},
       "the 2 virtual slots of its class-list entry 1 write into its count word of a slot table"},
      {"virtual slots on the class list", {{vtable_word, s.classListAt}},
       "the 2 virtual slots of its class-list entry 1 write into its class list"},
      {"virtual slots on the header", {{vtable_word, 8}},
       "the 2 virtual slots of its class-list entry 1 write into its header"},
      {"a slot table on the function directory",
       {{second.basesAt + 8 + 24 + 16 - base, ImageWord(base, kImageFuncDirAt) - 8}},
       "the slot table of base 1 of its class-list entry 1 writes into its function directory"},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> bytes = s.bytes;
    for (const auto& [at, value] : r.words) Put(&bytes, at, value);
    const Verdict v = Check(bytes, s.length);
    EXPECT_FALSE(v.ok) << r.what;
    EXPECT_EQ(v.why, r.why) << r.what;
  }
}

// A global shared by name gets a block of its type's size times its count
// when the image links: a count that asks for more than a module may take
// is damage (before, the link ended the process on the request).
TEST(ImageCheck, SharedGlobalCountsAskNoMoreThanAModuleMayTake) {
  const Sample s = MakeSample();
  const uint64_t entry = ImageWord(reinterpret_cast<uint64_t>(s.bytes.data()), kImageSharedListAt);
  const uint64_t count = entry + ImageGlobalEntryWordsAt(6) + 16;  // after "shared", its type and slot
  const uint64_t kind = entry + ImageGlobalEntryWordsAt(6) + kGlobalEntryKindAt;
  struct Row {
    uint64_t count;
    uint8_t kind;
    bool ok;
  } rows[] = {
      {kImageAllocLimit / 8, kGlobalShared, true},       // 8-byte ints: the most a module may take
      {kImageAllocLimit / 8 + 1, kGlobalShared, false},
      {939524098, kGlobalShared, false},                  // 7.5 GB
      {~uint64_t{0} >> 1, kGlobalShared, false},          // a product past 64 bits
      {~uint64_t{0} >> 1, kGlobalExported, true},         // an exported global takes no block
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> bytes = s.bytes;
    Put(&bytes, count, r.count);
    bytes[kind] = r.kind;
    const Verdict v = Check(bytes, s.length);
    EXPECT_EQ(v.ok, r.ok) << r.count << ": " << v.why;
    if (!r.ok) {
      EXPECT_EQ(v.why, "its shared-global entry 0 (" + std::to_string(r.count) +
                           " values) asks for more memory than a module may take");
    }
  }
}

// Header words set to values that break walks: the check reads none of
// them past the image's end (which would fault on the guard page).
TEST(ImageCheck, NoHeaderWordValueMakesTheCheckReadOutside) {
  const Sample s = MakeSample();
  const uint64_t values[] = {0, 1, 2, 0x95, 208, s.length - 1, s.length, s.length + 1, uint64_t{1} << 32,
                             uint64_t{1} << 63, ~uint64_t{0}};
  for (uint64_t word = 0; word < kImageHeaderBytes / 8; ++word) {
    for (uint64_t value : values) {
      std::vector<uint8_t> bytes = s.bytes;
      Put(&bytes, 8 * word, value);
      (void)Check(bytes, s.length);
    }
  }
}

}  // namespace

// Class-library entries: u64 L, L name bytes, a NUL; an L that takes in
// the NUL or stops short of it is no text of its length.
TEST(ImageCheck, ClassLibraryEntriesAreOneTextOfTheirLength) {
  struct Row {
    const char* what;
    Bytes entries;
    uint64_t count;
    bool ok;
    const char* why;
  };
  Row rows[] = {
      {"two names", Bytes().U64(3).Text("one").U8(0).U64(1).Text("L").U8(0), 2, true, ""},
      {"a length past the NUL", Bytes().U64(4).Text("one").U8(0).U8(0), 1, false,
       "the name of its class-library entry 0 is not one text of its length"},
      {"a length short of the NUL", Bytes().U64(2).Text("one").U8(0), 1, false,
       "the name of its class-library entry 0 is not one text of its length"},
  };
  for (Row& r : rows) {
    ImageBuilder b;
    b.Set(kImageDllListAt, b.Table(r.entries));
    b.Set(kImageDllCountAt, r.count);
    b.Code(Bytes().Raw({0xC3}));
    const uint64_t image = b.Build();
    const uint64_t length = ImageWord(image, kImageDataAt) + 16;
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(image), reinterpret_cast<const uint8_t*>(image) + length);
    const Verdict v = Check(bytes, length);
    EXPECT_EQ(v.ok, r.ok) << r.what << ": " << v.why;
    if (!r.ok) {
      EXPECT_EQ(v.why, r.why) << r.what;
    }
  }
}
