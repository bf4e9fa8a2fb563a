/*
 * Gives the arena tests their scratch folders, file access, fault handling and method calls.
 * ArenaObject::Call lays its parameters out as a block of words, one pointer each, runs the method
 * on it and compares the returned value with the one left in the context. StrVar supplies the
 * string words and reads them back once a method has replaced them. Open arenas sit in the
 * process-wide pool, so CloseAllArenas has to run between tests.
 */
#include "tests/persist/arena_test_util.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace arena_test {

using namespace zav;

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zav_arena_XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy. On
  // failure root_ stays empty, and the destructor then removes nothing.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) != nullptr) root_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

void CloseAllArenas() {
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) {
    if (g_Arena.pool.inUse[i] != 0) ArenaCloseFile(&g_Arena.pool.records[i]);
  }
}

namespace {

void OnSegv(int signal_number, siginfo_t* info, void* context) {
  // Returning makes the faulting instruction run again, now that the hook has dealt with the page.
  if (ArenaFaultHook(signal_number, info, context) == 1) return;
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigaction(SIGSEGV, &plain, nullptr);  // the access faults again and ends the process
}

}  // namespace

void InstallArenaFaultHandler() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = OnSegv;
    // SA_NODEFER keeps SIGSEGV unblocked in the handler, so a fault inside the hook enters OnSegv
    // again.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSEGV, &action, nullptr) == 0;
  }();
  ASSERT_TRUE(installed);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t FileLength(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void StrVar::Set(const std::string& text) {
  held_ = text;
  words_[0] = held_.size();
  words_[1] = reinterpret_cast<uint64_t>(held_.c_str());
}

std::string StrVar::Text() const {
  // A null or all-ones pointer reads as empty text, whatever the length word says.
  if (words_[1] == 0 || words_[1] == ~uint64_t{0}) return std::string();
  return std::string(reinterpret_cast<const char*>(words_[1]), words_[0]);
}

ArenaObject::ArenaObject() {
  body_ = reinterpret_cast<uint64_t>(own_body_);
  instance_ = reinterpret_cast<ArenaInstance*>(ArenaConstruct());
  own_body_[kArenaObjectInstance] = reinterpret_cast<uint64_t>(instance_);
}

ArenaObject::ArenaObject(uint64_t body) : body_(body) {
  instance_ = reinterpret_cast<ArenaInstance*>(ArenaConstruct());
  reinterpret_cast<uint64_t*>(body)[kArenaObjectInstance] = reinterpret_cast<uint64_t>(instance_);
}

uint64_t ArenaObject::Call(ArenaMethod method, std::initializer_list<Param> params) {
  // Sized up front, because the block keeps pointers into this vector and growth would move its
  // elements.
  std::vector<int64_t> ints(params.size());
  std::vector<uint64_t> block(kArenaBlockParams + params.size(), 0);
  block[kArenaBlockObject] = body_;
  uint64_t i = 0;
  for (const Param& p : params) {
    ints[i] = p.value;
    block[kArenaBlockParams + i] =
        p.is_string ? reinterpret_cast<uint64_t>(p.string->Var()) : reinterpret_cast<uint64_t>(&ints[i]);
    ++i;
  }
  static ThreadContext tc;
  // Preset so that a method that never stores its result fails the comparison below.
  tc.Result = 0xDEAD;
  const uint64_t result = method(block.data(), 0, &tc);
  EXPECT_EQ(tc.Result, result) << "the result word of the context";
  return result;
}

ArenaRecord* MustCreate(const std::string& path, uint64_t size, uint64_t id, uint64_t flags) {
  ArenaRecord* r = ArenaCreateFile(path.c_str(), size, id, flags);
  EXPECT_NE(r, nullptr) << path;
  return r;
}

}  // namespace arena_test
