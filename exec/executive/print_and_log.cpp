// The print service and the executive log. Everything a script prints goes
// through PrintValue, which turns the value into text and hands it to
// WriteExecLog: straight to standard output or the -out file, or, with a
// -out_size buffer, into the buffer, which the writers flush at most every
// 5 seconds, the flusher thread every second, a full buffer at once and the
// exit paths at the end. One lock word (taken by compare-and-swap)
// serialises the writers; with -out_tm a time index records when each
// piece was printed:
//
//   time index record, three u32: {wall-clock seconds, file offset of the
//   text, partition number}
//
// The file offset is the output file's end after the last flush plus the
// text's distance from the flushed mark in the buffer. A text longer than
// the room left in the buffer fills it, the full buffer is written, and the
// rest continues from the buffer's start, so that output reaches the file
// in order.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

ExecLogState g_ExecLog = {-1, nullptr, 0, 0, 0, 0, 0, -1, nullptr, 0, 0, 0, 0, 0};
volatile int64_t HaltErrorCount = 0;

namespace {

// Texts go to the writers in pieces of at most this size, so a long text is
// written whole however large it is.
constexpr uint64_t kPieceBytes = 0x100000;
constexpr int64_t kWriterFlushMs = 5000;
constexpr uint64_t kSpinTries = 20000;
constexpr uint64_t kMaxSleeps = 30000;
constexpr uint64_t kIndexBytes = 4096;
constexpr uint64_t kVariantType = 0xBFFFFFFFFFFFFFFFull;

bool TryLock() {
  uint64_t expected = 0;
  return __atomic_compare_exchange_n(&g_ExecLog.Lock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}

void Unlock() {
  __atomic_store_n(&g_ExecLog.LockOwner, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&g_ExecLog.Lock, 0, __ATOMIC_RELEASE);
}

// Spins, then sleeps a millisecond at a time; after about 30 seconds the
// lock is taken by force (its holder is taken to be dead).
void Lock() {
  uint64_t fails = 0, sleeps = 0;
  while (!TryLock()) {
    if (++fails <= kSpinTries) {
      platform_cpu_relax(0);
    } else {
      SleepMsec(1);
      if (++sleeps > kMaxSleeps) {
        __atomic_store_n(&g_ExecLog.Lock, 1, __ATOMIC_RELEASE);
        break;
      }
    }
  }
  __atomic_store_n(&g_ExecLog.LockOwner, CurThreadId(), __ATOMIC_RELAXED);
}

void Write(int64_t handle, const void* text, uint64_t n) {
  if (n == 0) return;
  uint64_t written = 0;
  (void)WriteFile(handle, text, n, &written, 0);  // nowhere to report a failed log write
}

void AppendIndexRecord() {
  if (g_ExecLog.IndexWords * 4 + 12 > g_ExecLog.IndexCapacity) {
    const uint64_t capacity = g_ExecLog.IndexCapacity != 0 ? 2 * g_ExecLog.IndexCapacity : kIndexBytes;
    auto* grown = static_cast<uint32_t*>(AllocSFill(static_cast<int64_t>(capacity), 0));
    if (g_ExecLog.Index != nullptr) {
      CopyBytes(grown, g_ExecLog.Index, g_ExecLog.IndexWords * 4);
      FreeS(g_ExecLog.Index);
    }
    g_ExecLog.Index = grown;
    g_ExecLog.IndexCapacity = capacity;
  }
  uint32_t* r = g_ExecLog.Index + g_ExecLog.IndexWords;
  r[0] = static_cast<uint32_t>(WallSeconds());
  r[1] = static_cast<uint32_t>(g_ExecLog.SeekWord + (g_ExecLog.WritePos - g_ExecLog.FlushedMark));
  r[2] = static_cast<uint32_t>(g_ExecLog.Partition);
  g_ExecLog.IndexWords += 3;
}

// A writer's flush: the index records so far, amount bytes from the
// flushed mark, the file's new end.
void Flush(int64_t handle, uint64_t amount, uint64_t new_mark) {
  if (g_ExecLog.IndexHandle != -1 && g_ExecLog.IndexWords != 0) {
    Write(g_ExecLog.IndexHandle, g_ExecLog.Index, g_ExecLog.IndexWords * 4);
    g_ExecLog.IndexWords = 0;
  }
  Write(handle, g_ExecLog.Buffer + g_ExecLog.FlushedMark, amount);
  if (FileSeek(handle, 0, 2) == 0) g_ExecLog.SeekWord = FileTell(handle);
  g_ExecLog.FlushedMark = new_mark;
  g_ExecLog.LastFlushMs = MonotonicMs();
}

void WriteBuffered(int64_t handle, const char* text, uint64_t n) {
  const uint64_t capacity = g_ExecLog.Capacity;
  if (text != nullptr) {
    if (g_ExecLog.WritePos > capacity) g_ExecLog.WritePos = 0;
    if (g_ExecLog.IndexHandle != -1) AppendIndexRecord();
    while (n != 0) {
      const uint64_t pos = g_ExecLog.WritePos;
      const uint64_t k = n < capacity - pos ? n : capacity - pos;
      CopyBytes(g_ExecLog.Buffer + pos, text, k);
      g_ExecLog.WritePos = pos + k;
      text += k;
      n -= k;
      if (g_ExecLog.WritePos >= capacity) {
        Flush(handle, capacity - g_ExecLog.FlushedMark, 0);
        g_ExecLog.WritePos = 0;
      }
    }
  }
  if (MonotonicMs() - g_ExecLog.LastFlushMs > kWriterFlushMs || text == nullptr) {
    uint64_t amount = g_ExecLog.WritePos - g_ExecLog.FlushedMark;
    if (amount > capacity) amount = capacity;
    Flush(handle, amount, g_ExecLog.WritePos);
  }
}

// A new string value of the text of a value of type t (ExecConvert's
// destination form {length, chunk}).
void ConvertAndWrite(void* value, uint64_t t) {
  uint64_t text[2] = {0, 0};
  ExecConvertWith(nullptr, text, value, static_cast<int64_t>(kTypeString), static_cast<int64_t>(t));
  if (text[1] != 0 && text[1] != ~uint64_t{0}) {
    WriteExecLog(reinterpret_cast<const char*>(text[1]), text[0]);
    FreeCh(&text[1]);
  }
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

void PrintValue(void* value, uint64_t type, uint64_t release) {
  if (PrintDisabledFlag == 1 || value == nullptr) return;
  auto* words = static_cast<uint64_t*>(value);
  if (type == kTypeVariant) {
    // The variant may lie misaligned (a packed frame): its words are read
    // by copy.
    if ((LoadWordAt(&words[0]) & kVariantType) == kTypeString) {
      const uint64_t text = LoadWordAt(&words[2]);
      WriteExecLog(reinterpret_cast<const char*>(text), LoadWordAt(&words[1]));
      if (release == 1 && text != 0 && text != ~uint64_t{0}) FreeCh(&words[2]);
    } else {
      ConvertAndWrite(value, kTypeVariant);
    }
    return;
  }
  if (type == kTypeString) {
    // A string member of a packed object may lie misaligned: its words are read by copy.
    const uint64_t buffer = LoadWordAt(&words[1]);
    if (buffer == 0 || buffer == ~uint64_t{0}) return;
    WriteExecLog(reinterpret_cast<const char*>(buffer), LoadWordAt(&words[0]));
    if (release == 1) FreeCh(&words[1]);
    return;
  }
  ConvertAndWrite(value, type);
}

void WriteExecLog(const char* text, uint64_t n) {
  Lock();
  if (text != nullptr && reinterpret_cast<uint64_t>(text) < 0x1000) n = 0;
  const int64_t handle = g_ExecLog.OutHandle == -1 ? 1 : g_ExecLog.OutHandle;
  if (CgiMode == 1 && CgiHeaderSent == 0) {
    CgiHeaderSent = 1;
    Write(handle, "Content-type: text/html\n\n", 25);
  }
  const bool buffered =
      g_ExecLog.Buffer != nullptr && g_ExecLog.Capacity != 0 && g_ExecLog.OutHandle != -1;
  if (text == nullptr) {
    if (buffered) WriteBuffered(handle, nullptr, n);
  } else {
    do {
      const uint64_t piece = n < kPieceBytes ? n : kPieceBytes;
      if (buffered) {
        WriteBuffered(handle, text, piece);
      } else {
        Write(handle, text, piece);
      }
      text += piece;
      n -= piece;
    } while (n != 0);
  }
  Unlock();
}

void FlushExecLog(uint64_t force) {
  if (g_ExecLog.Buffer == nullptr || g_ExecLog.OutHandle == -1 || g_ExecLog.Capacity == 0) return;
  const uint64_t tries = force == 1 ? 4000 : 200000;
  bool took = false;
  for (uint64_t i = 0; i < tries && !took; ++i) took = TryLock();
  if (!took && force != 1) return;
  if (took) __atomic_store_n(&g_ExecLog.LockOwner, CurThreadId(), __ATOMIC_RELAXED);
  uint64_t end = g_ExecLog.WritePos;
  if (end > g_ExecLog.Capacity) end = g_ExecLog.Capacity;
  if (end > g_ExecLog.FlushedMark) {
    Write(g_ExecLog.OutHandle, g_ExecLog.Buffer + g_ExecLog.FlushedMark, end - g_ExecLog.FlushedMark);
    g_ExecLog.FlushedMark = end;
    g_ExecLog.LastFlushMs = MonotonicMs();
  }
  if (took) Unlock();
}

void ExecExitBuiltin(int64_t code) {
  if (g_ExecLog.Buffer != nullptr) {
    FlushExecLog(1);
    // The last line under the log lock, taken a bounded number of tries as
    // the forced flush takes it (a holder that never gives it back does
    // not keep the run from ending). The descriptor stays open: another
    // thread (the termination thread's flush) may write to it until the
    // process ends, and a number given back could go to a file that such a
    // write would then land in.
    bool took = false;
    for (uint64_t i = 0; i < 4000 && !took; ++i) took = TryLock();
    if (took) __atomic_store_n(&g_ExecLog.LockOwner, CurThreadId(), __ATOMIC_RELAXED);
    const int64_t handle = __atomic_load_n(&g_ExecLog.OutHandle, __ATOMIC_RELAXED);
    if (handle != -1) {
      static const char kLine[] = "platform_exit() called from Corvane code\n";
      uint64_t written = 0;
      (void)WriteFile(handle, kLine, g_StrUtil.StrLen(kLine), &written, 1);
      (void)platform_fsync(static_cast<int>(handle));
    }
    __atomic_store_n(&g_ExecLog.OutHandle, int64_t{-1}, __ATOMIC_RELAXED);
    if (took) Unlock();
  }
  platform_exit(code);
}

}  // extern "C"
