// Raster images: the image record of the script class V_ImgOp, the pixel
// format every image block of the engine shares, the PNG binding (libpng's
// simplified interface, loaded at run time), the whole-file reader of the
// decoders, the JPEG and GIF decoders and the script class V_PNG.
//
// Pixel block: Width x Height unsigned 32-bit words, rows from the top with
// no gap between them, pixel (x, y) at word y x Width + x. A word reads
//
//   31      24 23      16 15       8 7        0
//   +---------+----------+----------+---------+
//   |    T    |    R     |    G     |    B    |   bytes in memory: B G R T
//   +---------+----------+----------+---------+
//
// where T is the transparency, 255 - alpha: 0 fully opaque, 255 fully
// transparent. Every pixel block is a page block of the engine's page
// allocator (PgMemoryAlloc) requested in 4096-byte units (ImgPageCount) and
// is given back with PgMemoryFree by whoever holds it.
//
// Decoders (PngDecode, JpgDecode, GifDecode) share one
// contract: (path or null, data, data length, &width, &height) -> a new
// pixel block, or null. Exactly one source is given: a path (data null,
// length 0) or a stream in memory, which is only read. Width and height are
// written only on success; a failure prints nothing and keeps its reason
// inside the decoder.
//
// Script classes are registered by their descriptors (ImgOpClassDescriptor,
// PngClassDescriptor): the name, the constructor entry and the method table
// of {signature, entry} rows. A method is entered with the call's argument
// block (word 2 the object, whose word 2 holds the native record; from word
// 4 on one pointer per argument in signature order), the argument count and
// the result cell (word 3 an integer or address result, words 0 and 1 a
// string); it stores its result there and returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"

