#pragma once
// Runs one command group in-process, as `tolvek <group> <args>` would, with both output streams
// captured.
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "display/output.hpp"

namespace tolvek::testing {

struct CommandRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline CommandRun run_group(const cli::Command& group, const std::vector<std::string>& args) {
  cli::Command root;
  root.name = "tolvek";
  root.is_group = true;
  root.subcommands = {group};
  std::vector<std::string> argv{group.name};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandRun run;
  tolvek::display::capture_output(&run.out, &run.err);
  run.code = cli::run(root, argv);
  tolvek::display::capture_output(nullptr, nullptr);
  return run;
}

}  // namespace tolvek::testing
