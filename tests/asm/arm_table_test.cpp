// The ARM instruction tables and the form encoder: the loader over fixture
// tables (sections, keys, numbers, the form chains, the condition variants
// and their keywords, the search beside the engine and above it), the
// encoder's matching and range rules over fixture forms, and every form of
// the shipped AArch64 table with its pinned word, cross-checked against
// llvm-mc.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../codegen/llvm_mc_check.h"
#include "asm/detail/handlers.h"
#include "asm_test_util.h"

namespace {

using zav::ArmCmd;
using zav::AsmMnemonic;
using zav::IrpNode;
using zav::TAsmBinZAV;
using zav::TSyntax;
using zav_test::CaptureStderr;
using zav_test::CaptureStdout;

// An operand is a pair of one of these kinds and a value. The kind tells apart what the number
// alone can't: {kSp, 31} is the stack pointer and {kX, 31} is the zero register, though both put
// 31 into the word.
constexpr int64_t kX = zav::ArmXReg, kW = zav::ArmWReg, kD = zav::ArmDReg, kSp = zav::ArmSp,
                  kImm = zav::ArmImm, kShift = zav::ArmShift, kMem = zav::ArmMem,
                  kPre = zav::ArmMemPre, kPost = zav::ArmMemPost, kLabel = zav::ArmLabel,
                  kTpidr = zav::ArmTpidr;

// A folder with the engine's place (Folder()) and an Asm/ beside it, or in
// its parent: <tmp>/engine/ with <tmp>/engine/Asm or <tmp>/Asm.
struct ArmTableDir {
  std::string root;
  ArmTableDir() {
    // mkdtemp writes the chosen name over the six X's, so the template has to be a writable array
    // and not a pointer to a literal.
    char templ[] = "/tmp/zav_arm_XXXXXX";
    char* made = mkdtemp(templ);
    root = made != nullptr ? made : "/tmp/zav_arm_none";
    // mkdir makes one level at a time, so engine/ has to exist before Write can add engine/Asm
    // below it.
    mkdir((root + "/engine").c_str(), 0755);
  }
  ~ArmTableDir() {
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  // Puts text into a table file, under engine/Asm or, with parent, under the Asm folder one level
  // up. Calls add up: several files can lie side by side, and a second call with the same file
  // name replaces that table. An object already started keeps the forms it loaded, so a changed
  // file shows only in a new ArmStarted.
  void Write(const std::string& text, const char* file = "instruc8.txt", bool parent = false) const {
    const std::string dir = parent ? root + "/Asm" : root + "/engine/Asm";
    // Fails when the folder is there from an earlier call, which does no harm, so the result is
    // not looked at.
    mkdir(dir.c_str(), 0755);
    // Binary mode keeps the bytes as given; the loader tests depend on "\r\n" and single "\r" line
    // ends reaching the file unchanged.
    FILE* f = fopen((dir + "/" + file).c_str(), "wb");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // The path ends in a slash, the same shape as the ZAV_DATA_DIR "/" that the shipped table tests
  // pass.
  std::string Folder() const { return root + "/engine/"; }
};

// Allocates a scanner record in whole pages and clears it before InitSyntax runs. The keyword
// buckets of this record are what Find and Count walk later.
TSyntax* NewScanner() {
  // Rounds up to pages of 16384 bytes: a record of 16384 bytes takes one page, one of 16385 takes
  // (16385 + 16383) / 16384 = 2.
  const int64_t pages = (sizeof(TSyntax) + 16383) / 16384;
  auto* s = static_cast<TSyntax*>(PgMemoryAlloc(pages));
  std::memset(static_cast<void*>(s), 0, sizeof(TSyntax));
  zav::InitSyntax(s);
  return s;
}

// An assembler object of the given table kind started on a scanner record
// with the tables of folder.
struct ArmStarted {
  TSyntax* s;
  TAsmBinZAV* a;
  // The encoder writes here through outPtr, which points into this very object, so an ArmStarted
  // must not be copied or moved. The tests read each word from the start of the array after many
  // encodings in a row, so they count on outPtr staying put while locCounter grows.
  uint8_t out[16];
  // Wires up the record and loads the table. The order matters: the scanner, the table kind and
  // the engine folder are set before Init, because Init picks the file by kind, seeks it from that
  // folder and registers the keywords with the scanner. ArmTableLoaded and ArmTableName are shared
  // by all objects and tell about the latest start.
  ArmStarted(int64_t kind, const std::string& folder) {
    s = NewScanner();
    a = static_cast<TAsmBinZAV*>(PgMemoryAlloc(1));
    a->syntax = s;
    a->target = kind;
    SetExeDir(folder.c_str());
    a->Init();
    // Set after Init, so whatever Init does to the object, the words land in out.
    a->outPtr = out;
  }
  // Looks the keyword up in the bucket of its first byte; the cast keeps a byte above 127 from
  // becoming a negative index. The owner test passes over equal texts registered for somebody
  // else. Returns the first match, or null.
  IrpNode* Find(const char* text) const {
    for (IrpNode* n = s->buckets[static_cast<uint8_t>(text[0])].head; n != nullptr; n = n->nextNode) {
      if (n->owner == a->owner && strcmp(n->keywordText, text) == 0) return n;
    }
    return nullptr;
  }
  // Walks the same bucket as Find but goes on to its end, so a keyword registered twice shows up
  // as 2, where Find would hide it behind the first match.
  int Count(const char* text) const {
    int n = 0;
    for (IrpNode* k = s->buckets[static_cast<uint8_t>(text[0])].head; k != nullptr; k = k->nextNode) {
      // Adds the truth of the whole condition, 1 or 0: both comparisons bind tighter than the
      // "and", and that binds tighter than the "+=".
      n += k->owner == a->owner && strcmp(k->keywordText, text) == 0;
    }
    return n;
  }
  // Searches the list of mnemonics, not the keywords, and compares letter case too. A condition
  // variant such as "b.ne" has to be fetched with Payload, or taken from the CondTable of "b.".
  AsmMnemonic* Mnemonic(const char* name) const {
    for (AsmMnemonic* m = a->cmdList; m != nullptr; m = m->Next) {
      if (strcmp(m->Name, name) == 0) return m;
    }
    return nullptr;
  }
  // The keyword's payload: the mnemonic or one of its condition entries.
  AsmMnemonic* Payload(const char* text) const {
    // For a condition variant the payload is really an ArmCondForm under the mnemonic's type. It
    // can be passed on to EncodeArm64 as it is, but its members must not be read as those of an
    // AsmMnemonic.
    IrpNode* n = Find(text);
    return n != nullptr ? reinterpret_cast<AsmMnemonic*>(n->payload) : nullptr;
  }
  // Fills the operand slots from the first on. The reset comes first so that the slots after the
  // last operand are empty; a leftover from a refused encoding would otherwise count as one more
  // operand. The list length is not checked against the slots; the longest list used here has four
  // entries.
  void Operands(std::initializer_list<std::pair<int64_t, int64_t>> ops) {
    zav::AsmResetOperands(a);
    int i = 0;
    for (const auto& [kind, value] : ops) {
      a->armKind[i] = kind;
      a->armValue[i] = value;
      ++i;
    }
  }
  uint32_t Word() const {
    uint32_t w;
    // Copies the bytes in the host's order, so the pinned words compare equal on a little-endian
    // host. memcpy also spares the byte array any alignment demand.
    std::memcpy(&w, out, 4);
    return w;
  }
};

// Lists a mnemonic's forms in chain order, which is newest first: index 0 is the last section of
// that name in the file. m must not be null; a mnemonic without forms gives an empty vector.
std::vector<const ArmCmd*> Forms(const AsmMnemonic* m) {
  std::vector<const ArmCmd*> v;
  for (const ArmCmd* f = m->FirstForm.Arm; f != nullptr; f = f->Next) v.push_back(f);
  return v;
}

// ---- The loader ------------------------------------------------------------

TEST(ArmTableLoader, SectionsBecomeFormsNewestFirst) {
  ArmTableDir dir;
  // The text mixes the three line ends on purpose: "\n" in the first section, "\r\n" in the second
  // and a single "\r" in the last. The section without a name must add no form to its neighbours,
  // which the form count of 2 for "ld" shows.
  dir.Write(
      "text before the first section is not read = 1\n"
      "[first]\nname=ld\ni1=reg\ni1b=0\ni1e=4\nr1=0x1000\nr1b=4\nr1e=31\n"
      "[second form of ld]\r\nname = ld\r\ni1 = wreg\r\ni1B = 0x5\r\ni1e = 011\r\n"
      "I2=imm\r\ni2b=-1\r\ni2e=\r\nR1=7\r\n"
      "[no name]\ni1=reg\nr1=5\n"
      "[Ld]\rname=Ld\ri1=mem9pre\ri1e=0\ri2=bogus\ri3=label\r");
  ArmStarted st(1, dir.Folder());
  EXPECT_EQ(zav::ArmTableLoaded, 1);
  EXPECT_STREQ(zav::ArmTableName, "instruc8.txt");
  AsmMnemonic* ld = st.Mnemonic("ld");
  AsmMnemonic* Ld = st.Mnemonic("Ld");
  ASSERT_NE(ld, nullptr);
  ASSERT_NE(Ld, nullptr);  // names are matched exactly: two mnemonics
  EXPECT_EQ(st.a->cmdList, Ld);  // the newest mnemonic heads the list
  EXPECT_EQ(Ld->Next, ld);
  EXPECT_EQ(ld->Prev, Ld);
  EXPECT_EQ(st.Payload("ld"), ld);
  EXPECT_EQ(st.Payload("Ld"), Ld);
  // The keyword's handler is the common entry for instructions; what differs from one mnemonic to
  // the next is the payload.
  EXPECT_EQ(st.Find("ld")->handler, reinterpret_cast<zav::AnyHandler>(&zav::OnAsmCommand));
  const std::vector<const ArmCmd*> forms = Forms(ld);
  ASSERT_EQ(forms.size(), 2u);
  const ArmCmd* second = forms[0];  // the later section first
  const ArmCmd* first = forms[1];
  // The keys count from 1 and the arrays from 0. i1 lands in Kind[0], i1b and i1e in Field[0][0]
  // and Field[0][1]; r1b, r1e and r1 in Const[0][0], [1] and [2]. So r1=0x1000 with r1b=4 and
  // r1e=31 reads back as 4, 31, 0x1000.
  EXPECT_EQ(first->Kind[0], kX);
  EXPECT_EQ(first->Kind[1], -1);
  EXPECT_EQ(first->Field[0][1], 4);
  EXPECT_EQ(first->Const[0][0], 4);
  EXPECT_EQ(first->Const[0][1], 31);
  EXPECT_EQ(first->Const[0][2], 0x1000);
  // With no r2 key the begin of the second constant is -1, the mark of an absent constant. It
  // differs from the 0 of a constant that is there but names no begin bit, as in the second form.
  EXPECT_EQ(first->Const[1][0], -1);
  // -1 in both marks a form that has no condition field.
  EXPECT_EQ(first->CondBegin, -1);
  EXPECT_EQ(first->CondEnd, -1);
  // spaces around "=", keys in any letter case, hex, octal, negative and
  // empty values (0), a constant field without its begin (bit 0)
  EXPECT_EQ(second->Kind[0], kW);
  EXPECT_EQ(second->Field[0][0], 5);
  // "011" starts with a zero and is read as octal: 8 + 1 = 9.
  EXPECT_EQ(second->Field[0][1], 9);
  EXPECT_EQ(second->Kind[1], kImm);
  EXPECT_EQ(second->Field[1][0], -1);
  // "i2e=" has nothing after the sign and counts as 0, not as a missing key.
  EXPECT_EQ(second->Field[1][1], 0);
  EXPECT_EQ(second->Const[0][0], 0);
  EXPECT_EQ(second->Const[0][2], 7);
  // an unknown kind word stays at none, and the operands after it are read
  const std::vector<const ArmCmd*> big = Forms(Ld);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0]->Kind[0], zav::ArmMem9Pre);
  EXPECT_EQ(big[0]->Kind[1], -1);
  EXPECT_EQ(big[0]->Kind[2], kLabel);
  // This section has no r1, so it carries no constant at all.
  EXPECT_EQ(big[0]->Const[0][0], -1);
}

TEST(ArmTableLoader, KeysAndNumbers) {
  ArmTableDir dir;
  dir.Write(
      "[a]\nname=k\ni2=reg\ni2b=3\nr2=9\n"                     // operand 2 and field 2 without 1
      "[b]\nname=k\ni1=reg\ni1b=7\ni1b=8\nr1=12x\nr1b=-0x10\n"  // first key counts; not a number
      "[c]\nname=k\ni1=imm\ni1b=0x1F\ni1e=-0\nr1=0777\nr1b=08\n");
  ArmStarted st(1, dir.Folder());
  const std::vector<const ArmCmd*> f = Forms(st.Mnemonic("k"));
  // Newest first again: f[2] is section a, f[1] is b and f[0] is c.
  ASSERT_EQ(f.size(), 3u);
  // Operands are read from i1 upwards and the reading ends at the first missing key, so i2 alone
  // is lost. A word that is there but unknown, like "bogus" in the test before, doesn't end it.
  // The constants follow the same rule, so r2 without r1 is lost as well.
  EXPECT_EQ(f[2]->Kind[0], -1);  // no operand 1: no operands at all
  EXPECT_EQ(f[2]->Kind[1], -1);
  EXPECT_EQ(f[2]->Const[0][0], -1);
  EXPECT_EQ(f[1]->Field[0][0], 7);
  // "12x" as a whole is no number and gives 0; the leading 12 is not kept.
  EXPECT_EQ(f[1]->Const[0][2], 0);
  // A sign may stand before a hexadecimal number: -0x10 is -16.
  EXPECT_EQ(f[1]->Const[0][0], -16);
  EXPECT_EQ(f[0]->Field[0][0], 31);
  EXPECT_EQ(f[0]->Field[0][1], 0);
  // Written as an octal literal here too, so both sides are 511.
  EXPECT_EQ(f[0]->Const[0][2], 0777);
  EXPECT_EQ(f[0]->Const[0][0], 0);  // 8 is no octal digit
}

// Every "[" with a "]" after it starts a section, inside a value too; a
// last "[" without one stays in its value.
TEST(ArmTableLoader, BracketsStartSections) {
  ArmTableDir dir;
  // Three sections come out of this text: "[b]" begins in the middle of the i1 value of section a,
  // and the "[" in "r[s" has no "]" behind it anywhere.
  dir.Write("[a]\nname=p\ni1=reg[b]\nname=q\n[c]\nname=r[s\n");
  ArmStarted st(1, dir.Folder());
  ASSERT_NE(st.Mnemonic("p"), nullptr);
  EXPECT_EQ(Forms(st.Mnemonic("p"))[0]->Kind[0], kX);  // the value ends where section b begins
  // The name belongs to section b, so the bracket inside the value really did open a new section.
  EXPECT_NE(st.Mnemonic("q"), nullptr);
  EXPECT_NE(st.Mnemonic("r[s"), nullptr);
}

TEST(ArmTableLoader, ConditionVariantsComeWithTheFirstConditionalForm) {
  ArmTableDir dir;
  // Sections 1 and 2 have no condition and 3 is the first with one, so the variants appear only
  // while the third form is loaded. Section 4 is conditional as well and must not register them a
  // second time.
  dir.Write(
      "[1]\nname=b.\ni1=label\nr1=1\n"
      "[2]\nname=b.\ni1=reg\nr1=2\n"
      "[3]\nname=b.\ncondb=0\nconde=3\ni1=label\nr1=3\n"
      "[4]\nname=b.\ncondb=4\ni1=imm\nr1=4\n");
  ArmStarted st(1, dir.Folder());
  AsmMnemonic* b = st.Mnemonic("b.");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->CondTable, nullptr);
  // The entries stand in one block in the order of ArmCondSuffix, so an entry's index is its
  // condition code. The tests below rely on that when they take CondTable[cond].
  const auto* entries = static_cast<const zav::ArmCondForm*>(b->CondTable);
  // Codes 0 to 14, with "al" the last. The name is joined straight to the suffix: "b." and "ne"
  // give the keyword "b.ne".
  for (int n = 0; n < 15; ++n) {
    const std::string text = std::string("b.") + zav::ArmCondSuffix[n];
    EXPECT_EQ(st.Count(text.c_str()), 1) << text;  // once, though two forms have a condition
    EXPECT_EQ(st.Payload(text.c_str()), reinterpret_cast<const AsmMnemonic*>(&entries[n])) << text;
    EXPECT_EQ(entries[n].Marker, -1);
    EXPECT_EQ(entries[n].Code, n);
    EXPECT_EQ(entries[n].Mnemonic, b);
  }
  EXPECT_STREQ(zav::ArmCondSuffix[14], "al");
  // The plain name stays a keyword of its own beside its fifteen variants.
  EXPECT_EQ(st.Count("b."), 1);
  const std::vector<const ArmCmd*> f = Forms(b);
  // f[0] is section 4 and f[1] section 3. Once condb is there, a missing conde is 0, unlike the -1
  // of a form that names neither.
  EXPECT_EQ(f[0]->CondBegin, 4);
  EXPECT_EQ(f[0]->CondEnd, 0);  // conde absent
  EXPECT_EQ(f[1]->CondBegin, 0);
  EXPECT_EQ(f[1]->CondEnd, 3);
}

