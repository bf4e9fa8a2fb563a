// A plug-in library as include_bin names one: it exports "header", whose
// second word counts the class entries that its third word points to; the
// methods are written in the header form.
#include <cstdint>

namespace {

uint64_t Entry() { return 0; }

const uint64_t kFirstMethods[] = {
    reinterpret_cast<uint64_t>("int GetNumOfMonitors"), reinterpret_cast<uint64_t>(&Entry),
    reinterpret_cast<uint64_t>("int GetMonResolution int ptr int ptr int ptr"),
    reinterpret_cast<uint64_t>(&Entry), 0, 0};

struct Entry9 {
  const char* name;
  uint64_t words[7];
  const uint64_t* methods;
};

const Entry9 kEntries[2] = {
    {"V_PlugOne", {0, 0, 0, 0, 0, 0, 0}, kFirstMethods},
    {"V_PlugTwo", {0, 0, 0, 0, 0, 0, 0}, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const uint64_t header[3] = {
    0, 2, reinterpret_cast<uint64_t>(kEntries)};
