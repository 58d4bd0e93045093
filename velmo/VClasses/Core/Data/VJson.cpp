// Strict JSON parser and compact writer (RFC 8259).
#include "VJson.h"

#include "VDoubleToText.h"
#include "VNumberParse.h"
#include "VRuntime.h"

namespace velmo {

namespace {

// A parsed tree lives in chunks taken from the heap one at a time; every
// string, element and member block below the root is carved out of them.
// The root's own block is allocated alone with a header in front that holds
// the chunk list, so Free of the root releases the whole tree in a few calls.
struct ArenaChunk {
  ArenaChunk* next;
  size_t size;  // usable bytes after this header
};

struct TreeHeader {
  ArenaChunk* chunks;
  uint64_t reserved;  // keeps the block behind it 16-byte aligned
};

constexpr size_t kChunkSize = 64 * 1024 - sizeof(ArenaChunk);

// Decoded string bytes and the members/elements of open containers are
// collected on one growing stack and copied out when complete.
struct JsonParser {
  const char* p;
  // The text's true end when its length is known (a zero byte before it is
  // a byte like any other); null when the first zero byte ends the text.
  const char* end;
  char* stack;
  size_t capacity;
  size_t top;
  int depth;
  ArenaChunk* chunks;  // newest first
  char* free;          // unused bytes of the newest chunk
  size_t left;
};

void FreeChunks(ArenaChunk* c) {
  while (c) {
    ArenaChunk* next = c->next;
    velmo::free(c);
    c = next;
  }
}

// n bytes (8-byte aligned) for a block below the root; the root's block
// (depth 0) gets a block of its own behind a TreeHeader.
void* TreeAlloc(JsonParser* c, size_t n, bool root) {
  if (root) {
    if (n > SIZE_MAX - sizeof(TreeHeader)) return nullptr;
    TreeHeader* h = static_cast<TreeHeader*>(velmo::malloc(sizeof(TreeHeader) + n));
    if (!h) return nullptr;
    h->chunks = nullptr;
    h->reserved = 0;
    return h + 1;
  }
  n = (n + 7) & ~size_t(7);
  if (n == 0) n = 8;
  if (n > c->left) {
    size_t size = n > kChunkSize / 4 ? n : kChunkSize;
    if (size > SIZE_MAX - sizeof(ArenaChunk)) return nullptr;
    ArenaChunk* chunk = static_cast<ArenaChunk*>(velmo::malloc(sizeof(ArenaChunk) + size));
    if (!chunk) return nullptr;
    chunk->size = size;
    char* data = reinterpret_cast<char*>(chunk + 1);
    if (size != kChunkSize && c->chunks) {
      // A large block gets a chunk of its own behind the newest one, which
      // keeps its free space.
      chunk->next = c->chunks->next;
      c->chunks->next = chunk;
      return data;
    }
    chunk->next = c->chunks;
    c->chunks = chunk;
    c->free = data;
    c->left = size;
  }
  void* at = c->free;
  c->free += n;
  c->left -= n;
  return at;
}

void* Push(JsonParser* c, size_t n) {
  if (c->top + n > c->capacity || c->top + n < c->top) {
    size_t cap = c->capacity ? c->capacity : 256;
    size_t need = c->top + n;
    if (need < c->top) return nullptr;
    while (cap < need) {
      size_t next = cap + cap / 2;
      if (next <= cap) {
        cap = need;
        break;
      }
      cap = next;
    }
    char* grown = static_cast<char*>(velmo::realloc(c->stack, cap));
    if (!grown) return nullptr;
    c->stack = grown;
    c->capacity = cap;
  }
  void* at = c->stack + c->top;
  c->top += n;
  return at;
}

// True when the zero byte at p is the end of the text rather than a zero
// byte inside it.
inline bool AtTextEnd(const JsonParser* c, const char* p) { return !c->end || p == c->end; }

inline bool IsSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

void SkipSpace(JsonParser* c) {
  const char* p = c->p;
  while (IsSpace(*p)) p++;
  c->p = p;
}

void SetNull(VJsonValue* v) {
  v->payload = 0;
  v->size = 0;
  v->type = Json_Null;
}

template <typename T>
T* PayloadPtr(const VJsonValue* v) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(v->payload));
}