TEST(ArmTableLoader, TheTableIsSoughtBesideTheEngineThenAboveIt) {
  {
    ArmTableDir dir;
    dir.Write("[x]\nname=up\n", "instruc8.txt", true);
    // The capture has to be open before the object is made, since the table is loaded, and a miss
    // reported, inside that constructor. An empty text shows that finding the table one level up
    // is no cause for a message.
    CaptureStderr err;
    ArmStarted st(1, dir.Folder());
    EXPECT_EQ(err.Text(), "");
    EXPECT_NE(st.Mnemonic("up"), nullptr);
    EXPECT_EQ(zav::ArmTableLoaded, 1);
  }
  {
    ArmTableDir dir;
    dir.Write("[x]\nname=up\n", "instruc8.txt", true);
    dir.Write("[x]\nname=beside\n");
    ArmStarted st(1, dir.Folder());
    EXPECT_NE(st.Mnemonic("beside"), nullptr);
    // The search ends at the first file found: the table beside the engine hides the one above it,
    // and the two are not merged.
    EXPECT_EQ(st.Mnemonic("up"), nullptr);
  }
  {
    ArmTableDir dir;
    dir.Write("[x]\nname=seven\n", "instruc7.txt");
    dir.Write("[x]\nname=eight\n");
    // Kind 7 takes instruc7.txt although instruc8.txt lies in the same folder; kind picks the
    // file, not what happens to be there.
    ArmStarted st(7, dir.Folder());
    EXPECT_NE(st.Mnemonic("seven"), nullptr);
    EXPECT_EQ(st.Mnemonic("eight"), nullptr);
    EXPECT_STREQ(zav::ArmTableName, "instruc7.txt");
  }
}

TEST(ArmTableLoader, AMissingTableIsReportedAndLoadsNothing) {
  // Kinds 1 and 2 share instruc8.txt, so both have to name it in the message. Kind 7 stands last,
  // which matters for the check after the loop.
  const std::pair<int64_t, const char*> kinds[] = {{1, "8"}, {2, "8"}, {7, "7"}};
  for (const auto& [kind, digit] : kinds) {
    ArmTableDir dir;
    // Writes the table of the other kind, so the Asm folder exists and holds a file, yet not the
    // wanted one. The loader must not fall back on it.
    dir.Write("[x]\nname=other\n", kind == 7 ? "instruc8.txt" : "instruc7.txt");
    CaptureStderr err;
    ArmStarted st(kind, dir.Folder());
    EXPECT_EQ(err.Text(), std::string("[ASM] ARM instruction table not found next to the engine "
                                      "(Asm/instruc") +
                              digit + ".txt): an asm(ARM64) block will not compile\n");
    EXPECT_EQ(zav::ArmTableLoaded, 0);
    // The name is set from the kind even when no file was found, so it can be used in the message.
    EXPECT_STREQ(zav::ArmTableName, kind == 7 ? "instruc7.txt" : "instruc8.txt");
    EXPECT_EQ(st.a->cmdList, nullptr);
  }
  // The loop's last start left the shared name at "instruc7.txt", so this check shows that the
  // call really puts the default back.
  zav::InitArmTableName();
  EXPECT_STREQ(zav::ArmTableName, "instruc8.txt");
}

// ---- The encoder -----------------------------------------------------------

// Fixture forms for the matching and range rules.
const char kFixture[] =
    "[movz]\nname=mz\ni1=reg\ni1b=0\ni1e=4\ni2=imm\ni2b=5\ni2e=20\ni3=hw\ni3b=21\ni3e=22\nr1=0xd2800000\n"
    "[ldr]\nname=ld\ni1=reg\ni1b=0\ni1e=4\ni2=mem\ni2b=5\ni2e=3\nr1=0xf9400000\n"
    "[ldp]\nname=lp\ni1=reg\ni1b=0\ni1e=4\ni2=reg\ni2b=10\ni2e=14\ni3=mem7\ni3b=5\ni3e=3\nr1=0xa9400000\n"
    "[ldr pre]\nname=lr\ni1=reg\ni1b=0\ni1e=4\ni2=mem9pre\ni2b=5\ni2e=0\nr1=0xf8400c00\n"
    "[ldr post]\nname=lr\ni1=reg\ni1b=0\ni1e=4\ni2=mem9post\ni2b=5\ni2e=0\nr1=0xf8400400\n"
    "[add w]\nname=ad\ni1=wreg\ni1b=0\ni1e=4\ni2=wreg\ni2b=5\ni2e=9\ni3=imm\ni3b=10\ni3e=21\nr1=0x11000000\n"
    "[add x]\nname=ad\ni1=reg\ni1b=0\ni1e=4\ni2=reg\ni2b=5\ni2e=9\ni3=imm\ni3b=10\ni3e=21\nr1=0x91000000\n"
    "[ret]\nname=rt\nr1=0xd65f03c0\n"
    "[b.cond]\nname=b.\ncondb=0\nconde=3\ni1=label\nr1=0x54000000\n"
    "[mov a32]\nname=mv\ncondb=28\nconde=31\ni1=reg\ni1b=12\ni1e=15\ni2=reg\ni2b=0\ni2e=3\nr1=0x01a00000\n"
    "[mrs]\nname=mrs\ni1=reg\ni1b=0\ni1e=4\ni2=tpidr\nr1=0xd53bd040\n"
    "[empty]\nname=none\n"
    "[split]\nname=two\nr1=0x10\nr1b=4\nr2=0x3\nr2b=30\n";

