// DecodeImage: the one generic decoding entry of the image-file classes.
// Recognises the format from the first bytes of the data (the name hint
// decides only when no signature matches, and only when the whole hint is
// an extension such as ".tga"), drives the matching decoder, brings embedded
// colour information (ICC profiles, EXIF colour space, PNG colour chunks) to
// sRGB and returns RGBA8, rows top-down. No orientation tag is applied.
// Nothing is kept between calls, so calls may run on several threads.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VImageFile.h"
#include "VString.h"

namespace velmo {

class VPngFile;


// False for null data or outputs, fewer than 4 or more than 1 GiB of input,
// an unrecognised format or a decoding error. On false the content of
// *pixels is unspecified (it may hold an image that failed the size check).
[[nodiscard]] bool DecodeImage(const uint8_t* data, size_t length, VString nameHint, int* width, int* height,
                 VBytes* pixels);
// As DecodeImage; *progressive (when given) is set true only for a
// progressive JPEG (frame marker SOF2).
[[nodiscard]] bool DecodeImageEx(const uint8_t* data, size_t length, VString nameHint, int* width, int* height,
                   VBytes* pixels, bool* progressive);
// Decodes with the given format, skipping detection.
[[nodiscard]] bool DecodeImageAs(ImageFormat format, const uint8_t* data, size_t length, int* width, int* height,
                   VBytes* pixels, bool* progressive);

// The format from the magic bytes; ImageFormat_Unknown when nothing matches.
// TGA has no magic and is never sniffed.
ImageFormat SniffImageFormat(const uint8_t* data, size_t length);
// The strict ICO/CUR test of sniffing: a sane header and a first entry whose
// data lies in the file and starts like a PNG or a bitmap info header.
[[nodiscard]] bool IsIco(const uint8_t* data, size_t length);
// ".nef", ".cr2", ".cr3", ".dng", ".arw", ".orf", ".rw2", in any ASCII case.
bool IsRawPhotoExtension(const VString& ext);
// width, height > 0, w*h <= 2^28, 4*w*h <= 2^30 and rgba holds at least
// 4*w*h bytes (a larger buffer passes).
bool CheckRgbaSize(const VBytes& rgba, int width, int height);

// Colour steps: convert rgba (width*height pixels, alpha untouched) to sRGB
// from what the file says of its colour space. A step that finds nothing
// usable, or whose converter refuses the data, leaves the pixels unchanged.
void ApplyJpegColorSpace(const uint8_t* data, size_t length, uint8_t* rgba, int width, int height);
void ApplyPngColorSpace(const VPngFile& png, uint8_t* rgba, int width, int height);
void ApplyPsdColorSpace(const uint8_t* data, size_t length, uint8_t* rgba, int width, int height);
void ApplyTiffColorSpace(const uint8_t* data, size_t length, uint8_t* rgba, int width, int height);
void ApplyWebpColorSpace(const uint8_t* data, size_t length, uint8_t* rgba, int width, int height);

}  // namespace velmo
