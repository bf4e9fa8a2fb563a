// Native symbol names: a function's name with its parameter signature, so
// that overloads stay apart for the object writer and the linker, and the
// lookup of a global function by its plain name.
#include "codegen/classes/symbol_names.h"

namespace zav {

namespace {

bool HasDoubleDollar(const char* name) {
  for (const char* p = name; p[0] != 0; ++p) {
    if (p[0] == '$' && p[1] == '$') return true;
  }
  return false;
}

char TypeLetter(const VarRecord* p) {
  switch (p->type) {
    case TypeCode::Float:
    case TypeCode::CFloat:
    case TypeCode::CDouble:
      return 'f';
    case TypeCode::Object:
      return 'o';
    case TypeCode::Variant:
      return 'v';
    case TypeCode::String:
      return 's';
    case TypeCode::Pointer:
      if (p->level > 0 && (p->pointee == TypeCode::Byte || p->pointee == TypeCode::Char)) return 'b';
      if (p->level > 0 && p->pointee == TypeCode::Word) return 'w';
      return 'i';
    default:
      return 'i';
  }
}

}  // namespace

void MakeNativeSymbolName(TYantCompiler*, const char* name, const FuncRecord* f, char* buffer, uint64_t size) {
  if (buffer == nullptr || size == 0) return;
  uint64_t pos = 0;
  auto put = [&](char ch) {
    if (pos < size - 1) buffer[pos++] = ch;
  };
  if (name != nullptr && HasDoubleDollar(name)) {
    for (const char* p = name; *p != 0; ++p) put(*p);
    buffer[pos] = 0;
    return;
  }
  if (name != nullptr) {
    for (const char* p = name; *p != 0; ++p) put(*p);
  }
  if (size >= 2 && pos < size - 2) {
    buffer[pos++] = '$';
    buffer[pos++] = '$';
  }
  uint64_t count = 0;
  const VarRecord* first = f != nullptr ? f->params : nullptr;
  for (const VarRecord* p = first; IsRecord(p); p = p->next) ++count;
  if (count >= 10) put(static_cast<char>('0' + (count / 10) % 10));
  put(static_cast<char>('0' + count % 10));
  put(':');
  for (const VarRecord* p = first; IsRecord(p); p = p->next) {
    put(static_cast<char>('0' + (p->level > 9 ? 9 : (p->level < 0 ? 0 : p->level))));
    put(TypeLetter(p));
  }
  buffer[pos] = 0;
}

FuncRecord* FindGlobalFunction(TYantCompiler* c, const char* name) {
  if (name == nullptr) return nullptr;
  for (FuncRecord* f = c->funcList; IsRecord(f); f = f->next) {
    if (f->name == nullptr || FuncImportSource(f) != nullptr) continue;
    const char* a = f->name;
    const char* b = name;
    while (*b != 0 && *a == *b) ++a, ++b;
    if (*b == 0 && *a == 0) return f;
  }
  return nullptr;
}

}  // namespace zav