// Gives each test its own folder with the fixture table and an object of kind 1 started on it.
// Forms are fetched through this object, and a test that changes something on it, like the table
// kind, changes it for its own later steps only.
struct EncoderFixture : ::testing::Test {
  ArmTableDir dir;
  ArmStarted* st = nullptr;
  void SetUp() override {
    dir.Write(kFixture);
    dir.Write(kFixture, "instruc7.txt");
    st = new ArmStarted(1, dir.Folder());
  }
  void TearDown() override { delete st; }
  // Encodes name with the operands; the word, or the message of a failure.
  std::string Encode(const char* name, std::initializer_list<std::pair<int64_t, int64_t>> ops,
                     int64_t cond = -1) {
    st->Operands(ops);
    AsmMnemonic* record = st->Mnemonic(name);
    // A condition is passed by handing over the entry with that index instead of the mnemonic.
    // This needs a CondTable, so cond may be given only for a mnemonic with at least one
    // conditional form.
    if (cond >= 0) record = reinterpret_cast<AsmMnemonic*>(&static_cast<zav::ArmCondForm*>(record->CondTable)[cond]);
    const int64_t before = st->a->locCounter;
    // Takes up whatever a refusal prints, so that expected refusals don't clutter the test output.
    CaptureStdout cap;
    const int64_t result = zav::EncodeArm64(st->a, record);
    if (result == 1) {
      EXPECT_EQ(st->a->locCounter, before + 4);
      EXPECT_EQ(st->a->byteCount, 4);
      // Both members of each of the six slots must be -1 again after a success. One check does for
      // both: the bitwise "and" of two numbers is -1 only when each has all its bits set.
      for (int i = 0; i < 6; ++i) EXPECT_EQ(st->a->armKind[i] & st->a->armValue[i], -1);
      char b[16];
      snprintf(b, sizeof b, "%08X", st->Word());
      return b;
    }
    EXPECT_EQ(result, 2);
    // A refusal moves nothing: the location counter is as before and the operands are still in
    // their slots.
    EXPECT_EQ(st->a->locCounter, before);
    EXPECT_EQ(st->a->armKind[0], ops.size() > 0 ? ops.begin()->first : -1);  // the slots stay
    return "refused";
  }
};

// Packs a memory operand: the base register in the low 8 bits and the byte offset above them.
// Multiplying works for negative offsets too: Mem(1, -8) is -2048 + 1 = -2047, whose low byte is 1
// and whose remaining bits, shifted down with the sign, are -8.
int64_t Mem(int64_t reg, int64_t offset) { return offset * 256 + reg; }

TEST_F(EncoderFixture, MoveWideShifts) {
  // The immediate goes to bit 5 and the register to bit 0: 0xD2800000 + (2 << 5) + 1 = 0xD2800041.
  // The shift is stored divided by 16 at bit 21, so lsl #16 adds 0x200000 and gives D2A00041.
  EXPECT_EQ(Encode("mz", {{kX, 1}, {kImm, 2}, {kShift, 0}}), "D2800041");
  EXPECT_EQ(Encode("mz", {{kX, 1}, {kImm, 2}, {kShift, 16}}), "D2A00041");
  EXPECT_EQ(Encode("mz", {{kX, 1}, {kImm, 2}, {kShift, 32}}), "D2C00041");
  EXPECT_EQ(Encode("mz", {{kX, 1}, {kImm, 2}, {kShift, 48}}), "D2E00041");
  // 8 is no multiple of 16. The 64 below is one, but 64 / 16 = 4 doesn't fit the two bits of the
  // field.
  EXPECT_EQ(Encode("mz", {{kX, 1}, {kImm, 2}, {kShift, 8}}), "refused");
  EXPECT_EQ(Encode("mz", {{kX, 1}, {kImm, 2}, {kShift, 64}}), "refused");
  // Bits 5 to 20 hold 16 bits, so 0xFFFF is the largest immediate and 0x10000 the first refused.
  EXPECT_EQ(Encode("mz", {{kX, 1}, {kImm, 0x10000}, {kShift, 0}}), "refused");
  EXPECT_EQ(Encode("mz", {{kX, 1}, {kImm, 0xFFFF}, {kShift, 0}}), "D29FFFE1");
}

TEST_F(EncoderFixture, TheMessagesOfTheRanges) {
  // This first part uses the object with its scanner record, where a refusal is counted in the
  // scanner's error counter. The cases after it use an object without one to get at the text.
  st->Operands({{kX, 1}, {kImm, 2}, {kShift, 8}});
  const uint64_t before = zav::g_ScannerCounters.syntaxErrorCount;
  {
    CaptureStdout cap;
    EXPECT_EQ(zav::EncodeArm64(st->a, st->Mnemonic("mz")), 2);
  }
  EXPECT_EQ(zav::g_ScannerCounters.syntaxErrorCount - before, 1u);  // through the scanner record
  struct Case {
    const char* name;
    std::initializer_list<std::pair<int64_t, int64_t>> ops;
    const char* message;
  };
  // In the first four the operand kinds fit a form and only a value is out of range, so the
  // message names that value's rule. In the last, x1 with w2 fits neither form of "ad", and the
  // general message comes instead. 512 fails for "lp" because 512 / 8 = 64 is past the 63 of a
  // signed 7-bit field.
  const Case cases[] = {
      {"mz", {{kX, 1}, {kImm, 2}, {kShift, 8}}, "Shift must be lsl #0, #16, #32 or #48"},
      {"ld", {{kX, 1}, {kMem, Mem(2, 4)}}, "Memory offset misaligned or out of range"},
      {"lp", {{kX, 1}, {kX, 2}, {kMem, Mem(3, 512)}}, "Memory offset misaligned or out of range"},
      {"ad", {{kX, 1}, {kX, 2}, {kImm, 4096}}, "Immediate overflow"},
      {"ad", {{kX, 1}, {kW, 2}, {kImm, 1}}, "Uknown command or incorrect operands"},
  };
  for (const Case& c : cases) {
    // Value initialisation leaves the scanner pointer null. The probe borrows the output buffer
    // and the mnemonics of st; the encoder needs only the target, the output pointer and the slots
    // set up here.
    zav::TAsmBinZAV probe{};
    probe.outPtr = st->out;
    probe.target = 1;
    zav::AsmResetOperands(&probe);
    int i = 0;
    for (const auto& [kind, value] : c.ops) {
      probe.armKind[i] = kind;
      probe.armValue[i++] = value;
    }
    CaptureStdout cap;  // without a scanner record the message goes to standard output
    EXPECT_EQ(zav::EncodeArm64(&probe, st->Mnemonic(c.name)), 2) << c.message;
    // Compared byte for byte, with the "Error: " in front and the "\r\n" behind, so a change of
    // wording in the encoder has to be followed here.
    EXPECT_EQ(cap.Text(), std::string("Error: ") + c.message + "\r\n");
  }
}

TEST_F(EncoderFixture, UnsignedScaledOffsets) {
  // For this kind the end key holds the scale as a power of two: i2e=3 means offsets in units of
  // 8. The quotient goes to bit 10 and the base to bit 5, so offset 8 adds 1 << 10 and x1 adds
  // 0x20: 0xF9400420.
  EXPECT_EQ(Encode("ld", {{kX, 0}, {kMem, Mem(1, 0)}}), "F9400020");
  EXPECT_EQ(Encode("ld", {{kX, 0}, {kMem, Mem(1, 8)}}), "F9400420");
  // 32760 / 8 = 4095 fills the 12 bits of the field; 32768 would need 4096 and is refused further
  // down, as is any offset that is negative or no multiple of 8.
  EXPECT_EQ(Encode("ld", {{kX, 0}, {kMem, Mem(1, 32760)}}), "F97FFC20");
  EXPECT_EQ(Encode("ld", {{kX, 0}, {kMem, Mem(33, 8)}}), "F9400420");  // the base's low 5 bits
  EXPECT_EQ(Encode("ld", {{kX, 0}, {kMem, Mem(1, 4)}}), "refused");
  EXPECT_EQ(Encode("ld", {{kX, 0}, {kMem, Mem(1, 32768)}}), "refused");
  EXPECT_EQ(Encode("ld", {{kX, 0}, {kMem, Mem(1, -8)}}), "refused");
}

TEST_F(EncoderFixture, SignedOffsets) {
  // The scaled offset is signed in 7 bits at bit 15: -512 / 8 = -64 is stored as 0x40, which adds
  // 0x200000. The range is -64 to 63 units, so -512 is taken and +512 is not.
  EXPECT_EQ(Encode("lp", {{kX, 0}, {kX, 1}, {kMem, Mem(2, -512)}}), "A9600440");
  EXPECT_EQ(Encode("lp", {{kX, 0}, {kX, 1}, {kMem, Mem(2, 504)}}), "A95F8440");
  EXPECT_EQ(Encode("lp", {{kX, 0}, {kX, 1}, {kMem, Mem(2, -520)}}), "refused");
  EXPECT_EQ(Encode("lp", {{kX, 0}, {kX, 1}, {kMem, Mem(2, 512)}}), "refused");
  EXPECT_EQ(Encode("lp", {{kX, 0}, {kX, 1}, {kMem, Mem(2, 4)}}), "refused");
  // The writeback forms hold the offset unscaled in 9 signed bits at bit 12, that is -256 to 255:
  // -256 is stored as 0x100 and adds 0x100000. The operand's kind, pre or post, decides which of
  // the two "lr" forms takes it.
  EXPECT_EQ(Encode("lr", {{kX, 0}, {kPre, Mem(1, -256)}}), "F8500C20");
  EXPECT_EQ(Encode("lr", {{kX, 0}, {kPost, Mem(1, 255)}}), "F84FF420");
  EXPECT_EQ(Encode("lr", {{kX, 0}, {kPre, Mem(1, 256)}}), "refused");
  EXPECT_EQ(Encode("lr", {{kX, 0}, {kPost, Mem(1, -257)}}), "refused");
  EXPECT_EQ(Encode("lr", {{kX, 0}, {kMem, Mem(1, 8)}}), "refused");  // no plain form
}