int ParseValue(JsonParser* c, VJsonValue* v);

// The header in front of a root's own block; null for values without one.
TreeHeader* RootHeader(const VJsonValue* v) {
  if (v->type != Json_String && v->type != Json_Array && v->type != Json_Object) return nullptr;
  if (!v->payload) return nullptr;
  return PayloadPtr<TreeHeader>(v) - 1;
}

int ParseLiteral(JsonParser* c, VJsonValue* v, const char* word, int32_t type) {
  const char* p = c->p;
  for (int i = 0; word[i]; i++) {
    if (p[i] != word[i]) return JsonError_InvalidValue;  // stops at the text's zero too
  }
  c->p = p + velmo::strlen(word);
  v->type = type;
  return JsonError_None;
}

inline bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

int ParseNumber(JsonParser* c, VJsonValue* v) {
  const char* start = c->p;
  const char* p = start;
  if (*p == '-') p++;
  if (*p == '0') {
    p++;
  } else {
    if (*p < '1' || *p > '9') return JsonError_InvalidValue;
    while (IsDigit(*p)) p++;
  }
  if (*p == '.') {
    p++;
    if (!IsDigit(*p)) return JsonError_InvalidValue;
    while (IsDigit(*p)) p++;
  }
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    if (!IsDigit(*p)) return JsonError_InvalidValue;
    while (IsDigit(*p)) p++;
  }
  size_t n = size_t(p - start);
  if (n > 0x7fffffff) return JsonError_InvalidValue;
  char* end = nullptr;
  double d = ParseDoubleN(start, int(n), &end);
  if (d == __builtin_inf() || d == -__builtin_inf()) return JsonError_NumberTooBig;
  uint64_t bits;
  velmo::memcpy(&bits, &d, 8);
  v->payload = bits;
  v->size = 0;
  v->type = Json_Number;
  c->p = p;
  return JsonError_None;
}

int ParseHex4(const char* p, uint32_t* out) {
  uint32_t u = 0;
  for (int i = 0; i < 4; i++) {
    char ch = p[i];  // a zero stops the loop before anything past it is read
    u <<= 4;
    if (ch >= '0' && ch <= '9') u |= uint32_t(ch - '0');
    else if (ch >= 'A' && ch <= 'F') u |= uint32_t(ch - 'A' + 10);
    else if (ch >= 'a' && ch <= 'f') u |= uint32_t(ch - 'a' + 10);
    else return JsonError_InvalidHex;
  }
  *out = u;
  return JsonError_None;
}

bool PushUtf8(JsonParser* c, uint32_t u) {
  char buf[4];
  int n;
  if (u < 0x80) {
    buf[0] = char(u);
    n = 1;
  } else if (u < 0x800) {
    buf[0] = char(0xC0 | (u >> 6));
    buf[1] = char(0x80 | (u & 0x3F));
    n = 2;
  } else if (u < 0x10000) {
    buf[0] = char(0xE0 | (u >> 12));
    buf[1] = char(0x80 | ((u >> 6) & 0x3F));
    buf[2] = char(0x80 | (u & 0x3F));
    n = 3;
  } else {
    buf[0] = char(0xF0 | (u >> 18));
    buf[1] = char(0x80 | ((u >> 12) & 0x3F));
    buf[2] = char(0x80 | ((u >> 6) & 0x3F));
    buf[3] = char(0x80 | (u & 0x3F));
    n = 4;
  }
  void* at = Push(c, size_t(n));
  if (!at) return false;
  velmo::memcpy(at, buf, size_t(n));
  return true;
}

