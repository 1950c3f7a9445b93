// A stand-in host for the child-spawn tests: starts `sleep 30` from a thread that ends at once, prints the
// child's pid and waits to be killed (30 s at most). The test kills it and checks that the child went too.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "lib/child_spawn.h"

int main() {
  pid_t child = -1;
  std::thread([&] {
    auto started =
        zelkor::spawn_child({.program = "sleep", .args = {"30"}, .environment = zelkor::environment_with({})});
    if (started) child = *started;
  }).join();
  if (child < 0) return 1;
  std::printf("%d\n", static_cast<int>(child));
  std::fflush(stdout);
  ::sleep(30);
  return 0;
}
