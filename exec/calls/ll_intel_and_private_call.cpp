// Running module code on its thread: ExecLLIntel on the module's own
// function table (one thread per module), ExecPrivateCall on a private
// table and data block (any thread), the module data blocks and the
// stack-block cache they draw on. A call from native code (a callback of a
// built-in) on a thread that runs the module privately goes the private
// way on the thread's data block (ExecLLIntelIfNative).
//
// Both runners build a new 1024-byte executive context for the call and
// enter the code through CallWithContext. A destructor's private run takes
// the function table and external-location block its thread keeps for
// such runs (exec::PrivateCallOn). Around the call they keep the
// caller's view intact: the table words the run overwrites (227 the frame,
// 229 the module data, 266 the context) and the thread's CurExec,
// CurModuleFI and CurFuncTable are restored afterwards, so that nothing
// later reads a context or table of a call that is over.
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {

ExecRunState g_ExecRun = {0, 1};

namespace {

constexpr uint64_t kWorkBlockBytes = 768;
constexpr uint64_t kStackCacheKeep = 25;

// The thread's work block, made once per thread.
uint64_t WorkBlock(ExecTableBlock* g) {
  if (g->ThreadWorkBlock == 0) {
    void* block = AllocSFill(kWorkBlockBytes, 0);
    g_StrUtil.ZeroMem(block, kWorkBlockBytes);
    g->ThreadWorkBlock = reinterpret_cast<uint64_t>(block);
  }
  return g->ThreadWorkBlock;
}

// A zeroed executive context for a run of module fi on the calling thread.
ThreadContext* NewRunContext(TScriptExec* exec, ExecTableBlock* g, const ModuleRecord& m,
                             uint64_t fi, uint64_t frame, uint64_t stack_block,
                             uint64_t module_data, uint64_t object, ExecFuncTable* table) {
  ThreadContext* tc = NewExecContext(exec);
  tc->ExecTable = reinterpret_cast<uint64_t>(g);
  tc->FrameLink = frame;
  tc->StackDataRec = stack_block;
  tc->EntryStackBlock = stack_block;
  tc->EntryExecWord = object;
  tc->CodeBase = m.codeBase;
  tc->ThreadObjPtr = reinterpret_cast<uint64_t>(&g->ThreadObject);
  tc->ContextOwnerData = reinterpret_cast<uint64_t>(exec);
  tc->CurFI = fi;
  tc->EntryFI = fi;
  tc->ModuleData = module_data;
  tc->ConstBase = m.data;
  tc->FuncTable = reinterpret_cast<uint64_t>(table);
  tc->ThreadWorkBlock = WorkBlock(g);
  tc->EntryExec = reinterpret_cast<uint64_t>(exec);
  tc->OwnerTid = CurThreadId();
  tc->SelfPtr = reinterpret_cast<uint64_t>(tc);
  return tc;
}

// A table that belongs to another thread ends the run with a fault, before
// anything of that thread's table is touched.
void CheckTableThread(ExecFuncTable* table) {
  const uint64_t me = CurThreadId();
  if (table->OwnerThread == 0) {
    table->OwnerThread = me;
  } else if (table->OwnerThread != me) {
    platform_fprintf(platform_stderr, "Exec table in incorrect thread!\n");
    platform_fflush(platform_stderr);
    ExecRaiseFault();
  }
}

// The stack-block cache: the head word doubles as its spin lock (1 held).
ExecPageBlock* LockCache(TScriptExec* exec) {
  for (;;) {
    auto* old = __atomic_exchange_n(&exec->StackCacheHead, reinterpret_cast<ExecPageBlock*>(1),
                                    __ATOMIC_ACQUIRE);
    if (old != reinterpret_cast<ExecPageBlock*>(1)) return old;
    platform_cpu_relax(0);
  }
}

// The cache's head for lock: inside the thread's window alone nobody else
// holds the cache, so it is read as it stands (held, it is locked as usual).
ExecPageBlock* CacheHeadFor(TScriptExec* exec, uint64_t lock) {
  if (lock == TScriptExec::kInAloneWindow) {
    ExecPageBlock* head = __atomic_load_n(&exec->StackCacheHead, __ATOMIC_RELAXED);
    if (head != reinterpret_cast<ExecPageBlock*>(1)) return head;
  }
  return LockCache(exec);
}

void UnlockCache(TScriptExec* exec, ExecPageBlock* head) {
  __atomic_store_n(&exec->StackCacheHead, head, __ATOMIC_RELEASE);
}

// The executive semaphore around a data-block or stack-block operation
// when the caller asks for it (made first when there is none). Without it
// the scope is never left, so nothing of the thread's is read for it.
ExecSemScope MaybeLock(TScriptExec* exec, uint64_t lock) {
  if (lock != 1) return ExecSemScope{0, 0};
  if (__atomic_load_n(&exec->Semaphore, __ATOMIC_ACQUIRE) == 0) CeCreateSemaphoreOnce(&exec->Semaphore);
  return ExecSemEnter(exec, false, true);
}

}  // namespace

ThreadContext* TScriptExec::ExecLLIntel(uint64_t stack_block, uint64_t code_offset, uint64_t frame,
                                        uint64_t module_data, uint64_t index) {
  if (index >= ModuleCount) return nullptr;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t me = CurThreadId();
  if (g->ExecLLOwnerTid == 0) {
    g->ExecLLOwnerTid = me;
  } else if (g->ExecLLOwnerTid != me) {
    platform_fprintf(platform_stderr, "ExecLLIntel in another thread!!!\n");
    platform_fflush(platform_stderr);
    ExecRaiseFault();
  }
  const uint64_t saved_fi = g->CurModuleFI;
  if (CallObject != 0 && frame != 0) reinterpret_cast<uint64_t*>(frame)[2] = CallObject;

  ModuleRecord& m = ModuleTable[index];
  if (m.funcTable == nullptr) {
    m.funcTable = exec::AllocModuleFuncTable(GuardedStack, m, index);
  }
  ExecFuncTable* t = m.funcTable;
  CheckTableThread(t);

  const uint64_t saved_frame = t->ActiveFrame;
  const uint64_t saved_run_word = t->RunWord;
  const uint64_t saved_context = t->RunContext;
  t->ExtLocData = m.extLocData;
  t->ActiveFrame = frame;
  if (CallObject != 0) t->CallObject = CallObject;
  t->MathTable = reinterpret_cast<uint64_t>(MathTable);
  t->StackBlock = stack_block;

  const uint64_t saved_table = g->CurFuncTable;
  const uint64_t saved_exec = g->CurExec;
  g->CurFuncTable = reinterpret_cast<uint64_t>(t);
  PutCurExec(g, reinterpret_cast<uint64_t>(this));
  g->CurModuleFI = index;
  t->ThreadObjectVar = reinterpret_cast<uint64_t>(&g->ThreadObject);

  ThreadContext* tc = NewRunContext(this, g, m, index, frame, stack_block, module_data, CallObject, t);
  t->RunContext = reinterpret_cast<uint64_t>(tc);
  t->RunWord = module_data;

  const bool later_run = g_ExecRun.FirstRun != 1;
  if (!later_run) {
    g_ExecRun.MainCodeOff = m.codeBase;
    g_ExecRun.FirstRun = 0;
    // The script's start is where the executive enters script code first:
    // the thread's site words name it (module, its source, the code
    // offset), so that the fault reports and the logs can name the script,
    // unless a protected call of this thread named its own already.
    const auto* site = reinterpret_cast<const char*>(g->SiteSource);
    if (site == nullptr || site[0] == 0) {
      g->SiteFI = index;
      g->SiteCodeOff = code_offset;
      g->SiteCodeBase = m.codeBase;
      g->SiteSource = reinterpret_cast<uint64_t>(m.name);
    }
    if (EngineQuietFlag == 0) PrintfStdout("MainCodeOff  %h\n", m.codeBase);
  }
  // A later module's run (an include statement's script) is the site while
  // it runs, so that a fault or a run-time error in it names its own file;
  // the caller's site comes back when it returns.
  const uint64_t saved_site[4] = {g->SiteFI, g->SiteCodeOff, g->SiteCodeBase, g->SiteSource};
  const bool own_site = later_run && m.name != nullptr && saved_site[3] != reinterpret_cast<uint64_t>(m.name);
  if (own_site) {
    g->SiteFI = index;
    g->SiteCodeOff = code_offset;
    g->SiteCodeBase = m.codeBase;
    g->SiteSource = reinterpret_cast<uint64_t>(m.name);
  }

  CallWithContext(m.codeBase + code_offset, t, tc, frame, m.data, 0, 0, 0);

  if (own_site) {
    g->SiteFI = saved_site[0];
    g->SiteCodeOff = saved_site[1];
    g->SiteCodeBase = saved_site[2];
    g->SiteSource = saved_site[3];
  }

  t->ActiveFrame = saved_frame;
  t->RunWord = saved_run_word;
  t->RunContext = saved_context;
  PutCurExec(g, saved_exec);
  g->CurModuleFI = saved_fi;
  g->CurFuncTable = saved_table;
  return tc;
}

ThreadContext* TScriptExec::ExecLLIntelIfNative(uint64_t stack_block, uint64_t code_offset,
                                                uint64_t frame, uint64_t module_data,
                                                uint64_t index) {
  if (NativeRun != 1) return nullptr;
  // A call from native code on a script thread that runs the module on a
  // private table (the body of a thread, a protected call) reaching the
  // module's globals: the module's own table belongs to another thread, so
  // the call runs privately on the data block the thread's code sees.
  // A module that the thread does not run (a function of an included
  // script called back on a thread that runs another module privately)
  // gets a data block of its own on this thread for the call, as a
  // protected call's. A thread that runs no script code privately still
  // meets the table's check.
  if (index < ModuleCount) {
    const ExecFuncTable* own = ModuleTable[index].funcTable;
    const auto* current = reinterpret_cast<const ExecFuncTable*>(ExecThreadGlobals()->CurFuncTable);
    if (own != nullptr && own->OwnerThread != 0 && own->OwnerThread != CurThreadId() &&
        current != nullptr && current != own && current->RunWord != 0 &&
        module_data == ModuleTable[index].globals) {
      if (current->ModuleFI == index) {
        auto* data = reinterpret_cast<ModuleDataBlock*>(current->RunWord) - 1;
        return exec::PrivateCallOn(this, stack_block, code_offset, frame, data, index, 0, false);
      }
      ModuleDataBlock* data = AllocModuleDataBlock(0, index, 1);
      if (data != nullptr) {
        ThreadContext* tc = exec::PrivateCallOn(this, stack_block, code_offset, frame, data, index, 0, false);
        FreeModuleDataBlock(data, 1);
        return tc;
      }
    }
  }
  return ExecLLIntel(stack_block, code_offset, frame, module_data, index);
}

ThreadContext* TScriptExec::ExecPrivateCall(uint64_t stack_block, uint64_t code_offset,
                                            uint64_t frame, ModuleDataBlock* data_block,
                                            uint64_t index, uint64_t object) {
  return exec::PrivateCallOn(this, stack_block, code_offset, frame, data_block, index, object, false);
}

namespace {

// The function table and external-location block that the calling thread
// keeps for its destructor runs (exec::PrivateCallOn with kept tables): a
// table on the executive's free list is handed out as its last user left
// it, so the one kept here is what the next run would most likely get from
// the list, without the list's semaphore twice a run. A run inside a run
// finds them busy and takes its own from the list. They go back to the
// list when the thread ends (the process's end keeps them).
struct KeptPrivateTables {
  ExecFuncTable* table = nullptr;
  void* extloc = nullptr;
  uint64_t extlocSize = 0;
  uint8_t guard = 0;
  bool busy = false;
  KeptPrivateTables() = default;
  KeptPrivateTables(const KeptPrivateTables&) = delete;
  KeptPrivateTables& operator=(const KeptPrivateTables&) = delete;
  ~KeptPrivateTables() {
    if (table == nullptr || busy || exec::ExecProcessEnding()) return;
    FreeS(extloc);
    FreeExecFuncTable(table);
  }
};
thread_local KeptPrivateTables t_kept;

}  // namespace

ThreadContext* exec::PrivateCallOn(TScriptExec* exec, uint64_t stack_block, uint64_t code_offset,
                                   uint64_t frame, ModuleDataBlock* data_block, uint64_t index,
                                   uint64_t object, bool keep_tables) {
  ExecTableBlock* g = ExecThreadGlobals();
  if (object != 0) {
    const uint64_t object_table = reinterpret_cast<const uint64_t*>(object)[3];
    if (object_table != 0) {
      const uint64_t fi = reinterpret_cast<const ExecFuncTable*>(object_table)->ModuleFI;
      if (fi < exec->ModuleCount) {
        index = fi;
        g->CurModuleFI = fi;
      }
    }
  }
  if (index >= exec->ModuleCount || data_block == nullptr) return nullptr;
  const ModuleRecord& m = exec->ModuleTable[index];
  const uint64_t data_area = reinterpret_cast<uint64_t>(data_block->Data());

  const uint64_t extloc_size = m.image != 0 ? ImageWord(m.image, kImageExtLocDataSizeAt) : 0;
  // The thread's kept tables, when the caller asks for them and no run on
  // this thread has them now; else a table of the free list and a block
  // of the heap, kept afterwards when the thread keeps none yet.
  KeptPrivateTables& kept = t_kept;
  const bool kept_fit = keep_tables && !kept.busy && kept.table != nullptr &&
                        kept.guard == exec->GuardedStack && kept.extlocSize >= extloc_size;
  const bool take_kept = keep_tables && !kept.busy;
  ExecFuncTable* t;
  void* extloc;
  if (kept_fit) {
    t = kept.table;
    extloc = kept.extloc;
  } else {
    t = AllocExecFuncTable(exec->GuardedStack);
    extloc = AllocSFill(static_cast<int64_t>(extloc_size), 0);
  }
  if (take_kept) kept.busy = true;
  ThreadContext* tc = NewRunContext(exec, g, m, index, frame, stack_block, data_area, object, t);
  if (object != 0 && frame != 0 && reinterpret_cast<uint64_t*>(frame)[2] == 0)
    reinterpret_cast<uint64_t*>(frame)[2] = object;

  g_StrUtil.ZeroMem(extloc, extloc_size);
  t->ActiveFrame = frame;
  t->ModuleDataBase = m.data;
  t->RunWord = data_area;
  t->ModuleCodeBase = m.codeBase;
  t->StackBlock = stack_block;
  t->MathTable = reinterpret_cast<uint64_t>(exec->MathTable);
  t->ExtLocData = reinterpret_cast<uint64_t>(extloc);
  if (object != 0) t->CallObject = object;
  t->ModuleFI = index;
  t->ThreadObjectVar = reinterpret_cast<uint64_t>(&g->ThreadObject);
  t->RunContext = reinterpret_cast<uint64_t>(tc);

  const uint64_t saved_table = g->CurFuncTable;
  g->CurFuncTable = reinterpret_cast<uint64_t>(t);
  CheckTableThread(t);

  CallWithContext(m.codeBase + code_offset, t, tc, frame, m.data, 0, 0, 0);

  g->CurFuncTable = saved_table;
  if (take_kept) {
    if (!kept_fit && kept.table != nullptr) {
      FreeS(kept.extloc);
      FreeExecFuncTable(kept.table);
    }
    kept.table = t;
    kept.extloc = extloc;
    if (!kept_fit) kept.extlocSize = extloc_size;
    kept.guard = exec->GuardedStack;
    kept.busy = false;
    return tc;
  }
  FreeS(extloc);
  FreeExecFuncTable(t);
  return tc;
}

namespace {

// A module data block's marks (HoldCopiedWords) follow its data area, so
// that a block the free list hands back for another fill still has them.
uint64_t* BlockMarks(ModuleDataBlock* block) {
  return reinterpret_cast<uint64_t*>(block->Data() + (block->capacity + 7) / 8 * 8);
}

// The bytes of the data area that the block's present fill uses (its
// module's global data size when the block was taken), in the word after
// its marks: a block the free list hands back keeps its larger capacity,
// and its give-back walks only what the fill used.
uint64_t* BlockUsed(ModuleDataBlock* block) {
  return reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(BlockMarks(block)) +
                                     exec::CopyMarkBytes(block->capacity));
}

// The image's global variable descriptors name the string globals whose
// private chunks the block owns; a chunk that the master globals hold as
// well is left alone.
void FreeDescribedStrings(TScriptExec* exec, ModuleDataBlock* block, uint64_t lock) {
  if (block->module < exec->ModuleCount) {
    ModuleRecord& m = exec->ModuleTable[block->module];
    if (m.image != 0 && m.globals != 0) {
      const ModuleImage img(m.image);
      ImageCursor c = img.CursorAt(img.SharedListAt());
      const bool alone = lock == TScriptExec::kInAloneWindow;
      const uint64_t count = exec::PrivateGlobalsMayOwnStrings(exec, block->module, alone) ? img.SharedCount() : 0;
      const uint64_t used = *BlockUsed(block);
      for (uint64_t i = 0; i < count; ++i) {
        GlobalListEntry g;
        if (!ReadGlobalListEntry(c, &g)) break;
        const uint64_t type = g.type;
        const uint64_t offset = g.slot;
        uint64_t elements = g.third;
        const uint8_t storage = g.kind;
        if ((type & kVariantTypeMask) != kTypeString || storage == kGlobalShared) continue;
        if (elements == 0 || elements > 65536) elements = 1;
        const uint64_t step = GetTypeSize(kTypeString - 1);
        for (uint64_t e = 0; e < elements; ++e) {
          const uint64_t at_var = offset + e * step;
          if (at_var > used || used - at_var < 16) break;
          auto* var = reinterpret_cast<uint64_t*>(block->Data() + at_var);
          const auto* master = reinterpret_cast<const uint64_t*>(m.globals + at_var);
          if (var[1] != 0 && var[1] != master[1]) {
            FreeCh(&var[1]);
            var[0] = 0;
            var[1] = 0;
          }
        }
      }
    }
  }
}

}  // namespace

