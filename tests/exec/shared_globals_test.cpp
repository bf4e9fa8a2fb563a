// Globals shared between files: shared variables, imports, the type and
// size checks, the initial-value pairs and the check of an including file.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "exec/library_builtins.h"
#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "text/text.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::GlobalEntry;
using exec_test::ImageBuilder;
using exec_test::ImportEntry;

namespace {

struct Quiet {
  int64_t saved = EngineQuietFlag;
  Quiet() { EngineQuietFlag = 1; }
  ~Quiet() { EngineQuietFlag = saved; }
};

// An image whose shared-global list holds the given entries.
uint64_t ImageWithGlobals(const std::vector<Bytes>& entries, uint64_t glob_size = 64,
                          std::vector<std::pair<uint64_t, uint64_t>> pairs = {}) {
  ImageBuilder b(std::move(pairs));
  Bytes list;
  for (const Bytes& e : entries) list.Append(e);
  b.Set(kImageSharedListAt, b.Table(list));
  b.Set(kImageSharedCountAt, entries.size());
  b.Set(kImageGlobDataSizeAt, glob_size);
  b.Set(kImageLinkedFlagsAt, 8);
  b.Code(Bytes().Raw({0xC3}));
  return b.Build();
}

uint64_t SlotOf(TScriptExec* exec, uint64_t fi, uint64_t slot) {
  return reinterpret_cast<const uint64_t*>(exec->ModuleTable[fi].globals + slot)[0];
}

TEST(SharedGlobals, OneStorageForEveryModuleThatSharesTheName) {
  Quiet quiet;
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(ImageWithGlobals({GlobalEntry("counter", kTypeInt, 8, 1, 3)}), "a", 1), 1u);
  EXPECT_EQ(exec->AddModule(ImageWithGlobals({GlobalEntry("other", kTypeInt, 0, 1, 3),
                                    GlobalEntry("counter", kTypeInt, 16, 1, 3)}),
                  "b", 1), 1u);
  const uint64_t a = SlotOf(exec, 0, 8);
  const uint64_t b = SlotOf(exec, 1, 16);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_NE(SlotOf(exec, 1, 0), a);
  *reinterpret_cast<uint64_t*>(a) = 1234;  // stored through module a's slot
  EXPECT_EQ(*reinterpret_cast<uint64_t*>(b), 1234u);  // read through module b's
  SetCurExec(nullptr);
}

// GetIntValByName reads the first word of a global the executive keeps by
// its whole name; a name it does not keep, a prefix of one included, and a
// storage private to one conflicting slot give 0.
TEST(SharedGlobals, IntValueByNameReadsTheStorageOfTheWholeName) {
  Quiet quiet;
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(ImageWithGlobals({GlobalEntry("counter", kTypeInt, 8, 1, 3),
                                                  GlobalEntry("pair", kTypeInt, 16, 1, 3)}),
                                "a", 1),
            1u);
  ASSERT_EQ(exec->AddModule(ImageWithGlobals({GlobalEntry("pair", kTypeInt, 8, 2, 3)}), "b", 1), 1u);
  *reinterpret_cast<uint64_t*>(SlotOf(exec, 0, 8)) = 1234;
  *reinterpret_cast<uint64_t*>(SlotOf(exec, 0, 16)) = 55;
  *reinterpret_cast<uint64_t*>(SlotOf(exec, 1, 8)) = 66;  // module b's own storage: too small to share
  struct Row {
    const char* name;
    int64_t want;
  };
  for (const Row& row : {Row{"counter", 1234}, Row{"count", 0}, Row{"counters", 0}, Row{"pair", 55}, Row{"", 0}}) {
    const uint64_t n = std::strlen(row.name);
    StringSlot name{n, n != 0 ? reinterpret_cast<uint64_t>(row.name) : 0};
    uint64_t* args[1] = {reinterpret_cast<uint64_t*>(&name)};
    uint64_t result[16] = {};
    result[kBuiltinScalar] = 99;
    (void)Bi_GetIntValByName(args, 1, result);
    EXPECT_EQ(static_cast<int64_t>(result[kBuiltinScalar]), row.want) << row.name;
  }
  SetCurExec(nullptr);
}

