// Golden images of the UI tests: a texture's pixels against a PNG stored
// beside the tests; with ZAV_UPDATE_GOLDEN=1 in the environment the PNG is
// written instead.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace fx {

// The pixels of a texture as 0xAARRGGBB words, row by row.
inline std::vector<uint32_t> TexturePixels(const zav::gpu::Texture* t) {
  std::vector<uint32_t> words(static_cast<size_t>(t->width * t->height));
  for (uint64_t y = 0; y < t->height; ++y) {
    for (uint64_t x = 0; x < t->width; ++x) words[static_cast<size_t>(y * t->width + x)] = zav::gpu::TexelAt(t, x, y);
  }
  return words;
}

// Compares w x h 0xAARRGGBB pixels with the golden PNG `name` (or writes
// it); every pixel must match.
inline void ExpectGoldenPixels(const std::vector<uint32_t>& pixels, int64_t w, int64_t h, const std::string& name) {
  ASSERT_EQ(pixels.size(), static_cast<size_t>(w * h));
  // The PNG layer's words carry transparency (255 - alpha) on top.
  std::vector<uint32_t> words(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) words[i] = pixels[i] ^ 0xFF000000u;
  const std::string path = std::string(ZAV_GOLDEN_DIR) + "/" + name;
  const char* update = std::getenv("ZAV_UPDATE_GOLDEN");
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    ASSERT_EQ(zav::PngWrite(path.c_str(), words.data(), w, h), 1);
    return;
  }
  int64_t size = 0;
  uint8_t* data = zav::ReadImageFile(path.c_str(), &size);
  ASSERT_NE(data, nullptr) << path;
  int64_t gw = 0, gh = 0;
  uint32_t* golden = zav::PngDecode(path.c_str(), data, static_cast<uint64_t>(size), &gw, &gh);
  platform_free(data);
  ASSERT_NE(golden, nullptr);
  ASSERT_EQ(gw, w);
  ASSERT_EQ(gh, h);
  int64_t differing = 0;
  for (int64_t i = 0; i < w * h; ++i) differing += golden[i] != words[static_cast<size_t>(i)] ? 1 : 0;
  EXPECT_EQ(differing, 0) << name;
  (void)PgMemoryFree(golden);
}

inline void ExpectGolden(const zav::gpu::Texture* shown, const std::string& name) {
  ASSERT_NE(shown, nullptr);
  ExpectGoldenPixels(TexturePixels(shown), static_cast<int64_t>(shown->width), static_cast<int64_t>(shown->height),
                     name);
}

}  // namespace fx
