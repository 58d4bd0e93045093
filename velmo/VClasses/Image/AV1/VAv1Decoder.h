// The AV1 decoder's entry: the OBU reader (low-overhead bitstream format, AV1
// spec 5.3), LEB128 sizes, and Av1Decode, which turns the OBUs of one AV1
// image item into one picture of 16-bit planar samples.
//
// Still images only: decoding stops at the first finished frame that is shown
// (or at the end of the data), and only intra frames are accepted.
#pragma once
#include <stdint.h>
#include "VBytes.h"

namespace velmo {

enum Av1ObuType : uint8_t {
  OBU_SEQUENCE_HEADER = 1,
  OBU_TEMPORAL_DELIMITER = 2,
  OBU_FRAME_HEADER = 3,
  OBU_TILE_GROUP = 4,
  OBU_METADATA = 5,
  OBU_FRAME = 6,
  OBU_REDUNDANT_FRAME_HEADER = 7,
  OBU_TILE_LIST = 8,
  OBU_PADDING = 15,
};

struct Av1ObuHeader {
  uint8_t obu_forbidden_bit;  // 0 in a filled header
  uint8_t obu_type;
  uint8_t obu_extension_flag;
  uint8_t obu_has_size_field;
  uint8_t temporal_id;  // 0 without extension
  uint8_t spatial_id;
  uint64_t obu_size;    // 0 without a size field
  uint32_t headerSize;  // bytes up to the payload
};

// The decoded picture: planes of unsigned 16-bit samples (also for 8-bit
// content), rows packed (stride = width). Only the first NumPlanes entries
// of the per-plane arrays are filled.
struct Av1Picture {
  uint32_t width;         // UpscaledWidth
  uint32_t height;        // FrameHeight
  uint32_t renderWidth;
  uint32_t renderHeight;
  uint8_t bitDepth;
  uint8_t monochrome;
  uint8_t subsamplingX;   // 0 when monochrome
  uint8_t subsamplingY;
  uint8_t chromaSamplePosition;
  uint8_t colorPrimaries;           // 2 (unspecified) by default
  uint8_t transferCharacteristics;
  uint8_t matrixCoefficients;
  uint8_t fullRange;
  int32_t planeWidth[3];
  int32_t planeHeight[3];
  int32_t planeStride[3];
  VBytes planes[3];

  Av1Picture();
  // Takes the source's values; the plane buffers are exchanged, so the
  // source ends up holding this picture's former planes.
  Av1Picture& operator=(Av1Picture&& other);
  Av1Picture(const Av1Picture&) = delete;
  Av1Picture& operator=(const Av1Picture&) = delete;
};

// The OBU header at data: false for no data, a set forbidden bit, a missing
// extension byte, or a size field that is missing, longer than 8 bytes,
// above 2^31 - 1 or runs past length. A null header only validates.
[[nodiscard]] bool Av1ReadObuHeader(const uint8_t* data, int32_t length, Av1ObuHeader* header);

// leb128() of at most maxBytes (capped at 10) bytes of data; false when the
// value does not end within them or would pass 64 bits. Writes nothing then.
[[nodiscard]] bool Leb128Read(const uint8_t* data, int32_t length, uint64_t* value, int32_t* bytesUsed, int32_t maxBytes);
// Writes value as leb128() into buffer; the byte count, 0 when it does not
// fit (the bytes written so far stay) or buffer is null.
[[nodiscard]] int32_t Leb128Write(uint64_t value, uint8_t* buffer, int32_t capacity);

// Decodes one AV1 image item: the sequence header may come from configObus
// (the av1C configuration OBUs) or from the data itself. True when a frame
// was decoded and copied into picture. Bad arguments leave picture as it
// was; any other failure leaves it reset (or partly filled when a plane
// cannot be copied).
[[nodiscard]] bool Av1Decode(const uint8_t* data, int32_t length, Av1Picture& picture, const uint8_t* configObus,
               int32_t configLength);

#ifdef VELMO_TEST_HOOKS
struct Av1CodecState;
// Test builds only: Av1Decode hands tile groups to hook instead of the tile
// decoder (null restores it), so the OBU loop can be driven by hand.
using Av1TileGroupHook = bool (*)(Av1CodecState* state, const uint8_t* data, int32_t length, bool* frameDone);
void Av1TestSetTileGroupDecoder(Av1TileGroupHook hook);
class VWorkerPool;
// Test builds only: Av1Decode puts pool into every codec state it creates
// (null: none, as in the product), so tiles, the loop filter and CDEF take
// their parallel paths. The pool runs one job at a time: decodes that share
// it must not overlap.
void Av1TestSetWorkerPool(VWorkerPool* pool);
#endif

}  // namespace velmo
