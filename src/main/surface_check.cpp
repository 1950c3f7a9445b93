// Compares the command surface of the code with docs/command-surface.json, so a change to the page's
// contract is always deliberate.   zelkor_surface_check <report> [--write]
#include <cstring>
#include <fstream>
#include <iostream>

#include "main/register_all.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: zelkor_surface_check <report> [--write]\n";
    return 2;
  }
  zelkor::CommandTable table;
  zelkor::register_all_commands(table);
  auto surface = zelkor::command_surface(table);
  if (argc > 2 && std::strcmp(argv[2], "--write") == 0) {
    std::ofstream(argv[1]) << surface.dump(2) << "\n";
    return 0;
  }
  std::ifstream in(argv[1]);
  auto committed = zelkor::Json::parse(in, nullptr, false);
  if (committed != surface) {
    std::cerr << "The command surface differs from " << argv[1]
              << ". If the change is deliberate, regenerate it with --write.\n";
    return 1;
  }
  if (surface.size() != 32) {
    std::cerr << "The application must offer 32 commands; the table has " << surface.size() << ".\n";
    return 1;
  }
  std::cout << "command surface: 32 commands match " << argv[1] << "\n";
  return 0;
}
