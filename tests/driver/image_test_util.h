// Helpers of the image, manifest and bundle tests: a scratch folder, file
// writing and reading, and hand-made .bin files with a header, an image,
// a dependency block and a trailer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace image_test {

// A fresh folder below /tmp, removed with the object.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/zav-image-XXXXXX";
    path_ = mkdtemp(name) != nullptr ? name : "/tmp";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The dependency digest as the writer computes it now: the script's bytes
// and its NUL, then each included path with its NUL and the file, then the
// path items.
inline uint64_t DigestNow(const std::string& script, const std::vector<std::string>& deps) {
  uint64_t h = HashFileInto(::kFnvOffsetBasis, script.c_str());
  std::string block;
  for (const std::string& d : deps) block += d + std::string(1, '\0');
  h = DepsDigest(h, block.data(), block.size());
  return PathItemsDigest(h);
}

struct BinParts {
  std::string image = std::string(40, 'I');
  std::string block;       // the dependency block as it stands in the file
  uint64_t digest = 0;
  uint64_t engineHash = 0;  // 0: this engine's
  int64_t blockLen = -1;    // -1: block.size()
  std::string magic = "ZAVDEPS1";
  uint64_t engineStamp = 0;
  uint64_t sourceStamp = 0;
};

inline std::string MakeBin(const BinParts& p) {
  std::string out(32, '\0');
  const uint64_t magic = ::kBinMagic, size = 32;
  std::memcpy(out.data(), &magic, 8);
  std::memcpy(out.data() + 8, &size, 8);
  std::memcpy(out.data() + 16, &p.engineStamp, 8);
  std::memcpy(out.data() + 24, &p.sourceStamp, 8);
  out += p.image;
  out += p.block;
  std::string trailer(32, '\0');
  const uint64_t engine = p.engineHash != 0 ? p.engineHash : EngineHash();
  const uint64_t len = p.blockLen >= 0 ? static_cast<uint64_t>(p.blockLen) : p.block.size();
  std::memcpy(trailer.data(), &p.digest, 8);
  std::memcpy(trailer.data() + 8, &engine, 8);
  std::memcpy(trailer.data() + 16, &len, 8);
  std::memcpy(trailer.data() + 24, p.magic.data(), 8);
  return out + trailer;
}

// A .bin for script whose trailer matches the script and its includes now.
inline std::string GoodBin(const std::string& script, const std::vector<std::string>& deps) {
  BinParts p;
  for (const std::string& d : deps) p.block += d + std::string(1, '\0');
  p.digest = DigestNow(script, deps);
  return MakeBin(p);
}

}  // namespace image_test