// Decodes the string at c->p (which is on the opening quote) into a new
// block of length + 1 bytes of the tree (a root string's own block unless
// it is a member name).
int ParseStringRaw(JsonParser* c, char** outChars, int64_t* outLength, bool key) {
  size_t base = c->top;
  const char* p = c->p + 1;
  int err = JsonError_None;
  for (;;) {
    // Plain run up to the next quote, backslash or control byte.
    const char* run = p;
    while (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') p++;
    if (p > run) {
      void* at = Push(c, size_t(p - run));
      if (!at) {
        err = JsonError_OutOfMemory;
        break;
      }
      velmo::memcpy(at, run, size_t(p - run));
    }
    char ch = *p;
    if (ch == '"') {
      p++;
      size_t len = c->top - base;
      if (len >= 0x7fffffff) {
        err = JsonError_OutOfMemory;
        break;
      }
      char* s = static_cast<char*>(TreeAlloc(c, len + 1, c->depth == 0 && !key));
      if (!s) {
        err = JsonError_OutOfMemory;
        break;
      }
      if (len) velmo::memcpy(s, c->stack + base, len);
      s[len] = 0;
      c->top = base;
      c->p = p;
      *outChars = s;
      *outLength = int64_t(len);
      return JsonError_None;
    }
    if (ch == 0) {
      err = AtTextEnd(c, p) ? JsonError_MissQuote : JsonError_InvalidChar;
      break;
    }
    if (ch != '\\') {
      err = JsonError_InvalidChar;
      break;
    }
    p++;
    char e = *p;
    char single = 0;
    switch (e) {
      case '"': single = '"'; break;
      case '\\': single = '\\'; break;
      case '/': single = '/'; break;
      case 'b': single = '\b'; break;
      case 'f': single = '\f'; break;
      case 'n': single = '\n'; break;
      case 'r': single = '\r'; break;
      case 't': single = '\t'; break;
      case 'u': break;
      default: err = JsonError_InvalidEscape; break;
    }
    if (err) break;
    if (e != 'u') {
      char* at = static_cast<char*>(Push(c, 1));
      if (!at) {
        err = JsonError_OutOfMemory;
        break;
      }
      *at = single;
      p++;
      continue;
    }
    uint32_t u;
    err = ParseHex4(p + 1, &u);
    if (err) break;
    p += 5;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (p[0] != '\\' || p[1] != 'u') {
        err = JsonError_InvalidSurrogate;
        break;
      }
      uint32_t low;
      err = ParseHex4(p + 2, &low);
      if (err) break;
      if (low < 0xDC00 || low > 0xDFFF) {
        err = JsonError_InvalidSurrogate;
        break;
      }
      p += 6;
      u = 0x10000 + (((u - 0xD800) << 10) | (low - 0xDC00));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      err = JsonError_InvalidSurrogate;
      break;
    }
    if (!PushUtf8(c, u)) {
      err = JsonError_OutOfMemory;
      break;
    }
  }
  c->top = base;
  return err;
}

int ParseString(JsonParser* c, VJsonValue* v) {
  char* s = nullptr;
  int64_t n = 0;
  int err = ParseStringRaw(c, &s, &n, false);
  if (err) return err;
  v->payload = uint64_t(reinterpret_cast<uintptr_t>(s));
  v->size = n;
  v->type = Json_String;
  return JsonError_None;
}

// Copies one parsed element or member onto the stack.
int PushItem(JsonParser* c, const void* item, size_t size) {
  void* at = Push(c, size);
  if (!at) return JsonError_OutOfMemory;
  velmo::memcpy(at, item, size);
  return JsonError_None;
}

// After an element or member: a ',' (*more, the spaces after it skipped), the
// closing bracket close (!*more, taken), or anything else: commaError.
int AfterItem(JsonParser* c, char close, int commaError, bool* more) {
  SkipSpace(c);
  if (*c->p == ',') {
    c->p++;
    SkipSpace(c);
    *more = true;
    return JsonError_None;
  }
  if (*c->p == close) {
    c->p++;
    *more = false;
    return JsonError_None;
  }
  return commaError;
}

// Ends an array or object whose count items of itemSize bytes were pushed
// since base: unless err is set, they move into one tree block and v becomes
// the container of the type given. The stack and the depth are restored
// either way; the result is err or the allocation's failure.
int CloseContainer(JsonParser* c, VJsonValue* v, int err, size_t base, int64_t count, size_t itemSize, bool root,
                   int32_t type) {
  void* items = nullptr;
  if (!err && count > 0) {
    items = TreeAlloc(c, size_t(count) * itemSize, root);
    if (!items) err = JsonError_OutOfMemory;
    else velmo::memcpy(items, c->stack + base, size_t(count) * itemSize);
  }
  c->top = base;
  c->depth--;
  if (err) return err;
  v->payload = uint64_t(reinterpret_cast<uintptr_t>(items));
  v->size = count;
  v->type = type;
  return JsonError_None;
}