namespace zav {

// The warning of methods that the native UI engine does not provide
// (class, method, id) belongs to the forms layer above, which keeps one
// once-only flag per id for every class; the driver installs it here. While
// it is empty the methods of this folder that would warn stay silent.
using NativeUiWarning = void (*)(const char* class_name, const char* method_name, uint64_t id);
extern NativeUiWarning volatile NativeUiWarningHook;

// ---- The image record of V_ImgOp ------------------------------------------------------------

constexpr uint64_t kImgUnitBytes = 4096;       // the unit of ImgPageCount and Capacity
constexpr uint64_t kImgFileNameBytes = 260;    // at most 259 bytes of text and a NUL
constexpr uint64_t kImgOpMethodCount = 68;     // rows of the method table of V_ImgOp

// The native record of one V_ImgOp object, zero at creation.
struct ImgBuf {
  uint64_t Capacity;    // bytes the block was requested with (units x 4096); 0 without a block
  uint64_t DataSize;    // raw bytes PrepareBuf last made room for; 0 unless the block holds them
  uint32_t* Buf;        // the block: Width x Height pixel words, or raw bytes after PrepareBuf
  uint32_t* EditBuf;    // never set by any operation: always null
  int64_t Width;        // as recorded, not checked against the block
  int64_t Height;
  char FileName[kImgFileNameBytes];  // the last file LoadImage loaded; empty until then
};
static_assert(offsetof(ImgBuf, Capacity) == 0 && offsetof(ImgBuf, DataSize) == 8);
static_assert(offsetof(ImgBuf, Buf) == 16 && offsetof(ImgBuf, EditBuf) == 24);
static_assert(offsetof(ImgBuf, Width) == 32 && offsetof(ImgBuf, Height) == 40);
static_assert(offsetof(ImgBuf, FileName) == 48 && sizeof(ImgBuf) == 312);

// The page count handed to PgMemoryAlloc for a block of bytes: the number of
// 4096-byte units that hold them, at least 1. The allocator's page is 16 KB,
// so every block has more room than it needs.
uint64_t ImgPageCount(uint64_t bytes);

// Gives the record's block back to the page allocator (when there is one)
// and sets Capacity and DataSize to 0; the size and the name stay.
void ReleaseBuf(ImgBuf* record);
// Installs block, a page block of ImgPageCount(width x height x 4) units,
// as the record's image (the old block released first); DataSize stays 0
// and the name stays.
void InstallBuf(ImgBuf* record, uint32_t* block, int64_t width, int64_t height);

// ---- Decoders and the PNG writer -------------------------------------------------------------

// Image files read whole are at most this many bytes (256 MiB).
constexpr int64_t kImageFileLimit = 268435456;
// Images with more pixels than this (256 MiB of pixel words) are refused
// before anything is allocated for them: a GIF screen, a PNG header, and
// the pixels a PNG write converts.
constexpr uint64_t kImageMaxPixels = 67108864;

// Reads the whole file at path into a new C-heap block (platform_malloc);
// the caller frees it with platform_free. Null, with *size_out untouched,
// when the file cannot be opened, its size is not 1 to kImageFileLimit
// bytes, the block cannot be had or fewer bytes than the size came in.
uint8_t* ReadImageFile(const char* path, int64_t* size_out);

// Loads libpng (once per process; a failure is reported once on standard
// error and never retried): 0 when its read functions were found, else -1.
int64_t PngBind();

// The PNG reader (decoder contract above): libpng converts every PNG to
// blue, green, red, alpha; the alpha a becomes the transparency 255 - a.
uint32_t* PngDecode(const char* path, const uint8_t* data, uint64_t data_len, int64_t* out_width,
                    int64_t* out_height);

// Writes width x height pixel words as a PNG file with alpha 255 - T, so
// opaque pixels stay opaque. 1 when the file was written; 0 without libpng,
// for a null block, a width or height that is 0 or does not fit a PNG, an
// image above kImageMaxPixels, or a failed write. The block is not changed.
int64_t PngWrite(const char* path, const uint32_t* pixels, int64_t width, int64_t height);

// The GIF decoder (decoder contract above): the first image of a GIF87a or
// GIF89a stream on a screen-sized block. Painted pixels are opaque; pixels
// the image leaves (outside its rectangle, of the transparent index, or
// after an early end) stay 0xFF000000.
uint32_t* GifDecode(const char* path, const uint8_t* data, uint64_t data_len, int64_t* out_width,
                    int64_t* out_height);

// The JPEG decoder (decoder contract above): Huffman-coded 8-bit frames,
// baseline, extended sequential or progressive, with one component (grey)
// or three (YCbCr, or RGB when the component ids say R, G, B or an Adobe
// segment with transform 0 comes without a JFIF one). Every pixel is
// opaque.
uint32_t* JpgDecode(const char* path, const uint8_t* data, uint64_t data_len, int64_t* out_width,
                    int64_t* out_height);

// ---- Kernels ---------------------------------------------------------------------------------
//
// The kernels work on pixel blocks of 4-byte pixels, rows back to back, and
// never read or write outside the blocks whose sizes they are given. A
// channel value computed in floating point becomes a byte by clamping to
// 0..255 and truncating toward zero; a value that is not a number gives 0.

// The decoder of a stream in memory, chosen by its first bytes (PNG
// 89 50 4E 47, JPEG FF D8 FF, GIF 47 49 46 38): its result, or null for a
// null stream, fewer than 4 bytes or no known signature.
uint32_t* SniffAndDecode(const uint8_t* data, uint64_t data_len, int64_t* out_width,
                         int64_t* out_height);

// Scales a width x height block to target width x target height: a
// horizontal pass when the widths differ, then a vertical pass when the
// heights differ, each enlarging (linear interpolation) or reducing (area
// averaging) by its direction. The horizontal pass runs as one line over
// the whole block, so the last outputs of a row blend toward the next row.
// Null, allocating nothing, when both sizes are unchanged, for a null
// source, a size below 1, or a target too large to count its bytes. The
// source is only read. ResampleImgPg's block is a page block (PgMemoryFree),
// ResampleImgS's an S-heap block (FreeS).
uint32_t* ResampleImgPg(const uint32_t* pixels, int64_t width, int64_t height,
                        int64_t target_width, int64_t target_height);
uint32_t* ResampleImgS(const uint32_t* pixels, int64_t width, int64_t height,
                       int64_t target_width, int64_t target_height);
// One kernel alone, in its own direction (a target not smaller, or not
// larger, than the source in each dimension; a dimension that goes the other
// way, or a size below 1, gives null). Selector 1 takes blocks from the page
// allocator, any other value from the S heap. With both sizes unchanged the
// source itself is returned: a kernel makes no copy.
uint32_t* EnlargeImg(const uint32_t* pixels, int64_t width, int64_t height, int64_t target_width,
                     int64_t target_height, int64_t selector);
uint32_t* ReduceImg(const uint32_t* pixels, int64_t width, int64_t height, int64_t target_width,
                    int64_t target_height, int64_t selector);
uint32_t* EnlargeImgS(const uint32_t* pixels, int64_t width, int64_t height,
                      int64_t target_width, int64_t target_height);
uint32_t* ReduceImgS(const uint32_t* pixels, int64_t width, int64_t height,
                     int64_t target_width, int64_t target_height);

// Turns a block by angle radians about its centre (clockwise on a picture
// shown top row first) into a new S-heap block (FreeS) of *out_width x
// *out_height words, large enough for the turned picture plus a margin.
// Output pixels blend their four source neighbours bilinearly: opaque when
// all four lie inside, fully transparent when some do not, 0xFF000000 when
// none does. A negative size counts as 0.
uint32_t* RotateImg(const uint32_t* pixels, int64_t width, int64_t height, double angle,
                    int64_t* out_width, int64_t* out_height);

// Integer scaling by whole columns and rows. The table holds at least the
// larger of w and h bytes.
// ReplicateImg repeats columns (when W > w) and rows (when H > h) into dst,
// which holds max(w, W) x max(h, H) pixels. Writes nothing when neither
// grows, when w or h is below 1, or when a column or row would be repeated
// more than 255 times.
void ReplicateImg(const uint32_t* src, uint32_t* dst, int64_t w, int64_t h, int64_t W, int64_t H,
                  uint8_t* counts);
// DecimateImg drops columns (when 0 <= W < w) and rows (when 0 <= H < h)
// in place; the result's rows are packed from the block's start. Result 0.
int64_t DecimateImg(uint32_t* pixels, int64_t w, int64_t h, int64_t W, int64_t H, uint8_t* marks);
// MergeShrinkImg blends columns and rows away into a new S-heap block
// (FreeS): the source itself when W = w and H = h; (W + 2) x h pixels with
// h rows of W from the start when only the width shrinks; otherwise W x
// (H + 2) pixels, a guard row of 0xFFFFFFFF and then the image rows (H, or
// H + 1 when the last single row is not merged). Null for sizes outside
// 0 <= W <= w, 0 <= H <= h, w and h at least 1. The source is not changed.
uint32_t* MergeShrinkImg(const uint32_t* src, int64_t w, int64_t h, int64_t W, int64_t H);

// Recolours every pixel in place by mode 1 to 12 with parameter p (tone
// curve, power curves, scaling, channel shifts, value curve, hue,
// saturation and value shifts); every pixel becomes opaque, and a mode
// outside 1 to 12 makes every pixel 0. Returns the milliseconds the pass
// took. Sizes outside 0 to 2^31 - 1 leave the block alone.
int64_t AdjustImgColors(uint32_t* pixels, int64_t width, int64_t height, int64_t mode, double p);
// Hue in degrees (0 to 359), saturation in percent (0 to 100), value 0 to
// 255 (the largest channel).
void RgbToHsv(uint64_t red, uint64_t green, uint64_t blue, uint64_t* hue, uint64_t* saturation,
              uint64_t* value);
// The inverse: any hue (taken modulo 360), a saturation above 100 counts as
// 100; a value above 255 gives colours above 255, which the caller limits.
void HsvToRgb(uint64_t hue, uint64_t saturation, uint64_t value, uint64_t* red, uint64_t* green,
              uint64_t* blue);

// Softens the interior of a block in place by repeated half-and-half
// averages with pairs of the eight neighbours; the border stays and every
// rewritten pixel is opaque. Sizes below 3 or above 2^31 - 1 leave the
// block alone.
void SmoothImg(uint32_t* pixels, int64_t width, int64_t height);

// ---- Script classes --------------------------------------------------------------------------

// "V_ImgOp": 68 methods; the constructor makes a zero ImgBuf (null when the
// C heap has no room).
const BinaryClassDesc* ImgOpClassDescriptor();
// "V_PNG": Read, ReadFromMem and Write; objects carry no state.
const BinaryClassDesc* PngClassDescriptor();

}  // namespace zav

// Vector graphics, the drawing behind V_ZAVV, has its own topic header.
#include "image/zavv.h"
