// The lines a compile prints, with what changes from run to run masked as
// the end-to-end cases mask it (tests/driver/zav_case_runner.cpp).
#pragma once

#include <regex>
#include <string>

namespace driver_test {

// The clock times of the compile lines, the elapsed times after the phase
// labels and the code address the executive prints.
inline std::string MaskRun(const std::string& text) {
  static const std::regex clock("(Compilation (started|finished), )[0-9]{2,}:[0-9]{2,}:[0-9]{2,}");
  static const std::regex elapsed("((phase|summary):)([0-9]+ (hr|min), )*[0-9]+ sec,[0-9]+ ms");
  static const std::regex address("(MainCodeOff  )[0-9a-fA-F]+");
  std::string out = std::regex_replace(text, clock, "$1@TIME@");
  out = std::regex_replace(out, elapsed, "$1@ELAPSED@");
  return std::regex_replace(out, address, "$1@ADDR@");
}

// The lines of one successful compile (no banner: a quiet run).
inline const std::string kCompileLines =
    "Compilation started, @TIME@\n"
    "Compilation finished, @TIME@\n"
    "Syntax phase:@ELAPSED@\n"
    "Compilation finished, @TIME@\n"
    "Compilation phase:@ELAPSED@\n"
    "Compilation finished, @TIME@\n"
    "Time summary:@ELAPSED@\n";

}  // namespace driver_test