TEST(SharedGlobals, ArraysGetTheirElementsAndASmallerStorageIsNotShared) {
  TScriptExec* exec = exec_test::NewQuietExec();
  const int64_t errors = HaltErrorCount;
  std::string out = exec_test::Capture(1, [&] {
    PrintfStdout("\n");  // the report begins a line of its own
    EXPECT_EQ(exec->SetMainModule(ImageWithGlobals({GlobalEntry("table", kTypeString, 0, 4, 3)}), "a", 1), 1u);
    EXPECT_EQ(exec->AddModule(ImageWithGlobals({GlobalEntry("table", kTypeString, 8, 4, 3)}), "b", 1), 1u);
    EXPECT_EQ(exec->AddModule(ImageWithGlobals({GlobalEntry("table", kTypeString, 8, 10, 3)}), "c", 1), 1u);
  });
  const uint64_t a = SlotOf(exec, 0, 0);
  EXPECT_EQ(SlotOf(exec, 1, 8), a);
  const uint64_t c = SlotOf(exec, 2, 8);
  EXPECT_NE(c, a);  // 4 x 16 bytes cannot hold 10 strings
  EXPECT_EQ(out, "\nError: Variable table is already defined and has incorrect type, Halted");
  EXPECT_EQ(HaltErrorCount, errors + 1);
  const auto* own = reinterpret_cast<const uint8_t*>(c);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(own[i], 0) << i;
  // Writing all 4 strings of a's storage stays inside it.
  std::memset(reinterpret_cast<void*>(a), 0x5A, 64);
  SetCurExec(nullptr);
}

TEST(SharedGlobals, ExportedDefinitionsAndOtherKinds) {
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(ImageWithGlobals({GlobalEntry("pub", kTypeInt64, 0, 1, 2),
                                        GlobalEntry("skip", kTypeInt64, 8, 1, 9)}),
                      "a", 1), 1u);
  EXPECT_NE(exec->ExportedGlobals, 0u);
  EXPECT_EQ(SlotOf(exec, 0, 0), 0u);  // an exported definition stays in the module's data
  EXPECT_EQ(SlotOf(exec, 0, 8), 0u);  // other kinds are skipped
  const int64_t errors = HaltErrorCount;
  // The check of an including file: u64 L, name, NUL, slot offset, type code.
  Bytes list;
  list.Name64("pub").U64(0).U64(kTypeInt64);
  list.Name64("pub").U64(0).U64(kTypeString);
  list.Name64("nope").U64(0).U64(kTypeInt);
  std::string out = exec_test::Capture(1, [&] {
    PrintfStdout("\n");
    EXPECT_EQ(exec->CheckIncludedGlobals(3, reinterpret_cast<uint64_t>(list.b.data()), 0), 0u);
  });
  EXPECT_EQ(out,
            "\nError: Variable pub is incorrect type on file including, Halted\n"
            "Error: Variable nope is not found on file including\n, Halted");
  EXPECT_EQ(HaltErrorCount, errors + 2);
  Bytes fine;
  fine.Name64("pub").U64(0).U64(kTypeInt64);
  EXPECT_EQ(exec->CheckIncludedGlobals(1, reinterpret_cast<uint64_t>(fine.b.data()), 0), 1u);
  SetCurExec(nullptr);
}