int ParseArray(JsonParser* c, VJsonValue* v) {
  if (c->depth >= kJsonMaxDepth) return JsonError_InvalidValue;
  bool root = c->depth == 0;
  c->depth++;
  c->p++;
  SkipSpace(c);
  size_t base = c->top;
  int64_t count = 0;
  int err = JsonError_None;
  if (*c->p == ']') {
    c->p++;
  } else {
    for (;;) {
      VJsonValue e;
      SetNull(&e);
      err = ParseValue(c, &e);
      if (err) break;
      err = PushItem(c, &e, sizeof e);
      if (err) break;
      count++;
      bool more = false;
      err = AfterItem(c, ']', JsonError_ArrayComma, &more);
      if (err || !more) break;
    }
  }
  return CloseContainer(c, v, err, base, count, sizeof(VJsonValue), root, Json_Array);
}

int ParseObject(JsonParser* c, VJsonValue* v) {
  if (c->depth >= kJsonMaxDepth) return JsonError_InvalidValue;
  bool root = c->depth == 0;
  c->depth++;
  c->p++;
  SkipSpace(c);
  size_t base = c->top;
  int64_t count = 0;
  int err = JsonError_None;
  if (*c->p == '}') {
    c->p++;
  } else {
    for (;;) {
      VJsonMember m;
      m.key = nullptr;
      m.keyLength = 0;
      SetNull(&m.value);
      if (*c->p != '"') {
        err = JsonError_ObjectKey;
        break;
      }
      err = ParseStringRaw(c, &m.key, &m.keyLength, true);
      if (err) break;
      SkipSpace(c);
      if (*c->p != ':') {
        err = JsonError_ObjectColon;
        break;
      }
      c->p++;
      SkipSpace(c);
      err = ParseValue(c, &m.value);
      if (err) break;
      err = PushItem(c, &m, sizeof m);
      if (err) break;
      count++;
      bool more = false;
      err = AfterItem(c, '}', JsonError_ObjectComma, &more);
      if (err || !more) break;
    }
  }
  return CloseContainer(c, v, err, base, count, sizeof(VJsonMember), root, Json_Object);
}

int ParseValue(JsonParser* c, VJsonValue* v) {
  switch (*c->p) {
    case 0: return AtTextEnd(c, c->p) ? JsonError_ExpectValue : JsonError_InvalidValue;
    case '"': return ParseString(c, v);
    case '[': return ParseArray(c, v);
    case '{': return ParseObject(c, v);
    case 't': return ParseLiteral(c, v, "true", Json_True);
    case 'f': return ParseLiteral(c, v, "false", Json_False);
    case 'n': return ParseLiteral(c, v, "null", Json_Null);
    default: return ParseNumber(c, v);
  }
}

// ---- writer ----

struct JsonWriter {
  char* buf;
  size_t capacity;
  size_t used;
  bool failed;
};

char* Reserve(JsonWriter* w, size_t n) {
  if (w->failed) return nullptr;
  size_t need = w->used + n;
  if (need < w->used) {
    w->failed = true;
    return nullptr;
  }
  if (need > w->capacity) {
    size_t cap = w->capacity ? w->capacity : 256;
    while (cap < need) {
      size_t next = cap + cap / 2;
      if (next <= cap) {
        cap = need;
        break;
      }
      cap = next;
    }
    char* grown = static_cast<char*>(velmo::realloc(w->buf, cap));
    if (!grown) {
      w->failed = true;
      return nullptr;
    }
    w->buf = grown;
    w->capacity = cap;
  }
  char* at = w->buf + w->used;
  w->used = need;
  return at;
}

void Put(JsonWriter* w, const char* s, size_t n) {
  char* at = Reserve(w, n);
  if (at && n) velmo::memcpy(at, s, n);
}

void PutChar(JsonWriter* w, char ch) {
  char* at = Reserve(w, 1);
  if (at) *at = ch;
}