TEST_F(EncoderFixture, RegisterKindsAndOperandCounts) {
  EXPECT_EQ(Encode("ad", {{kSp, 31}, {kSp, 31}, {kImm, 16}}), "910043FF");  // sp where reg is wanted
  // The X form was loaded later and is tried first; its kinds don't fit w1, so the search goes on
  // to the older W form. A mix of X and W, as in the next two lines, gets through the chain
  // without a match.
  EXPECT_EQ(Encode("ad", {{kW, 1}, {kW, 2}, {kImm, 3}}), "11000C41");
  EXPECT_EQ(Encode("ad", {{kX, 1}, {kW, 2}, {kImm, 3}}), "refused");
  EXPECT_EQ(Encode("ad", {{kW, 1}, {kX, 2}, {kImm, 3}}), "refused");
  EXPECT_EQ(Encode("ad", {{kX, 1}, {kX, 2}}), "refused");                          // fewer
  EXPECT_EQ(Encode("ad", {{kX, 1}, {kX, 2}, {kImm, 3}, {kImm, 4}}), "refused");    // more
  EXPECT_EQ(Encode("ad", {{2, 1}, {2, 2}, {kImm, 3}}), "refused");                 // v registers
  EXPECT_EQ(Encode("rt", {}), "D65F03C0");
  EXPECT_EQ(Encode("rt", {{kX, 1}}), "refused");
  // The tpidr operand has no bit field; it only has to be there, and the register alone adds 3 to
  // the constant.
  EXPECT_EQ(Encode("mrs", {{kX, 3}, {kTpidr, 0}}), "D53BD043");
  // r1 is 0x10 at bit 4, which is 0x100, and r2 is 3 at bit 30, which is 0xC0000000; their sum is
  // the word.
  EXPECT_EQ(Encode("two", {}), "C0000100");  // constant fields added at their bits
}

TEST_F(EncoderFixture, Conditions) {
  // The code goes into bits 0 to 3 of this form, so "ne", code 1, turns 0x54000000 into
  // 0x54000001.
  EXPECT_EQ(Encode("b.", {{kLabel, 0}}, 1), "54000001");
  EXPECT_EQ(Encode("b.", {{kLabel, 0}}, 13), "5400000D");
  // Without a condition nothing is added, and the empty field reads the same as code 0, "eq".
  EXPECT_EQ(Encode("b.", {{kLabel, 0}}), "54000000");
  // a conditional move of the 32-bit table gets "al" only with table kind 7
  EXPECT_EQ(Encode("mv", {{kX, 1}, {kX, 2}}), "01A01002");
  // Only the kind changes; the loaded forms stay. The same form now gets code 14 at bit 28 when no
  // condition is given: 0x01A01002 + 0xE0000000 = 0xE1A01002.
  st->a->target = 7;
  EXPECT_EQ(Encode("mv", {{kX, 1}, {kX, 2}}), "E1A01002");
  // A written "eq" is code 0 and must not be taken for no condition, or it would come out as "al".
  EXPECT_EQ(Encode("mv", {{kX, 1}, {kX, 2}}, 0), "01A01002");
  st->a->target = 1;
}

TEST_F(EncoderFixture, AConditionOnAMnemonicWithoutConditionalForms) {
  // the variant of b. carries the code; ad has no conditional form to take it
  st->Operands({{kX, 1}, {kX, 2}, {kImm, 3}});
  // Made by hand, with the fields in the order marker, code, mnemonic: the loader builds such
  // entries only for mnemonics with a conditional form. The operands alone would fit the X form of
  // "ad", so the condition is the one reason for the refusal.
  zav::ArmCondForm entry{-1, 1, st->Mnemonic("ad")};
  const uint64_t before = zav::g_ScannerCounters.syntaxErrorCount;
  CaptureStdout cap;
  EXPECT_EQ(zav::EncodeArm64(st->a, reinterpret_cast<AsmMnemonic*>(&entry)), 2);
  // One refusal is one counted error, however many forms were tried.
  EXPECT_EQ(zav::g_ScannerCounters.syntaxErrorCount - before, 1u);
}

TEST_F(EncoderFixture, AMnemonicWithoutFormsIsRefusedSilently) {
  AsmMnemonic bare{};
  char name[] = "bare";
  bare.Name = name;
  const uint64_t before = zav::g_ScannerCounters.syntaxErrorCount;
  // With no form to try, the result is the same 2 as for any refusal, but no error is counted. A
  // mnemonic that has forms and matches none does report.
  EXPECT_EQ(zav::EncodeArm64(st->a, &bare), 2);
  EXPECT_EQ(zav::g_ScannerCounters.syntaxErrorCount, before);
}

TEST_F(EncoderFixture, TheEmitEntryTakesTheArmEncoderWithAnArmTable) {
  // the operation table's "mov" found in the list, letter case ignored
  dir.Write("[mov]\nname=MOV\ni1=reg\ni1b=0\ni1e=4\ni2=reg\ni2b=16\ni2e=20\nr1=0xaa0003e0\n");
  // The fixture's object still holds the old forms, so the rewritten table needs a second start.
  // Its folder now has the one mnemonic "MOV" in capitals.
  ArmStarted other(1, dir.Folder());
  other.Operands({{kX, 1}, {kX, 2}});
  ASSERT_EQ(zav::AsmEmit(other.a, zav::OpMov), 1);
  // x2 goes to bit 16 and x1 to bit 0: 0xAA0003E0 + 0x20000 + 1.
  EXPECT_EQ(other.Word(), 0xAA0203E1u);
  EXPECT_EQ(zav::AsmEncodeRecord(other.a, other.Mnemonic("MOV")), 2);  // the slots are empty now
}

// ---- The shipped AArch64 table ---------------------------------------------

struct TableRow {
  const char* name;
  // Index into ArmCondSuffix, or -1 for a row without a condition.
  int64_t cond;
  std::vector<std::pair<int64_t, int64_t>> ops;
  // The same instruction in llvm-mc's spelling; it also names the row in failures. It has to mean
  // exactly what name, cond and ops say, since the word is checked against both sides.
  const char* text;
  uint32_t word;
};

