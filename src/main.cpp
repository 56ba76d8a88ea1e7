#include <string>
#include <vector>

#include "cli/execute.h"

int main(int argc, char** argv) {
  // Skips the program name; an argc of zero yields no arguments.
  const std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  return tarnwick::cli::Execute(args) ? 0 : 1;
}