// The check of an including file against thousands of exported names: each
// name is judged by the export nearest the list's head (the module added
// last), exactly as a walk of the list finds it, and the reports come in
// the order of the checked list.
TEST(SharedGlobals, CheckOfAnIncludingFileWithManyExportsFindsWhatTheWalkFinds) {
  TScriptExec* exec = exec_test::NewQuietExec();
  const uint64_t types[] = {kTypeInt, kTypeInt64, kTypeString};
  std::vector<Bytes> first, second;
  std::map<std::string, uint64_t> model;  // the type the walk finds first
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "v" + std::to_string(i);
    first.push_back(GlobalEntry(name, types[i % 3], 0, 1, 2));
    model[name] = types[i % 3];
  }
  for (int i = 0; i < 3000; i += 7) {  // exported again, with the next type
    const std::string name = "v" + std::to_string(i);
    second.push_back(GlobalEntry(name, types[(i + 1) % 3], 0, 1, 2));
    model[name] = types[(i + 1) % 3];
  }
  EXPECT_EQ(exec->SetMainModule(ImageWithGlobals(first), "a", 1), 1u);
  EXPECT_EQ(exec->AddModule(ImageWithGlobals(second), "b", 1), 1u);
  Bytes list;
  std::string expected;
  uint64_t count = 0;
  std::mt19937 random(55);
  for (int k = 0; k < 4000; ++k) {
    const int i = static_cast<int>(random() % 3100);  // v3000 and above are no exports
    const std::string name = "v" + std::to_string(i);
    const auto it = model.find(name);
    uint64_t type = it != model.end() ? it->second : kTypeInt;
    const bool wrong = it != model.end() && random() % 200 == 0;
    if (wrong) type = type == kTypeInt ? kTypeString : kTypeInt;
    list.Name64(name).U64(0).U64(type);
    ++count;
    if (it == model.end()) {
      expected += "\nError: Variable " + name + " is not found on file including\n, Halted";
    } else if (wrong) {
      expected += "\nError: Variable " + name + " is incorrect type on file including, Halted";
    }
  }
  ASSERT_FALSE(expected.empty());
  uint64_t result = 0;
  // Each report begins a line of its own: the line is closed first.
  std::string out = exec_test::Capture(1, [&] {
    PrintfStdout("\n");
    result = exec->CheckIncludedGlobals(count, reinterpret_cast<uint64_t>(list.b.data()), 0);
  });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(out, expected);
  // Only names the walk finds with their types: the check passes.
  Bytes fine;
  uint64_t n = 0;
  for (const auto& [name, type] : model) {
    fine.Name64(name).U64(0).U64(type);
    ++n;
  }
  EXPECT_EQ(exec->CheckIncludedGlobals(n, reinterpret_cast<uint64_t>(fine.b.data()), 0), 1u);
  SetCurExec(nullptr);
}

TEST(ImportedGlobals, BoundOncePerDataInstanceAndCheckedByType) {
  Quiet quiet;
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(ImageWithGlobals({}), "a", 1), 1u);
  EXPECT_EQ(exec->AddModule(ImageWithGlobals({}), "b", 1), 1u);
  const uint64_t ga = exec->ModuleTable[0].globals;
  const uint64_t gb = exec->ModuleTable[1].globals;
  Bytes a_list;
  a_list.Append(ImportEntry("name", kTypeString, 0, 0)).Append(ImportEntry("count", kTypeInt, 8, 1));
  EXPECT_EQ(exec->LinkImportedGlobals(2, reinterpret_cast<uint64_t>(a_list.b.data()), 0, ga), 1u);
  const uint64_t name = reinterpret_cast<uint64_t*>(ga)[0];
  const uint64_t count = reinterpret_cast<uint64_t*>(ga)[1];
  ASSERT_NE(name, 0u);
  ASSERT_NE(count, 0u);
  // A second call skips what this data instance has linked already.
  reinterpret_cast<uint64_t*>(ga)[0] = 0;
  EXPECT_EQ(exec->LinkImportedGlobals(2, reinterpret_cast<uint64_t>(a_list.b.data()), 0, ga), 1u);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(ga)[0], 0u);

  // Module b takes "name" as an int (it fits: the same storage, one
  // report) and "count" as a string (it does not: a storage of its own).
  Bytes b_list;
  b_list.Append(ImportEntry("name", kTypeInt, 16, 0)).Append(ImportEntry("count", kTypeString, 24, 1));
  const int64_t errors = HaltErrorCount;
  uint64_t result = 9;
  std::string out = exec_test::Capture(1, [&] {
    PrintfStdout("\n");
    result = exec->LinkImportedGlobals(2, reinterpret_cast<uint64_t>(b_list.b.data()), 1, gb);
  });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(out,
            "\nError: Variable name is already defined and has incorrect type, Halted\n"
            "Error: Variable count is already defined and has incorrect type, Halted");
  EXPECT_EQ(HaltErrorCount, errors + 2);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(gb)[2], name);
  const uint64_t own = reinterpret_cast<uint64_t*>(gb)[3];
  EXPECT_NE(own, count);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(own)[0] | reinterpret_cast<uint64_t*>(own)[1], 0u);
  SetCurExec(nullptr);
}

// The storage each slot gets, checked against a plain model of the lookup:
// a list with the newest node first, walked from the head to the first node
// of the name that is not private. Thousands of shared and imported globals
// over a small pool of names: repeated names inside one image, names that
// are prefixes of each other, long names that differ only at the end, and
// sizes and types that conflict now and then.
struct ModelNode {
  std::string name;
  uint64_t size;
  uint64_t type;
  bool own;
};