// The rows that pin the shipped table for kind 1. Three checks share them: the encoder must give
// the word, llvm-mc must give it for the text, and each form of the table must be taken by some
// row. A form added to the table therefore needs a row here.
const std::vector<TableRow>& ShippedRows() {
  // Memory operands are written out as packed numbers, offset * 256 + base: 0x801 is [x1, #8],
  // 0x101f is [sp, #16] and -4065 is -16 * 256 + 31, so [sp, #-16]. Labels have the value 0, so
  // the branch words show the fixed bits, the condition and the register alone.
  static const std::vector<TableRow> rows = {
      {"add", -1, {{kX, 0}, {kX, 1}, {kImm, 16}}, "add x0, x1, #16", 0x91004020},
      {"add", -1, {{kW, 2}, {kW, 3}, {kImm, 0xfff}}, "add w2, w3, #4095", 0x113FFC62},
      {"add", -1, {{kSp, 31}, {kSp, 31}, {kImm, 32}}, "add sp, sp, #32", 0x910083FF},
      {"add", -1, {{kX, 0}, {kSp, 31}, {kImm, 8}}, "add x0, sp, #8", 0x910023E0},
      {"add", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "add x0, x1, x2", 0x8B020020},
      {"add", -1, {{kW, 0}, {kW, 1}, {kW, 2}}, "add w0, w1, w2", 0x0B020020},
      {"add", -1, {{kX, 0}, {kSp, 31}, {kX, 1}}, "add x0, sp, x1", 0x8B2163E0},
      {"add", -1, {{kSp, 31}, {kX, 1}, {kX, 2}}, "add sp, x1, x2, uxtx", 0x8B22603F},
      {"sub", -1, {{kSp, 31}, {kSp, 31}, {kImm, 16}}, "sub sp, sp, #16", 0xD10043FF},
      {"sub", -1, {{kX, 3}, {kX, 4}, {kX, 5}}, "sub x3, x4, x5", 0xCB050083},
      {"sub", -1, {{kW, 3}, {kW, 4}, {kImm, 1}}, "sub w3, w4, #1", 0x51000483},
      {"sub", -1, {{kSp, 31}, {kSp, 31}, {kX, 16}}, "sub sp, sp, x16", 0xCB3063FF},
      {"sub", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "sub w3, w4, w5", 0x4B050083},
      {"sub", -1, {{kX, 0}, {kSp, 31}, {kX, 17}}, "sub x0, sp, x17", 0xCB3163E0},
      {"subs", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "subs x0, x1, x2", 0xEB020020},
      {"subs", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "subs w3, w4, w5", 0x6B050083},
      {"subs", -1, {{kX, 0}, {kSp, 31}, {kX, 1}}, "subs x0, sp, x1", 0xEB2163E0},
      {"subs", -1, {{kX, 0}, {kX, 1}, {kImm, 4}}, "subs x0, x1, #4", 0xF1001020},
      {"subs", -1, {{kX, 0}, {kSp, 31}, {kImm, 4}}, "subs x0, sp, #4", 0xF10013E0},
      {"subs", -1, {{kW, 0}, {kW, 1}, {kImm, 0xfff}}, "subs w0, w1, #4095", 0x713FFC20},
      {"subs", -1, {{kX, 31}, {kX, 1}, {kImm, 1}}, "subs xzr, x1, #1", 0xF100043F},
      {"cmp", -1, {{kX, 1}, {kX, 2}}, "cmp x1, x2", 0xEB02003F},
      {"cmp", -1, {{kW, 1}, {kW, 2}}, "cmp w1, w2", 0x6B02003F},
      {"cmp", -1, {{kX, 1}, {kImm, 0xfff}}, "cmp x1, #4095", 0xF13FFC3F},
      {"cmp", -1, {{kW, 1}, {kImm, 1}}, "cmp w1, #1", 0x7100043F},
      {"cmn", -1, {{kX, 1}, {kImm, 1}}, "cmn x1, #1", 0xB100043F},
      {"cmp", -1, {{kSp, 31}, {kImm, 0}}, "cmp sp, #0", 0xF10003FF},
      {"cmp", -1, {{kSp, 31}, {kX, 1}}, "cmp sp, x1", 0xEB2163FF},
      {"and", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "and x0, x1, x2", 0x8A020020},
      {"and", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "and w3, w4, w5", 0x0A050083},
      {"orr", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "orr x0, x1, x2", 0xAA020020},
      {"orr", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "orr w3, w4, w5", 0x2A050083},
      {"eor", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "eor x0, x1, x2", 0xCA020020},
      {"eor", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "eor w3, w4, w5", 0x4A050083},
      {"and", -1, {{kX, 0}, {kX, 1}, {kImm, -2}}, "and x0, x1, #0xfffffffffffffffe", 0x927FF820},
      {"and", -1, {{kW, 0}, {kW, 1}, {kImm, 0xfffffffe}}, "and w0, w1, #0xfffffffe", 0x121F7820},
      {"and", -1, {{kW, 0}, {kW, 1}, {kImm, -2}}, "and w0, w1, #-2", 0x121F7820},
      {"and", -1, {{kSp, 31}, {kX, 1}, {kImm, 0xff}}, "and sp, x1, #0xff", 0x92401C3F},
      {"and", -1, {{kX, 0}, {kX, 1}, {kImm, INT64_MIN + 1}}, "and x0, x1, #0x8000000000000001", 0x92410420},
      {"orr", -1, {{kX, 2}, {kX, 3}, {kImm, 0xff00}}, "orr x2, x3, #0xff00", 0xB2781C62},
      {"orr", -1, {{kW, 0}, {kW, 1}, {kImm, 0x80000000}}, "orr w0, w1, #0x80000000", 0x32010020},
      {"orr", -1, {{kSp, 31}, {kX, 2}, {kImm, 1}}, "orr sp, x2, #1", 0xB240005F},
      {"eor", -1, {{kX, 0}, {kX, 1}, {kImm, 0x5555555555555555}}, "eor x0, x1, #0x5555555555555555", 0xD200F020},
      {"eor", -1, {{kW, 4}, {kW, 5}, {kImm, 0x0f0f0f0f}}, "eor w4, w5, #0x0f0f0f0f", 0x5200CCA4},
      {"lsl", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "lsl x0, x1, x2", 0x9AC22020},
      {"lsl", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "lsl w3, w4, w5", 0x1AC52083},
      {"lsl", -1, {{kX, 0}, {kX, 1}, {kImm, 3}}, "lsl x0, x1, #3", 0xD37DF020},
      {"lsl", -1, {{kX, 5}, {kX, 6}, {kImm, 63}}, "lsl x5, x6, #63", 0xD34100C5},
      {"lsl", -1, {{kX, 0}, {kX, 1}, {kImm, 0}}, "lsl x0, x1, #0", 0xD340FC20},
      {"lsl", -1, {{kW, 0}, {kW, 1}, {kImm, 31}}, "lsl w0, w1, #31", 0x53010020},
      {"lsl", -1, {{kW, 2}, {kW, 3}, {kImm, 1}}, "lsl w2, w3, #1", 0x531F7862},
      {"lslv", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "lslv x0, x1, x2", 0x9AC22020},
      {"lslv", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "lslv w3, w4, w5", 0x1AC52083},
      {"lsrv", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "lsrv x0, x1, x2", 0x9AC22420},
      {"lsrv", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "lsrv w3, w4, w5", 0x1AC52483},
      {"asrv", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "asrv x0, x1, x2", 0x9AC22820},
      {"asrv", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "asrv w3, w4, w5", 0x1AC52883},
      {"mul", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "mul x0, x1, x2", 0x9B027C20},
      {"mul", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "mul w3, w4, w5", 0x1B057C83},
      {"sdiv", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "sdiv x0, x1, x2", 0x9AC20C20},
      {"sdiv", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "sdiv w3, w4, w5", 0x1AC50C83},
      {"udiv", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "udiv x0, x1, x2", 0x9AC20820},
      {"udiv", -1, {{kW, 3}, {kW, 4}, {kW, 5}}, "udiv w3, w4, w5", 0x1AC50883},
      {"madd", -1, {{kX, 0}, {kX, 1}, {kX, 2}, {kX, 3}}, "madd x0, x1, x2, x3", 0x9B020C20},
      {"msub", -1, {{kX, 2}, {kX, 16}, {kX, 1}, {kX, 0}}, "msub x2, x16, x1, x0", 0x9B018202},
      {"neg", -1, {{kX, 0}, {kX, 1}}, "neg x0, x1", 0xCB0103E0},
      {"neg", -1, {{kW, 0}, {kW, 1}}, "neg w0, w1", 0x4B0103E0},
      {"mvn", -1, {{kX, 0}, {kX, 1}}, "mvn x0, x1", 0xAA2103E0},
      {"mvn", -1, {{kW, 0}, {kW, 1}}, "mvn w0, w1", 0x2A2103E0},
      {"mov", -1, {{kX, 0}, {kX, 1}}, "mov x0, x1", 0xAA0103E0},
      {"mov", -1, {{kW, 0}, {kW, 1}}, "mov w0, w1", 0x2A0103E0},
      {"mov", -1, {{kX, 0}, {kImm, 5}}, "mov x0, #5", 0xD28000A0},
      {"mov", -1, {{kW, 0}, {kImm, 0xffff}}, "mov w0, #65535", 0x529FFFE0},
      {"mov", -1, {{kSp, 31}, {kX, 1}}, "mov sp, x1", 0x9100003F},
      {"mov", -1, {{kX, 1}, {kSp, 31}}, "mov x1, sp", 0x910003E1},
      {"movz", -1, {{kX, 0}, {kImm, 1}}, "movz x0, #1", 0xD2800020},
      {"movz", -1, {{kX, 0}, {kImm, 1}, {kShift, 48}}, "movz x0, #1, lsl #48", 0xD2E00020},
      {"movk", -1, {{kX, 0}, {kImm, 2}, {kShift, 16}}, "movk x0, #2, lsl #16", 0xF2A00040},
      {"movn", -1, {{kX, 0}, {kImm, 0}}, "movn x0, #0", 0x92800000},
      {"movz", -1, {{kW, 0}, {kImm, 1}, {kShift, 16}}, "movz w0, #1, lsl #16", 0x52A00020},
      {"movk", -1, {{kW, 1}, {kImm, 3}}, "movk w1, #3", 0x72800061},
      {"movn", -1, {{kW, 0}, {kImm, 1}, {kShift, 0}}, "movn w0, #1", 0x12800020},
      {"movk", -1, {{kX, 3}, {kImm, 4}}, "movk x3, #4", 0xF2800083},
      {"movk", -1, {{kW, 3}, {kImm, 4}, {kShift, 16}}, "movk w3, #4, lsl #16", 0x72A00083},
      {"movn", -1, {{kX, 3}, {kImm, 4}, {kShift, 32}}, "movn x3, #4, lsl #32", 0x92C00083},
      {"movn", -1, {{kW, 3}, {kImm, 4}}, "movn w3, #4", 0x12800083},
      {"movz", -1, {{kW, 3}, {kImm, 4}}, "movz w3, #4", 0x52800083},
      {"movk", -1, {{kX, 9}, {kImm, 0xffff}, {kShift, 32}}, "movk x9, #0xffff, lsl #32", 0xF2DFFFE9},
      {"ldr", -1, {{kX, 0}, {kMem, 0x801}}, "ldr x0, [x1, #8]", 0xF9400420},
      {"str", -1, {{kX, 0}, {kMem, 0x7ff81f}}, "str x0, [sp, #32760]", 0xF93FFFE0},
      {"ldr", -1, {{kW, 0}, {kMem, 0x401}}, "ldr w0, [x1, #4]", 0xB9400420},
      {"str", -1, {{kW, 0}, {kMem, 1}}, "str w0, [x1]", 0xB9000020},
      {"ldrb", -1, {{kW, 0}, {kMem, 0xfff01}}, "ldrb w0, [x1, #4095]", 0x397FFC20},
      {"strb", -1, {{kW, 2}, {kMem, 0x103}}, "strb w2, [x3, #1]", 0x39000462},
      {"ldrh", -1, {{kW, 0}, {kMem, 0x201}}, "ldrh w0, [x1, #2]", 0x79400420},
      {"strh", -1, {{kW, 0}, {kMem, 0x1ffe01}}, "strh w0, [x1, #8190]", 0x793FFC20},
      {"ldrsw", -1, {{kX, 0}, {kMem, 0x401}}, "ldrsw x0, [x1, #4]", 0xB9800420},
      {"ldr", -1, {{kD, 0}, {kMem, 0x801}}, "ldr d0, [x1, #8]", 0xFD400420},
      {"str", -1, {{kD, 1}, {kMem, 0x101f}}, "str d1, [sp, #16]", 0xFD000BE1},
      {"ldr", -1, {{kX, 0}, {kPre, -2047}}, "ldr x0, [x1, #-8]!", 0xF85F8C20},
      {"ldr", -1, {{kX, 0}, {kPost, 0x1001}}, "ldr x0, [x1], #16", 0xF8410420},
      {"str", -1, {{kX, 0}, {kPre, -4065}}, "str x0, [sp, #-16]!", 0xF81F0FE0},
      {"str", -1, {{kX, 0}, {kPost, 0x101f}}, "str x0, [sp], #16", 0xF80107E0},
      {"ldr", -1, {{kW, 0}, {kPre, 0x401}}, "ldr w0, [x1, #4]!", 0xB8404C20},
      {"str", -1, {{kW, 0}, {kPost, -65535}}, "str w0, [x1], #-256", 0xB8100420},
      {"ldrb", -1, {{kW, 0}, {kPre, 0xff01}}, "ldrb w0, [x1, #255]!", 0x384FFC20},
      {"strb", -1, {{kW, 0}, {kPost, 0x101}}, "strb w0, [x1], #1", 0x38001420},
      {"ldr", -1, {{kD, 0}, {kPre, 0x801}}, "ldr d0, [x1, #8]!", 0xFC408C20},
      {"str", -1, {{kD, 0}, {kPost, -2047}}, "str d0, [x1], #-8", 0xFC1F8420},
      {"ldr", -1, {{kW, 5}, {kPost, 0x302}}, "ldr w5, [x2], #3", 0xB8403445},
      {"str", -1, {{kW, 5}, {kPre, -766}}, "str w5, [x2, #-3]!", 0xB81FDC45},
      {"ldrb", -1, {{kW, 0}, {kPost, -255}}, "ldrb w0, [x1], #-1", 0x385FF420},
      {"strb", -1, {{kW, 0}, {kPre, -511}}, "strb w0, [x1, #-2]!", 0x381FEC20},
      {"ldr", -1, {{kD, 2}, {kPost, 0x1003}}, "ldr d2, [x3], #16", 0xFC410462},
      {"str", -1, {{kD, 2}, {kPre, -4093}}, "str d2, [x3, #-16]!", 0xFC1F0C62},
      {"ldp", -1, {{kX, 29}, {kX, 30}, {kMem, 0x101f}}, "ldp x29, x30, [sp, #16]", 0xA9417BFD},
      {"stp", -1, {{kX, 29}, {kX, 30}, {kPre, -4065}}, "stp x29, x30, [sp, #-16]!", 0xA9BF7BFD},
      {"ldp", -1, {{kX, 29}, {kX, 30}, {kPost, 0x101f}}, "ldp x29, x30, [sp], #16", 0xA8C17BFD},
      {"stp", -1, {{kX, 0}, {kX, 1}, {kMem, 2}}, "stp x0, x1, [x2]", 0xA9000440},
      {"ldp", -1, {{kX, 0}, {kX, 1}, {kPre, 0x1f802}}, "ldp x0, x1, [x2, #504]!", 0xA9DF8440},
      {"stp", -1, {{kX, 0}, {kX, 1}, {kPost, -131070}}, "stp x0, x1, [x2], #-512", 0xA8A00440},
      {"ldp", -1, {{kD, 8}, {kD, 9}, {kPre, -16353}}, "ldp d8, d9, [sp, #-64]!", 0x6DFC27E8},
      {"stp", -1, {{kD, 8}, {kD, 9}, {kPost, 0x401f}}, "stp d8, d9, [sp], #64", 0x6C8427E8},
      {"ldp", -1, {{kD, 8}, {kD, 9}, {kMem, 0x81f}}, "ldp d8, d9, [sp, #8]", 0x6D40A7E8},
      {"stp", -1, {{kD, 8}, {kD, 9}, {kMem, -2017}}, "stp d8, d9, [sp, #-8]", 0x6D3FA7E8},
      {"ldp", -1, {{kD, 0}, {kD, 1}, {kPost, 0x1002}}, "ldp d0, d1, [x2], #16", 0x6CC10440},
      {"stp", -1, {{kD, 0}, {kD, 1}, {kPre, -4094}}, "stp d0, d1, [x2, #-16]!", 0x6DBF0440},
      {"ldp", -1, {{kW, 0}, {kW, 1}, {kMem, 0x802}}, "ldp w0, w1, [x2, #8]", 0x29410440},
      {"stp", -1, {{kW, 0}, {kW, 1}, {kPre, -2046}}, "stp w0, w1, [x2, #-8]!", 0x29BF0440},
      {"ldp", -1, {{kW, 0}, {kW, 1}, {kPost, 0x402}}, "ldp w0, w1, [x2], #4", 0x28C08440},
      {"stp", -1, {{kW, 0}, {kW, 1}, {kMem, 0xfc02}}, "stp w0, w1, [x2, #252]", 0x291F8440},
      {"ldp", -1, {{kW, 0}, {kW, 1}, {kPre, -65534}}, "ldp w0, w1, [x2, #-256]!", 0x29E00440},
      {"stp", -1, {{kW, 0}, {kW, 1}, {kPost, 0x402}}, "stp w0, w1, [x2], #4", 0x28808440},
      {"b", -1, {{kLabel, 0}}, "b #0", 0x14000000},
      {"bl", -1, {{kLabel, 0}}, "bl #0", 0x94000000},
      {"b.", 0, {{kLabel, 0}}, "b.eq #0", 0x54000000},
      {"b.", 1, {{kLabel, 0}}, "b.ne #0", 0x54000001},
      {"b.", 13, {{kLabel, 0}}, "b.le #0", 0x5400000D},
      {"b.", -1, {{kLabel, 0}}, "b.eq #0", 0x54000000},
      {"cbz", -1, {{kX, 1}, {kLabel, 0}}, "cbz x1, #0", 0xB4000001},
      {"cbnz", -1, {{kW, 2}, {kLabel, 0}}, "cbnz w2, #0", 0x35000002},
      {"cbnz", -1, {{kX, 3}, {kLabel, 0}}, "cbnz x3, #0", 0xB5000003},
      {"cbz", -1, {{kW, 4}, {kLabel, 0}}, "cbz w4, #0", 0x34000004},
      {"br", -1, {{kX, 1}}, "br x1", 0xD61F0020},
      {"blr", -1, {{kX, 16}}, "blr x16", 0xD63F0200},
      {"ret", -1, {}, "ret", 0xD65F03C0},
      {"ret", -1, {{kX, 1}}, "ret x1", 0xD65F0020},
      {"nop", -1, {}, "nop", 0xD503201F},
      // an inline block's leave, which a native function's return replaces
      {"leave", -1, {}, "udf #0", 0x00000000},
      {"svc", -1, {{kImm, 128}}, "svc #0x80", 0xD4001001},
      {"brk", -1, {{kImm, 1}}, "brk #1", 0xD4200020},
      {"udf", -1, {{kImm, 0xfe08}}, "udf #0xfe08", 0x0000FE08},
      {"mrs", -1, {{kX, 0}, {kTpidr, 0}}, "mrs x0, tpidr_el0", 0xD53BD040},
      {"msr", -1, {{kTpidr, 0}, {kX, 1}}, "msr tpidr_el0, x1", 0xD51BD041},
      {"csel", 1, {{kX, 0}, {kX, 1}, {kX, 2}}, "csel x0, x1, x2, ne", 0x9A821020},
      {"csel", 10, {{kW, 0}, {kW, 1}, {kW, 2}}, "csel w0, w1, w2, ge", 0x1A82A020},
      {"csel", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "csel x0, x1, x2, eq", 0x9A820020},
      {"fadd", -1, {{kD, 0}, {kD, 1}, {kD, 2}}, "fadd d0, d1, d2", 0x1E622820},
      {"fsub", -1, {{kD, 0}, {kD, 1}, {kD, 2}}, "fsub d0, d1, d2", 0x1E623820},
      {"fmul", -1, {{kD, 0}, {kD, 1}, {kD, 2}}, "fmul d0, d1, d2", 0x1E620820},
      {"fdiv", -1, {{kD, 0}, {kD, 1}, {kD, 2}}, "fdiv d0, d1, d2", 0x1E621820},
      {"fmov", -1, {{kD, 0}, {kD, 1}}, "fmov d0, d1", 0x1E604020},
      {"fmov", -1, {{kD, 0}, {kX, 1}}, "fmov d0, x1", 0x9E670020},
      {"fmov", -1, {{kX, 0}, {kD, 1}}, "fmov x0, d1", 0x9E660020},
      {"fcmp", -1, {{kD, 0}, {kD, 1}}, "fcmp d0, d1", 0x1E612000},
      {"scvtf", -1, {{kD, 0}, {kX, 1}}, "scvtf d0, x1", 0x9E620020},
      {"fcvtzs", -1, {{kX, 0}, {kD, 1}}, "fcvtzs x0, d1", 0x9E780020},
  };
  return rows;
}

