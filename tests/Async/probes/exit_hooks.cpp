// A program started by the exit-hook test. It registers five distinct hooks,
// one of them twice, and returns; the runtime's exit runs the accepted ones.
// Each hook prints its number on a line of its own and flushes.
#include <stdio.h>

#include "VEventLoop.h"

namespace {

void Say(int n) {
  printf("hook %d\n", n);
  fflush(stdout);
}
void Hook1() { Say(1); }
void Hook2() { Say(2); }
void Hook3() { Say(3); }
void Hook4() { Say(4); }
void Hook5() { Say(5); }

}  // namespace

namespace tavrix {

int main(int, char**) {
  velmo::AddExitHook(&Hook1);
  velmo::AddExitHook(&Hook2);
  velmo::AddExitHook(&Hook2);
  velmo::AddExitHook(nullptr);
  velmo::AddExitHook(&Hook3);
  velmo::AddExitHook(&Hook4);
  velmo::AddExitHook(&Hook5);
  printf("main done\n");
  fflush(stdout);
  return 0;
}

}  // namespace tavrix