void WriteString(JsonWriter* w, const char* s, int64_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  PutChar(w, '"');
  int64_t i = 0;
  while (i < n && !w->failed) {
    int64_t run = i;
    while (i < n) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b < 0x20 || b == '"' || b == '\\') break;
      i++;
    }
    if (i > run) Put(w, s + run, size_t(i - run));
    if (i >= n) break;
    unsigned char b = static_cast<unsigned char>(s[i++]);
    char esc[6] = {'\\', 0, 0, 0, 0, 0};
    size_t len = 2;
    switch (b) {
      case '"': esc[1] = '"'; break;
      case '\\': esc[1] = '\\'; break;
      case '\b': esc[1] = 'b'; break;
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\f': esc[1] = 'f'; break;
      case '\r': esc[1] = 'r'; break;
      default:
        esc[1] = 'u';
        esc[2] = '0';
        esc[3] = '0';
        esc[4] = kHex[b >> 4];
        esc[5] = kHex[b & 15];
        len = 6;
        break;
    }
    Put(w, esc, len);
  }
  PutChar(w, '"');
}

void WriteValue(JsonWriter* w, const VJsonValue* v, int depth) {
  if (w->failed) return;
  switch (v->type) {
    case Json_Number:
    case Json_Number2: {
      double d;
      velmo::memcpy(&d, &v->payload, 8);
      char text[40];
      VTextBuilder b;
      b.Init(text, int(sizeof text));
      if (!VDoubleFormat::EcmaScript.ToShortest(d, &b)) {
        w->failed = true;
        return;
      }
      int n = b.Finish();
      if (n <= 0) {
        w->failed = true;
        return;
      }
      Put(w, text, size_t(n));
      break;
    }
    case Json_String:
      WriteString(w, PayloadPtr<const char>(v), PayloadPtr<const char>(v) ? v->size : 0);
      break;
    case Json_True: Put(w, "true", 4); break;
    case Json_False: Put(w, "false", 5); break;
    case Json_Null: Put(w, "null", 4); break;
    case Json_Array: {
      if (depth >= kJsonMaxDepth) {
        w->failed = true;
        return;
      }
      const VJsonValue* e = PayloadPtr<const VJsonValue>(v);
      PutChar(w, '[');
      for (int64_t i = 0; e && i < v->size && !w->failed; i++) {
        if (i) PutChar(w, ',');
        WriteValue(w, &e[i], depth + 1);
      }
      PutChar(w, ']');
      break;
    }
    case Json_Object: {
      if (depth >= kJsonMaxDepth) {
        w->failed = true;
        return;
      }
      const VJsonMember* m = PayloadPtr<const VJsonMember>(v);
      PutChar(w, '{');
      for (int64_t i = 0; m && i < v->size && !w->failed; i++) {
        if (i) PutChar(w, ',');
        WriteString(w, m[i].key, m[i].key ? m[i].keyLength : 0);
        PutChar(w, ':');
        WriteValue(w, &m[i].value, depth + 1);
      }
      PutChar(w, '}');
      break;
    }
    default:
      break;
  }
}

}  // namespace

namespace {

// Parses a zero-terminated text; end, when not null, is where the text
// really ends (and holds its terminating zero).
int ParseText(VJsonValue* out, const char* text, const char* end) {
  JsonParser c;
  c.p = text;
  c.end = end;
  c.stack = nullptr;
  c.capacity = 0;
  c.top = 0;
  c.depth = 0;
  c.chunks = nullptr;
  c.free = nullptr;
  c.left = 0;
  SkipSpace(&c);
  VJsonValue v;
  SetNull(&v);
  int err = ParseValue(&c, &v);
  if (!err) {
    SkipSpace(&c);
    if (*c.p != 0 || !AtTextEnd(&c, c.p)) {
      VJsonValue::Free(&v);
      err = JsonError_RootNotSingular;
    }
  }
  velmo::free(c.stack);
  if (err) {
    FreeChunks(c.chunks);
    SetNull(out);
    return err;
  }
  TreeHeader* h = RootHeader(&v);
  if (h)
    h->chunks = c.chunks;
  else
    FreeChunks(c.chunks);  // a root without a block of its own has nothing below it
  *out = v;
  return JsonError_None;
}

}  // namespace

