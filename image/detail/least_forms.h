// Stand-ins for services of later layers that this folder calls.
#pragma once

#include <cstdint>

namespace zav::image_detail {

// Least form: WarnNotInNativeUi of the forms layer, which owns the flags
// for every class that reports through it. Writes class_name, ".",
// method_name and ": not in the native UI engine yet\n" to standard error,
// as four writes, once per method number below 256 (the flag belongs to the
// number, not the class) and on every call for larger numbers.
void WarnNotInNativeUi(const char* class_name, const char* method_name, uint64_t number);

// Clears every flag of WarnNotInNativeUi. For tests.
void ResetNativeUiWarningsForTests();

}  // namespace zav::image_detail
