// Byte streams over an object chain of three pages in a scratch store:
// reads and skips within a page and across page ends, the chain's end,
// backward skips to the first byte and before it, the mend of a wrong
// back link on the way forward, walks that a damaged link sends round a
// loop, overwrites in place and the commit of an open write.
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "store/high/ulmar_hl.h"
#include "tests/store/store_test_util.h"

namespace {

using zav::StoreHandle;
using zav::StorePointer;
using zav_test::Count;
using zav_test::StoreTest;

uint8_t Pattern(uint64_t page, uint64_t offset) { return static_cast<uint8_t>((page << 5) ^ offset); }

class StreamsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    path_ = Path("s.ulm");
    s_ = NewStore(&root_);
    ASSERT_EQ(s_->Create(path_.c_str()), zav::kUlmarOk);
    for (uint64_t i = 1; i <= 3; ++i) ASSERT_EQ(s_->AllocPage(), i);
    // Page 1 holds data 146..300, page 2 114..200, page 3 114..150; page 3
    // names a wrong previous page.
    Page(1, zav::kPageObjectFirst, 300, 0, 2);
    Page(2, zav::kPageObjectNext, 200, 1, 3);
    Page(3, zav::kPageObjectNext, 150, 7, 0);
    h_ = s_->OpenObject(1, nullptr);
    ASSERT_NE(h_, nullptr);
    p_ = s_->NewPointer(h_);
    ASSERT_NE(p_, nullptr);
  }
  void TearDown() override {
    if (h_ != nullptr) (void)s_->CloseHandle(h_);
    StoreTest::TearDown();
  }
  void Page(uint64_t n, uint8_t type, uint16_t usedEnd, uint64_t prev, uint64_t next) {
    Page(s_, n, type, usedEnd, prev, next);
  }
  // The same on a page of another store.
  static void Page(zav::TUlmarLL* s, uint64_t n, uint8_t type, uint16_t usedEnd, uint64_t prev, uint64_t next) {
    auto* b = static_cast<uint8_t*>(s->ReadCPage(n, nullptr));
    ASSERT_NE(b, nullptr);
    auto* p = reinterpret_cast<zav::ObjectFirstPage*>(b);
    p->Common.Type = type;
    p->Common.Flags = zav::kPageFlagStable;
    p->Common.PrevPage = prev;
    p->Common.NextPage = next;
    p->UsedEnd = usedEnd;
    if (type == zav::kPageObjectFirst) {
      p->LastPage = 3;
      p->LastEnd = 150;
    } else {
      b[112] = 0;  // StartSkip
      b[113] = 0;
    }
    for (uint64_t i = type == zav::kPageObjectFirst ? 146 : 114; i < usedEnd; ++i) b[i] = Pattern(n, i);
    ASSERT_EQ(s->WriteCPage(n, nullptr, 0), zav::kUlmarOk);
  }
  void Place(uint64_t page, uint64_t offset) {
    p_->PageNo = page;
    p_->Offset = offset;
  }
  uint64_t PrevOf(uint64_t n) {
    return static_cast<zav::StorePage*>(s_->ReadCPage(n, nullptr))->PrevPage;
  }

  zav_test::PlainRootEntry root_;
  std::string path_;
  zav::TUlmarLL* s_ = nullptr;
  StoreHandle* h_ = nullptr;
  StorePointer* p_ = nullptr;
};