// A block filled by copy holds what its words name as a thread's copy of
// the module does (exec::HoldCopiedWords, under the semaphore: lock flag 1).
ModuleDataBlock* TScriptExec::AllocModuleDataBlock(uint64_t copy_mode, uint64_t index,
                                                   uint64_t lock) {
  if (index >= ModuleCount || ModuleTable[index].image == 0) return nullptr;
  ExecSemScope scope = MaybeLock(this, lock);
  ModuleRecord& m = ModuleTable[index];
  const uint64_t size = ImageWord(m.image, kImageGlobDataSizeAt);

  ModuleDataBlock* block = nullptr;
  for (auto** link = reinterpret_cast<ModuleDataBlock**>(&ModuleDataFree); *link != nullptr;
       link = &(*link)->next) {
    if ((*link)->capacity < size) continue;
    block = *link;
    *link = block->next;
    break;
  }
  if (block == nullptr) {
    const uint64_t bytes = sizeof(ModuleDataBlock) + (size + 7) / 8 * 8 + exec::CopyMarkBytes(size) + sizeof(uint64_t);
    block = static_cast<ModuleDataBlock*>(AllocSFill(static_cast<int64_t>(bytes), 0));
    block->capacity = size;
  }
  block->next = nullptr;
  block->module = index;
  block->copied = copy_mode == 1 ? 1 : 0;
  *BlockUsed(block) = size;
  g_StrUtil.ZeroMem(BlockMarks(block), exec::CopyMarkBytes(size));
  const auto* words = reinterpret_cast<const uint64_t*>(block->Data());
  if (copy_mode == 1) {
    exec::CopyLiveGlobals(block->Data(), reinterpret_cast<const void*>(m.globals), size);
    exec::HoldCopiedWords(this, words, size, BlockMarks(block));
  } else {
    exec::PreparePrivateGlobals(this, reinterpret_cast<uint64_t>(block->Data()), index, size, lock == kInAloneWindow);
  }
  if (m.dataInstances != 0)
    reinterpret_cast<DataInstance*>(m.dataInstances)->globals = reinterpret_cast<uint64_t>(block->Data());
  if (lock == 1) ExecSemLeave(this, scope);
  return block;
}