struct Model {
  std::vector<ModelNode> nodes;  // the newest last
  std::string out;

  int64_t Find(const std::string& name) const {
    for (size_t i = nodes.size(); i-- > 0;)
      if (!nodes[i].own && nodes[i].name == name) return static_cast<int64_t>(i);
    return -1;
  }
  int64_t Add(const std::string& name, uint64_t size, uint64_t type, bool own) {
    nodes.push_back({name, size, type, own});
    return static_cast<int64_t>(nodes.size() - 1);
  }
  void Report(const std::string& name) {
    out += "\nError: Variable " + name + " is already defined and has incorrect type, Halted";
  }
  int64_t Shared(const std::string& name, uint64_t type, uint64_t count) {
    const uint64_t size = GetTypeSize(type - 1) * (count == 0 ? 1 : count);
    int64_t at = Find(name);
    if (at < 0) return Add(name, size, type, false);
    if (nodes[static_cast<size_t>(at)].size < size) {
      Report(name);
      at = Add(name, size, type, true);
    }
    return at;
  }
  int64_t Imported(const std::string& name, uint64_t type, bool* ok) {
    const uint64_t size = GetTypeSize(type - 1);
    int64_t at = Find(name);
    if (at < 0) return Add(name, size, type, false);
    const ModelNode& n = nodes[static_cast<size_t>(at)];
    if (n.type != type || n.size < size) {
      Report(name);
      *ok = false;
      if (n.size < size) at = Add(name, size, type, true);
    }
    return at;
  }
};

TEST(SharedGlobals, ManyGlobalsGetTheStorageTheListWalkGives) {
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) names.push_back("n" + std::to_string(i));  // n1, n10, n100 ...
  for (int i = 1; i <= 12; ++i) names.push_back(std::string(static_cast<size_t>(i), 'v'));
  const std::string stem(300, 'x');
  for (int i = 0; i < 12; ++i) names.push_back(stem + std::to_string(i));
  names.push_back(stem);
  // Mostly ints, now and then a type that takes more room than an int.
  const uint64_t types[] = {kTypeInt, kTypeInt, kTypeInt, kTypeInt, kTypeInt, kTypeInt, kTypeInt,
                            kTypeInt64, kTypeString, kTypeFloat};
  const uint64_t counts[] = {1, 1, 1, 1, 0, 0, 2, 4};
  std::mt19937 random(20261219);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };

  constexpr uint64_t kModules = 8;
  constexpr uint64_t kShared = 400;
  constexpr uint64_t kImports = 100;
  constexpr uint64_t kGlobSize = 8 * (kShared + kImports);
  Model model;
  std::vector<std::vector<int64_t>> expected(kModules);  // a model node per slot
  std::vector<uint64_t> images;
  for (uint64_t m = 0; m < kModules; ++m) {
    std::vector<Bytes> entries;
    for (uint64_t i = 0; i < kShared; ++i) {
      const std::string& name = names[pick(names.size())];
      const uint64_t type = types[pick(std::size(types))];
      const uint64_t count = counts[pick(std::size(counts))];
      entries.push_back(GlobalEntry(name, type, 8 * i, count, 3));
      expected[m].push_back(model.Shared(name, type, count));
    }
    images.push_back(ImageWithGlobals(entries, kGlobSize));
  }
  std::vector<Bytes> imports(kModules);
  std::vector<uint64_t> import_results(kModules, 1);
  for (uint64_t m = 0; m < kModules; ++m) {
    bool ok = true;
    for (uint64_t i = 0; i < kImports; ++i) {
      const std::string& name = names[pick(names.size())];
      const uint64_t type = types[pick(std::size(types))];
      imports[m].Append(ImportEntry(name, type, 8 * (kShared + i), uint64_t{1} << 40));
      expected[m].push_back(model.Imported(name, type, &ok));
    }
    import_results[m] = ok ? 1 : 0;
  }
  ASSERT_FALSE(model.out.empty());  // the pool does make conflicts

  TScriptExec* exec = exec_test::NewQuietExec();
  std::string out = exec_test::Capture(1, [&] {
    PrintfStdout("\n");  // each report begins a line of its own
    for (uint64_t m = 0; m < kModules; ++m) {
      const std::string name = "m" + std::to_string(m);
      const uint64_t added = m == 0 ? exec->SetMainModule(images[m], name.c_str(), 1)
                                    : exec->AddModule(images[m], name.c_str(), 1);
      EXPECT_EQ(added, 1u) << m;
    }
    for (uint64_t m = 0; m < kModules; ++m) {
      const uint64_t result = exec->LinkImportedGlobals(
          kImports, reinterpret_cast<uint64_t>(imports[m].b.data()), m, exec->ModuleTable[m].globals);
      EXPECT_EQ(result, import_results[m]) << m;
    }
  });
  EXPECT_EQ(out, model.out);

  // The model's nodes and the storages correspond one to one.
  std::map<int64_t, uint64_t> storage_of;
  std::map<uint64_t, int64_t> node_of;
  for (uint64_t m = 0; m < kModules; ++m) {
    for (uint64_t i = 0; i < kShared + kImports; ++i) {
      const uint64_t address = SlotOf(exec, m, 8 * i);
      const int64_t node = expected[m][i];
      ASSERT_NE(address, 0u) << m << " " << i;
      auto [s, new_node] = storage_of.emplace(node, address);
      auto [n, new_storage] = node_of.emplace(address, node);
      ASSERT_EQ(s->second, address) << "module " << m << " slot " << i << " " << model.nodes[node].name;
      ASSERT_EQ(n->second, node) << "module " << m << " slot " << i << " " << model.nodes[node].name;
      ASSERT_EQ(new_node, new_storage);
    }
  }
  EXPECT_EQ(storage_of.size(), model.nodes.size());
  SetCurExec(nullptr);
}

