// The two script built-ins that the driver's module holds as fixed stubs on
// this platform.
#include "driver/driver.h"

#define ZAV_BUILTIN extern "C" PLATFORM_REALIGN_STACK

extern "C" {

const BuiltinEntry DriverBuiltinTable[2] = {
    {"void|set_default_user_priv|variant ptr|variant ptr", Bi_set_default_user_priv},
    {"int|SysSendMessage|int|int", Bi_SysSendMessage},
};

}  // extern "C"

// A variable that held a string, an array or an object gives it back before
// it becomes the int, so that nothing it owned is lost.
ZAV_BUILTIN int64_t Bi_set_default_user_priv(uint64_t* const* args, int64_t count, uint64_t*) {
  for (int64_t i = 0; i < 2 && i < count; ++i) {
    auto* v = reinterpret_cast<zav::Variant*>(args[i]);
    if (v == nullptr) continue;
    (void)ClearVariant(v);  // the variable is overwritten next
    v->type = zav::kTypeInt;
    v->value = 1;
  }
  return 0;
}

ZAV_BUILTIN int64_t Bi_SysSendMessage(uint64_t* const*, int64_t, uint64_t*) { return 0; }
