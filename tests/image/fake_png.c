/* A stand-in for libpng with only some of its simplified-interface
 * functions, for the binding's "function missing" paths. Built twice:
 * with FAKE_PNG_READS it has the two read functions only (a file read gives
 * one pixel of bytes 1, 2, 3, 4); without, only png_image_free and
 * png_image_write_to_file. fake_png_calls counts every call. */
#include <stdint.h>
#include <string.h>

int fake_png_calls = 0;

struct fake_image {
  void* opaque;
  uint32_t version, width, height, format, flags, colormap_entries, warning_or_error;
  char message[64];
};

#ifdef FAKE_PNG_READS
int png_image_begin_read_from_file(struct fake_image* image, const char* name) {
  (void)name;
  ++fake_png_calls;
  image->width = 1;
  image->height = 1;
  return 1;
}

int png_image_finish_read(struct fake_image* image, const void* background, void* buffer,
                          int32_t stride, void* colormap) {
  (void)image;
  (void)background;
  (void)stride;
  (void)colormap;
  ++fake_png_calls;
  const uint8_t pixel[4] = {1, 2, 3, 4};
  memcpy(buffer, pixel, 4);
  return 1;
}
#else
void png_image_free(struct fake_image* image) {
  (void)image;
  ++fake_png_calls;
}

int png_image_write_to_file(struct fake_image* image, const char* file, int convert, const void* buffer,
                            int32_t stride, const void* colormap) {
  (void)image;
  (void)file;
  (void)convert;
  (void)buffer;
  (void)stride;
  (void)colormap;
  ++fake_png_calls;
  return 1;
}
#endif
