// Directory listing for the walker on Linux: opendir/readdir with
// fstatat(AT_SYMLINK_NOFOLLOW), so a symbolic link is reported as a link
// (the walker's reparse point) and never entered unless asked.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "VDirWalk.h"
#include "VRuntime.h"

namespace velmo {

constinit const char kDirWalkSeparator = '/';

uint32_t OsCurrentProcessId() { return uint32_t(::getpid()); }

VWChar* OsFullPathW(const VWChar*) { return nullptr; }

int OsListDirectory(const char* dir, DirListFn fn, void* data) {
  DIR* d = ::opendir(dir);
  if (!d) return 2;  // a missing root is an error, as on Windows
  int fd = ::dirfd(d);
  int result = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) break;
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
    DirListItem item;
    item.name = name;
    item.isReparse = S_ISLNK(st.st_mode) ? 1 : 0;
    item.isDir = S_ISDIR(st.st_mode) ? 1 : 0;
    if (item.isReparse) {
      // A link to a folder counts as a folder link, as a junction would.
      struct stat target;
      if (::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) item.isDir = 1;
    }
    item.size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    item.allocatedSize = st.st_blocks > 0 ? uint64_t(st.st_blocks) * 512u : 0;
    item.writeTime = int64_t(st.st_mtim.tv_sec) > 0 ? int64_t(st.st_mtim.tv_sec) : 0;
    item.isPlaceholder = 0;
    item.isHidden = name[0] == '.' ? 1 : 0;
    if (!fn(&item, data)) break;
  }
  ::closedir(d);
  return result;
}

}  // namespace velmo
