// The status table of the built-ins, docs/BUILTINS.md, made from the
// engine's own tables: every registration cell (id, signature, whether a
// routine stands behind it), the built classes with their methods and
// the methods' signatures, the
// classes the compiler declares without routines and the plug-ins linked
// in, followed by the notes of notes.cpp for the built-ins and classes
// whose routine does less than its name says.
//
//   zav_builtin_status              writes the table to standard output
//   zav_builtin_status --check F    compares F with the table: 0 when they
//                                   are the same, else 1 with the first
//                                   line that differs and how to make F
//                                   again
//
// The suite runs the check against the committed file, so a cell, a
// class or a note that changes without the table fails the build's tests.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"
#include "exec/modules.h"
#include "exec/plugins.h"
#include "tools/builtin_status/notes.h"

namespace {

using zav::BuiltinCell;

constexpr const char* kTableNames[zav::kRegistrationTableCount] = {
    "compiler", "system", "string", "string", "file", "vector", "system"};

// "ret name(p1, p2)" from a cell's signature; a parameter's " ptr" (by
// address, as every built-in takes its arguments) is left out.
std::string Signature(const char* signature) {
  std::string s = std::string(zav::SignatureField(signature, 0)) + " " + zav::SignatureField(signature, 1) + "(";
  for (int k = 2; zav::SignatureField(signature, k) != nullptr; ++k) {
    std::string p = zav::SignatureField(signature, k);
    if (p.size() > 4 && p.compare(p.size() - 4, 4, " ptr") == 0) p.resize(p.size() - 4);
    s += (k > 2 ? ", " : "") + p;
  }
  return s + ")";
}

// "ret Name(p1, p2)" from a method's line of words ("int Name int ptr
// string ptr"): the words after the name are the parameters' types, each
// followed by " ptr" where it goes by address, as the method takes it.
std::string MethodSignature(const char* line) {
  std::istringstream words(line);
  std::string ret, name, word, params;
  words >> ret >> name;
  while (words >> word) {
    if (word == "ptr" && !params.empty()) continue;
    params += (params.empty() ? "" : ", ") + word;
  }
  return ret + " " + name + "(" + params + ")";
}

// A cell of a markdown table: a "|" would end it.
std::string Cell(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

const char* NoteOf(const char* name, bool ofClass) {
  for (const StatusNote* n = StatusNotes(); n->name != nullptr; ++n)
    if (n->ofClass == ofClass && std::strcmp(n->name, name) == 0) return n->note;
  return nullptr;
}

int64_t MethodCount(const zav::BinaryClassDesc* d, int64_t* unbuilt) {
  int64_t n = 0;
  *unbuilt = 0;
  for (const uint64_t* m = d->Methods; m != nullptr && m[0] != 0; m += 2, ++n)
    if (m[1] == 0) ++*unbuilt;
  return n;
}

// The whole table; a note that names no cell or class goes to missing.
std::string Table(std::string* missing) {
  std::ostringstream o;
  std::set<std::string> cells, classes;
  o << "# Built-in functions and classes\n\n"
       "Made by `build/tools/zav_builtin_status` from the engine's registration\n"
       "tables and class list; the test suite fails when this file differs from\n"
       "what the tool makes (`build/tools/zav_builtin_status > docs/BUILTINS.md`\n"
       "makes it again). A built-in's id is its place: the ids are carried by\n"
       "compiled images. \"routine\" means the call runs a routine of the\n"
       "engine; \"halts\" means the call stops the run with \"The built-in\n"
       "function NAME is not available yet\" and the line. A note says where a\n"
       "routine does less than its name says. The math functions (ids 1 to 46:\n"
       "`sin`, `sqrt`, `max` and the others) are words of the language whose\n"
       "routines the executive puts in the first words of the same table; they\n"
       "are not listed here, and `docs/LANGUAGE.md` describes them.\n\n"
       "## Functions\n\n"
       "| id | table | signature | status | note |\n"
       "|---:|---|---|---|---|\n";
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  uint64_t id = zav::kFirstBuiltinId;
  for (int64_t t = 0; t < zav::kRegistrationTableCount; ++t) {
    for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c, ++id) {
      const char* name = zav::SignatureField(c->signature, 1);
      cells.insert(name);
      const char* status = c->flag == 1 ? "compiler" : c->entry == 0 ? "halts" : "routine";
      const char* note = NoteOf(name, false);
      o << "| " << id << " | " << kTableNames[t] << " | `" << Cell(Signature(c->signature)) << "` | " << status
        << " | " << (note != nullptr ? Cell(note) : "") << " |\n";
    }
  }
  o << "\n## Classes with routines\n\n"
       "A script uses one by deriving a class of its own from it\n"
       "(`class Files : V_File {}`).\n\n"
       "| class | methods | methods without a routine | note |\n"
       "|---|---:|---:|---|\n";
  for (const zav::BinaryClassDesc* const* d = BuiltinClassList(); *d != nullptr; ++d) {
    int64_t unbuilt = 0;
    const int64_t n = MethodCount(*d, &unbuilt);
    classes.insert((*d)->Name);
    const char* note = NoteOf((*d)->Name, true);
    o << "| `" << (*d)->Name << "` | " << n << " | " << unbuilt << " | " << (note != nullptr ? Cell(note) : "")
      << " |\n";
  }
  o << "\n## Methods of the classes with routines\n\n"
       "Each class's methods as a script calls them (`c.Pbkdf2Sha1(...)`), in\n"
       "the order of the engine's method table; \"no routine\" marks a method\n"
       "that a script may name but that has nothing behind it.\n";
  for (const zav::BinaryClassDesc* const* d = BuiltinClassList(); *d != nullptr; ++d) {
    o << "\n### " << (*d)->Name << "\n\n";
    for (const uint64_t* m = (*d)->Methods; m != nullptr && m[0] != 0; m += 2) {
      o << "- `" << MethodSignature(reinterpret_cast<const char*>(m[0])) << "`" << (m[1] == 0 ? " (no routine)" : "")
        << "\n";
    }
  }
  o << "\n## Plug-ins linked into the engine\n\n"
       "| class | library name | note |\n"
       "|---|---|---|\n";
  for (const zav::BuiltinPluginEntry* p = BuiltinPluginTable(); p->name != nullptr; ++p) {
    classes.insert(p->name);
    const char* note = NoteOf(p->name, true);
    o << "| `" << p->name << "` | `" << p->fileName << "` | " << (note != nullptr ? Cell(note) : "") << " |\n";
  }
  o << "\n## Classes without routines\n\n"
       "The engine's method table names these classes, but nothing declares\n"
       "them to a compile: a script that uses one is refused (\"Class NAME not\n"
       "found\").\n\n";
  for (int64_t i = 0; MethodTableClassName(i) != nullptr; ++i) {
    const char* name = MethodTableClassName(i);
    if (classes.count(name) != 0) continue;
    classes.insert(name);
    o << "- `" << name << "`\n";
  }
  for (const StatusNote* n = StatusNotes(); n->name != nullptr; ++n)
    if ((n->ofClass ? classes : cells).count(n->name) == 0) *missing += std::string(n->name) + " ";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string missing;
  const std::string table = Table(&missing);
  if (!missing.empty()) {
    std::fprintf(stderr, "zav_builtin_status: notes name no built-in or class: %s\n", missing.c_str());
    return 1;
  }
  if (argc == 1) {
    std::fwrite(table.data(), 1, table.size(), stdout);
    return 0;
  }
  if (argc != 3 || std::strcmp(argv[1], "--check") != 0) {
    std::fprintf(stderr, "usage: zav_builtin_status [--check FILE]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file == table) return 0;
  std::istringstream a(file), b(table);
  std::string la, lb;
  int line = 1;
  for (;; ++line) {
    const bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
    if (!ha || !hb || la != lb) {
      std::fprintf(stderr, "%s differs from the built-in tables at line %d:\n  file:  %s\n  table: %s\n", argv[2],
                   line, ha ? la.c_str() : "(end)", hb ? lb.c_str() : "(end)");
      break;
    }
  }
  std::fprintf(stderr, "make it again with: build/tools/zav_builtin_status > docs/BUILTINS.md\n");
  return 1;
}
