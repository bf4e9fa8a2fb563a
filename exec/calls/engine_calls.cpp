// Calling script functions from the engine: the two trampolines under every
// native-to-compiled transition (CallWithContext into compiled code through
// the enter routine, CallExecEntry into an executive routine the way
// compiled code calls it), the call family that runs a function by its
// descriptor with a frame from script stack data, and the lookups by name
// and by code address.
//
// A result record is laid out like the head of a ThreadContext: a string
// result in words 0 and 1 (length, chunk), a sized result from byte 24.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

extern "C" uint64_t ExecCallWithRegs(uint64_t target, zav::ExecFuncTable* table,
                                     zav::ThreadContext* context, const uint64_t* args);

namespace zav {
namespace {

// Bytes of a sized result that fit behind byte 24 of a 1024-byte context.
constexpr uint64_t kMaxSizedResult = kExecContextBytes - 24;

bool IsChunk(uint64_t word) { return word != 0 && word != ~uint64_t{0}; }

}  // namespace

uint64_t TScriptExec::GetCallFrameSize(const FuncDescriptor* at, uint64_t count) {
  const FuncDescriptor d = ReadFuncDescriptor(at);
  const uint64_t args_end = d.LocVar + 8 * count;
  return d.StackSize > args_end ? d.StackSize : args_end;
}

uint64_t TScriptExec::EnsureStackBlock() {
  if (StackBlock == 0) {
    if (GuardedStack != 0) {
      ExecPageBlock* block = AllocExecPages(kStackBlockBytes);
      ClaimStackBlock(block);
      StackBlock = reinterpret_cast<uint64_t>(block);
    } else {
      StackBlock = reinterpret_cast<uint64_t>(NewStackData());
    }
  }
  return StackBlock;
}

uint64_t TScriptExec::RunBlock(ExecPageBlock** borrowed, bool make) {
  *borrowed = nullptr;
  const uint64_t shared = make ? EnsureStackBlock() : StackBlock;
  if (GuardedStack == 0 || shared == 0 || StackBlockUsableHere(reinterpret_cast<ExecPageBlock*>(shared)))
    return shared;
  *borrowed = GetStackBlock(0);
  ClaimStackBlock(*borrowed);
  return reinterpret_cast<uint64_t>(*borrowed);
}

// The run named the block in its module's table: the table forgets it
// before the block goes back to the cache, where another thread may take
// and claim it.
void TScriptExec::EndRunBlock(ExecPageBlock* borrowed, uint64_t index) {
  if (borrowed == nullptr) return;
  ExecFuncTable* table = index < ModuleCount ? ModuleTable[index].funcTable : nullptr;
  if (table != nullptr && table->StackBlock == reinterpret_cast<uint64_t>(borrowed)) table->StackBlock = 0;
  PutStackBlock(borrowed, 0);
}

uint64_t TScriptExec::CallFrame(uint64_t block, uint64_t size) {
  if (GuardedStack != 0) {
    return reinterpret_cast<uint64_t>(
        AllocStackDataGuardedFor(reinterpret_cast<ExecPageBlock*>(block), size, 0, nullptr));
  }
  return reinterpret_cast<uint64_t>(AllocStackData(reinterpret_cast<StackDataRecord*>(block), size));
}

void TScriptExec::ReleaseCallFrame(uint64_t block) {
  if (GuardedStack != 0)
    FreeStackDataGuarded(reinterpret_cast<ExecPageBlock*>(block));
  else
    FreeStackData(reinterpret_cast<StackDataRecord*>(block));
}

// A string result's chunk moves into the record (the record's previous
// chunk is freed first); a sized result is copied from byte 24.
void TScriptExec::CopyCallResult(const FuncDescriptor* at, ThreadContext* callee, uint64_t* result) {
  if (result == nullptr || callee == nullptr) return;
  const int64_t ret_size = ReadFuncDescriptor(at).RetSize;
  if (ret_size == 0) {
    result[0] = callee->StrResultLen;
    if (IsChunk(result[1])) FreeCh(&result[1]);
    if (!IsChunk(callee->StrResultBuf)) {
      result[1] = callee->StrResultBuf;
    } else {
      MoveCh(&callee->StrResultBuf, &result[1]);
    }
  } else if (ret_size != -1) {
    uint64_t n = static_cast<uint64_t>(ret_size);
    if (n > kMaxSizedResult) n = kMaxSizedResult;
    CopyBytes(reinterpret_cast<uint8_t*>(result) + 24, &callee->Result, n);
  }
}

// The one path of the calls that make their own frame: a frame of
// frame_size bytes from the run's stack block (none when it is 0), the
// arguments put at LocVar (fill called with that place, else arg_bytes
// copied from bytes; nothing when arg_bytes is 0), the run with module_data
// as the callee's ModuleData, then the frame and the block given back. The
// callee's context, or null when nothing ran (NativeRun is not 1, or the
// stack-data allocator failed and reported it).
ThreadContext* TScriptExec::RunInCallFrame(const FuncDescriptor& d, uint64_t frame_size, const void* bytes,
                                           uint64_t arg_bytes, void (*fill)(uint64_t at, void* context),
                                           void* context, uint64_t module_data, uint64_t index) {
  ExecPageBlock* borrowed;
  const uint64_t block = RunBlock(&borrowed, true);
  uint64_t frame = 0;
  if (frame_size != 0) {
    frame = CallFrame(block, frame_size);
    if (frame == 0) {
      EndRunBlock(borrowed, index);
      return nullptr;
    }
    if (arg_bytes != 0) {
      if (fill != nullptr)
        fill(frame + d.LocVar, context);
      else
        CopyBytes(reinterpret_cast<void*>(frame + d.LocVar), bytes, arg_bytes);
    }
  }
  ThreadContext* callee = ExecLLIntelIfNative(block, d.CodeOffset, frame, module_data, index);
  if (frame != 0) ReleaseCallFrame(block);
  EndRunBlock(borrowed, index);
  return callee;
}

void TScriptExec::CallFunc(const FuncDescriptor* at, const uint64_t* args, uint64_t count,
                           uint64_t* result, uint64_t index) {
  if (at == nullptr || index >= ModuleCount) return;
  const FuncDescriptor d = ReadFuncDescriptor(at);
  ThreadContext* callee = RunInCallFrame(d, GetCallFrameSize(&d, count), args, 8 * count, nullptr, nullptr,
                                         ModuleTable[index].globals, index);
  CopyCallResult(&d, callee, result);
  ReleaseContextTables(callee);
}

void TScriptExec::CallFuncFilled(const FuncDescriptor* at, uint64_t words, void (*fill)(uint64_t, void*),
                                 void* context, uint64_t* result, uint64_t index) {
  if (at == nullptr || index >= ModuleCount) return;
  const FuncDescriptor d = ReadFuncDescriptor(at);
  ThreadContext* callee = RunInCallFrame(d, GetCallFrameSize(&d, words), nullptr, 8 * words, fill, context,
                                         ModuleTable[index].globals, index);
  CopyCallResult(&d, callee, result);
  ReleaseContextTables(callee);
}

void TScriptExec::ExecFunc(const FuncDescriptor* at, const uint64_t* args, uint64_t count,
                           uint64_t* record, uint64_t index) {
  if (at == nullptr || index >= ModuleCount) return;
  const FuncDescriptor d = ReadFuncDescriptor(at);
  ReleaseContextTables(RunInCallFrame(d, GetCallFrameSize(&d, count), args, 8 * count, nullptr, nullptr,
                                      reinterpret_cast<uint64_t>(record), index));
}

void TScriptExec::CallFuncInFrame(const FuncDescriptor* at, const uint64_t* args, uint64_t count,
                                  uint64_t* result, uint64_t frame, uint64_t index) {
  if (at == nullptr || index >= ModuleCount) return;
  const FuncDescriptor d = ReadFuncDescriptor(at);
  if (frame != 0 && count != 0) CopyBytes(reinterpret_cast<void*>(frame + d.LocVar), args, 8 * count);
  ExecPageBlock* borrowed;
  const uint64_t block = RunBlock(&borrowed, false);
  ThreadContext* callee =
      ExecLLIntelIfNative(block, d.CodeOffset, frame, ModuleTable[index].globals, index);
  EndRunBlock(borrowed, index);
  CopyCallResult(&d, callee, result);
  ReleaseContextTables(callee);
}

void TScriptExec::CallFuncBytes(const FuncDescriptor* at, const void* bytes, uint64_t size,
                                uint64_t* result, uint64_t index) {
  if (at == nullptr || index >= ModuleCount) return;
  const FuncDescriptor d = ReadFuncDescriptor(at);
  const uint64_t args_end = d.LocVar + size;
  const uint64_t frame_size = d.StackSize > args_end ? d.StackSize : args_end;
  ThreadContext* callee =
      RunInCallFrame(d, frame_size, bytes, size, nullptr, nullptr, ModuleTable[index].globals, index);
  CopyCallResult(&d, callee, result);
  ReleaseContextTables(callee);
}

uint64_t TScriptExec::FindFuncByName(const char* name, uint64_t* index) {
  if (name == nullptr) return ~uint64_t{0};
  for (uint64_t fi = 0; fi < ModuleCount; ++fi) {
    const ModuleRecord& m = ModuleTable[fi];
    if (m.image == 0 || m.functions == 0) continue;
    const uint64_t d = ModuleImage(m.image).FindFunction(m.functions, name, true);
    if (d == 0) continue;
    if (index != nullptr) *index = fi;
    return d;
  }
  return ~uint64_t{0};
}

uint64_t TScriptExec::FindFuncByAddress(uint64_t address) {
  for (uint64_t fi = 0; fi < ModuleCount; ++fi) {
    const ModuleRecord& m = ModuleTable[fi];
    if (address < m.codeBase || address - m.codeBase >= m.codeSize) continue;
    if (m.debugIndex == 0) return 0;
    const auto* heads = reinterpret_cast<exec::DebugRecord* const*>(m.debugIndex);
    for (const exec::DebugRecord* r = heads[(address - m.codeBase) / 120]; r != nullptr; r = r->link) {
      if (r->entry == address) return reinterpret_cast<uint64_t>(r);
    }
    return 0;
  }
  return 0;
}

uint64_t TScriptExec::LocateCodeAddress(uint64_t* out_a, uint64_t* out_b) {
  const uint64_t found = FindFuncByAddress(LookupAddress);
  if (found == 0) return 0;
  for (uint64_t fi = 0; fi < ModuleCount; ++fi) {
    const ModuleRecord& m = ModuleTable[fi];
    if (LookupAddress < m.codeBase || LookupAddress - m.codeBase >= m.codeSize) continue;
    const auto* r = reinterpret_cast<const exec::DebugRecord*>(found);
    LookupRecord = found;
    LookupModule = fi;
    if (r->flag == 1) LookupFlag = 1;
    if (out_a != nullptr) *out_a = reinterpret_cast<uint64_t>(m.name);
    if (out_b != nullptr) *out_b = reinterpret_cast<uint64_t>(r->text);
    return 1;
  }
  return 0;
}

}  // namespace zav