TEST_F(StreamsTest, ReadsWithinAPageAndAcrossItsEnd) {
  uint8_t got[8] = {};
  EXPECT_EQ(s_->ReadBytes(p_, got, 0), zav::kUlmarOk);
  EXPECT_EQ(p_->Offset, 146u);
  EXPECT_EQ(s_->ReadBytes(p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(got[0], Pattern(1, 146));
  EXPECT_EQ(got[3], Pattern(1, 149));
  EXPECT_EQ(p_->Offset, 150u);

  // A read that would run past the page's data is refused in place.
  Place(1, 298);
  EXPECT_EQ(s_->ReadBytes(p_, got, 4), zav::kUlmarOutOfRange);
  EXPECT_EQ(p_->PageNo, 1u);
  EXPECT_EQ(p_->Offset, 298u);

  // At the page's end a read takes the next page's first bytes.
  Place(1, 300);
  EXPECT_EQ(s_->ReadBytes(p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(got[0], Pattern(2, 114));
  EXPECT_EQ(p_->PageNo, 2u);
  EXPECT_EQ(p_->Offset, 118u);
}

TEST_F(StreamsTest, TheChainsEndIsQuiet) {
  uint8_t got[4] = {};
  Place(3, 150);
  EXPECT_EQ(s_->ReadBytes(p_, got, 4), zav::kUlmarPastLast);
  EXPECT_EQ(s_->SkipForward(p_, 1), zav::kUlmarPastLast);
  EXPECT_EQ(s_->StepToNextPage(p_), zav::kUlmarPastLast);
  EXPECT_NE(UlmarLastStatus, zav::kUlmarPastLast);
  EXPECT_FALSE(LogExists());
  EXPECT_EQ(p_->PageNo, 3u);
  EXPECT_EQ(p_->Offset, 150u);
}

TEST_F(StreamsTest, ForwardSkipsAcrossPages) {
  struct Case {
    uint64_t page, offset, n;
    int64_t advance;
    uint64_t toPage, toOffset;
  } cases[] = {
      {1, 146, 154, 1, 1, 300},   // to the first page's end exactly
      {1, 146, 155, 1, 2, 115},   // one byte onto the next page
      {1, 200, 100, 1, 1, 300},   // a move to the page's end stays on it
      {1, 146, 154 + 86 + 10, 1, 3, 124},
      {1, 200, 50, 0, 1, 200},    // a target on the own page leaves it be
      {1, 200, 150, 0, 2, 114},   // else the data start of the target's page
  };
  for (const Case& c : cases) {
    Place(c.page, c.offset);
    EXPECT_EQ(s_->Skip(p_, c.n, c.advance), zav::kUlmarOk) << c.n;
    EXPECT_EQ(p_->PageNo, c.toPage) << c.n;
    EXPECT_EQ(p_->Offset, c.toOffset) << c.n;
  }
  Place(1, 146);
  EXPECT_EQ(s_->SkipForward(p_, 154 + 86 + 37), zav::kUlmarPastLast);
  EXPECT_EQ(p_->PageNo, 1u);
  EXPECT_EQ(p_->Offset, 146u);
}

TEST_F(StreamsTest, BackwardSkipsStopAtTheFirstByte) {
  Place(1, 250);
  EXPECT_EQ(s_->SkipBack(p_, 104), zav::kUlmarOk);
  EXPECT_EQ(p_->Offset, 146u);
  Place(1, 250);
  EXPECT_EQ(s_->SkipBack(p_, 105), zav::kUlmarBeforeFirst);
  EXPECT_EQ(p_->Offset, 250u);
  EXPECT_FALSE(LogExists());

  Place(2, 120);
  EXPECT_EQ(s_->SkipBack(p_, 10), zav::kUlmarOk);  // 6 on page 2, 4 on page 1
  EXPECT_EQ(p_->PageNo, 1u);
  EXPECT_EQ(p_->Offset, 296u);
  Place(2, 100);  // below a further page's data start
  EXPECT_EQ(s_->SkipBack(p_, 1), zav::kUlmarBadArgument);
  EXPECT_EQ(Count(LogText(), "Error: "), 1u);
}

TEST_F(StreamsTest, StepsToTheNextPageOnlyFromThePagesEnd) {
  Place(1, 200);
  EXPECT_EQ(s_->StepToNextPage(p_), zav::kUlmarOk);
  EXPECT_EQ(p_->Offset, 200u);
  Place(1, 301);
  EXPECT_EQ(s_->StepToNextPage(p_), 6);
  Place(1, 300);
  EXPECT_EQ(s_->StepToNextPage(p_), zav::kUlmarOk);
  EXPECT_EQ(p_->PageNo, 2u);
  EXPECT_EQ(p_->Offset, 114u);
}

// A damaged link that turns the chain into a loop ends every walk along
// it with a failure: a page met again is never walked on, whether the
// loop's pages bring data (the walk would give their bytes again) or none
// (it would follow them for ever).
TEST_F(StreamsTest, AWalkThatComesBackToAPageFails) {
  struct Case {
    const char* what;
    uint16_t end2, end3;    // UsedEnd of pages 2 and 3
    uint64_t next2, next3;  // their next pages
    uint64_t prev2;         // page 2's previous page
    int walk;               // 0 Skip, 1 SkipBack, 2 SkipByCapacity, 3 ComparePointers
    uint64_t page, offset;  // where the pointer starts
  };
  const Case cases[] = {
      {"a page that names itself next, empty", 114, 150, 2, 0, 1, 0, 1, 300},
      {"a page that names itself next, with data", 200, 150, 2, 0, 1, 0, 1, 300},
      {"two pages naming each other, empty", 114, 114, 3, 2, 1, 0, 1, 300},
      {"a page that names itself previous, empty", 114, 150, 3, 0, 2, 1, 3, 120},
      {"a capacity skip round a page that names itself", 200, 150, 2, 0, 1, 2, 1, 300},
      {"a comparison round a loop that misses the other page", 114, 114, 3, 2, 1, 3, 2, 114},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page(1, zav::kPageObjectFirst, 300, 0, 2);
    Page(2, zav::kPageObjectNext, c.end2, c.prev2, c.next2);
    Page(3, zav::kPageObjectNext, c.end3, 2, c.next3);
    Place(c.page, c.offset);
    int64_t r = 0;
    switch (c.walk) {
      case 0:
        r = s_->SkipForward(p_, 100000);
        break;
      case 1:
        // The backward walk takes page 2's link as it stands: no forward
        // move mends it first.
        r = s_->SkipBack(p_, 100000);
        break;
      case 2:
        r = s_->SkipByCapacity(p_, 1000000);
        break;
      default: {
        StorePointer other = *p_;
        other.PageNo = 1;
        other.Offset = 200;
        r = s_->ComparePointers(p_, &other);
        break;
      }
    }
    EXPECT_EQ(r, zav::kUlmarCheckFailed);
    EXPECT_EQ(p_->PageNo, c.page);
    EXPECT_EQ(p_->Offset, c.offset);
  }
}

TEST_F(StreamsTest, MovingOntoAPageMendsItsBackLinkInTheFile) {
  EXPECT_EQ(PrevOf(3), 7u);
  Place(2, 200);
  uint8_t got[2] = {};
  EXPECT_EQ(s_->ReadBytes(p_, got, 2), zav::kUlmarOk);
  EXPECT_EQ(got[0], Pattern(3, 114));
  EXPECT_EQ(PrevOf(3), 2u);
  // The mend reached the file: a fresh open of the store sees it.
  (void)s_->CloseHandle(h_);
  h_ = nullptr;
  Drop(s_);
  zav_test::PlainRootEntry again;
  zav::TUlmarLL* t = NewStore(&again);
  ASSERT_EQ(t->Open(path_.c_str()), zav::kUlmarOk);
  auto* page = static_cast<zav::StorePage*>(t->ReadCPage(3, nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->PrevPage, 2u);
  s_ = t;
}

uint8_t ByteAt(zav::TUlmarLL* s, uint64_t page, uint64_t offset) {
  return static_cast<uint8_t*>(s->ReadCPage(page, nullptr))[offset];
}

TEST_F(StreamsTest, OverwritesStayWithinOnePagesData) {
  const uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  Place(1, 150);
  EXPECT_EQ(s_->WriteBytes(p_, data, 4, 0), zav::kUlmarOk);
  EXPECT_EQ(ByteAt(s_, 1, 153), 0xA4);
  EXPECT_EQ(p_->Offset, 150u);

  // At a page's end the bytes go to the next page's data start.
  Place(1, 300);
  EXPECT_EQ(s_->WriteBytes(p_, data, 4, 0), zav::kUlmarOk);
  EXPECT_EQ(ByteAt(s_, 2, 114), 0xA1);
  EXPECT_EQ(p_->PageNo, 1u);
  EXPECT_EQ(p_->Offset, 300u);

  // Past the data: refused without the cross flag, on the next page with it.
  Place(1, 298);
  EXPECT_EQ(s_->WriteBytes(p_, data, 4, 0), zav::kUlmarOutOfRange);
  EXPECT_EQ(ByteAt(s_, 1, 298), Pattern(1, 298));
  EXPECT_EQ(s_->WriteBytes(p_, data, 4, 1), zav::kUlmarOk);
  EXPECT_EQ(ByteAt(s_, 2, 117), 0xA4);

  // At the end of the chain's last page there is nothing to overwrite.
  Place(3, 150);
  EXPECT_EQ(s_->WriteBytes(p_, data, 4, 1), zav::kUlmarOutOfRange);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarOutOfRange);
}

// A window is kept from one read to the next; a change of the page it
// copied, or of the chain's end, is read anew, whichever way it is made.
TEST_F(StreamsTest, AKeptWindowGivesWhatThePageHoldsAfterAChange) {
  struct Case {
    const char* what;
    void (*change)(zav::TUlmarLL* s, StorePointer* p);
  };
  const Case cases[] = {
      {"an overwrite", [](zav::TUlmarLL* s, StorePointer* p) {
         const uint8_t data[4] = {0xB1, 0xB2, 0xB3, 0xB4};
         StorePointer at = *p;
         at.Offset = 150;
         ASSERT_EQ(s->WriteBytes(&at, data, 4, 0), zav::kUlmarOk);
       }},
      {"a page write", [](zav::TUlmarLL* s, StorePointer*) {
         auto* b = static_cast<uint8_t*>(s->ReadCPage(1, nullptr));
         ASSERT_NE(b, nullptr);
         for (uint64_t i = 150; i < 154; ++i) b[i] = static_cast<uint8_t>(0xB1 + i - 150);
         ASSERT_EQ(s->WriteCPage(1, nullptr, 0), zav::kUlmarOk);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page(1, zav::kPageObjectFirst, 300, 0, 2);
    zav::PageWindow window;
    uint8_t got[4] = {};
    Place(1, 146);
    ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
    EXPECT_EQ(got[0], Pattern(1, 146));
    c.change(s_, p_);
    ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
    EXPECT_EQ(got[0], 0xB1);
    EXPECT_EQ(got[3], 0xB4);
  }

  // The chain's end as the window found it moves with the first page.
  zav::PageWindow window;
  Place(3, 140);
  EXPECT_EQ(s_->IsAtEndVia(&window, p_), 0);
  auto* first = static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(1, nullptr));
  ASSERT_NE(first, nullptr);
  first->LastEnd = 140;
  ASSERT_EQ(s_->WriteCPage(1, nullptr, 0), zav::kUlmarOk);
  EXPECT_EQ(s_->IsAtEndVia(&window, p_), 1);
}

// One window kept over a walk of places on every page of the chain, in
// order and back again, answers at each as the store does without a
// window, before and after the chain's end moves.
TEST_F(StreamsTest, AKeptWindowTellsTheChainsEndAsTheStoreDoes) {
  struct Spot {
    uint64_t page;
    uint64_t offset;
  };
  const Spot places[] = {{1, 146}, {1, 220}, {1, 299}, {1, 300}, {2, 114}, {2, 199}, {2, 200},
                          {3, 114}, {3, 148}, {3, 149}, {3, 150}, {3, 149}, {2, 150}, {3, 150}};
  zav::PageWindow window;
  for (const uint16_t end : {150, 149}) {
    if (end != 150) {
      auto* first = static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(1, nullptr));
      ASSERT_NE(first, nullptr);
      first->LastEnd = end;
      ASSERT_EQ(s_->WriteCPage(1, nullptr, 0), zav::kUlmarOk);
    }
    for (const Spot& at : places) {
      SCOPED_TRACE(std::to_string(end) + ": page " + std::to_string(at.page) + " offset " + std::to_string(at.offset));
      Place(at.page, at.offset);
      StorePointer plain = *p_;
      const int64_t expected = at.page == 3 && at.offset >= end ? 1 : 0;
      EXPECT_EQ(s_->IsAtEnd(&plain), expected);
      EXPECT_EQ(s_->IsAtEndVia(&window, p_), expected);
      EXPECT_EQ(p_->PageNo, at.page);
      EXPECT_EQ(p_->Offset, at.offset);
    }
  }
}

// A look held on the window gives, from the copy the look found, what that
// copy holds of the pointer's page, and nothing once it is dropped, the
// pointer stands on another page or chain, or the bytes lie outside the
// copy. What it does not give is read or skipped through the window as
// ReadVia and SkipVia do; a copy made there at the look's count is taken
// on (the next page of the chain), one made at another count ends the look.
TEST_F(StreamsTest, ALookOnTheWindowGivesWhatTheCopyItFoundHolds) {
  Page(1, zav::kPageObjectFirst, 300, 0, 2);
  StoreHandle* other = s_->OpenObject(1, nullptr);
  ASSERT_NE(other, nullptr);
  struct Case {
    const char* what;
    uint64_t page;
    uint64_t offset;
    uint64_t n;
    bool read;
    bool gives;
  };
  const Case cases[] = {
      {"a read within the copy", 1, 146, 4, true, true},
      {"a read to the copy's end", 1, 290, 10, true, true},
      {"a read past it", 1, 291, 10, true, false},
      {"a read at the copy's end", 1, 300, 0, true, false},
      {"a skip to the copy's end", 1, 300, 0, false, true},
      {"a skip past it", 1, 300, 1, false, false},
      {"a read before the copy", 1, 140, 4, true, false},
      {"a read far past the copy", 1, 4000, 4, true, false},
      {"another page", 2, 146, 4, true, false},
      {"another chain", 1, 146, 4, true, false},
      {"a dropped look", 1, 146, 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zav::PageWindow window;
    uint8_t got[16] = {};
    Place(1, 146);
    ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
    ASSERT_EQ(window.From, 146u);
    ASSERT_EQ(window.To, 300u);
    zav::WindowLook look;
    look.Hold(&window);
    StorePointer at = *p_;
    at.PageNo = c.page;
    at.Offset = c.offset;
    if (std::string(c.what) == "another chain") at.Handle = other;
    if (std::string(c.what) == "a dropped look") look.Drop();
    EXPECT_EQ(look.Gives(&at, c.n, c.read), c.gives);
  }
  // Reads and skips from the copy, and through the window across the
  // page's end, where the copy of the next page is taken on.
  zav::PageWindow window;
  uint8_t got[8] = {};
  Place(1, 146);
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  zav::WindowLook look;
  look.Hold(&window);
  ASSERT_EQ(look.Skip(s_, p_, 142), zav::kUlmarOk);
  EXPECT_EQ(p_->Offset, 292u);
  ASSERT_EQ(look.Read(s_, p_, got, 8), zav::kUlmarOk);
  EXPECT_EQ(got[0], Pattern(1, 292));
  EXPECT_EQ(got[7], Pattern(1, 299));
  ASSERT_EQ(look.Read(s_, p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(p_->PageNo, 2u);
  EXPECT_EQ(p_->Offset, 118u);
  EXPECT_EQ(got[0], Pattern(2, 114));
  EXPECT_TRUE(look.Gives(p_, 82, true));
  // The page is written ahead: the look still gives the copy it found, as
  // one look at the page would have. A read it cannot give fills the
  // window anew at the new count, which ends the look.
  const uint8_t data[4] = {0xD1, 0xD2, 0xD3, 0xD4};
  StorePointer ahead = *p_;
  ahead.Offset = 150;
  ASSERT_EQ(s_->WriteBytes(&ahead, data, 4, 0), zav::kUlmarOk);
  StorePointer kept = *p_;
  kept.Offset = 150;
  ASSERT_EQ(look.Read(s_, &kept, got, 4), zav::kUlmarOk);
  EXPECT_EQ(got[0], Pattern(2, 150));
  Place(3, 114);
  ASSERT_EQ(look.Read(s_, p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(got[0], Pattern(3, 114));
  EXPECT_EQ(window.PageNo, 3u);
  EXPECT_FALSE(look.Gives(p_, 1, true));
  EXPECT_FALSE(look.Gives(&kept, 1, true));
  // Page 2 is read anew, and a new look takes the new copy.
  Place(2, 150);
  ASSERT_EQ(look.Read(s_, p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(got, data, 4), 0);
  EXPECT_FALSE(look.Gives(p_, 1, true));
  p_->Offset = 150;
  look.Hold(&window);
  EXPECT_TRUE(look.Gives(p_, 4, true));
  (void)s_->CloseHandle(other);
}

// A window filled from one store gives nothing to a pointer of another,
// even one on the same handle's address and page with no page changed
// since (a closed handle's address comes back on another open store).
TEST_F(StreamsTest, AWindowGivesOnlyToTheStoreItWasFilledFrom) {
  Page(1, zav::kPageObjectFirst, 300, 0, 2);
  zav::PageWindow window;
  uint8_t got[4] = {};
  Place(1, 146);
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  p_->Offset = 146;
  EXPECT_TRUE(zav::WindowGives(s_, &window, p_, 4, true));
  const auto* other = reinterpret_cast<const zav::TUlmar*>(&window);  // any other store's address
  EXPECT_FALSE(zav::WindowGives(other, &window, p_, 4, true));
}

// A walk over one store keeps its window, one look per page, while another
// open store is written between its rows; a change of a page of its own
// store is read anew.
TEST_F(StreamsTest, AWalkKeepsItsWindowWhileAnotherStoreIsWritten) {
  zav_test::PlainRootEntry otherRoot;
  zav::TUlmarLL* other = NewStore(&otherRoot);
  ASSERT_EQ(other->Create(Path("other.ulm").c_str()), zav::kUlmarOk);
  ASSERT_EQ(other->AllocPage(), 1u);
  zav::PageWindow window;
  Place(1, 146);
  for (uint64_t row = 0; row < 10; ++row) {
    SCOPED_TRACE(row);
    const uint64_t at = 146 + 4 * row;
    uint8_t got[4] = {};
    ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], Pattern(1, at + i));
    // The other store's page is written between the rows.
    Page(other, 1, zav::kPageObjectFirst, static_cast<uint16_t>(200 + row), 0, 0);
    EXPECT_TRUE(zav::WindowGives(s_, &window, p_, 4, true));
    EXPECT_EQ(window.From, 146u);
  }
  // An overwrite of the walk's page ahead of it: the next row is read anew.
  const uint8_t data[4] = {0xC1, 0xC2, 0xC3, 0xC4};
  StorePointer ahead = *p_;
  ASSERT_EQ(s_->WriteBytes(&ahead, data, 4, 0), zav::kUlmarOk);
  EXPECT_FALSE(zav::WindowGives(s_, &window, p_, 4, true));
  uint8_t got[4] = {};
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(std::memcmp(got, data, 4), 0);
  // The other store's own walk sees what was written there last.
  StoreHandle* h = other->OpenObject(1, nullptr);
  ASSERT_NE(h, nullptr);
  StorePointer* q = other->NewPointer(h);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(other->ReadVia(&window, q, got, 4), zav::kUlmarOk);
  EXPECT_EQ(got[0], Pattern(1, 146));
  EXPECT_EQ(window.To, 209u);
  EXPECT_FALSE(zav::WindowGives(s_, &window, p_, 0, false));
  (void)other->CloseHandle(h);
}

// A store object made anew where another stood, its count of page changes
// brought to the same figure, is not taken for the store a window was
// filled from.
TEST_F(StreamsTest, AWindowGivesNothingToAStoreMadeLaterAtTheSameAddress) {
  zav_test::PlainRootEntry otherRoot;
  zav::TUlmarLL* other = NewStore(&otherRoot);
  ASSERT_EQ(other->Create(Path("other.ulm").c_str()), zav::kUlmarOk);
  ASSERT_EQ(other->AllocPage(), 1u);
  Page(other, 1, zav::kPageObjectFirst, 300, 0, 0);
  StoreHandle* h = other->OpenObject(1, nullptr);
  ASSERT_NE(h, nullptr);
  StorePointer* q = other->NewPointer(h);
  ASSERT_NE(q, nullptr);
  zav::PageWindow window;
  uint8_t got[4] = {};
  ASSERT_EQ(other->ReadVia(&window, q, got, 4), zav::kUlmarOk);
  const StorePointer same = {};
  StorePointer at = same;
  at.Handle = h;
  at.PageNo = 1;
  at.Offset = 150;
  EXPECT_TRUE(zav::WindowGives(other, &window, &at, 4, true));
  (void)other->CloseHandle(h);
  ASSERT_EQ(other->Close(), zav::kUlmarOk);
  other->~TUlmarLL();
  std::memset(static_cast<void*>(other), 0, sizeof(zav::TUlmarLL));
  (void)new (other) zav::TUlmarLL();
  while (other->PageChanges() < window.Changes) other->NotePageChange();
  ASSERT_EQ(other->PageChanges(), window.Changes);
  EXPECT_FALSE(zav::WindowGives(other, &window, &at, 4, true));
}

// A walk's read past its page's data end takes the next page's bytes, and
// its window then holds that page with the chain's end still known; a
// next page with a wrong back link is read the common way and mended.
TEST_F(StreamsTest, AWalkWindowCrossesAPageEndAndKeepsTheChainsEnd) {
  zav::PageWindow window;
  Place(1, 296);
  EXPECT_EQ(s_->IsAtEndVia(&window, p_), 0);
  ASSERT_TRUE(window.EndKnown);
  uint8_t got[4] = {};
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(got[0], Pattern(1, 296));
  EXPECT_EQ(p_->Offset, 300u);
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], Pattern(2, 114 + i));
  EXPECT_EQ(p_->PageNo, 2u);
  EXPECT_EQ(p_->Offset, 118u);
  EXPECT_EQ(window.PageNo, 2u);
  EXPECT_EQ(window.From, 114u);
  EXPECT_EQ(window.To, 200u);
  EXPECT_TRUE(window.EndKnown);
  EXPECT_EQ(window.EndPage, 3u);
  EXPECT_EQ(window.EndOffset, 150u);
  EXPECT_EQ(s_->IsAtEndVia(&window, p_), 0);

  // Page 3 names page 7 as its previous one.
  EXPECT_TRUE(zav::WindowGives(s_, &window, p_, 82, false));
  ASSERT_EQ(s_->SkipVia(&window, p_, 82), zav::kUlmarOk);
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], Pattern(3, 114 + i));
  EXPECT_EQ(p_->PageNo, 3u);
  EXPECT_EQ(p_->Offset, 118u);
  EXPECT_EQ(PrevOf(3), 2u);

  // A read longer than the next page's data fails as ReadBytes fails, the
  // pointer where it was.
  Place(2, 196);
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(window.NextPage, 3u);
  uint8_t many[64] = {};
  EXPECT_EQ(s_->ReadVia(&window, p_, many, 40), zav::kUlmarOutOfRange);
  EXPECT_EQ(p_->PageNo, 2u);
  EXPECT_EQ(p_->Offset, 200u);
  ASSERT_EQ(s_->ReadVia(&window, p_, many, 36), zav::kUlmarOk);
  EXPECT_EQ(many[35], Pattern(3, 149));
  // At the chain's end there is nothing to read.
  Place(3, 146);
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(s_->IsAtEndVia(&window, p_), 1);
  EXPECT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarPastLast);
  EXPECT_EQ(p_->Offset, 150u);
}

// A sealed copy's bytes are wiped once used, as far as they were filled;
// a shorter copy over a longer one wipes what the longer one left beyond.
TEST_F(StreamsTest, ASealedWindowsBytesAreWipedAsFarAsTheyWereFilled) {
  zav::PageWindow window;
  std::memset(window.Bytes, 0xEE, sizeof window.Bytes);
  Place(1, 146);
  s_->FillWindow(&window, p_);
  ASSERT_EQ(window.Filled, 154u);
  window.Sealed = true;  // as an encrypted store's copy is
  Place(1, 290);
  s_->FillWindow(&window, p_);
  ASSERT_EQ(window.Filled, 10u);
  EXPECT_EQ(window.Bytes[0], Pattern(1, 290));
  for (uint64_t i = 10; i < 154; ++i) ASSERT_EQ(window.Bytes[i], 0) << i;
  EXPECT_EQ(window.Bytes[154], 0xEE);
  window.Sealed = true;
  zav::EndWalkWindowUse(&window);
  for (uint64_t i = 0; i < 10; ++i) ASSERT_EQ(window.Bytes[i], 0) << i;
  EXPECT_EQ(window.PageNo, 0u);
  EXPECT_FALSE(window.Sealed);
  EXPECT_EQ(window.Filled, 0u);
  Place(1, 146);
  EXPECT_FALSE(zav::WindowGives(s_, &window, p_, 4, true));
}

// A thread's walk window is made at its first use and kept: the same
// window, with what a fill left in it, on every later call of the thread,
// and another thread's is its own.
TEST_F(StreamsTest, AThreadsWalkWindowIsItsOwnAndKept) {
  zav::PageWindow* mine = zav::ThreadWalkWindow();
  ASSERT_NE(mine, nullptr);
  Place(1, 146);
  s_->FillWindow(mine, p_);
  ASSERT_EQ(mine->Filled, 154u);
  EXPECT_EQ(zav::ThreadWalkWindow(), mine);
  EXPECT_EQ(zav::ThreadWalkWindow()->Filled, 154u);
  EXPECT_EQ(zav::ThreadWalkWindow()->Bytes[0], Pattern(1, 146));
  zav::PageWindow* theirs[2] = {};
  std::thread other([&theirs] {
    theirs[0] = zav::ThreadWalkWindow();
    theirs[1] = zav::ThreadWalkWindow();
  });
  other.join();
  ASSERT_NE(theirs[0], nullptr);
  EXPECT_EQ(theirs[1], theirs[0]);
  EXPECT_NE(theirs[0], mine);
  EXPECT_EQ(mine->Filled, 154u);  // the other thread's end left this one's window alone
}

// A walk that a thread makes after its thread storage has ended (in an
// exit handler of the thread's) gets a fresh window, never the one that
// ended with the thread's storage.
struct LateWalk {
  uint64_t* filled;
  uint64_t* pageNo;
  ~LateWalk() {
    zav::PageWindow* w = zav::ThreadWalkWindow();
    *filled = w != nullptr ? w->Filled : ~uint64_t{0};
    *pageNo = w != nullptr ? w->PageNo : ~uint64_t{0};
  }
};

TEST(ThreadWalkWindow, AWalkAfterTheThreadsStorageEndedGetsAFreshWindow) {
  uint64_t filled = 1;
  uint64_t pageNo = 1;
  std::thread t([&] {
    // Made before the window, so ended after it.
    thread_local LateWalk late{nullptr, nullptr};
    late.filled = &filled;
    late.pageNo = &pageNo;
    zav::PageWindow* w = zav::ThreadWalkWindow();
    ASSERT_NE(w, nullptr);
    w->Filled = 154;
    w->PageNo = 7;
  });
  t.join();
  EXPECT_EQ(filled, 0u);
  EXPECT_EQ(pageNo, 0u);
}

// A damaged page whose UsedEnd lies past the page's 4096 bytes gives no
// byte beyond the page, read directly, through a window or onto it from
// the page before.
TEST_F(StreamsTest, AUsedEndPastThePageGivesNoByteBeyondIt) {
  auto* b = static_cast<uint8_t*>(s_->ReadCPage(2, nullptr));
  ASSERT_NE(b, nullptr);
  for (uint64_t i = 200; i < 4096; ++i) b[i] = Pattern(2, i);
  reinterpret_cast<zav::ObjectFirstPage*>(b)->UsedEnd = 5000;
  ASSERT_EQ(s_->WriteCPage(2, nullptr, 0), zav::kUlmarOk);
  uint8_t got[16] = {};
  Place(2, 4090);
  EXPECT_EQ(s_->ReadBytes(p_, got, 16), zav::kUlmarOutOfRange);
  EXPECT_EQ(p_->Offset, 4090u);
  zav::PageWindow window;
  EXPECT_EQ(s_->ReadVia(&window, p_, got, 16), zav::kUlmarOutOfRange);
  EXPECT_EQ(p_->Offset, 4090u);
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 6), zav::kUlmarOk);
  EXPECT_EQ(got[5], Pattern(2, 4095));
  EXPECT_EQ(window.To, 4096u);
  EXPECT_EQ(s_->ReadVia(&window, p_, got, 1), zav::kUlmarOutOfRange);
  EXPECT_EQ(p_->PageNo, 2u);
  EXPECT_EQ(p_->Offset, 4096u);

  // The same page as the next one, its data start moved near its end.
  b = static_cast<uint8_t*>(s_->ReadCPage(2, nullptr));
  ASSERT_NE(b, nullptr);
  reinterpret_cast<zav::ObjectFirstPage*>(b)->UsedEnd = 200;
  const uint16_t skip = 3970;
  std::memcpy(b + 112, &skip, 2);
  ASSERT_EQ(s_->WriteCPage(2, nullptr, 0), zav::kUlmarOk);
  Place(1, 300);
  EXPECT_EQ(s_->ReadBytes(p_, got, 16), zav::kUlmarOutOfRange);
  Place(1, 296);
  ASSERT_EQ(s_->ReadVia(&window, p_, got, 4), zav::kUlmarOk);
  EXPECT_EQ(s_->ReadVia(&window, p_, got, 16), zav::kUlmarOutOfRange);
  EXPECT_EQ(p_->PageNo, 1u);
  EXPECT_EQ(p_->Offset, 300u);
}

TEST_F(StreamsTest, ABackwardWalkOffTheFileFailsWithAStatus) {
  // Page 3 names page 7, which the file does not hold.
  Place(3, 114);
  const int64_t status = s_->SkipBack(p_, 1);
  EXPECT_NE(status, zav::kUlmarOk);
  EXPECT_NE(status, zav::kUlmarBeforeFirst);
  EXPECT_EQ(p_->PageNo, 3u);
}

TEST_F(StreamsTest, CapacityAndSingleSkips) {
  struct Case {
    uint64_t page, offset, n, toPage, toOffset;
  } cases[] = {
      {1, 146, 3950, 1, 4096},       // the first page's whole room
      {1, 146, 3951, 2, 115},        // one byte on the next page's room
      {1, 4000, 96 + 3982 + 5, 3, 119},
  };
  for (const Case& c : cases) {
    Place(c.page, c.offset);
    EXPECT_EQ(s_->SkipByCapacity(p_, c.n), zav::kUlmarOk) << c.n;
    EXPECT_EQ(p_->PageNo, c.toPage) << c.n;
    EXPECT_EQ(p_->Offset, c.toOffset) << c.n;
  }
  Place(3, 200);
  EXPECT_EQ(s_->SkipByCapacity(p_, 4000), zav::kUlmarPastLast);
  EXPECT_EQ(p_->Offset, 200u);

  Place(1, 290);
  EXPECT_EQ(s_->SkipOnce(p_, 9), zav::kUlmarOk);
  EXPECT_EQ(p_->Offset, 299u);
  EXPECT_EQ(s_->SkipOnce(p_, 1), zav::kUlmarOk);  // to the end: onto the next page
  EXPECT_EQ(p_->PageNo, 2u);
  EXPECT_EQ(p_->Offset, 115u);
  Place(3, 140);
  EXPECT_EQ(s_->SkipOnce(p_, 10), zav::kUlmarNoNextPage);
  EXPECT_EQ(p_->Offset, 140u);
}

class CommitTest : public StreamsTest {
 protected:
  void Pending(uint64_t n, uint16_t end) {
    auto* p = static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(n, nullptr));
    p->PendingEnd = end;
    ASSERT_EQ(s_->WriteCPage(n, nullptr, 0), zav::kUlmarOk);
  }
  // The holder's open write, begun at the first page's data end.
  void OpenWriteAtFirstPagesEnd(StorePointer* holder) {
    h_->WriteMark = holder;
    h_->WriteStartPage = 1;
    h_->WriteStartOff = 300;
  }
  const zav::ObjectFirstPage* At(uint64_t n) {
    return static_cast<const zav::ObjectFirstPage*>(s_->ReadCPage(n, nullptr));
  }
};

