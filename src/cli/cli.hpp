#pragma once
// The command-line host: command groups and commands declared as data, parsed click-style.
// A handler returns the command's exit status. Misuse (found by the parser, or a UsageError from
// the handler): usage line, "Try 'tolvek … --help' for help." and "Error: …" on stderr, exit 2.
// Any other exception from the handler prints "Error: …" on stderr and exits 1.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace tolvek::cli {

using core::Value;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A command's own refusal, written for the user ("Not inside a git repository. …"). Commands that
// go on after it (setup doctor outside a repository) or that word other failures their own way
// (attention record) catch it on its own.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class OptKind { Flag, Text, Int, Float, Choice, Path };

struct Option {
  std::vector<std::string> names;  // "--json", "-j"; a flag pair is written "--x/--no-x"
  std::string dest;                // key in Args; defaults to the long name with '-' as '_'
  OptKind kind = OptKind::Text;
  std::string help;
  std::string metavar;
  std::vector<std::string> choices;  // for Choice
  bool multiple = false;             // repeatable: the value is a list
  bool required = false;
  bool hidden = false;
  bool must_exist = false;                // for Path
  Value default_value = nullptr;          // null: absent
  std::string envvar;                     // default taken from this variable when set
  std::optional<std::string> flag_value;  // the option may be given without a value: then this
};

// Builders for the common option shapes, so command modules declare options in one line.
[[nodiscard]] Option make_option(std::vector<std::string> names, OptKind kind = OptKind::Text, std::string help = {});
[[nodiscard]] Option make_choice(std::vector<std::string> names, std::vector<std::string> choices,
                                 std::string help = {});
// The "--json" flag, stored as "as_json" (the name the commands' handlers read).
Option json_flag(std::string help = {});

struct Argument {
  std::string name;  // dest, and the metavar in upper case
  OptKind kind = OptKind::Text;
  bool required = true;
  bool variadic = false;  // takes all remaining arguments (a list)
  std::vector<std::string> choices;
  Value default_value = nullptr;
};

class Args {
 public:
  Value values = Value::object();
  [[nodiscard]] bool flag(const std::string& name) const;
  [[nodiscard]] std::optional<std::string> text(const std::string& name) const;  // nullopt when absent/null
  std::string text_or(const std::string& name, const std::string& fallback) const;
  [[nodiscard]] std::optional<long long> integer(const std::string& name) const;
  [[nodiscard]] std::optional<double> number(const std::string& name) const;
  std::vector<std::string> list(const std::string& name) const;
  bool has(const std::string& name) const;  // given on the command line (or by env var)
  const Value& get(const std::string& name) const;
  std::vector<std::string> given;  // dests the user supplied explicitly
};

struct Command;
using Handler = std::function<int(const Args&)>;

struct Command {
  std::string name;
  std::string help;        // paragraphs; one starting with "\b" is kept as written (not re-wrapped)
  std::string short_help;  // first sentence of help when empty
  bool hidden = false;
  std::vector<Option> options;
  std::vector<Argument> arguments;
  Handler handler;                   // for a group: runs only when invoked without a subcommand
                                     // (a group's own options reach only this handler)
  std::vector<Command> subcommands;  // non-empty (or is_group) makes it a group
  bool is_group = false;
  bool invoke_without_command = false;  // group handler runs when no subcommand is given
  // A hook command: misuse ends silently with status 0, since an agent reads status 2 as "block".
  // With `fail_open_flag` set, only when that flag is among the command's arguments.
  bool fail_open = false;
  std::string fail_open_flag;
};

// Parses argv (without the program name) against `root` and runs the handler. Returns the exit
// status; prints help, usage errors and command errors itself.
int run(const Command& root, const std::vector<std::string>& argv);

}  // namespace tolvek::cli