// The shipped 32-bit ARM table: a form with a condition field and no
// condition written gets "al".
const std::vector<TableRow>& ThirtyTwoBitRows() {
  // General registers use the X kind here too. The condition fills the top four bits of most
  // words: "mov" without one starts with E, "moveq" with 0, and "andlt", code 11, with B.
  static const std::vector<TableRow> rows = {
      {"mov", -1, {{kX, 0}, {kX, 1}}, "mov r0, r1", 0xE1A00001},
      {"mov", 0, {{kX, 0}, {kX, 1}}, "moveq r0, r1", 0x01A00001},
      {"mov", -1, {{kX, 2}, {kImm, 255}}, "mov r2, #255", 0xE3A020FF},
      {"add", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "add r0, r1, r2", 0xE0810002},
      {"add", 1, {{kX, 0}, {kX, 1}, {kImm, 4}}, "addne r0, r1, #4", 0x12810004},
      {"sub", -1, {{kX, 3}, {kX, 4}, {kX, 5}}, "sub r3, r4, r5", 0xE0443005},
      {"sub", -1, {{kX, 3}, {kX, 4}, {kImm, 1}}, "sub r3, r4, #1", 0xE2443001},
      {"and", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "and r0, r1, r2", 0xE0010002},
      {"and", 11, {{kX, 0}, {kX, 1}, {kImm, 15}}, "andlt r0, r1, #15", 0xB201000F},
      {"orr", -1, {{kX, 6}, {kX, 7}, {kX, 8}}, "orr r6, r7, r8", 0xE1876008},
      {"orr", -1, {{kX, 6}, {kX, 7}, {kImm, 128}}, "orr r6, r7, #128", 0xE3876080},
      {"eor", -1, {{kX, 9}, {kX, 10}, {kX, 11}}, "eor r9, r10, r11", 0xE02A900B},
      {"eor", 12, {{kX, 9}, {kX, 10}, {kImm, 1}}, "eorgt r9, r10, #1", 0xC22A9001},
      {"cmp", -1, {{kX, 1}, {kX, 2}}, "cmp r1, r2", 0xE1510002},
      {"cmp", -1, {{kX, 1}, {kImm, 0}}, "cmp r1, #0", 0xE3510000},
      {"mul", -1, {{kX, 0}, {kX, 1}, {kX, 2}}, "mul r0, r1, r2", 0xE0000291},
      {"b", -1, {{kLabel, 0}}, "b #0", 0xEA000000},
      {"bl", 0, {{kLabel, 0}}, "bleq #0", 0x0B000000},
      {"bx", -1, {{kX, 14}}, "bx lr", 0xE12FFF1E},
      {"blx", -1, {{kX, 3}}, "blx r3", 0xE12FFF33},
      {"nop", -1, {}, "nop", 0xE320F000},
      {"svc", -1, {{kImm, 0}}, "svc #0", 0xEF000000},
  };
  return rows;
}

// Encodes each row on one started object and compares the word. The record is fetched by keyword,
// as the scanner would find it, so the registration of the names and of their condition variants
// is tested along with the encoder.
void EncodeRows(int64_t kind, const std::vector<TableRow>& rows) {
  ArmStarted st(kind, ZAV_DATA_DIR "/");
  ASSERT_EQ(zav::ArmTableLoaded, 1);
  for (const TableRow& r : rows) {
    zav::AsmResetOperands(st.a);
    for (size_t i = 0; i < r.ops.size(); ++i) {
      st.a->armKind[i] = r.ops[i].first;
      st.a->armValue[i] = r.ops[i].second;
    }
    std::string keyword = r.name;
    // Code 1 turns "b." into "b.ne" and "csel" into "cselne"; these are the registered spellings,
    // which for "csel" differs from the row's text.
    if (r.cond >= 0) keyword += zav::ArmCondSuffix[r.cond];
    AsmMnemonic* record = st.Payload(keyword.c_str());
    ASSERT_NE(record, nullptr) << keyword;
    CaptureStdout cap;
    // A refusal ends the whole run, because its operands and message are what has to be looked at.
    // A wrong word in the next line is noted and the other rows still run.
    ASSERT_EQ(zav::EncodeArm64(st.a, record), 1) << r.text << cap.Text();
    EXPECT_EQ(st.Word(), r.word) << r.text;
  }
}

TEST(ArmShippedTable, EveryFormGivesItsWord) { EncodeRows(1, ShippedRows()); }

TEST(ArmShippedTable, TheThirtyTwoBitTableGivesItsWords) { EncodeRows(7, ThirtyTwoBitRows()); }

TEST(ArmShippedTable, TheThirtyTwoBitWordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::string input;
  for (const TableRow& r : ThirtyTwoBitRows()) input += std::string(r.text) + "\n";
  // With -show-encoding each instruction is printed with its bytes in memory order, as in
  // "encoding: [0x01,0x00,0xa0,0xe1]".
  const std::string out = zav_test::RunLlvmMc("-triple=armv7 -show-encoding", input);
  std::vector<uint32_t> theirs;
  for (size_t at = 0; (at = out.find("encoding: [", at)) != std::string::npos;) {
    // Skips the 11 characters of "encoding: [", which leaves the position on the first byte. Each
    // byte is four characters, "0x" and two digits, and a comma makes the step 5.
    at += 11;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i, at += 5) {
      // The first byte is the lowest: 01 00 a0 e1 becomes 0xE1A00001. stoul with base 16 accepts
      // the "0x" in front.
      word |= static_cast<uint32_t>(std::stoul(out.substr(at, 4), nullptr, 16)) << (8 * i);
    }
    theirs.push_back(word);
  }
  // The words are matched to the rows by position alone. If llvm-mc refused one text, all later
  // pairs would be shifted, so the counts have to agree first.
  ASSERT_EQ(theirs.size(), ThirtyTwoBitRows().size());
  for (size_t i = 0; i < theirs.size(); ++i) {
    EXPECT_EQ(ThirtyTwoBitRows()[i].word, theirs[i]) << ThirtyTwoBitRows()[i].text;
  }
}

TEST(ArmShippedTable, ThePinnedWordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::vector<zav::codegen_test::ArmRow> rows;
  // Takes the pinned words, not fresh output of the encoder. EveryFormGivesItsWord ties the
  // encoder to the same pins, so a failure here points to the pins and a failure there to the
  // encoder or the table.
  for (const TableRow& r : ShippedRows()) rows.push_back({{r.word}, r.text});
  zav::codegen_test::CheckArmRows(rows);
}

