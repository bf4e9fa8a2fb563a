// The running executable's image: its ELF header, link base, code segment
// and build identity, from the loader's program headers.
//
// The first object that dl_iterate_phdr reports is the executable itself.
// Its header lies at the start of the loadable segment with file offset 0;
// the slide is what the loader added to every link-time address.
#include <link.h>

#include <cstring>

#include "platform/base/base.h"
#include "platform/base/image_id.h"

namespace {

struct ImageInfo {
  bool found = false;
  uint64_t header = 0;        // load address of the ELF header
  uint64_t link_base = 0;     // link-time address of the ELF header
  uint64_t text_start = 0;    // the first executable segment, loaded
  uint64_t text_end = 0;
  uint8_t id[16] = {};        // the first 16 bytes of the GNU build-id note
  bool has_id = false;
};

// Reads the build-id note from a PT_NOTE segment; notes are 4-byte aligned.
void ReadBuildId(const uint8_t* p, uint64_t size, ImageInfo* out) {
  uint64_t off = 0;
  while (off + 12 <= size) {
    uint32_t namesz, descsz, type;
    std::memcpy(&namesz, p + off, 4);
    std::memcpy(&descsz, p + off + 4, 4);
    std::memcpy(&type, p + off + 8, 4);
    uint64_t name = off + 12;
    uint64_t desc = name + ((namesz + 3ull) & ~3ull);
    uint64_t next = desc + ((descsz + 3ull) & ~3ull);
    if (next > size) return;
    if (type == NT_GNU_BUILD_ID && namesz == 4 && std::memcmp(p + name, "GNU", 4) == 0) {
      uint64_t n = descsz < 16 ? descsz : 16;
      std::memcpy(out->id, p + desc, n);
      out->has_id = true;
      return;
    }
    off = next;
  }
}

int FirstObject(struct dl_phdr_info* info, size_t, void* data) {
  ImageInfo* out = static_cast<ImageInfo*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    uint64_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) {
      if (ph.p_offset == 0 && !out->found) {
        out->found = true;
        out->header = start;
        out->link_base = ph.p_vaddr;
      }
      if ((ph.p_flags & PF_X) && out->text_start == 0) {
        out->text_start = start;
        out->text_end = start + ph.p_memsz;
      }
    } else if (ph.p_type == PT_NOTE && !out->has_id) {
      ReadBuildId(reinterpret_cast<const uint8_t*>(start), ph.p_memsz, out);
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

namespace zav::platform_detail {

int FormatImageId(const uint8_t* id, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  int any = 0;
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[id[i] >> 4];
    out[2 * i + 1] = kDigits[id[i] & 15];
    if (id[i] != 0) any = 1;
  }
  out[32] = '\0';
  return any;
}

}  // namespace zav::platform_detail

extern "C" {

uint64_t platform_image_header() { return Image().header; }

uint64_t platform_link_base() { return Image().link_base; }

int platform_text_bounds(uint64_t* start, uint64_t* end) {
  const ImageInfo& i = Image();
  if (i.text_start == 0) return 0;
  *start = i.text_start;
  *end = i.text_end;
  return 1;
}

int platform_image_id(char* out) {
  const ImageInfo& i = Image();
  if (!i.has_id) {
    out[0] = '\0';
    return 0;
  }
  return zav::platform_detail::FormatImageId(i.id, out);
}

}  // extern "C"
