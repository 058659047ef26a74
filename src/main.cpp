#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.hpp"
#include "config/personal_store_migration.hpp"
#include "display/output.hpp"

namespace {

void print_library_warning(std::string_view line) { tolvek::display::err_console().print_plain(line); }

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away early (an agent closing our stdout) must not kill the process: writes
  // then fail with EPIPE and hook commands still exit 0. Children get default dispositions back.
  std::signal(SIGPIPE, SIG_IGN);
  tolvek::config::personal_store_migration::set_warning_sink(&print_library_warning);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tolvek::cli::run(tolvek::root_command(), args);
}