TEST_F(CommitTest, EndWritePublishesThePendingEndsOfEveryPage) {
  // An open write began at page 1's end and ran over pages 2 and 3.
  Page(3, zav::kPageObjectNext, 150, 2, 0);
  Pending(1, 320);
  Pending(2, 250);
  Pending(3, 180);
  Page(1, zav::kPageObjectFirst, 300, 0, 2);
  Pending(1, 320);
  {
    auto* first = static_cast<zav::ObjectFirstPage*>(s_->ReadCPage(1, nullptr));
    first->LastPage = 1;
    first->LastEnd = 300;
    ASSERT_EQ(s_->WriteCPage(1, nullptr, 0), zav::kUlmarOk);
  }
  OpenWriteAtFirstPagesEnd(p_);
  Place(3, 180);
  ASSERT_EQ(s_->EndWrite(p_), zav::kUlmarOk);
  EXPECT_EQ(h_->WriteMark, nullptr);
  const uint16_t ends[] = {320, 250, 180};
  for (uint64_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(At(n)->UsedEnd, ends[n - 1]) << n;
    EXPECT_EQ(At(n)->Common.Flags, zav::kPageFlagStable) << n;
  }
  EXPECT_EQ(At(1)->LastPage, 3u);
  EXPECT_EQ(At(1)->LastEnd, 180u);
}

