// Opens 17 distinct files through the process-wide font file cache: the
// first 16 are mapped, the 17th is refused, a cached path still answers.
// Argument: a folder for the files (created when missing).
#include <stdio.h>
#include <string>

#include "VFile.h"
#include "VTrueType.h"

namespace tavrix {

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string dir = argv[1];
  (void)velmo::EnsureDirectory(velmo::VString(dir.c_str()));  // the test checks the cache files it expects
  std::string paths[17];
  for (int i = 0; i < 17; ++i) {
    paths[i] = dir + "/f" + std::to_string(i) + ".ttf";
    FILE* f = fopen(paths[i].c_str(), "wb");
    if (!f) return 101;
    fputs("not a font, but a file to map", f);
    fclose(f);
  }
  int opened = 0;
  for (int i = 0; i < 16; ++i) {
    int32_t size = 0;
    if (velmo::OpenMappedFontFile(paths[i].c_str(), &size) && size == 29) ++opened;
  }
  bool refused = velmo::OpenMappedFontFile(paths[16].c_str(), nullptr) == nullptr;
  bool again = velmo::OpenMappedFontFile(paths[0].c_str(), nullptr) != nullptr;
  printf("%d opened, 17th %s, first again %s\n", opened, refused ? "refused" : "opened",
         again ? "ok" : "missing");
  fflush(stdout);
  return opened == 16 && refused && again ? 0 : 1;
}

}  // namespace tavrix