// Register number 31 is sp in some fields of a word and xzr (wzr) in the
// others: each name fits only the forms whose field reads 31 its way, and
// where no form has such a field the instruction is refused instead of
// meaning the other register. So are the loads and stores whose result the
// architecture leaves unpredictable.
TEST(ArmShippedTable, TheStackAndZeroRegistersKeepTheirMeaning) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> ops;
    const char* text;
    const char* result;  // the word, or the message of the refusal
  };
  // The expected texts stand without the "Error: " and the line end, which are added in the
  // comparison. A row's result is either one of these or eight hex digits, and that alone says
  // whether it should be encoded.
  const char* const kNoForm = "Uknown command or incorrect operands";
  const char* const kWriteback = "Unpredictable: the written-back base is also the transfer register";
  const char* const kPairWriteback = "Unpredictable: the written-back base is also a transfer register";
  const char* const kPairOne = "Unpredictable: a pair load into one register";
  // The base inside a memory operand is a bare number, and 31 there is sp. So "str xzr, [sp,
  // #-16]!" has 31 twice but two different registers and is taken, as is d2 with base x2. Only a
  // general register other than 31 that equals the base is a clash. For pairs, two equal registers
  // are refused when loading and fine when storing.
  const Case cases[] = {
      // sp where the field reads 31 as sp
      {"add", {{kX, 1}, {kSp, 31}, {kX, 2}}, "add x1, sp, x2", "8B2263E1"},
      {"add", {{kSp, 31}, {kSp, 31}, {kImm, 16}}, "add sp, sp, #16", "910043FF"},
      {"cmp", {{kSp, 31}, {kX, 1}}, "cmp sp, x1", "EB2163FF"},
      {"cmp", {{kSp, 31}, {kImm, 4}}, "cmp sp, #4", "F10013FF"},
      {"mov", {{kX, 1}, {kSp, 31}}, "mov x1, sp", "910003E1"},
      // ... and where it reads 31 as the zero register
      {"add", {{kX, 1}, {kX, 2}, {kSp, 31}}, "add x1, x2, sp", kNoForm},
      {"orr", {{kX, 1}, {kSp, 31}, {kX, 2}}, "orr x1, sp, x2", kNoForm},
      {"mul", {{kX, 1}, {kSp, 31}, {kX, 2}}, "mul x1, sp, x2", kNoForm},
      {"madd", {{kX, 1}, {kX, 2}, {kX, 3}, {kSp, 31}}, "madd x1, x2, x3, sp", kNoForm},
      {"str", {{kSp, 31}, {kMem, Mem(1, 0)}}, "str sp, [x1]", kNoForm},
      // xzr and wzr where the field reads 31 as the zero register
      {"add", {{kX, 1}, {kX, 2}, {kX, 31}}, "add x1, x2, xzr", "8B1F0041"},
      {"cmp", {{kX, 31}, {kX, 1}}, "cmp xzr, x1", "EB0103FF"},
      {"str", {{kX, 31}, {kMem, Mem(31, 8)}}, "str xzr, [sp, #8]", "F90007FF"},
      // ... and where it reads 31 as sp
      {"add", {{kX, 5}, {kX, 31}, {kImm, 0}}, "add x5, xzr, #0", kNoForm},
      {"add", {{kX, 31}, {kX, 2}, {kImm, 1}}, "add xzr, x2, #1", kNoForm},
      {"sub", {{kW, 3}, {kW, 31}, {kImm, 1}}, "sub w3, wzr, #1", kNoForm},
      {"add", {{kSp, 31}, {kX, 31}, {kX, 1}}, "add sp, xzr, x1", kNoForm},
      {"cmp", {{kX, 31}, {kImm, 0}}, "cmp xzr, #0", kNoForm},
      {"cmn", {{kX, 31}, {kImm, 1}}, "cmn xzr, #1", kNoForm},
      {"mov", {{kSp, 31}, {kX, 31}}, "mov sp, xzr", kNoForm},
      // writeback into a transfer register, a pair loaded into one register
      {"ldr", {{kX, 2}, {kPre, Mem(2, 8)}}, "ldr x2, [x2, #8]!", kWriteback},
      {"str", {{kX, 3}, {kPost, Mem(3, 16)}}, "str x3, [x3], #16", kWriteback},
      {"ldrb", {{kW, 4}, {kPost, Mem(4, 1)}}, "ldrb w4, [x4], #1", kWriteback},
      {"ldp", {{kX, 1}, {kX, 2}, {kPre, Mem(2, 16)}}, "ldp x1, x2, [x2, #16]!", kPairWriteback},
      {"stp", {{kX, 29}, {kX, 30}, {kPost, Mem(29, -16)}}, "stp x29, x30, [x29], #-16", kPairWriteback},
      {"ldp", {{kX, 3}, {kX, 3}, {kMem, Mem(1, 16)}}, "ldp x3, x3, [x1, #16]", kPairOne},
      {"ldp", {{kD, 3}, {kD, 3}, {kMem, Mem(1, 16)}}, "ldp d3, d3, [x1, #16]", kPairOne},
      // what stays
      {"ldr", {{kX, 2}, {kMem, Mem(2, 8)}}, "ldr x2, [x2, #8]", "F9400442"},
      {"ldr", {{kD, 2}, {kPre, Mem(2, 8)}}, "ldr d2, [x2, #8]!", "FC408C42"},
      {"str", {{kX, 31}, {kPre, Mem(31, -16)}}, "str xzr, [sp, #-16]!", "F81F0FFF"},
      {"stp", {{kX, 3}, {kX, 3}, {kMem, Mem(1, 16)}}, "stp x3, x3, [x1, #16]", "A9010C23"},
      {"stp", {{kX, 29}, {kX, 30}, {kPre, Mem(31, -16)}}, "stp x29, x30, [sp, #-16]!", "A9BF7BFD"},
  };
  ArmStarted st(1, ZAV_DATA_DIR "/");
  ASSERT_EQ(zav::ArmTableLoaded, 1);
  // Gathers the encoded cases only; the refused texts have no word to compare.
  std::vector<zav::codegen_test::ArmRow> taken;
  for (const Case& c : cases) {
    zav::TAsmBinZAV probe{};
    probe.outPtr = st.out;
    probe.target = 1;
    zav::AsmResetOperands(&probe);
    for (size_t i = 0; i < c.ops.size(); ++i) {
      probe.armKind[i] = c.ops[i].first;
      probe.armValue[i] = c.ops[i].second;
    }
    AsmMnemonic* record = st.Payload(c.name);
    ASSERT_NE(record, nullptr) << c.name;
    CaptureStdout cap;  // without a scanner record a message goes to standard output
    const int64_t result = zav::EncodeArm64(&probe, record);
    // Both ways of going wrong are caught: an instruction encoded against expectation has its hex
    // digits compared with the message, and one refused against expectation has its message
    // compared with the digits.
    if (result == 1) {
      uint32_t word = 0;
      for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(st.out[i]) << (8 * i);
      char b[16];
      snprintf(b, sizeof b, "%08X", word);
      EXPECT_EQ(std::string(b), c.result) << c.text;
      taken.push_back({{word}, c.text});
    } else {
      EXPECT_EQ(result, 2) << c.text;
      EXPECT_EQ(cap.Text(), std::string("Error: ") + c.result + "\r\n") << c.text;
    }
  }
  // If there is no llvm-mc to run, the pinned words above remain the only check.
  if (zav_test::LlvmMc() != nullptr) zav::codegen_test::CheckArmRows(taken);
}

// The shipped AArch64 table's word for name with the operands, or the
// message of its refusal.
struct ShippedProbe {
  // Loads the table once for the life of the probe; Encode can then run thousands of times on the
  // same mnemonics without reading the file again.
  ArmStarted st{1, ZAV_DATA_DIR "/"};
  // The outcome of the latest Encode. word counts only while ok is true; after a refusal it is
  // just what the buffer holds. message is then the printed text with its "Error: " and line end.
  bool ok = false;
  uint32_t word = 0;
  std::string message;
  void Encode(const char* name, const std::vector<std::pair<int64_t, int64_t>>& ops) {
    // A new object for each call, so neither operands left by a refusal nor counters carry over to
    // the next value.
    zav::TAsmBinZAV probe{};
    probe.outPtr = st.out;
    probe.target = 1;
    zav::AsmResetOperands(&probe);
    for (size_t i = 0; i < ops.size(); ++i) {
      probe.armKind[i] = ops[i].first;
      probe.armValue[i] = ops[i].second;
    }
    AsmMnemonic* record = st.Payload(name);
    // On an unknown name this leaves Encode before ok, word and message are set, so they still
    // belong to the call before.
    ASSERT_NE(record, nullptr) << name;
    CaptureStdout cap;  // without a scanner record a message goes to standard output
    ok = zav::EncodeArm64(&probe, record) == 1;
    word = 0;
    for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(st.out[i]) << (8 * i);
    message = cap.Text();
  }
};

// The value of a logical instruction's N:immr:imms for a register of
// width bits, as the architecture decodes it; false for a reserved field.
bool DecodeBitmask(uint64_t n, uint64_t immr, uint64_t imms, int width, uint64_t* value) {
  // The highest set bit of N followed by the inverted imms gives the element size. With N = 0 and
  // imms = 111001 the inverse is 000110, whose top bit is bit 2, so the elements are 1 << 2 = 4
  // bits wide.
  const uint64_t bits = (n << 6) | (~imms & 0x3F);
  // Zero has to go first, since the count of leading zeros is undefined for it. N = 1 means 64-bit
  // elements, which a W register can't hold.
  if (bits == 0 || (width == 32 && n != 0)) return false;
  const int len = 63 - __builtin_clzll(bits);
  // A length of 0 would mean elements of one bit, which is reserved.
  if (len < 1) return false;
  const uint64_t size = uint64_t{1} << len, levels = size - 1;
  // The bits of imms below the size mark hold the run length less one, and immr modulo the size is
  // the rotation. For 111001 and 4-bit elements s is 1, a run of two ones.
  const uint64_t s = imms & levels, r = immr & levels;
  // A run as long as the element would be all ones; that is reserved, which is why neither 0 nor
  // all ones can be written as such an immediate.
  if (s == levels) return false;
  // Shifting a 64-bit number by 64 is undefined, so the full mask is written out. The run below is
  // not at risk: s is at most 62 here, so its shift is at most 63.
  const uint64_t mask = size == 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
  const uint64_t run = (uint64_t{1} << (s + 1)) - 1;
  // Rotates the run right within the element: 0011 by 1 in 4 bits is 0001 | 1000 = 1001. No
  // rotation is a case of its own, because size - r would be a shift by 64 for the widest element.
  uint64_t element = r == 0 ? run : ((run >> r) | (run << (size - r))) & mask;
  uint64_t v = 0;
  // Repeats the element across the register: 1001 in 4-bit steps over 32 bits gives 0x99999999.
  for (uint64_t at = 0; at < static_cast<uint64_t>(width); at += size) v |= element << at;
  *value = v;
  return true;
}

