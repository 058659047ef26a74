#include <string>
#include <vector>

#include "cli/command_table.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tolvek::cli::run(tolvek::cli::root_command(), args);
}
