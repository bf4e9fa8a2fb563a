// Tests of the crash report's set-up (switch, application name, crash
// folder) and text (lines in order, number forms, the frame walk with its
// unwalkable notes and its 64-frame cap), and of the fault log's records:
// the fault line, the crash block with its code bytes, the trace dump.
#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "driver_test_util.h"

using namespace zav;
using driver_test::Capture;

namespace {

uint64_t W(const void* p) { return reinterpret_cast<uint64_t>(p); }

std::string Report(int64_t signal, const void* info, const void* context, uint64_t time = 17, uint64_t pid = 42,
                   uint64_t tid = 0xab) {
  uint64_t length = 0;
  const char* text = CrashReportBuild(signal, info, context, time, pid, tid, &length);
  return std::string(text, length);
}

struct Env {
  explicit Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const char* n : {"ZAV_CRASHINFO_V2", "ZAV_STATE_ROOT", "XDG_STATE_HOME", "HOME"}) {
      const char* v = std::getenv(n);
      saved.emplace_back(n, v != nullptr ? std::string(v) : std::string("\x01"));
      unsetenv(n);
    }
    for (const auto& [n, v] : vars) setenv(n, v, 1);
  }
  ~Env() {
    for (const auto& [n, v] : saved) {
      if (v == "\x01") {
        unsetenv(n.c_str());
      } else {
        setenv(n.c_str(), v.c_str(), 1);
      }
    }
    CrashReportReset();
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST(CrashReportSetup, TheApplicationNameComesFromTheProgramPath) {
  const std::string root = std::filesystem::temp_directory_path() / ("zav_crash_names_" + std::to_string(getpid()));
  Env env({{"ZAV_STATE_ROOT", root.c_str()}});
  const std::string long_name(200, 'n');
  struct {
    const char* program;
    std::string name;
  } cases[] = {{"/opt/tools/run.tool.bin", "run"}, {"C:\\apps\\svc.exe", "svc"}, {"/usr/bin/", "zav"},
               {nullptr, "zav"}, {long_name.c_str(), std::string(120, 'n')}};
  for (const auto& c : cases) {
    CrashReportReset();
    EXPECT_EQ(CrashReportSetup(c.program), 0);
    EXPECT_EQ(CrashReportAppName(), c.name) << (c.program != nullptr ? c.program : "null");
  }
  EXPECT_EQ(CrashReportDir(), root + "/crash");
  // Nothing is made before there is a report to write.
  EXPECT_FALSE(std::filesystem::exists(root));
  std::filesystem::remove_all(root);
}

TEST(CrashReportSetup, TheCrashFolderAndTheSwitch) {
  const std::string home = std::filesystem::temp_directory_path() / ("zav_crash_home_" + std::to_string(getpid()));
  {
    Env env({{"HOME", home.c_str()}});
    (void)CrashReportSetup("/x/run.bin");
    EXPECT_EQ(CrashReportDir(), home + "/.local/state/zav/run/crash");
    EXPECT_FALSE(std::filesystem::exists(CrashReportDir()));
  }
  {
    Env env({});
    (void)CrashReportSetup("run");
    EXPECT_STREQ(CrashReportDir(), "");  // no base: reports disabled
  }
  for (const char* off : {"0", "0abc"}) {
    Env env({{"HOME", home.c_str()}, {"ZAV_CRASHINFO_V2", off}});
    (void)CrashReportSetup("run");
    EXPECT_STREQ(CrashReportDir(), "") << off;
  }
  for (const char* on : {"1", ""}) {
    Env env({{"HOME", home.c_str()}, {"ZAV_CRASHINFO_V2", on}});
    (void)CrashReportSetup("run");
    EXPECT_STRNE(CrashReportDir(), "") << on;
  }
  std::filesystem::remove_all(home);
}

TEST(CrashReportText, WithoutInformationOrContextFieldsDegrade) {
  Env env({});
  (void)CrashReportSetup("/a/run.x");
  const std::string r = Report(11, nullptr, nullptr, 0, 42, 0);
  EXPECT_EQ(r.rfind("ZAVCRASH 2\nos=linux arch=x86_64\napp=run time=0 pid=42 tid=0x0\nimage id=", 0), 0u) << r;
  EXPECT_NE(r.find(" name=run base=0x"), std::string::npos) << r;
  EXPECT_NE(r.find(" map=run.emap\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\nfault kind=signal sig=11 name=SIGSEGV code=0 addr=0x0\n"
                   "zav src=? line=0 line_of=image funcoff=0x0 maincodeoff=0x0 lastfunc=0x0 prevfunc=0x0 bytes=\n"
                   "bt 0 pc=0x0 fp=0x0\nend\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.find("reg "), std::string::npos);
}

TEST(CrashReportText, RegistersSiteBytesAndTheFrameWalk) {
  Env env({});
  (void)CrashReportSetup("run");
  // A frame chain on this stack: two records whose return address repeats
  // the pc, then one that does not, then the end.
  alignas(16) uint64_t frames[8] = {};
  const uint64_t pc = W(reinterpret_cast<const void*>(&CrashReportBuild)) + 8;
  frames[0] = W(&frames[2]);
  frames[1] = pc;
  frames[2] = W(&frames[4]);
  frames[3] = pc;
  frames[4] = 0;
  frames[5] = 0x5678;
  ucontext_t uc = {};
  uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(pc);
  uc.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(W(frames));
  uc.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(W(frames));
  uc.uc_mcontext.gregs[REG_RAX] = 10;
  uc.uc_mcontext.gregs[REG_R15] = 0xff;
  const std::string r = Report(8, nullptr, &uc);
  EXPECT_NE(r.find("\nreg rip=0x"), std::string::npos) << r;
  EXPECT_NE(r.find("\nreg rax=0xa\nreg rbx=0x0\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\nreg r15=0xff\nreg rflags=0x0\nzav src=? line=0 line_of=image"), std::string::npos) << r;
  // The pc lies in the engine's text: 32 code bytes follow.
  const size_t bytes = r.find(" bytes=");
  ASSERT_NE(bytes, std::string::npos);
  EXPECT_EQ(r.find('\n', bytes) - bytes - 7, 64u) << r;
  char expect[128];
  snprintf(expect, sizeof expect, "\nbt 0 pc=0x%lx fp=0x%lx\nnote jit_frames=2 unwalkable\nbt 1 pc=0x5678 fp=0x0\nend\n",
           static_cast<unsigned long>(pc), static_cast<unsigned long>(W(frames)));
  EXPECT_NE(r.find(expect), std::string::npos) << r;
}

// The line comes through r13 only where generated code keeps its thread
// context there: engine code uses r13 for its own values.
TEST(CrashReportText, TheLineIsReadThroughR13OnlyInGeneratedCode) {
  Env env({});
  (void)CrashReportSetup("run");
  static ThreadContext tc{};
  tc.SourceLine = 33;
  alignas(16) static uint8_t code[64] = {};
  ModuleRecord modules[1] = {};
  modules[0].codeBase = W(code);
  modules[0].codeSize = sizeof code;
  TScriptExec exec{};
  exec.ModuleCount = 1;
  exec.ModuleTable = modules;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved = g->CurExec;
  g->CurExec = W(&exec);
  ucontext_t uc = {};
  uc.uc_mcontext.gregs[REG_R13] = static_cast<greg_t>(W(&tc));
  uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(W(reinterpret_cast<const void*>(&CrashReportBuild)));
  const std::string in_engine = Report(11, nullptr, &uc);
  uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(W(code + 8));
  const std::string in_module = Report(11, nullptr, &uc);
  const uint64_t in_module_line = FaultInterruptedLine(&uc);
  g->CurExec = saved;
  EXPECT_NE(in_engine.find("\nzav src=? line=0 line_of=image"), std::string::npos) << in_engine;
  EXPECT_NE(in_module.find("\nzav src=? line=33 line_of=image"), std::string::npos) << in_module;
  EXPECT_EQ(in_module_line, 33u);
}

// A fault in an engine routine that generated code called: r13 holds the
// routine's own value, the line comes from the thread's current context
// (where the calling statement stored it).
TEST(CrashReportText, InEngineCodeTheLineComesFromTheCurrentContext) {
  static ThreadContext current{};
  current.SourceLine = 44;
  static ThreadContext other{};
  other.SourceLine = 33;
  ThreadContext* const saved = platform_current_tc();
  platform_set_current_tc(&current);
  ucontext_t uc = {};
  uc.uc_mcontext.gregs[REG_R13] = static_cast<greg_t>(W(&other));
  uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(W(reinterpret_cast<const void*>(&CrashReportBuild)));
  const uint64_t with_context_r13 = FaultInterruptedLine(&uc);
  uc.uc_mcontext.gregs[REG_R13] = 3;  // no context address at all
  const uint64_t with_odd_r13 = FaultInterruptedLine(&uc);
  current.SourceLine = 2000000;  // no line: the word is out of range
  const uint64_t out_of_range = FaultInterruptedLine(&uc);
  platform_set_current_tc(saved);
  EXPECT_EQ(with_context_r13, 44u);
  EXPECT_EQ(with_odd_r13, 44u);
  EXPECT_EQ(out_of_range, 0u);
}

// Only a signal that has a fault address shows one; the sender's id that an
// abort's record holds in that place is no address.
TEST(CrashReportText, TheFaultAddressOnlyForSignalsThatHaveOne) {
  Env env({});
  (void)CrashReportSetup("run");
  siginfo_t si;
  std::memset(&si, 0, sizeof si);
  si.si_signo = SIGABRT;
  si.si_code = SI_TKILL;
  si.si_pid = 4321;
  std::string r = Report(6, &si, nullptr);
  EXPECT_NE(r.find("\nfault kind=signal sig=6 name=SIGABRT code=4294967290\n"), std::string::npos) << r;
  si.si_signo = SIGSEGV;
  si.si_code = SEGV_MAPERR;
  si.si_addr = reinterpret_cast<void*>(0x18);
  r = Report(11, &si, nullptr);
  EXPECT_NE(r.find("\nfault kind=signal sig=11 name=SIGSEGV code=1 addr=0x18\n"), std::string::npos) << r;
}

TEST(CrashReportText, AChainLongerThan64FramesEndsAtIndex63) {
  Env env({});
  (void)CrashReportSetup("run");
  alignas(16) uint64_t chain[2 * 80] = {};
  for (int i = 0; i < 80; ++i) {
    chain[2 * i] = i + 1 < 80 ? W(&chain[2 * (i + 1)]) : 0;
    chain[2 * i + 1] = 0x1000 + static_cast<uint64_t>(i);
  }
  ucontext_t uc = {};
  uc.uc_mcontext.gregs[REG_RIP] = 0x10;
  uc.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(W(chain));
  uc.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(W(chain));
  const std::string r = Report(11, nullptr, &uc);
  EXPECT_NE(r.find("\nbt 63 pc=0x103e "), std::string::npos) << r;
  EXPECT_EQ(r.find("\nbt 64 "), std::string::npos) << r;
  EXPECT_NE(r.find(" bytes=\n"), std::string::npos);  // a pc outside the engine's text
}

TEST(CrashReportWrite, OneFreshReportPerProcess) {
  const std::string root = std::filesystem::temp_directory_path() / ("zav_crash_write_" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  Env env({{"ZAV_STATE_ROOT", root.c_str()}});
  (void)CrashReportSetup("run");
  ExecTableBlock* g = ExecThreadGlobals();
  g->FaultSignal = 0;
  EXPECT_EQ(WriteCrashReport(), 0);  // no fault to report
  EXPECT_FALSE(std::filesystem::exists(root + "/crash"));  // and no folder made for it
  g->FaultSignal = 11;
  g->FaultInfo = 0;
  g->FaultContext = 0;
  EXPECT_EQ(WriteCrashReport(), 0);
  EXPECT_EQ(WriteCrashReport(), 0);  // the second writes nothing
  g->FaultSignal = 0;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(root + "/crash")) {
    ++n;
    const std::string name = e.path().filename();
    EXPECT_NE(name.find("_" + std::to_string(getpid()) + ".zavcrash"), std::string::npos) << name;
    EXPECT_EQ((std::filesystem::status(e.path()).permissions() & std::filesystem::perms::owner_write),
              std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(n, 1);
  std::filesystem::remove_all(root);
}

TEST(FaultLog, TheFaultLineAndTheCrashBlock) {
  ExecTableBlock* g = ExecThreadGlobals();
  const std::string dir = std::filesystem::temp_directory_path() / ("zav_faultlog_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // The main thread's source name starts empty: it shows as "?".
  g->SiteSource = W("");
  const std::string err = Capture(2, [] { (void)WriteFaultLine(11, nullptr, 0x1234, 7, 1); });
  EXPECT_NE(err.find("): SIGSEGV (11) at RIP 0x1234, fault addr (nil), MainCodeOff 0x"), std::string::npos) << err;
  EXPECT_NE(err.find("ZAV Source ?, FuncOff 0x0 (FileIndex 0), Line 7 (-segv: this thread freezes now)\n"),
            std::string::npos)
      << err;
  char empty_source[1024];
  const std::string empty_block(empty_source, FormatCrashBlock(empty_source, 11, 16, 0));
  EXPECT_NE(empty_block.find("\tZAV Source: ?\n"), std::string::npos) << empty_block;
  // A long source name cuts the line at 599 bytes.
  const std::string long_source(1000, 's');
  g->SiteSource = W(long_source.c_str());
  EXPECT_EQ(Capture(2, [] { EXPECT_EQ(WriteFaultLine(11, nullptr, 0, 0, 0), 599u); }).size(), 599u);
  g->SiteSource = 0;

  // Code bytes: the byte 10 as "0a ", rows of 20, 60 characters each.
  static const uint8_t code[80] = {0x0F, 0x0B, 10, 0xff};
  char block[1024];
  const uint64_t n = FormatCrashBlock(block, 4, W(code), 3);
  const std::string text(block, n);
  EXPECT_EQ(text.rfind("Illegal instruction at 0x", 0), 0u);
  // The block is headed by the signal it reports.
  const struct {
    int64_t signal;
    const char* heading;
  } headings[] = {{11, "Segmentation fault at 0x"}, {8, "Arithmetic fault at 0x"}, {7, "Bus error at 0x"},
                  {6, "Abort at 0x"}, {5, "Fault signal at 0x"}};
  for (const auto& h : headings) {
    char headed[1024];
    const std::string head(headed, FormatCrashBlock(headed, h.signal, 16, 0));
    EXPECT_EQ(head.rfind(h.heading, 0), 0u) << head;
  }
  const size_t rows = text.find(" Execution bytes: \n") + 19;
  EXPECT_EQ(text.substr(rows, 61), "0f 0b 0a ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n");
  EXPECT_EQ(text.size(), rows + 4 * 61);
  const std::string out = Capture(2, [] { CrashBlockToStderr(4, W(code), 3); });
  EXPECT_NE(out.find("\tZAV Line (per-stmt): 3\n"), std::string::npos);
  EXPECT_NE(out.find("\n*** ZAV JIT NULL OBJECT REFERENCE ***\n"), std::string::npos);
  // An unmapped pc leaves no bytes instead of a fault.
  const std::string none(block, FormatCrashBlock(block, 11, 16, 0));
  EXPECT_EQ(none.substr(none.size() - 19), " Execution bytes: \n");
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

TEST(FaultLog, TheTraceDumpWalksEachRingBackwards) {
  static uint32_t ring[16] = {};
  ring[0] = 7;
  ring[1] = 8;
  ring[2] = 9;  // position 3: newest 9, then 8, 7, then an unwritten slot ends the list
  static ExecFuncTable tables[2] = {};
  ExecFuncTable* with_ring = &tables[0];
  ExecFuncTable* empty_ring = &tables[1];
  with_ring->TraceBuf = W(ring);
  with_ring->TraceMask = 15;
  with_ring->TracePos = 3;
  static uint32_t zeros[16] = {};
  empty_ring->TraceBuf = W(zeros);
  empty_ring->TraceMask = 15;
  ModuleRecord modules[3] = {};
  modules[0].funcTable = with_ring;
  modules[2].funcTable = empty_ring;
  TScriptExec exec{};
  exec.ModuleCount = 3;
  exec.ModuleTable = modules;
  TScriptExec* saved = g_ProcessExec;
  g_ProcessExec = &exec;
  EXPECT_EQ(Capture(2, [] { TraceDump(); }), "");  // tracing off
  TraceOn = 1;
  const std::string out = Capture(2, [] { TraceDump(); });
  TraceOn = 0;
  g_ProcessExec = saved;
  EXPECT_EQ(out,
            "\n=== Function Trace (last 32 calls per FileInd) ===\n  FileInd=0 (pos=3):\n    func=9\n    func=8\n"
            "    func=7\n  FileInd=2 (pos=0):\n=== Map: trace.map ===\n");
}

}  // namespace
