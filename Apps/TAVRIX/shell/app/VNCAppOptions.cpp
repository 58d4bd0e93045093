// Command line, configuration folder and the self-test password.
#include "VNCAppOptions.h"

#include "VDirWalk.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace tavrix {

using namespace velmo;

void ParseCommandLine(int argc, char** argv, VNCCommandLine& out) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!a) continue;
    const bool hasOne = i + 1 < argc && argv[i + 1];
    if (velmo::strcmp(a, "--selftest") == 0) {
      out.selfTest = true;
    } else if (velmo::strcmp(a, "--shot") == 0 || velmo::strcmp(a, "--about-shot") == 0) {
      if (!hasOne) continue;
      out.shotPath = argv[++i];
      if (a[2] == 'a') out.aboutShot = true;
    } else if (velmo::strcmp(a, "--connect") == 0) {
      if (!(i + 2 < argc && argv[i + 1] && argv[i + 2])) continue;
      out.connectHost = argv[i + 1];
      out.connectPort = velmo::atoi(argv[i + 2]);
      i += 2;
    } else if (velmo::strcmp(a, "--user") == 0) {
      if (!hasOne) continue;
      out.user = argv[++i];
    } else if (velmo::strcmp(a, "--pass") == 0) {
      if (!hasOne) continue;
      out.password.Wipe();
      out.password = VString(argv[i + 1]);
      i++;
    }
  }
}

VString ConfigFolderFor(const VString& selfTestDir, const VString& exeDir, bool portableFlag,
                        const VString& localAppData) {
  if (!selfTestDir.IsEmpty()) return PathJoin(selfTestDir, VString("TAVRIX_Config"));
  if (portableFlag && !exeDir.IsEmpty()) return PathJoin(exeDir, VString("TAVRIX_Config"));
  if (localAppData.IsEmpty()) return VString();
  return PathJoin(PathJoin(localAppData, VString("Corvane")), VString("TAVRIX"));
}

VString ChooseConfigFolder() {
  const VString selfTest = GetSelfTestDataDir();
  const VString exeDir = GetExecutableDir();
  const bool portable = !exeDir.IsEmpty() && PathExists(PathJoin(exeDir, VString("portable.flag")));
  const VString local = GetLocalAppDataDir();
  const VString folder = ConfigFolderFor(selfTest, exeDir, portable, local);
  if (folder.IsEmpty()) return folder;
  // Every missing folder is made (a new Linux account may have no
  // configuration home yet); one that cannot be made shows when the saved
  // hosts are written.
  (void)EnsureDirectoryTree(folder);
  return folder;
}

VString MakeSelfTestPassword() {
  uint8_t bytes[8];
  if (!OsRandomFill(bytes, sizeof bytes)) return VString();
  static constexpr char kHex[] = "0123456789abcdef";
  char text[17];
  for (int i = 0; i < 8; i++) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 15];
  }
  text[16] = 0;
  VString out(text);
  velmo::memset(text, 0, sizeof text);
  velmo::memset(bytes, 0, sizeof bytes);
  return out;
}

}  // namespace tavrix
