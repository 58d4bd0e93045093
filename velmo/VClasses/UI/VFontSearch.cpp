// Finding font files by name below a list of folders, as LoadSystemDefault
// does for a list's file that is not at its usual place.
#include <new>

#include "VDirWalk.h"
#include "VRuntime.h"
#include "VTrueType.h"

namespace velmo {
namespace {

struct SearchState {
  const char* const* names;
  int nameCount;
  VString* best;     // this folder's best path per name
  int* bestDepth;    // its depth, 0 when none yet
  int entries;       // entries seen in this folder
};

bool OnEntry(const WalkEntry* e, void* data) {
  SearchState* s = static_cast<SearchState*>(data);
  if (++s->entries > kFontSearchEntries) return false;
  if (e->isDir) return true;
  for (int i = 0; i < s->nameCount; ++i) {
    if (velmo::strcmp(e->name, s->names[i]) != 0) continue;
    // The shallowest file of the name wins, then the first by path, so the
    // answer does not hang on the order the system lists a folder in.
    if (s->bestDepth[i] == 0 || e->depth < s->bestDepth[i] ||
        (e->depth == s->bestDepth[i] && velmo::strcmp(e->path, s->best[i].Data()) < 0)) {
      s->best[i] = e->path;
      s->bestDepth[i] = e->depth;
    }
  }
  return true;
}

}  // namespace

const char* SystemFontFileName(const char* file) {
  if (!file) return "";
  const char* name = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void FindFontFiles(const VString* folders, int folderCount, const char* const* names, int nameCount,
                   VString* found) {
  if (!names || !found || nameCount <= 0) return;
  for (int i = 0; i < nameCount; ++i) found[i] = VString();
  VString* best = new (std::nothrow) VString[nameCount];
  int* bestDepth = new (std::nothrow) int[nameCount];
  if (!best || !bestDepth) {
    delete[] best;
    delete[] bestDepth;
    return;
  }
  int missing = nameCount;
  for (int f = 0; f < folderCount && missing > 0 && folders; ++f) {
    if (folders[f].IsEmpty()) continue;
    for (int i = 0; i < nameCount; ++i) {
      best[i] = VString();
      bestDepth[i] = 0;
    }
    SearchState state = {names, nameCount, best, bestDepth, 0};
    WalkOptions options;
    options.Init();
    // Distributions link font folders into place; a loop of links ends at
    // the depth bound.
    options.followReparse = 1;
    options.skipHidden = 1;
    options.SetMaxDepth(kFontSearchDepth);
    // A folder that is missing, unreadable or larger than the bound gives
    // what was found in it so far.
    (void)WalkDirectory(&options, folders[f].Data(), OnEntry, &state);
    for (int i = 0; i < nameCount; ++i) {
      if (!found[i].IsEmpty() || bestDepth[i] == 0) continue;
      found[i] = best[i];
      --missing;
    }
  }
  delete[] best;
  delete[] bestDepth;
}

}  // namespace velmo
