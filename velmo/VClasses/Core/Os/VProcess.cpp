#include "VProcess.h"
#include "VCommandLine.h"
#include "VRuntime.h"
#include "VUnicode.h"

namespace velmo {

VProcessOptions::VProcessOptions()
    : argv(nullptr), argc(0), env(nullptr), envCount(0), stdinMode(Stdio_Inherit), stdoutMode(Stdio_Inherit),
      stderrMode(Stdio_Inherit), detached(false), noWindow(false) {}

VString JoinCommandLine(const VString* argv, int argc) {
  VString out;
  if (!argv || argc < 1) return out;
  for (int i = 0; i < argc; ++i) {
    VString q = QuoteArgument(argv[i]);
    if (q.IsNull() && !argv[i].IsEmpty()) return VString();
    int before = out.Length();
    if (i > 0) out.Append(' ');
    out.Append(q);
    if (out.Length() != before + (i > 0 ? 1 : 0) + q.Length()) return VString();
  }
  return out;
}

namespace {

bool HasBatchHazard(const VString& s) {
  for (int i = 0; i < s.Length(); ++i) {
    char c = s.Data()[i];
    if (c == '\r' || c == '\n' || c == '"' || c == '%' || c == '!') return true;
  }
  return false;
}

bool NeedsBatchQuotes(const VString& s) {
  for (int i = 0; i < s.Length(); ++i) {
    char c = s.Data()[i];
    switch (c) {
      case ' ': case '\t': case '\v': case '&': case '|': case '<': case '>': case '^':
      case '(': case ')': case ';': case ',': case '=':
        return true;
      default:
        break;
    }
  }
  return false;
}

// Compares two "NAME=value" units by name, A-Z folded, "=" ending a name.
int CompareEnvNames(const VWChar* a, const VWChar* b) {
  for (;;) {
    uint32_t ca = (*a == 0 || *a == '=') ? 0 : uint16_t(*a);
    uint32_t cb = (*b == 0 || *b == '=') ? 0 : uint16_t(*b);
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
    ++a;
    ++b;
  }
}

bool NameMatches(const VWChar* entry, const char* name) {
  for (; *name; ++entry, ++name) {
    uint32_t c = uint16_t(*entry);
    if (c >= 'a' && c <= 'z') c -= 32;
    uint32_t n = uint8_t(*name);
    if (n >= 'a' && n <= 'z') n -= 32;
    if (c != n) return false;
  }
  return *entry == '=';
}

}  // namespace

bool BuildBatchCommandLine(const VString& script, const VString* argv, int argc, VString& out) {
  if (HasBatchHazard(script)) return false;
  for (int i = 1; i < argc; ++i)
    if (!argv || HasBatchHazard(argv[i])) return false;
  VString line("cmd.exe /d /s /c \"\"");
  line.Append(script);
  line.Append('"');
  for (int i = 1; i < argc; ++i) {
    line.Append(' ');
    const VString& a = argv[i];
    if (a.IsEmpty()) {
      line.Append("\"\"");
    } else if (!NeedsBatchQuotes(a)) {
      line.Append(a);
    } else {
      int trailing = 0;
      while (trailing < a.Length() && a.Data()[a.Length() - 1 - trailing] == '\\') ++trailing;
      line.Append('"');
      line.Append(a);
      for (int k = 0; k < trailing; ++k) line.Append('\\');
      line.Append('"');
    }
  }
  line.Append('"');
  if (line.IsNull()) return false;
  out = static_cast<VString&&>(line);
  return true;
}

VWChar* BuildEnvironmentBlock(const VString* env, int envCount) {
  if (!env || envCount < 0) envCount = 0;
  const char* const* names = nullptr;
  int essentialCount = ProcessEssentialNames(&names);
  int capacity = envCount + essentialCount;
  VWString* entries = capacity > 0 ? new VWString[size_t(capacity)] : nullptr;
  if (capacity > 0 && !entries) return nullptr;
  int n = 0;
  bool ok = true;
  for (int i = 0; i < envCount && ok; ++i) {
    if (env[i].IsEmpty()) continue;
    entries[n] = env[i].ToWide();
    if (entries[n].IsEmpty()) ok = false;
    else ++n;
  }
  int given = n;
  for (int k = 0; k < essentialCount && ok; ++k) {
    bool present = false;
    for (int i = 0; i < given && !present; ++i) present = NameMatches(entries[i].Data(), names[k]);
    if (present) continue;
    VWString value = ProcessParentEnv(names[k]);
    if (value.Length() < 1 || value.Length() > 32767) continue;
    VWString entry = VString(names[k]).ToWide();
    VWChar eq[2] = {VWChar('='), 0};
    entry.Append(eq);
    entry.Append(value);
    entries[n++] = static_cast<VWString&&>(entry);
  }
  // Stable insertion sort by name.
  for (int i = 1; i < n && ok; ++i) {
    for (int j = i; j > 0 && CompareEnvNames(entries[j - 1].Data(), entries[j].Data()) > 0; --j)
      entries[j - 1].Swap(entries[j]);
  }
  size_t units = 1;
  for (int i = 0; i < n; ++i) units += size_t(entries[i].Length()) + 1;
  if (n == 0) units = 2;
  VWChar* block = ok ? static_cast<VWChar*>(velmo::malloc(units * sizeof(VWChar))) : nullptr;
  if (block) {
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
      velmo::memcpy(block + pos, entries[i].Data(), size_t(entries[i].Length()) * sizeof(VWChar));
      pos += size_t(entries[i].Length());
      block[pos++] = 0;
    }
    block[pos++] = 0;
    if (n == 0) block[pos++] = 0;
  }
  delete[] entries;
  return block;
}

}  // namespace velmo
