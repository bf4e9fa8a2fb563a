// The request arrays of a CGI run: query texts split into keyed string
// slots without any decoding, the body read from standard input within its
// bounds, and the six server variables.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/exec/array_test_util.h"

namespace {

using namespace zav;

// One slot as the test sees it: its key (absent: "-"), and its value
// (empty slot: "-").
struct Slot {
  // An absent key reads "-", so a key that is present but empty, as from "=v", stays distinct.
  std::string key;
  std::string value;
  bool operator==(const Slot& o) const { return key == o.key && value == o.value; }
};

// Turns an array into comparable slots. A variant without a header gives an empty list, the same
// as an array with no slots.
std::vector<Slot> SlotsOf(const Variant* v) {
  std::vector<Slot> out;
  VarrayHeader* h = array_test::HeaderOf(v);
  if (h == nullptr) return out;
  const auto* keys = reinterpret_cast<const uint64_t*>(h->KeyTable);
  for (uint64_t i = 0; i < h->ArrNum; ++i) {
    Slot s{"-", "-"};
    // The key table may be missing, shorter than the array, or hold a zero for a slot without a
    // key. Each case leaves "-".
    if (keys != nullptr && i < h->KeyCount && keys[2 * i] != 0) {
      s.key = reinterpret_cast<const char*>(keys[2 * i]);
      // Key entries are pairs of words, the text's address and a slot index, and the index must
      // name the slot it stands at.
      EXPECT_EQ(keys[2 * i + 1], i);
    }
    const Variant& cell = VarrayCells(h)[i];
    // The value carries its own length and is copied by it, while the key is read up to its
    // terminating zero.
    if (cell.type == kTypeString) s.value.assign(reinterpret_cast<const char*>(cell.value2), cell.value);
    out.push_back(s);
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Slot.
// Failures then show {a=1} instead of raw bytes.
void PrintTo(const Slot& s, std::ostream* os) { *os << "{" << s.key << "=" << s.value << "}"; }

class RequestArrays : public array_test::ArrayTest {
 protected:
  // The value storage of the executive's shared variant of that name: the
  // storage follows a node of four words (entry, link, size, own).
  Variant* Shared(const char* name) {
    // Word 0 of a node points to an entry made of an eight-byte length and the name's bytes; word
    // 1 links to the next node.
    for (uint64_t node = exec_->SharedGlobals; node != 0; node = reinterpret_cast<uint64_t*>(node)[1]) {
      const uint64_t entry = reinterpret_cast<uint64_t*>(node)[0];
      const uint64_t n = *reinterpret_cast<uint64_t*>(entry);
      // Comparing lengths first keeps memcmp within the stored name and stops a mere prefix from
      // matching.
      if (n == std::strlen(name) && std::memcmp(reinterpret_cast<char*>(entry + 8), name, n) == 0)
        return reinterpret_cast<Variant*>(node + 32);
    }
    return nullptr;
  }
  // Runs the set-up with standard input reading the bytes (then its end).
  std::string RunWithInput(const std::string& input) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    // The whole input is written before anything reads it, so it must fit in the pipe's buffer.
    // The longest input here is 4003 bytes.
    EXPECT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Closing the write end lets a reader see the end of input; otherwise a read past the written
    // bytes would block.
    close(p[1]);
    const int saved = dup(0);
    dup2(p[0], 0);
    close(p[0]);
    InitCgiVariables(exec_);
    char rest[64];
    // Picks up what the set-up left unread, at most 64 bytes. Bytes taken beyond the body would be
    // missing here.
    const ssize_t n = read(0, rest, sizeof rest);
    dup2(saved, 0);
    close(saved);
    return n > 0 ? std::string(rest, static_cast<size_t>(n)) : std::string();
  }
  void Env(const char* name, const char* value) { SetEnv(name, value); }
};

TEST_F(RequestArrays, QueryTexts) {
  // A piece without "=" keeps its place as an empty slot, only the first "=" splits, and a last
  // piece that ends in a space is dropped: "a=1&b=2 " yields just a=1.
  struct Case {
    const char* text;
    std::vector<Slot> slots;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&&b=2", {{"a", "1"}, {"-", "-"}, {"b", "2"}}},
      {"a=1&flag", {{"a", "1"}, {"-", "-"}}},
      {"a=1&", {{"a", "1"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=v", {{"", "v"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"x=%41+b", {{"x", "%41+b"}}},
      {"a=1 ", {}},
      {"a=1&b=2 ", {{"a", "1"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Variant v{};
    const uint64_t slots = ParseQueryToArray(c.text, &v);
    EXPECT_EQ(slots, c.slots.size()) << c.text;
    if (c.slots.empty()) {
      // The variant started zeroed, so type 0 shows that it was not touched.
      EXPECT_EQ(v.type, 0u) << "nothing built for " << c.text;
    } else {
      EXPECT_EQ(SlotsOf(&v), c.slots) << c.text;
    }
  }
}

TEST_F(RequestArrays, BodyAndServerVariables) {
  Env("QUERY_STRING", "q=1");
  // "p=2&k=3" is exactly 7 bytes, so "left" must remain on standard input.
  Env("CONTENT_LENGTH", "7");
  Env("HTTP_COOKIE", "c=1");
  Env("HTTP_USER_AGENT", "Agent \xc3\xa9\xe2\x82\xac");
  // An unset variable still takes its slot, without key or value, so the ones after it keep their
  // indexes.
  Env("REMOTE_ADDR", nullptr);
  Env("HTTP_ACCEPT_LANGUAGE", "en");
  Env("HTTP_REFERER", "r");
  Env("REQUEST_URI", "/x?q=1");
  EXPECT_EQ(RunWithInput("p=2&k=3left"), "left") << "exactly the body's bytes are taken";
  EXPECT_EQ(SlotsOf(Shared("_GET")), (std::vector<Slot>{{"q", "1"}}));
  EXPECT_EQ(SlotsOf(Shared("_POST")), (std::vector<Slot>{{"p", "2"}, {"k", "3"}}));
  EXPECT_EQ(SlotsOf(Shared("_SERVER")),
            (std::vector<Slot>{{"HTTP_COOKIE", "c=1"},
                               {"HTTP_USER_AGENT", "Agent \xc3\xa9\xe2\x82\xac"},
                               {"-", "-"},
                               {"HTTP_ACCEPT_LANGUAGE", "en"},
                               {"HTTP_REFERER", "r"},
                               {"REQUEST_URI", "/x?q=1"}}));
}

TEST_F(RequestArrays, BodyBounds) {
  // A length of 3999 is read and 4000 is refused without reading. With 20 announced and 10
  // present, the body ends with the input. For "--boundary" a single byte is consumed.
  struct Case {
    const char* length;
    std::string input;
    std::vector<Slot> post;
    std::string left;
  } cases[] = {
      {"3999", "a=" + std::string(3997, 'x') + "tail", {{"a", std::string(3997, 'x')}}, "tail"},
      {"4000", "a=1", {}, "a=1"},
      {"0", "a=1", {}, "a=1"},
      {"-5", "a=1", {}, "a=1"},
      {"20", "a=1&b=2345", {{"a", "1"}, {"b", "2345"}}, ""},
      {"10", "--boundary", {}, "-boundary"},
  };
  for (const Case& c : cases) {
    SetUp();
    // The query is set but empty. Were it unset, the body would not be read at all, as the next
    // test shows.
    Env("QUERY_STRING", "");
    Env("CONTENT_LENGTH", c.length);
    // Both sides are cut to 64 bytes because RunWithInput returns no more than that.
    EXPECT_EQ(RunWithInput(c.input).substr(0, 64), c.left.substr(0, 64)) << c.length;
    EXPECT_EQ(SlotsOf(Shared("_POST")), c.post) << c.length;
    EXPECT_EQ(Shared("_GET")->type, 0u) << "an empty query builds nothing";
    TearDown();
  }
}

TEST_F(RequestArrays, NoQueryLeavesStandardInputAlone) {
  Env("QUERY_STRING", nullptr);
  Env("CONTENT_LENGTH", "3");
  // Although a length of 3 is announced, all three bytes are still there afterwards.
  EXPECT_EQ(RunWithInput("a=1"), "a=1");
  // The shared variants exist even so, since Shared finds them, but hold no array.
  EXPECT_EQ(Shared("_GET")->type, 0u);
  EXPECT_EQ(Shared("_POST")->type, 0u);
  EXPECT_EQ(SlotsOf(Shared("_SERVER")).size(), 6u);
  // The list begins with the variant made last.
  const uint64_t head = exec_->SharedGlobals;
  EXPECT_EQ(reinterpret_cast<Variant*>(head + 32), Shared("_SERVER"));
}

}  // namespace
