// Bounds of the running executable's image, from the loader's program headers.
#include <link.h>

#include "platform/platform.h"

namespace {

struct ImageInfo {
  uint64_t header = 0;
  uint64_t text_start = 0;
  uint64_t text_end = 0;
};

int FirstObject(struct dl_phdr_info* info, size_t, void* data) {
  ImageInfo* out = static_cast<ImageInfo*>(data);
  // The first object the loader reports is the executable itself.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uint64_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_offset == 0 && out->header == 0) out->header = start;
    if ((ph.p_flags & PF_X) && out->text_start == 0) {
      out->text_start = start;
      out->text_end = start + ph.p_memsz;
    }
  }
  return 1;
}

const ImageInfo& Image() {
  static const ImageInfo info = [] {
    ImageInfo i;
    dl_iterate_phdr(FirstObject, &i);
    return i;
  }();
  return info;
}

}  // namespace

extern "C" {

uint64_t platform_image_header() { return Image().header; }

void platform_text_bounds(uint64_t* start, uint64_t* end) {
  *start = Image().text_start;
  *end = Image().text_end;
}

}  // extern "C"
