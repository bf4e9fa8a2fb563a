// A class library as an image's library list names one: it exports the
// data symbol "header", whose second word counts the class descriptors
// that its third word points to.
#include <cstdint>

namespace {

uint64_t MethodA() { return 0xA; }
uint64_t MethodB() { return 0xB; }

const uint64_t kMethods[] = {reinterpret_cast<uint64_t>("MethodA"),
                             reinterpret_cast<uint64_t>(&MethodA),
                             reinterpret_cast<uint64_t>("MethodB"),
                             reinterpret_cast<uint64_t>(&MethodB), 0, 0};

struct Desc {
  const char* name;
  uint64_t words[7];
  const uint64_t* methods;
};

const Desc kDescs[2] = {
    {"V_TestOne", {0x100, 0x200, 0, 0, 0, 0, 0}, kMethods},
    {"V_TestTwo", {0, 0, 0, 0, 0, 0, 0}, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const uint64_t header[3] = {
    0, 2, reinterpret_cast<uint64_t>(kDescs)};