// One call that links more names than its index was first sized for: the
// index grows on the way and every name keeps one storage.
TEST(ImportedGlobals, SeventyThousandNamesInOneCall) {
  constexpr uint64_t kNames = 70000;
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(ImageWithGlobals({}, 8 * kNames), "a", 1), 1u);
  EXPECT_EQ(exec->AddModule(ImageWithGlobals({}, 8 * kNames), "b", 1), 1u);
  Bytes forward, backward;
  for (uint64_t i = 0; i < kNames; ++i) {
    forward.Append(ImportEntry("i" + std::to_string(i), kTypeInt, 8 * i, uint64_t{1} << 40));
    const uint64_t j = kNames - 1 - i;
    backward.Append(ImportEntry("i" + std::to_string(j), kTypeInt, 8 * j, uint64_t{1} << 40));
  }
  const uint64_t ga = exec->ModuleTable[0].globals;
  const uint64_t gb = exec->ModuleTable[1].globals;
  EXPECT_EQ(exec->LinkImportedGlobals(kNames, reinterpret_cast<uint64_t>(forward.b.data()), 0, ga), 1u);
  EXPECT_EQ(exec->LinkImportedGlobals(kNames, reinterpret_cast<uint64_t>(backward.b.data()), 1, gb), 1u);
  std::vector<uint64_t> seen;
  for (uint64_t i = 0; i < kNames; ++i) {
    const uint64_t a = reinterpret_cast<const uint64_t*>(ga)[i];
    ASSERT_NE(a, 0u) << i;
    ASSERT_EQ(reinterpret_cast<const uint64_t*>(gb)[i], a) << i;
    seen.push_back(a);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  SetCurExec(nullptr);
}

TEST(InitialValues, StoredIntoEveryPreparedBlockWhileTheCodeBaseMovesOnce) {
  TScriptExec* exec = exec_test::NewQuietExec();
  const uint64_t image = ImageWithGlobals({GlobalEntry("shared", kTypeInt, 32, 1, 3)}, 64,
                                          {{11, 0}, {22, 8}, {33, 16}});
  EXPECT_EQ(exec->SetMainModule(image, "pairs", 1), 1u);
  const ModuleRecord& m = exec->ModuleTable[0];
  ExecCopyEntry copy = {};
  for (uint64_t i = 0; i < kExecCopyEntries; ++i) {
    const ExecCopyEntry& e = ExecCopyTable()[i];
    if (e.code != 0 && e.owner == reinterpret_cast<uint64_t>(exec)) copy = e;
  }
  EXPECT_EQ(m.codeBase, copy.code + 48 + ImageWord(image, kImageCodePrefixAt));
  const auto* g = reinterpret_cast<const uint64_t*>(m.globals);
  EXPECT_EQ(g[0], 11u);
  EXPECT_EQ(g[1], 22u);
  EXPECT_EQ(g[2], 33u);
  const uint64_t code_base = m.codeBase;
  ModuleDataBlock* block = exec->AllocModuleDataBlock(0, 0, 1);
  ASSERT_NE(block, nullptr);
  const auto* d = reinterpret_cast<const uint64_t*>(block->Data());
  EXPECT_EQ(d[0], 11u);
  EXPECT_EQ(d[2], 33u);
  EXPECT_EQ(d[4], g[4]);  // the shared variable's slot names the one storage
  EXPECT_EQ(m.codeBase, code_base);
  EXPECT_EQ(block->copied, 0u);
  exec->FreeModuleDataBlock(block, 1);
  SetCurExec(nullptr);
}