// Until the block goes on the free list, nobody but the caller reaches it:
// what its words hold goes back first, without the semaphore. The strings
// the image describes (FreeDescribedStrings); then a block filled by copy
// gives back the texts its words own and the counts it holds
// (exec::GiveBackCopiedWords). The module's first data instance names the
// master globals again when it named this block.
void TScriptExec::FreeModuleDataBlock(ModuleDataBlock* block, uint64_t lock) {
  if (block == nullptr) return;
  FreeDescribedStrings(this, block, lock);
  auto* words = reinterpret_cast<uint64_t*>(block->Data());
  if (block->copied == 1) exec::GiveBackCopiedWords(this, words, *BlockUsed(block), BlockMarks(block));
  ExecSemScope scope = MaybeLock(this, lock);
  if (block->module < ModuleCount && ModuleTable[block->module].globals != 0) {
    auto* first = reinterpret_cast<DataInstance*>(ModuleTable[block->module].dataInstances);
    if (first != nullptr && first->globals == reinterpret_cast<uint64_t>(block->Data()))
      first->globals = ModuleTable[block->module].globals;
  }
  block->next = reinterpret_cast<ModuleDataBlock*>(ModuleDataFree);
  ModuleDataFree = reinterpret_cast<uint64_t>(block);
  if (lock == 1) ExecSemLeave(this, scope);
}


