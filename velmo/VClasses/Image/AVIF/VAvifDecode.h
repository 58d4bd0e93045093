// AVIF decoding: a whole AVIF file in memory to RGBA8 pixels (rows top-down,
// bytes R, G, B, A).
//
// The box tree is parsed, the image item picked (the primary item, else the
// first item), decoded as one AV1 item or as an image grid of AV1 tiles
// (HEIF, ISO/IEC 23008-12 §6.6.2.3), an auxiliary alpha item merged and
// premultiplication undone, an embedded ICC profile applied, and then the
// transformative properties applied in one fixed order whatever order the
// file lists them in: clean aperture, rotation, mirroring (HEIF §6.5.10,
// §6.5.11, §6.5.12).
//
// Every function reports failure by false and sets no error. Sizes are
// bounded before anything is allocated: the AVIF pixel budget for grids,
// 2^31 - 1 bytes for canvases and item data; the AV1 decoder and converter
// bound the pictures themselves. Everything runs on the calling thread.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VAvifBoxes.h"
#include "VBytes.h"

namespace velmo {

// An empty file sets width and height to 0 and fails; otherwise AvifDecode.
[[nodiscard]] bool AvifDecodeBytes(const VBytes& file, VBytes& rgba, int& width, int& height);
// width = height = 0 first; rgba, width and height are replaced only on
// success.
[[nodiscard]] bool AvifDecode(const uint8_t* data, size_t len, VBytes& rgba, int& width, int& height);

// A "grid" item (its tiles from the primary tile list when usePrimaryTiles,
// else from the other list), or a single AV1 item, or with no item the first
// "mdat" payload.
[[nodiscard]] bool AvifDecodeItem(const uint8_t* data, size_t len, const AvifParseState* state, const AvifItem* item,
                    bool usePrimaryTiles, VBytes& rgba, uint32_t& width, uint32_t& height);
// One AV1 item: its bytes, its (or the file's first) "av1C", its "nclx" (or
// fallbackNclx) for the colour interpretation, and its "ispe" as a top-left
// crop of a larger decoded picture.
[[nodiscard]] bool AvifDecodeAv1Item(const uint8_t* data, size_t len, const AvifParseState* state, const AvifItem* item,
                       const AvifProperty* fallbackNclx, VBytes& rgba, uint32_t& width, uint32_t& height);
// The bytes of an item: a pointer into the file or the "idat" payload for a
// single extent, the extents joined in scratch for several; with no item,
// no location or no extent, the first non-empty "mdat" payload.
[[nodiscard]] bool AvifItemData(const uint8_t* data, size_t len, const AvifParseState* state, const AvifItem* item,
                  VBytes& scratch, const uint8_t** out, size_t* outSize);

// Rotation by angle & 3 steps of 90 degrees anti-clockwise ("irot"): a new
// image replaces rgba, width and height exchanged for odd angles. False when
// it cannot be allocated (rgba untouched).
[[nodiscard]] bool AvifRotate(VBytes& rgba, uint32_t& width, uint32_t& height, int angle);
// Mirroring in place ("imir"): axis 1 reverses every row (left and right
// exchanged), axis 0 reverses the row order (top and bottom exchanged).
void AvifMirror(VBytes& rgba, uint32_t width, uint32_t height, int axis);

}  // namespace velmo