// A thread's call reads the module's code base while another thread
// prepares its own data block: the base never moves for such a block, not
// even for a moment. The reader watches through many preparations of a
// block with many initial values.
TEST(InitialValues, TheCodeBaseStaysWhileAnotherThreadPreparesABlock) {
  TScriptExec* exec = exec_test::NewQuietExec();
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  for (uint64_t i = 0; i < 2000; ++i) pairs.push_back({i + 1, 8 * (i % 4)});
  const uint64_t image = ImageWithGlobals({GlobalEntry("shared", kTypeInt, 32, 1, 3)}, 64, pairs);
  ASSERT_EQ(exec->SetMainModule(image, "pairs", 1), 1u);
  const ModuleRecord& m = exec->ModuleTable[0];
  const uint64_t code_base = __atomic_load_n(&m.codeBase, __ATOMIC_RELAXED);
  std::atomic<bool> started{false}, stop{false};
  std::atomic<uint64_t> moved{0};
  std::thread reader([&] {
    started = true;
    while (!stop.load()) {
      if (__atomic_load_n(&m.codeBase, __ATOMIC_RELAXED) != code_base) moved.fetch_add(1);
    }
  });
  while (!started.load()) std::this_thread::yield();
  for (int round = 0; round < 300; ++round) {
    ModuleDataBlock* block = exec->AllocModuleDataBlock(0, 0, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint64_t*>(block->Data())[1], 1998u);  // the last pair for the slot wins
    exec->FreeModuleDataBlock(block, 1);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(moved.load(), 0u);
  EXPECT_EQ(m.codeBase, code_base);
  SetCurExec(nullptr);
}

}  // namespace

// A private data block is prepared from the image each time, however the
// block before it was left and whatever the executive made since: a name
// given new storage, a module reloaded with another image, a module with
// an exported definition (whose node the module's first link made).
TEST(PrivateDataBlocks, EachBlockReadsAsAFreshLinkOfTheModuleAsItStandsNow) {
  Quiet quiet;
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(ImageWithGlobals({GlobalEntry("counter", kTypeInt, 8, 1, 3)}, 64, {{7, 24}}),
                                "a", 1),
            1u);
  ASSERT_EQ(exec->AddModule(ImageWithGlobals({GlobalEntry("pub", kTypeInt64, 0, 1, 2),
                                              GlobalEntry("counter", kTypeInt, 8, 1, 3)}),
                            "b", 1),
            1u);
  const uint64_t storage = SlotOf(exec, 0, 8);
  ASSERT_NE(storage, 0u);
  // The words of a fresh block of module a: zero but for the slot and the pair.
  auto expect_fresh = [&](ModuleDataBlock* block, uint64_t slot, uint64_t at, const char* step) {
    const auto* d = reinterpret_cast<const uint64_t*>(block->Data());
    for (uint64_t w = 0; w < 8; ++w) {
      const uint64_t want = w * 8 == at ? slot : w == 3 ? 7 : 0;
      EXPECT_EQ(d[w], want) << step << ", word " << w;
    }
  };
  for (int round = 0; round < 3; ++round) {
    ModuleDataBlock* block = exec->AllocModuleDataBlock(0, 0, 1);
    ASSERT_NE(block, nullptr);
    expect_fresh(block, storage, 8, "a block after one the run wrote over");
    std::memset(block->Data(), 0xAB, 64);  // what a run may leave in it
    exec->FreeModuleDataBlock(block, 1);
  }
  Variant* newer = NewSharedVariant(exec, "counter");  // the walk finds this one first now
  ASSERT_NE(newer, nullptr);
  ModuleDataBlock* block = exec->AllocModuleDataBlock(0, 0, 1);
  expect_fresh(block, reinterpret_cast<uint64_t>(newer), 8, "a block after the name's new storage");
  exec->FreeModuleDataBlock(block, 1);

  ASSERT_EQ(exec->ReloadModule(0, ImageWithGlobals({GlobalEntry("counter", kTypeInt, 16, 1, 3)}, 64, {{7, 24}})),
            1u);
  block = exec->AllocModuleDataBlock(0, 0, 1);
  expect_fresh(block, reinterpret_cast<uint64_t>(newer), 16, "a block of the reloaded module");
  exec->FreeModuleDataBlock(block, 1);

  for (int round = 0; round < 2; ++round) {
    const uint64_t exported = exec->ExportedGlobals;
    block = exec->AllocModuleDataBlock(0, 1, 1);
    EXPECT_EQ(exec->ExportedGlobals, exported) << "round " << round;
    EXPECT_EQ(reinterpret_cast<const uint64_t*>(block->Data())[1], reinterpret_cast<uint64_t>(newer));
    exec->FreeModuleDataBlock(block, 1);
  }
  SetCurExec(nullptr);
}