TEST_F(CommitTest, EndWriteOfNothingOrByAnotherPointerChangesNoPage) {
  StorePointer* other = s_->NewPointer(h_);
  ASSERT_NE(other, nullptr);
  OpenWriteAtFirstPagesEnd(other);
  Place(3, 150);
  EXPECT_EQ(s_->EndWrite(p_), zav::kUlmarMarkHeld);
  EXPECT_EQ(h_->WriteMark, other);
  EXPECT_EQ(At(1)->LastEnd, 150u);
  EXPECT_EQ(At(3)->UsedEnd, 150u);

  // Without an open write nothing is committed, so pages are never
  // swapped back by a second end.
  h_->WriteMark = nullptr;
  EXPECT_EQ(s_->EndWrite(p_), zav::kUlmarOk);
  EXPECT_EQ(At(3)->UsedEnd, 150u);
  EXPECT_EQ(At(1)->LastEnd, 150u);

  // The holder ends a write that appended nothing: no page changes.
  h_->WriteMark = other;
  other->PageNo = 1;
  other->Offset = 300;
  EXPECT_EQ(s_->EndWrite(other), zav::kUlmarOk);
  EXPECT_EQ(h_->WriteMark, nullptr);
  EXPECT_EQ(At(1)->UsedEnd, 300u);
  EXPECT_EQ(At(1)->LastPage, 3u);
  EXPECT_EQ(At(1)->LastEnd, 150u);
}

}  // namespace