using namespace zav;

extern "C" {

uint64_t CallWithContext(uint64_t entry, ExecFuncTable* table, ThreadContext* context,
                         uint64_t frame, uint64_t data_base, uint64_t a0, uint64_t a1,
                         uint64_t a2) {
  ThreadContext* callee = context;
  if (callee == nullptr) {
    callee = ExecEnsureThreadContext();
    if (callee == nullptr) callee = platform_current_tc();
  }
  const uint64_t saved_link = callee->FrameLink;
  callee->FrameLink = frame;
  const ExecEnterTarget target = {entry, reinterpret_cast<uint64_t>(table),
                                  reinterpret_cast<uint64_t>(callee), frame, data_base};
  const uint64_t words[4] = {a0, a1, a2, 0};
  ExecEnterCall(&target, words, 4);
  callee->FrameLink = saved_link;
  const uint64_t value = callee->Result;
  platform_current_tc()->Result = value;
  return value;
}

// The routine runs on the given context (r13 and the C++ view alike); the
// C++ caller gets its own registers and context back, as the calling
// convention of this host requires for r13.
uint64_t CallExecEntry(uint64_t routine, ExecFuncTable* table, ThreadContext* context, uint64_t a0,
                       uint64_t a1, uint64_t a2, uint64_t a3) {
  // Without a context, the caller's block may come with the thread's own
  // context, installed on the way: the routine runs on that one.
  if (context == nullptr) ExecGiveBlock(platform_current_tc());
  const bool installed = platform_tc_installed();
  ThreadContext* caller = platform_current_tc();
  ThreadContext* tc = context != nullptr ? context : caller;
  platform_set_current_tc(tc);
  const uint64_t args[6] = {a0, a1, a2, a3, 0, 0};
  const uint64_t value = ExecCallWithRegs(routine, table, tc, args);
  tc->Result = value;
  platform_set_current_tc(installed ? caller : nullptr);
  return value;
}

uint64_t ReleaseObjectVar(uint64_t* variable) {
  if (variable == nullptr || *variable < kFirstCountedObject) return 0;
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return 0;
  ExecTableBlock* g = ExecThreadGlobals();
  const bool take = g->ExecSemHeld == 0;
  if (take) exec->WaitForSemaphore();
  ObjEntry* entry = exec->GetObject(*variable - 1);
  if (entry->RefNum != ~uint64_t{0}) exec::DecObjRef(entry->Body, entry);
  if (take) exec->SetSemaphore();
  return 0;
}

}  // extern "C"
