// The system font lists of the Linux build: the distribution's DejaVu and
// Liberation faces stand in for the UI font, WenQuanYi Micro Hei (TrueType
// outlines) for CJK and Noto Color Emoji for emoji, each named below
// Debian's folder of TrueType fonts. Other distributions keep the same files
// elsewhere below /usr/share/fonts (Fedora in dejavu-sans-fonts/, Arch in
// TTF/), and users in their own font folders: those are searched by name.
#include "VEnvSignal.h"
#include "VFile.h"
#include "VRuntime.h"
#include "VTrueType.h"

namespace velmo {
namespace {

const VSystemFontEntry kPrimary[] = {
    {"dejavu/DejaVuSans.ttf", 0, 0},
    {"liberation2/LiberationSans-Regular.ttf", 0, 0},
};
const VSystemFontEntry kCjk[] = {
    {"wqy/wqy-microhei.ttc", 0, 0},
};
const VSystemFontEntry kEmoji[] = {
    {"noto/NotoColorEmoji.ttf", 0, 0},
};

// Appends base + "/" + suffix (base alone for an empty suffix) unless base
// is relative or empty or the folder is already listed.
void AddFolder(VString* out, int max, int* count, const char* base, size_t length, const char* suffix) {
  if (*count >= max || !base || length == 0 || base[0] != '/') return;
  while (length > 1 && base[length - 1] == '/') --length;
  VString folder(base, int(length));
  if (suffix[0]) {
    if (folder.Length() > 1) folder.Append('/');
    folder.Append(suffix);
  }
  for (int i = 0; i < *count; ++i)
    if (out[i] == folder) return;
  out[(*count)++] = folder;
}

}  // namespace

const VSystemFontEntry* SystemFontList(int list, int* count) {
  switch (list) {
    case 0: *count = 2; return kPrimary;
    case 1: *count = 1; return kCjk;
    case 2: *count = 1; return kEmoji;
    default: *count = 0; return nullptr;
  }
}

VString SystemFontFolder() { return VString("/usr/share/fonts/truetype"); }

int SystemFontSearchFolders(VString* out, int max) {
  if (!out || max <= 0) return 0;
  int count = 0;
  // XDG Base Directory: a relative or empty value counts as unset.
  const VString home = GetHomeDir();
  const char* dataHome = velmo::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') {
    AddFolder(out, max, &count, dataHome, velmo::strlen(dataHome), "fonts");
  } else if (!home.IsEmpty()) {
    AddFolder(out, max, &count, home.Data(), size_t(home.Length()), ".local/share/fonts");
  }
  if (!home.IsEmpty()) AddFolder(out, max, &count, home.Data(), size_t(home.Length()), ".fonts");
  const char* dataDirs = velmo::getenv("XDG_DATA_DIRS");
  if (!dataDirs || !dataDirs[0]) dataDirs = "/usr/local/share:/usr/share";
  for (const char* p = dataDirs; *p;) {
    const char* end = p;
    while (*end && *end != ':') ++end;
    AddFolder(out, max, &count, p, size_t(end - p), "fonts");
    p = *end ? end + 1 : end;
  }
  AddFolder(out, max, &count, "/usr/share/fonts", 16, "");
  AddFolder(out, max, &count, "/usr/local/share/fonts", 22, "");
  return count;
}

VString SystemFontFile(const VString& folder, const char* file) {
  VString path(folder);
  if (!path.IsEmpty() && path.Data()[path.Length() - 1] != '/') path.Append('/');
  path.Append(file);
  return path;
}

}  // namespace velmo
