// Saves hosts into one configuration folder many times over, as a viewer
// does from its form, while another copy of it does the same:
//   probe_bookmark_saver FOLDER KEYFOLDER TAG ROUNDS
// Round r adds the host "TAG-r" with the password "pw-TAG-r"; every second
// round then removes the host of the round before. It waits for a file "go"
// in FOLDER before the first round, so that two copies start together, and
// after every save checks that each host it saved and did not remove is
// still in its list. Prints "done" and exits 0, or says what went wrong and
// exits 1.
#include <stdio.h>
#include <stdlib.h>

#include "VFile.h"
#include "VNCBookmarks.h"
#include "VOsLayer.h"
#include "VSecretFile.h"

using namespace velmo;
using namespace tavrix;

namespace {

VString HostName(const char* tag, int round) {
  VString s;
  s.Format("%s-%d", tag, round);
  return s;
}

int RowOf(BookmarkStore& store, const VString& host) {
  for (int i = 0; i < store.Count(); i++)
    if (store.Get(i)->host == host) return i;
  return -1;
}

}  // namespace

namespace tavrix {

int main(int argc, char** argv) {
  if (argc < 5) {
    printf("usage: FOLDER KEYFOLDER TAG ROUNDS\n");
    return 2;
  }
  SecretTestSetKeyDir(argv[2]);
  const char* tag = argv[3];
  const int rounds = atoi(argv[4]);
  static BookmarkStore store;
  store.SetPath(VString(argv[1]));
  (void)store.Load();  // the other copy may not have written anything yet
  const VString go = PathJoin(VString(argv[1]), VString("go"));
  const uint64_t deadline = OsMonotonicMs() + 120000;
  while (!PathExists(go)) {
    if (OsMonotonicMs() > deadline) {
      printf("no go file within 120 s\n");
      return 1;
    }
    OsSleep(10);
  }
  for (int r = 0; r < rounds; r++) {
    Bookmark b;
    b.host = HostName(tag, r);
    VString password;
    password.Format("pw-%s-%d", tag, r);
    b.password = password;
    (void)store.Upsert(b);
    b.password.Wipe();
    if (!store.Save()) {
      printf("round %d: save failed: %s\n", r, store.SaveFailureText().Data());
      return 1;
    }
    if (r % 2 == 1) {
      const int row = RowOf(store, HostName(tag, r - 1));
      if (row < 0 || !store.Remove(row) || !store.Save()) {
        printf("round %d: removing %s failed: %s\n", r, HostName(tag, r - 1).Data(), store.SaveFailureText().Data());
        return 1;
      }
    }
    for (int k = 0; k <= r; k++) {
      const bool alive = k % 2 == 1 || k == r;
      if (alive && RowOf(store, HostName(tag, k)) < 0) {
        printf("round %d: %s is not in the list\n", r, HostName(tag, k).Data());
        return 1;
      }
    }
  }
  printf("done\n");
  return 0;
}

}  // namespace tavrix
