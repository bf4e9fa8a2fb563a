// The method entries of V_ImgOp, by the file that holds them. The method
// table (img_op_class.cpp) pairs each with its signature; a method's number
// is its row, counted from 1.
#pragma once

#include <cstdint>

#include "exec/exec.h"

namespace zav::image_detail {

// The constructor entry: a new zero ImgBuf from the C heap, or 0.
ZAV_ENTRY uint64_t ImgOpConstruct();
// The object has gone: its record goes with it. The block stays, as it
// does while the object lives: GetBuf lends it out without giving it away,
// so only Clear, or the script that took it with GetBufAndClear, gives it
// back.
ZAV_ENTRY uint64_t ImgOpDestruct(uint64_t record);

// img_buf.cpp: the block's creation, hand-out and release.
// A block of more units than the page allocator's whole reservation ends
// the run in the allocator's fatal report, which names no statement: when
// units are that many, one line first names the call, its size as the
// script gave it and the script's file and line.
void NamePixelsBeyondReach(const char* method, int64_t width, int64_t height, uint64_t units);
void NameBytesBeyondReach(const char* method, int64_t bytes, uint64_t units);
ZAV_ENTRY int64_t ImgOpPrepareBuf(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpGetBuf(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpGetBufAndClear(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpGetWidth(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpGetHeight(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpSetImgBuf(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpClear(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpCreateImgBuf(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpGetEditBuf(uint64_t* const* args, int64_t count, uint64_t* cell);

// image_loading.cpp: loading and decoding into the object.
ZAV_ENTRY int64_t ImgOpExtractJpgToBuf(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpExtractJpgToBufA(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpLoadImage(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpDecodeImageFromBuf(uint64_t* const* args, int64_t count, uint64_t* cell);
// Clears the once-only flags of the class's own warnings. For tests.
void ResetImgOpWarningsForTests();

// img_edit.cpp: the editing operations.
ZAV_ENTRY int64_t ImgOpResizeImage(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpBrightness(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpRotate(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpCrop(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpScale(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t ImgOpFillRect(uint64_t* const* args, int64_t count, uint64_t* cell);

}  // namespace zav::image_detail