void TScriptExec::PutStackBlock(ExecPageBlock* block, uint64_t lock) {
  if (block == nullptr) return;
  ExecSemScope scope = MaybeLock(this, lock);
  ExecPageBlock* head = CacheHeadFor(this, lock);
  if (StackCacheCount > kStackCacheKeep) {
    UnlockCache(this, head);
    FreeExecPages(block);
  } else {
    block->Link = reinterpret_cast<uint64_t>(head);
    ++StackCacheCount;
    UnlockCache(this, block);
  }
  if (lock == 1) ExecSemLeave(this, scope);
}

ExecPageBlock* TScriptExec::GetStackBlock(uint64_t lock) {
  ExecSemScope scope = MaybeLock(this, lock);
  ExecPageBlock* head = CacheHeadFor(this, lock);
  ExecPageBlock* block;
  if (head != nullptr) {
    --StackCacheCount;
    head->Top = 0;
    UnlockCache(this, reinterpret_cast<ExecPageBlock*>(head->Link));
    head->Owner = 0;  // handed out shared: the taker may claim it
    block = head;
  } else {
    UnlockCache(this, nullptr);
    block = AllocExecPages(kStackBlockBytes);
  }
  if (lock == 1) ExecSemLeave(this, scope);
  return block;
}

}  // namespace zav
