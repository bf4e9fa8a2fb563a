// Helpers of the class and member tests: a parse with the parser's modes
// set first, and one line of text per class record with what the class
// keywords and the word handler put into it.
#pragma once

#include <string>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {

// A parse in the compile driver's mode (driverCompile 1), native or not.
struct ClassSource {
  explicit ClassSource(const char* source, uint64_t native = 0, uint64_t driver = 1) {
    f.parser->nativeMode = native;
    f.parser->driverCompile = driver;
    // The class semantics the test chose (ClassSemantics, with no parser
    // alive) belong to this parse.
    f.parser->frontContext->Decl.cppClassSemantics =
        ThreadOwnFrontEndContext().Decl.cppClassSemantics;
    f.Parse(source);
  }
  ParseFixture f;
  TPardex* p() const { return f.parser; }
  ClassRecord* Class(const char* name) const {
    for (ClassRecord* c = p()->classList; c != nullptr; c = c->nextClass) {
      if (c->name != nullptr && std::string(c->name) == name) return c;
    }
    return nullptr;
  }
  int Count(const char* name) const {
    int n = 0;
    for (ClassRecord* c = p()->classList; c != nullptr; c = c->nextClass) {
      n += c->name != nullptr && std::string(c->name) == name ? 1 : 0;
    }
    return n;
  }
};

inline std::string AttributesText(const AttributeNode* first) {
  std::string out;
  for (const AttributeNode* a = first; a != nullptr; a = a->next) {
    out += (out.empty() ? "" : " ") + std::string(a->name) + "=" +
           (a->value != nullptr ? a->value : "-");
  }
  return out;
}

// <name> kind=<k> [id=<n>] [mod=<m>] [forward] [union] [arena] [native]
// [body] [bases=(<name>:<access>[i], ...)] [attrs=(<name>=<value>, ...)]
// [members=(<name>:<access>, ...)] [methods=(<name>, ...)]
inline std::string ClassLine(const ClassRecord* c) {
  if (c == nullptr) return "(none)";
  std::string out = std::string(c->name) + " kind=" + std::to_string(c->kind);
  if (c->number != 0) out += " id=" + std::to_string(c->number);
  if (c->modifier != 0) out += " mod=" + std::to_string(c->modifier);
  if (c->forward != 0) out += " forward";
  if (c->unionFlag != 0) out += " union";
  if (c->arenaStruct != 0) out += " arena";
  if (c->native != 0) out += " native";
  if (c->body != 0) out += " body";
  if (c->basesFirst != nullptr) {
    out += " bases=(";
    for (const BaseEntry* b = c->basesFirst; b != nullptr; b = b->next) {
      out += std::string(b->name) + ":" + std::to_string(b->access) + (b->imported != 0 ? "i" : "") +
             (b->next != nullptr ? ", " : "");
    }
    out += ")";
  }
  if (c->attributes != nullptr) out += " attrs=(" + AttributesText(AttributesOf(c->attributes)) + ")";
  if (c->membersFirst != nullptr) {
    out += " members=(";
    for (const VarRecord* m = c->membersFirst; m != nullptr; m = m->next) {
      out += std::string(m->name) + ":" + std::to_string(m->access) + (m->next != nullptr ? ", " : "");
    }
    out += ")";
  }
  if (c->methods != nullptr) {
    out += " methods=(";
    for (const FuncRecord* f = c->methods; f != nullptr; f = f->next) {
      out += std::string(f->name) + (f->next != nullptr ? ", " : "");
    }
    out += ")";
  }
  return out;
}

}  // namespace zav::frontend_test
