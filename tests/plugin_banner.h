// Every run that loads the engine's plug-ins writes the network library's
// banner "V_Network version 1 loaded" on its error stream, once. The line
// is the library's, not the script's: the tests that compare what a run
// wrote to its error stream take it out first (net_tests checks it).
#pragma once

#include <string>

namespace zav_test {

inline std::string WithoutPluginBanner(const std::string& text) {
  static const std::string kBanner = "V_Network version 1 loaded\n";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, end - at, kBanner) != 0) out.append(text, at, end - at);
    at = end;
  }
  return out;
}

}  // namespace zav_test
