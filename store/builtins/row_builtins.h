// The row built-ins' work, without the argument block: a selection from
// the collection of a name or a list id, and an insertion of a record
// object under a given object id. Each answers 0; the outputs (rows, list
// ids, object ids, the error text) reach the variables given.
#pragma once

#include <cstdint>

#include "exec/values.h"

namespace zav {

int64_t CorvSelectByName(const char* collection, Variant* const outputs[4]);
int64_t CorvSelectByCid(int64_t listId, Variant* const outputs[4]);
// target holds the collection's name (a string) or list id (an int);
// object must hold an object. Wrong types: 0 with nothing done.
int64_t CorvInsertWithId(const Variant* target, int64_t objectId, Variant* object, Variant* error);

}  // namespace zav