int VJsonValue::Parse(VJsonValue* out, const char* text) {
  if (!out) return JsonError_InvalidValue;
  SetNull(out);
  if (!text) return JsonError_InvalidValue;
  return ParseText(out, text, nullptr);
}

// The text is copied behind a terminating zero so that the parser's reads
// stop at its end whatever the caller's buffer holds beyond it.
int VJsonValue::Parse(VJsonValue* out, const char* text, size_t length) {
  if (!out) return JsonError_InvalidValue;
  SetNull(out);
  if (!text) return JsonError_InvalidValue;
  if (length >= SIZE_MAX) return JsonError_OutOfMemory;
  char* copy = static_cast<char*>(velmo::malloc(length + 1));
  if (!copy) return JsonError_OutOfMemory;
  if (length) velmo::memcpy(copy, text, length);
  copy[length] = 0;
  int err = ParseText(out, copy, copy + length);
  velmo::free(copy);
  return err;
}

void VJsonValue::Free(VJsonValue* v) {
  if (!v) return;
  TreeHeader* h = RootHeader(v);
  if (h) {
    FreeChunks(h->chunks);
    velmo::free(h);
  }
  SetNull(v);
}

int32_t VJsonValue::Type(const VJsonValue* v) { return v ? v->type : Json_Null; }

double VJsonValue::Number(const VJsonValue* v) {
  if (!v || (v->type != Json_Number && v->type != Json_Number2)) return 0.0;
  double d;
  velmo::memcpy(&d, &v->payload, 8);
  return d;
}

const char* VJsonValue::String(const VJsonValue* v) {
  if (!v || v->type != Json_String || !v->payload) return "";
  return PayloadPtr<const char>(v);
}

int64_t VJsonValue::StringLength(const VJsonValue* v) {
  return (v && v->type == Json_String && v->payload) ? v->size : 0;
}

const VJsonValue* VJsonValue::Find(const VJsonValue* object, const char* key) {
  if (!object || object->type != Json_Object || !key || !object->payload) return nullptr;
  size_t n = velmo::strlen(key);
  const VJsonMember* m = PayloadPtr<const VJsonMember>(object);
  for (int64_t i = 0; i < object->size; i++) {
    if (m[i].key && m[i].keyLength == int64_t(n) && velmo::memcmp(m[i].key, key, n) == 0)
      return &m[i].value;
  }
  return nullptr;
}

int64_t VJsonValue::MemberCount(const VJsonValue* v) {
  return (v && v->type == Json_Object) ? v->size : 0;
}

const char* VJsonValue::MemberKey(const VJsonValue* object, int64_t index) {
  if (!object || object->type != Json_Object || !object->payload || index < 0 ||
      index >= object->size)
    return nullptr;
  return PayloadPtr<const VJsonMember>(object)[index].key;
}

const VJsonValue* VJsonValue::MemberValue(const VJsonValue* object, int64_t index) {
  if (!object || object->type != Json_Object || !object->payload || index < 0 ||
      index >= object->size)
    return nullptr;
  return &PayloadPtr<const VJsonMember>(object)[index].value;
}

int64_t VJsonValue::ElementCount(const VJsonValue* v) {
  return (v && v->type == Json_Array) ? v->size : 0;
}

const VJsonValue* VJsonValue::Element(const VJsonValue* array, int64_t index) {
  if (!array || array->type != Json_Array || !array->payload || index < 0 || index >= array->size)
    return nullptr;
  return &PayloadPtr<const VJsonValue>(array)[index];
}

char* VJsonValue::Write(const VJsonValue* v, size_t* length) {
  if (length) *length = 0;
  if (!v) return nullptr;
  JsonWriter w;
  w.buf = nullptr;
  w.capacity = 0;
  w.used = 0;
  w.failed = false;
  WriteValue(&w, v, 0);
  PutChar(&w, 0);
  if (w.failed) {
    velmo::free(w.buf);
    return nullptr;
  }
  if (length) *length = w.used - 1;
  return w.buf;
}

}  // namespace velmo