// and/orr/eor take every bitmask immediate, each by the one field the
// architecture decodes to it (the X and W forms alike; a W value written
// sign-extended, #-2, too), and refuse every other value; checked against
// the architecture's decoding over every field and a fixed run of other
// values, and against llvm-mc for a sample.
TEST(ArmShippedTable, BitmaskImmediatesAreTheRepeatedRotatedRunsOnly) {
  ShippedProbe p;
  ASSERT_EQ(zav::ArmTableLoaded, 1);
  const char* const kRefusal = "Error: Immediate cannot be encoded as a bitmask\r\n";
  std::vector<zav::codegen_test::ArmRow> sample;
  // Each width is a full round of its own, with its own set of valid values, fixed opcode bits and
  // expected count.
  for (int width : {64, 32}) {
    const int64_t reg = width == 64 ? kX : kW;
    const uint32_t base = width == 64 ? 0x92000000 : 0x12000000;  // and, Rn x1 (w1), Rd x0 (w0)
    std::set<uint64_t> valid;
    // Goes through all 2 * 64 * 64 fields and lets the decoder above say which value each stands
    // for. The expected word is thus built from the field and never from the encoder's own way
    // back from value to field.
    for (uint64_t n = 0; n < 2; ++n) {
      for (uint64_t imms = 0; imms < 64; ++imms) {
        for (uint64_t immr = 0; immr < 64; ++immr) {
          uint64_t v = 0;
          if (!DecodeBitmask(n, immr, imms, width, &v)) continue;
          const int len = 63 - __builtin_clzll((n << 6) | (~imms & 0x3F));
          // With 2-bit elements immr 0, 2, 4 and so on mean the same value. Keeping only immr
          // below the element size leaves one field per value.
          if (immr >= (uint64_t{1} << len)) continue;  // immr's bits above the element's are not read
          // Stops if two of the remaining fields give one value, since the word expected below
          // would then not be unique.
          ASSERT_TRUE(valid.insert(v).second) << std::hex << v;
          // N is bit 22, immr starts at bit 16 and imms at bit 10.
          const uint32_t field = static_cast<uint32_t>((n << 22) | (immr << 16) | (imms << 10));
          p.Encode("and", {{reg, 0}, {reg, 1}, {kImm, static_cast<int64_t>(v)}});
          ASSERT_TRUE(p.ok) << std::hex << v << " " << p.message;
          // 0x20 is the source register, number 1, at bit 5; the destination is number 0 and adds
          // nothing.
          EXPECT_EQ(p.word, base | field | 0x20) << std::hex << v;
          if (width == 32 && (v & 0x80000000u) != 0) {
            // Fills the upper half with ones, which is how a negative 32-bit number looks in 64
            // bits: 0xfffffffe becomes -2 and has to give the same word.
            p.Encode("and", {{reg, 0}, {reg, 1}, {kImm, static_cast<int64_t>(v | 0xFFFFFFFF00000000u)}});
            EXPECT_TRUE(p.ok && p.word == (base | field | 0x20)) << std::hex << v << " " << p.message;
          }
          // Picks about one field in 97, the same ones on each run, so the text for llvm-mc stays
          // short but covers many sizes and rotations.
          if ((immr * 7 + imms) % 97 == 0) {
            char text[64];
            snprintf(text, sizeof text, "and %s0, %s1, #0x%llx", width == 64 ? "x" : "w", width == 64 ? "x" : "w",
                     static_cast<unsigned long long>(v));
            sample.push_back({{p.word}, text});
          }
        }
      }
    }
    // An element of e bits has e - 1 run lengths and e rotations. Summed over 2, 4, 8, 16, 32 and
    // 64 that is 2 + 12 + 56 + 240 + 992 + 4032 = 5334; without the 64-bit elements it is 1302.
    EXPECT_EQ(valid.size(), width == 64 ? 5334u : 1302u);
    // Values next to the valid ones (one bit changed) and a fixed run of others.
    std::vector<uint64_t> others = {0, ~uint64_t{0}, 5, 0x1234};
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 3000; ++i) {
      // A linear congruential step that wraps modulo 2 to the 64th, so each run tests the same
      // values.
      x = x * 6364136223846793005u + 1442695040888963407u;
      // The W round uses the upper half, because the low bits of such a generator repeat after
      // short periods.
      others.push_back(width == 64 ? x : x >> 32);
    }
    int k = 0;
    for (uint64_t v : valid) {
      // Flips one bit in every fifth valid value, and a different bit from one pick to the next,
      // to get values that just miss the pattern.
      if (++k % 5 == 0) others.push_back(v ^ (uint64_t{1} << (k % width)));
    }
    for (uint64_t v : others) {
      // A flipped or generated value may itself be a valid one and is left out. In the W round all
      // the others but ~0 lie within 32 bits, so none is the sign-extended spelling of a valid
      // value.
      if (valid.count(v) != 0) continue;
      p.Encode("and", {{reg, 0}, {reg, 1}, {kImm, static_cast<int64_t>(v)}});
      EXPECT_FALSE(p.ok) << std::hex << v;
      // The operand kinds do fit a form here, so the message has to be the one about bitmasks and
      // not the general one.
      EXPECT_EQ(p.message, kRefusal) << std::hex << v;
    }
  }
  if (zav_test::LlvmMc() != nullptr) zav::codegen_test::CheckArmRows(sample);
}

// What the new forms refuse, and that llvm-mc refuses the same texts: a
// value no bitmask gives, one past a W register's 32 bits, a shift as wide
// as the register, and the zero register where the field reads 31 as sp.
TEST(ArmShippedTable, TheBitmaskAndShiftFormsRefuseWhatTheyCannotEncode) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> ops;
    const char* text;
    const char* message;
  };
  const char* const kBitmask = "Immediate cannot be encoded as a bitmask";
  // 0x1fffffffe has the encodable 0xfffffffe in its low half, but its upper half is neither zero
  // nor a copy of the sign, so cutting it to 32 bits would change its meaning. 0x00ff00ff00ff00fe
  // misses a valid pattern by one bit in one element. The lsl rows fail by range, with its own
  // message, and the last three by register kind.
  const Case cases[] = {
      {"and", {{kX, 0}, {kX, 1}, {kImm, 0}}, "and x0, x1, #0", kBitmask},
      {"and", {{kX, 0}, {kX, 1}, {kImm, -1}}, "and x0, x1, #-1", kBitmask},
      {"orr", {{kX, 0}, {kX, 1}, {kImm, 5}}, "orr x0, x1, #5", kBitmask},
      {"eor", {{kX, 0}, {kX, 1}, {kImm, 0x00ff00ff00ff00fe}}, "eor x0, x1, #0x00ff00ff00ff00fe", kBitmask},
      {"and", {{kW, 0}, {kW, 1}, {kImm, 0xffffffff}}, "and w0, w1, #0xffffffff", kBitmask},
      {"orr", {{kW, 0}, {kW, 1}, {kImm, 0x1fffffffe}}, "orr w0, w1, #0x1fffffffe", kBitmask},
      {"eor", {{kW, 0}, {kW, 1}, {kImm, 0x100000000}}, "eor w0, w1, #0x100000000", kBitmask},
      {"lsl", {{kX, 0}, {kX, 1}, {kImm, 64}}, "lsl x0, x1, #64", "Immediate overflow"},
      {"lsl", {{kW, 0}, {kW, 1}, {kImm, 32}}, "lsl w0, w1, #32", "Immediate overflow"},
      {"lsl", {{kX, 0}, {kX, 1}, {kImm, -1}}, "lsl x0, x1, #-1", "Immediate overflow"},
      {"and", {{kX, 31}, {kX, 1}, {kImm, 1}}, "and xzr, x1, #1", "Uknown command or incorrect operands"},
      {"eor", {{kX, 0}, {kSp, 31}, {kImm, 1}}, "eor x0, sp, #1", "Uknown command or incorrect operands"},
      {"subs", {{kX, 0}, {kX, 1}, {kSp, 31}}, "subs x0, x1, sp", "Uknown command or incorrect operands"},
  };
  ShippedProbe p;
  ASSERT_EQ(zav::ArmTableLoaded, 1);
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    p.Encode(c.name, c.ops);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.message, std::string("Error: ") + c.message + "\r\n") << c.text;
    texts.push_back(c.text);
  }
  // Stands after the loop, so the checks of our own refusals have run before llvm-mc is asked for.
  REQUIRE_LLVM_MC();
  const std::vector<std::vector<uint32_t>> theirs = zav::codegen_test::AssembleArm64Each(texts);
  // The texts are assembled one by one, so each has its own result, and an empty one means llvm-mc
  // gave no word for it.
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(theirs[i].empty()) << "llvm-mc encodes " << texts[i];
}

// Every form of a shipped table is taken by one of its rows above.
void ReachEveryForm(int64_t kind, const std::vector<TableRow>& rows) {
  ArmStarted st(kind, ZAV_DATA_DIR "/");
  // Holds addresses of forms inside the table of st, compared by address below, so both loops have
  // to use this one object.
  std::vector<const ArmCmd*> reached;
  for (const TableRow& r : rows) {
    AsmMnemonic* m = st.Mnemonic(r.name);
    ASSERT_NE(m, nullptr) << r.name;
    for (const ArmCmd* f = m->FirstForm.Arm; f != nullptr; f = f->Next) {
      // A form without a condition field can't take a conditional row. The test is made here
      // because the condition itself is not passed on to the encoder below.
      if (r.cond >= 0 && f->CondBegin == -1) continue;
      // Needed before each try: a refusal leaves the operands in the slots, a success empties
      // them.
      zav::AsmResetOperands(st.a);
      for (size_t i = 0; i < r.ops.size(); ++i) {
        st.a->armKind[i] = r.ops[i].first;
        st.a->armValue[i] = r.ops[i].second;
      }
      // a one-form mnemonic stands in for the form being tried
      AsmMnemonic probe{};
      probe.Name = m->Name;
      // A copy with the chain cut off. Tried in place, a form that doesn't fit would hand the
      // operands on to the next one, and the success would be credited to the wrong form.
      ArmCmd alone = *f;
      alone.Next = nullptr;
      probe.FirstForm.Arm = &alone;
      // Most tries are refusals, and their messages are of no interest here.
      CaptureStdout cap;
      if (zav::EncodeArm64(st.a, &probe) == 1) {
        reached.push_back(f);
        // Ends at the first form that takes the row, the same one the encoder would pick in the
        // chain. A form hidden behind a newer one that takes the same operands thus stays
        // unreached and is reported below.
        break;
      }
    }
  }
  // Turns the question round: each form of each mnemonic has to be among the reached ones, so a
  // table section without a row fails under its mnemonic's name.
  for (AsmMnemonic* m = st.a->cmdList; m != nullptr; m = m->Next) {
    for (const ArmCmd* f = m->FirstForm.Arm; f != nullptr; f = f->Next) {
      EXPECT_NE(std::find(reached.begin(), reached.end(), f), reached.end()) << m->Name;
    }
  }
}

TEST(ArmShippedTable, TheRowsReachEveryForm) {
  ReachEveryForm(1, ShippedRows());
  ReachEveryForm(7, ThirtyTwoBitRows());
}

}  // namespace
