#include "VLzw.h"
#include <new>
#include "VRuntime.h"

namespace velmo {

namespace {
constexpr uint64_t kMaxOutput = VBytes::kMaxSize;  // the largest VBytes

uint64_t CapToLimit(uint64_t n, int64_t limit) {
  if (n > kMaxOutput) n = kMaxOutput;
  if (limit > 0 && n > uint64_t(limit)) n = uint64_t(limit);
  return n;
}
}  // namespace

bool LzwInit(LzwState* state, int rootBits, int64_t limit, uint64_t capacity) {
  if (!state || rootBits < 0 || rootBits > 12) return false;
  for (int k = 0; k < LzwState::kCodes; k++) {
    state->prefix[k] = LzwState::kLzwRoot;
    state->suffix[k] = uint8_t(k);
  }
  state->limit = limit;
  state->produced = 0;
  state->output.Clear();
  state->out = nullptr;
  state->capacity = 0;
  capacity = CapToLimit(capacity ? capacity : 1, limit);
  if (capacity == 0) capacity = 1;
  if (!state->output.Alloc(uint32_t(capacity))) return false;
  state->out = state->output.Data();
  state->capacity = capacity;
  return true;
}

bool LzwEmitString(LzwState* state, int code) {
  if (!state || code < 0 || code >= LzwState::kCodes || !state->out) return false;
  // Length: walk the prefix chain to its root.
  uint64_t length = 1;
  int k = code;
  while (state->prefix[k] != LzwState::kLzwRoot) {
    k = state->prefix[k];
    if (k >= LzwState::kCodes || ++length > uint64_t(LzwState::kCodes)) return false;
  }
  uint64_t needed = state->produced + length;
  if (state->limit > 0 && needed > uint64_t(state->limit)) return false;
  if (needed > state->capacity) {
    uint64_t grown = CapToLimit(state->capacity * 2 > needed ? state->capacity * 2 : needed, state->limit);
    if (grown < needed) return false;
    if (!state->output.Resize(uint32_t(grown))) return false;
    state->out = state->output.Data();
    state->capacity = grown;
  }
  // The suffixes come out last byte first.
  uint8_t* p = state->out + state->produced + length;
  k = code;
  for (uint64_t i = 0; i < length; i++) {
    *--p = state->suffix[k];
    k = state->prefix[k];
  }
  state->produced = needed;
  return true;
}

VBytes LzwTakeOutput(LzwState* state) {
  VBytes result;
  if (!state) return result;
  if (state->produced == 0) {
    state->output.Clear();
  } else if (state->produced < state->capacity) {
    state->output.Truncate(uint32_t(state->produced));
  }
  result.Swap(state->output);
  state->out = nullptr;
  state->capacity = 0;
  state->produced = 0;
  return result;
}

VBytes GifLzwDecode(const uint8_t* data, size_t length, int minCodeSize, int64_t limit) {
  if (!data || length == 0 || limit < 0 || minCodeSize < 2 || minCodeSize > 8) return VBytes();
  // The dictionary is 12 KiB: kept off the stack of a fiber or worker thread.
  auto* state = static_cast<LzwState*>(velmo::malloc(sizeof(LzwState)));
  if (!state) return VBytes();
  new (state) LzwState();
  uint64_t first = length < 128 ? 1024 : uint64_t(length) * 8;
  VBytes result;
  if (LzwInit(state, minCodeSize, limit, first)) {
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    int next = clear + 2;
    int width = minCodeSize + 1;
    int previous = -1;
    uint8_t previousFirst = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    size_t pos = 0;
    bool ok = true;
    for (;;) {
      while (bitCount < width && pos < length) {
        bits |= uint32_t(data[pos++]) << bitCount;
        bitCount += 8;
      }
      if (bitCount < width) break;  // the data ends mid-stream: keep what was produced
      int code = int(bits & ((1u << width) - 1));
      bits >>= width;
      bitCount -= width;
      if (code == clear) {
        next = clear + 2;
        width = minCodeSize + 1;
        previous = -1;
        continue;
      }
      if (code == end) break;
      uint64_t start = state->produced;
      if (code >= next) {
        // KwKwK: the code being defined right now, previous + its first byte.
        if (code != next || previous < 0 || next > 4095) {
          ok = false;
          break;
        }
        state->prefix[next] = uint16_t(previous);
        state->suffix[next] = previousFirst;
        next++;
        if (!LzwEmitString(state, code)) {
          ok = false;
          break;
        }
      } else {
        if (!LzwEmitString(state, code)) {
          ok = false;
          break;
        }
        if (previous >= 0 && next < 4096) {
          state->prefix[next] = uint16_t(previous);
          state->suffix[next] = state->out[start];
          next++;
        }
      }
      previous = code;
      previousFirst = state->out[start];
      if (next == (1 << width) && width < 12) width++;
    }
    if (ok) result = LzwTakeOutput(state);
  }
  state->~LzwState();
  velmo::free(state);
  return result;
}

}  // namespace velmo
