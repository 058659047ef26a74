#include <csignal>
#include <string>
#include <vector>

#include "cli/command_table.hpp"

int main(int argc, char** argv) {
  // A reader that goes away early (an agent closing our stdout) must not kill the process: writes
  // then fail with EPIPE and hook commands still exit 0. Children get default dispositions back.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tolvek::cli::run(tolvek::cli::root_command(), args);
}