namespace {

uint64_t ExportNodes(const TScriptExec* exec) {
  uint64_t n = 0;
  for (uint64_t node = exec->ExportedGlobals; node != 0; node = reinterpret_cast<const uint64_t*>(node)[1]) ++n;
  return n;
}

// Whether a check of an including file finds name with type as the export
// a reader sees first.
bool IncludedAs(TScriptExec* exec, const char* name, uint64_t type) {
  Bytes list;
  list.Name64(name).U64(0).U64(type);
  uint64_t result = 0;
  (void)exec_test::Capture(1, [&] { result = exec->CheckIncludedGlobals(1, reinterpret_cast<uint64_t>(list.b.data()), 0); });
  return result == 1;
}

}  // namespace

// Every protected call and destructor run of a module prepares a private
// block of it, linked as the module is. A module's exported definitions
// get their nodes once: the list stays as long however many blocks go by,
// and a check of an including file finds the definition it found before.
// Where another module exported the same name since, the next block's link
// puts the module's node first again, as every link does, and no more.
TEST(PrivateDataBlocks, BlocksOfAModuleWithExportsLeaveTheExportListAsItWas) {
  Quiet quiet;
  TScriptExec* exec = exec_test::NewQuietExec();
  ASSERT_EQ(exec->SetMainModule(ImageWithGlobals({GlobalEntry("pub", kTypeInt64, 0, 1, 2),
                                                  GlobalEntry("counter", kTypeInt, 8, 1, 3),
                                                  GlobalEntry("more", kTypeString, 16, 1, 2)}),
                                "a", 1),
            1u);
  const uint64_t nodes = ExportNodes(exec);
  ASSERT_EQ(nodes, 2u);
  const auto blocks = [&](uint64_t fi, int count) {
    for (int i = 0; i < count; ++i) {
      ModuleDataBlock* block = exec->AllocModuleDataBlock(0, fi, 1);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<const uint64_t*>(block->Data())[1], SlotOf(exec, 0, 8)) << i;
      exec->FreeModuleDataBlock(block, 1);
    }
  };
  blocks(0, 500);
  EXPECT_EQ(ExportNodes(exec), nodes);
  EXPECT_TRUE(IncludedAs(exec, "pub", kTypeInt64));

  ASSERT_EQ(exec->AddModule(ImageWithGlobals({GlobalEntry("pub", kTypeString, 0, 1, 2),
                                              GlobalEntry("counter", kTypeInt, 8, 1, 3)}),
                            "b", 1),
            1u);
  EXPECT_EQ(ExportNodes(exec), nodes + 1);
  EXPECT_TRUE(IncludedAs(exec, "pub", kTypeString)) << "b's definition is the one nearest the head";
  blocks(0, 1);
  EXPECT_TRUE(IncludedAs(exec, "pub", kTypeInt64)) << "a's block linked a's definition again";
  EXPECT_TRUE(IncludedAs(exec, "more", kTypeString));
  blocks(0, 500);
  EXPECT_EQ(ExportNodes(exec), nodes + 2);
  EXPECT_TRUE(IncludedAs(exec, "pub", kTypeInt64));
  SetCurExec(nullptr);
}
