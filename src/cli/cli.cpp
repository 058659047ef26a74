/*
 * Turns an argument list into a call of one command's handler and an exit status. `run` walks down
 * the command tree one level per loop pass: `Parser` sorts a level's tokens into options and
 * positionals, `resolve` converts them into `Args`, and `invoke` calls the handler. For a group,
 * the positionals left after its options become the subcommand name and the tokens of the next
 * pass. Parsing and conversion report bad input by throwing `Misuse`, which `run` catches and
 * turns into a usage message or, for commands that fail open, a silent 0. The help functions read
 * the same `Command` data, so hints in errors and names on help pages stay in step.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <utility>

#include "cli/help_format.hpp"
#include "core/env.hpp"
#include "core/text.hpp"
#include "display/output.hpp"

namespace tolvek::cli {

// ---------------------------------------------------------------------------------------------
// Args

namespace {
// A function-local static gives `Args::get` something with a long enough life to return by
// reference when a key is absent.
const Value& null_value() {
  static const Value null;
  return null;
}
}  // namespace

// An unknown name reads the same as a stored null, so the accessors below need no separate check
// for a missing key. The reference points into `values` and must not be kept across a change to
// it.
const Value& Args::get(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? null_value() : *it;
}

bool Args::flag(const std::string& name) const { return core::truthy(get(name)); }

std::optional<std::string> Args::text(const std::string& name) const {
  const Value& v = get(name);
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return core::text_form(v);
}

std::string Args::text_or(const std::string& name, const std::string& fallback) const {
  return text(name).value_or(fallback);
}

// A float is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. A string gives nullopt even if it
// holds digits, because text is turned into numbers earlier, by `convert`, according to the
// declared kind.
std::optional<long long> Args::integer(const std::string& name) const {
  const Value& v = get(name);
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<double> Args::number(const std::string& name) const {
  const Value& v = get(name);
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

// A lone value is wrapped, so a handler can loop over the result whether the option was repeatable
// or not; null gives an empty list.
std::vector<std::string> Args::list(const std::string& name) const {
  const Value& v = get(name);
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const Value& item : v) out.push_back(item.is_string() ? item.get<std::string>() : core::text_form(item));
  } else if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (!v.is_null()) {
    out.push_back(core::text_form(v));
  }
  return out;
}

// Looks in `given` rather than `values`, because `values` also holds defaults and a key found
// there says nothing about what the user supplied.
bool Args::has(const std::string& name) const { return std::find(given.begin(), given.end(), name) != given.end(); }

// ---------------------------------------------------------------------------------------------
// Parsing and running

namespace {

// A misuse found while parsing; reported with the usage of the command being parsed.
struct Misuse {
  // Worded without the "Error: " prefix, which `report_usage_error` adds. The struct does not
  // derive from std::exception, so `run` needs a catch clause of its own for it.
  std::string message;
};

// Negative so that they cannot clash with an index into `Command::options`. Code that indexes the
// options must test the sign first, as `takes_value` and `record` do.
constexpr int kHelp = -1;
constexpr int kVersion = -2;

// Python repr() of a text.
std::string repr(std::string_view text) { return core::quoted_form(text); }

// Having subcommands is enough; `is_group` matters for a group that has none.
bool is_group(const Command& c) { return c.is_group || !c.subcommands.empty(); }

struct OptionNames {
  std::vector<std::string> primary;
  std::vector<std::string> secondary;  // the "--no-x" half of a flag pair
};

// "--color/--no-color" is cut at the slash: "--color" goes to `primary` and "--no-color" to
// `secondary`. A name without a slash is primary.
OptionNames names_of(const Option& option) {
  OptionNames names;
  for (const std::string& name : option.names) {
    std::size_t slash = name.find('/');
    if (slash == std::string::npos) {
      names.primary.push_back(name);
    } else {
      names.primary.push_back(name.substr(0, slash));
      names.secondary.push_back(name.substr(slash + 1));
    }
  }
  return names;
}

// An explicit `dest` wins. Otherwise the first primary name starting with "--" is used, or the
// first name if there is no long one: {"-n", "--name"} gives "name" and "--dry-run" gives
// "dry_run". The key must match what handlers read from `Args`.
std::string dest_of(const Option& option) {
  if (!option.dest.empty()) return option.dest;
  OptionNames names = names_of(option);
  std::string chosen = names.primary.empty() ? std::string() : names.primary.front();
  for (const std::string& name : names.primary) {
    if (name.rfind("--", 0) == 0) {
      chosen = name;
      break;
    }
  }
  std::string dest = core::lstrip_chars(chosen, "-");
  std::replace(dest.begin(), dest.end(), '-', '_');
  return core::lower(dest);
}

// Choices x and y give "[x|y]", or "{x|y}" with braces. Required arguments use braces, since
// square brackets in a usage line mark something optional.
std::string choice_metavar(const std::vector<std::string>& choices, bool braces) {
  std::string inner = core::join(choices, "|");
  return braces ? "{" + inner + "}" : "[" + inner + "]";
}

std::string type_name(OptKind kind) {
  switch (kind) {
    case OptKind::Int:
      return "INTEGER";
    case OptKind::Float:
      return "FLOAT";
    case OptKind::Path:
      return "PATH";
    case OptKind::Flag:
      return "BOOLEAN";
    // `option_metavar` spells out the choices itself before it would get here, so Choice needs no
    // name of its own.
    case OptKind::Text:
    case OptKind::Choice:
      break;
  }
  return "TEXT";
}

std::string option_metavar(const Option& option) {
  if (!option.metavar.empty()) return option.metavar;
  if (option.kind == OptKind::Choice) return choice_metavar(option.choices, false);
  return type_name(option.kind);
}

// The dots go on after the brackets: an optional variadic "files" becomes "[FILES]...", a required
// "target" stays "TARGET".
std::string argument_metavar(const Argument& argument) {
  std::string var = argument.kind == OptKind::Choice ? choice_metavar(argument.choices, argument.required)
                                                     : core::upper(argument.name);
  if (!argument.required) var = "[" + var + "]";
  if (argument.variadic) var += "...";
  return var;
}

// Error messages name the option by its primary spellings, as in "'-n' / '--name'"; the "--no-x"
// half is left out.
std::string option_hint(const Option& option) {
  std::vector<std::string> quoted;
  for (const std::string& name : names_of(option).primary) quoted.push_back(repr(name));
  return core::join(quoted, " / ");
}

std::string argument_hint(const Argument& argument) { return "'" + argument_metavar(argument) + "'"; }

// One level of the command path: the command and how the user named it ("tolvek rules context").
struct Level {
  // Points into the tree passed to `run`, so that tree must stay in place and unchanged while the
  // loop runs.
  const Command* command;
  std::string path;
  // True for the first level alone; it switches on the built-in "--version".
  bool root;
};

std::string usage_args(const Level& level) {
  std::vector<std::string> pieces{"[OPTIONS]"};
  for (const Argument& argument : level.command->arguments) pieces.push_back(argument_metavar(argument));
  if (is_group(*level.command)) pieces.emplace_back("COMMAND [ARGS]...");
  return core::join(pieces, " ");
}

std::string usage_text(const Level& level) {
  HelpFormatter formatter(help_width());
  formatter.usage(level.path, usage_args(level));
  return formatter.value();
}

std::pair<std::string, std::string> option_row(const Option& option) {
  auto write = [&](std::vector<std::string> names) {
    // Puts short names before long ones. The sort is stable, so names of the same length class
    // keep their declared order.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return (a.rfind("--", 0) == 0) < (b.rfind("--", 0) == 0);
    });
    std::string text = core::join(names, ", ");
    // Flags take no value, so they get no placeholder after the name.
    if (option.kind != OptKind::Flag) text += " " + option_metavar(option);
    return text;
  };
  OptionNames names = names_of(option);
  std::string first = write(names.primary);
  if (!names.secondary.empty()) first += " / " + write(names.secondary);
  std::string help = option.help;
  if (option.required) help = help.empty() ? "[required]" : help + "  [required]";
  return {first, help};
}

std::string help_page(const Level& level) {
  const Command& command = *level.command;
  HelpFormatter formatter(help_width());
  formatter.usage(level.path, usage_args(level));

  std::string text = clean_doc(command.help);
  // Text after a form feed is left off the page. Without one, `find` returns npos and `substr`
  // keeps everything.
  text = text.substr(0, text.find('\f'));
  if (!text.empty()) {
    formatter.paragraph();
    formatter.indent();
    formatter.text(text);
    formatter.dedent();
  }

  std::vector<std::pair<std::string, std::string>> rows;
  for (const Option& option : command.options) {
    if (!option.hidden) rows.push_back(option_row(option));
  }
  // The built-in rows are added last, so they follow the command's own options, which keep their
  // declared order.
  if (level.root) rows.emplace_back("--version", "Show the version and exit.");
  rows.emplace_back("--help", "Show this message and exit.");
  formatter.paragraph();
  formatter.heading("Options");
  formatter.indent();
  formatter.definitions(rows);
  formatter.dedent();

  // Sorting pointers gives an alphabetical list without copying commands or touching the declared
  // order in the tree.
  std::vector<const Command*> visible;
  for (const Command& sub : command.subcommands) {
    if (!sub.hidden) visible.push_back(&sub);
  }
  std::stable_sort(visible.begin(), visible.end(),
                   [](const Command* a, const Command* b) { return a->name < b->name; });
  if (!visible.empty()) {
    int widest = 0;
    for (const Command* sub : visible) widest = std::max(widest, static_cast<int>(core::cp_length(sub->name)));
    // Limit for summaries derived from the long help, which shrinks as the widest name grows: a
    // width of 80 and a longest name of 7 give 67. A `short_help` written by hand is not held to
    // it.
    const int limit = formatter.width() - 6 - widest;
    std::vector<std::pair<std::string, std::string>> commands;
    for (const Command* sub : visible) {
      std::string summary =
          sub->short_help.empty() ? default_short_help(clean_doc(sub->help), limit) : clean_doc(sub->short_help);
      commands.emplace_back(sub->name, core::strip(summary));
    }
    formatter.paragraph();
    formatter.heading("Commands");
    formatter.indent();
    formatter.definitions(commands);
    formatter.dedent();
  }
  return formatter.value();
}

void print_out(const std::string& text) { display::console().print_plain(text); }
void print_err(const std::string& text) { display::err_console().print_plain(text); }

int report_usage_error(const Level& level, const std::string& message) {
  // `print_err` ends its text with a newline, so the "\n" at the end here leaves a blank line
  // before "Error:".
  print_err(usage_text(level) + "\nTry '" + level.path + " --help' for help.\n");
  print_err("Error: " + message);
  return 2;
}

// ---- value conversion (click's parameter types)

long long parse_integer(const std::string& raw) {
  // Works on the stripped text but quotes `raw` in errors, so the user sees what was typed. Digits
  // are collected without underscores: " 1_000 " gives 1000, while "_1", "1_" and "1__0" are
  // refused because an underscore needs a digit on both sides.
  std::string text = core::strip(raw);
  std::string digits;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) digits += text[i++];
  bool last_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      last_digit = true;
    } else if (c == '_' && last_digit && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      last_digit = false;
    } else {
      throw Misuse{repr(raw) + " is not a valid integer."};
    }
  }
  // Catches blank input and a lone sign, neither of which makes the loop throw.
  if (digits.empty() || digits == "+" || digits == "-") throw Misuse{repr(raw) + " is not a valid integer."};
  // `strtoll` sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') throw Misuse{repr(raw) + " is not a valid integer."};
  return value;
}

double parse_float(const std::string& raw) {
  std::string text = core::strip(raw);
  std::string cleaned;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An underscore is dropped only between two digits, so "1_0.5" becomes "10.5". Elsewhere it
    // stays in the text and makes the check after `strtod` fail.
    bool digit_around = i > 0 && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
                        std::isdigit(static_cast<unsigned char>(text[i + 1]));
    if (text[i] == '_' && digit_around) continue;
    cleaned += text[i];
  }
  // `strtod` would also accept hexadecimal numbers and the "nan(...)" form; these characters rule
  // them out beforehand. "inf" and "nan" still pass.
  bool plain = !cleaned.empty() && cleaned.find_first_of("xX(") == std::string::npos;
  char* end = nullptr;
  double value = plain ? std::strtod(cleaned.c_str(), &end) : 0.0;
  // `!plain` has to be tested first: in that case `strtod` was not called, `end` is still null and
  // must not be dereferenced.
  if (!plain || end == cleaned.c_str() || *end != '\0') {
    throw Misuse{repr(raw) + " is not a valid float."};
  }
  return value;
}

// Needed where a flag's state arrives as text, such as from an environment variable; on the
// command line a flag's presence alone decides it.
bool parse_bool(const std::string& raw) {
  std::string norm = core::lower(core::strip(raw));
  if (norm == "1" || norm == "true" || norm == "t" || norm == "yes" || norm == "y" || norm == "on") return true;
  if (norm == "0" || norm == "false" || norm == "f" || norm == "no" || norm == "n" || norm == "off") return false;
  throw Misuse{repr(raw) + " is not a valid boolean."};
}

Value convert(OptKind kind, const std::vector<std::string>& choices, bool must_exist, const std::string& raw) {
  switch (kind) {
    case OptKind::Int:
      return parse_integer(raw);
    case OptKind::Float:
      return parse_float(raw);
    case OptKind::Flag:
      return parse_bool(raw);
    case OptKind::Choice: {
      // The match is exact, including case, and the text is stored as typed.
      if (std::find(choices.begin(), choices.end(), raw) != choices.end()) return raw;
      std::vector<std::string> quoted;
      for (const std::string& choice : choices) quoted.push_back(repr(choice));
      std::string listed = core::join(quoted, ", ");
      throw Misuse{repr(raw) + (choices.size() == 1 ? " is not " : " is not one of ") + listed + "."};
    }
    case OptKind::Path: {
      // With an error code argument `exists` does not throw. A path that cannot be examined yields
      // false and is reported as not existing.
      std::error_code ec;
      if (must_exist && !std::filesystem::exists(std::filesystem::path(raw), ec)) {
        throw Misuse{"Path " + repr(raw) + " does not exist."};
      }
      return raw;
    }
    case OptKind::Text:
      break;
  }
  return raw;
}

// Conversion failures name the parameter, as click does.
template <typename Fn>
Value convert_for(const std::string& hint, Fn&& fn) {
  try {
    return fn();
  } catch (const Misuse& bad) {
    // Puts the parameter in front of the bare message: "'abc' is not a valid integer." becomes
    // "Invalid value for '--count': 'abc' is not a valid integer."
    throw Misuse{"Invalid value for " + hint + ": " + bad.message};
  }
}

// ---- the token parser

struct Given {
  bool seen = false;
  bool flag = false;                               // for flags: the last state given
  std::vector<std::optional<std::string>> values;  // nullopt: given bare (takes flag_value)
};

struct Parsed {
  // Runs parallel to `Command::options`: same size, same indexes. An option that was not given
  // keeps its entry with `seen` false.
  std::vector<Given> options;
  std::vector<int> order;  // option indexes (or kHelp / kVersion) as they first appeared
  // For a group this is the subcommand's name followed by that subcommand's tokens, still
  // unparsed.
  std::vector<std::string> positional;
};

class Parser {
 public:
  // Maps each spelling to its option's index and to whether it is the "--no-x" half. If two
  // options share a spelling, the later one takes it.
  Parser(const Command& command, bool root) : command_(command) {
    for (std::size_t i = 0; i < command.options.size(); ++i) {
      OptionNames names = names_of(command.options[i]);
      for (const std::string& name : names.primary) table_[name] = {static_cast<int>(i), false};
      for (const std::string& name : names.secondary) table_[name] = {static_cast<int>(i), true};
    }
    // The built-ins are added after the command's own names and only where the name is free, so a
    // command can declare its own "--help" or "--version".
    if (!table_.count("--help")) table_["--help"] = {kHelp, false};
    if (root && !table_.count("--version")) table_["--version"] = {kVersion, false};
  }

  // With `interspersed`, options may follow positionals, as leaf commands need. Without it,
  // parsing stops at the first positional: a group given "context --json" leaves "--json" for
  // `context` instead of rejecting it as unknown.
  Parsed parse(const std::vector<std::string>& tokens, bool interspersed) {
    parsed_ = Parsed{};
    parsed_.options.resize(command_.options.size());
    rest_.assign(tokens.begin(), tokens.end());
    while (!rest_.empty()) {
      std::string arg = rest_.front();
      rest_.pop_front();
      if (arg == "--") break;
      // A lone "-" is not an option; it passes as a positional.
      if (arg.size() > 1 && arg[0] == '-') {
        process_option(arg);
      } else if (interspersed) {
        parsed_.positional.push_back(arg);
      } else {
        // Put back so that the insert below takes it together with the tokens after it, in their
        // original order.
        rest_.push_front(arg);
        break;
      }
    }
    parsed_.positional.insert(parsed_.positional.end(), rest_.begin(), rest_.end());
    return std::move(parsed_);
  }

 private:
  struct Entry {
    int index;
    bool secondary;
  };

  // The sign test guards the vector access, as `--help` and `--version` carry negative indexes.
  bool takes_value(int index) const { return index >= 0 && command_.options[index].kind != OptKind::Flag; }

  void process_option(const std::string& arg) {
    std::size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    auto it = table_.find(name);
    // A two-character name such as "-n" goes to the short-option loop below, so "-n=5" gives the
    // value "=5". The form with an equals sign is split only for longer names.
    bool long_form = name.size() > 2 || arg.rfind("--", 0) == 0;
    if (it != table_.end() && long_form) {
      std::optional<std::string> explicit_value;
      if (eq != std::string::npos) explicit_value = arg.substr(eq + 1);
      if (takes_value(it->second.index)) {
        // An explicit value is used even when empty: "--system=" stores an empty string and does
        // not fall back to `flag_value`.
        record(it->second, explicit_value ? explicit_value : value_from_rest(name, it->second.index));
      } else if (explicit_value) {
        throw Misuse{"Option " + repr(name) + " does not take a value."};
      } else {
        record(it->second, std::nullopt);
      }
      return;
    }
    if (arg.rfind("--", 0) == 0) throw Misuse{"No such option: " + name};
    // Reads a cluster of short options letter by letter: "-vj" records -v, then -j. The first
    // letter that takes a value ends the cluster.
    for (std::size_t i = 1; i < arg.size(); ++i) {
      std::string short_name = std::string("-") + arg[i];
      auto found = table_.find(short_name);
      if (found == table_.end()) throw Misuse{"No such option: " + short_name};
      if (takes_value(found->second.index)) {
        // The rest of the token becomes the next token and is then read as the value, so "-n5"
        // behaves like "-n 5".
        if (i + 1 < arg.size()) rest_.push_front(arg.substr(i + 1));
        record(found->second, value_from_rest(short_name, found->second.index));
        return;
      }
      record(found->second, std::nullopt);
    }
  }

  std::optional<std::string> value_from_rest(const std::string& name, int index) {
    const Option& option = command_.options[index];
    if (rest_.empty()) {
      // nullopt means the option was given bare; `resolve_option` puts `flag_value` in its place.
      if (option.flag_value) return std::nullopt;
      throw Misuse{"Option " + repr(name) + " requires an argument."};
    }
    const std::string& next = rest_.front();
    // Only options with a `flag_value` leave a dashed token alone. Others take whatever comes
    // next, which lets "--count -3" mean minus three.
    if (option.flag_value && next.size() > 1 && next[0] == '-') return std::nullopt;
    // Copied before `pop_front`, which destroys the string that `next` refers to.
    std::string value = next;
    rest_.pop_front();
    return value;
  }

  void record(Entry entry, std::optional<std::string> value) {
    // Keeps the place of the first appearance. Repeats still add their values below but do not
    // change the order in which options are resolved.
    if (std::find(parsed_.order.begin(), parsed_.order.end(), entry.index) == parsed_.order.end()) {
      parsed_.order.push_back(entry.index);
    }
    if (entry.index < 0) return;
    Given& given = parsed_.options[entry.index];
    given.seen = true;
    if (command_.options[entry.index].kind == OptKind::Flag) {
      // Overwritten each time, so the last one wins: "--color --no-color" ends as false.
      given.flag = !entry.secondary;
    } else {
      given.values.push_back(std::move(value));
    }
  }

  const Command& command_;
  std::map<std::string, Entry> table_;
  std::deque<std::string> rest_;
  Parsed parsed_;
};

// ---- turning parsed tokens into Args

void resolve_option(const Option& option, const Given& given, Args& args) {
  // Takes the value from the command line, else from a non-empty environment variable, else from
  // the default. The first two count as supplied and are listed in `given`.
  const std::string dest = dest_of(option);
  const std::string hint = option_hint(option);
  auto one = [&](const std::string& raw) {
    return convert_for(hint, [&] { return convert(option.kind, option.choices, option.must_exist, raw); });
  };
  Value value;
  bool supplied = false;
  if (given.seen) {
    supplied = true;
    if (option.kind == OptKind::Flag) {
      value = given.flag;
    } else {
      auto raw_of = [&](const std::optional<std::string>& v) { return v ? *v : option.flag_value.value_or(""); };
      if (option.multiple) {
        value = Value::array();
        for (const auto& v : given.values) value.push_back(one(raw_of(v)));
      } else {
        // The last value wins and earlier ones are not even converted, so "--phase bad --phase a"
        // is accepted. `back()` has something to return because `record` adds an entry each time
        // such an option is seen.
        value = one(raw_of(given.values.back()));
      }
    }
  } else if (auto env = option.envvar.empty() ? std::nullopt : core::get_env(option.envvar.c_str());
             env && !env->empty()) {
    supplied = true;
    if (option.kind == OptKind::Flag) {
      value = convert_for(hint, [&] { return Value(parse_bool(*env)); });
    } else if (option.multiple) {
      value = Value::array();
      // A repeatable option reads the variable as a list split at whitespace: "a b" gives two
      // values.
      for (const std::string& piece : core::split_whitespace(*env)) value.push_back(one(piece));
    } else {
      value = one(*env);
    }
  } else {
    // Defaults are stored as declared, without conversion or a check against the choices. An unset
    // flag becomes false and an unset repeatable option an empty list, so handlers do not meet
    // null there.
    value = option.default_value;
    if (value.is_null() && option.kind == OptKind::Flag) value = false;
    if (value.is_null() && option.multiple) value = Value::array();
  }
  // Missing means null or an empty list; an empty string given by the user satisfies `required`.
  if (option.required && (value.is_null() || (option.multiple && value.empty()))) {
    throw Misuse{"Missing option " + hint + "."};
  }
  args.values[dest] = std::move(value);
  if (supplied) args.given.push_back(dest);
}

// click's distribution of positional tokens over the arguments (one variadic may sit anywhere).
std::vector<std::optional<std::vector<std::string>>> unpack(const std::vector<Argument>& arguments,
                                                            std::deque<std::string>& tokens) {
  // Arguments before the variadic one take tokens from the front, those after it from the back,
  // and the variadic gets what lies between: for "src... dst", the tokens a b c give dst = c and
  // src = a, b. A slot stays nullopt when tokens run out. With no variadic, surplus tokens stay in
  // `tokens` for the caller to report.
  std::vector<std::optional<std::vector<std::string>>> slots(arguments.size());
  std::size_t front = 0, back = arguments.size();
  while (front < back && !arguments[front].variadic) {
    if (!tokens.empty()) {
      slots[front] = std::vector<std::string>{tokens.front()};
      tokens.pop_front();
    }
    ++front;
  }
  if (front < back) {
    std::size_t variadic = front;
    // The test comes before the decrement. With three arguments and the variadic at 0, the body
    // sees i = 2, then 1, and stops short of the variadic's own slot.
    for (std::size_t i = back; i-- > variadic + 1;) {
      if (!tokens.empty()) {
        slots[i] = std::vector<std::string>{tokens.back()};
        tokens.pop_back();
      }
    }
    slots[variadic] = std::vector<std::string>(tokens.begin(), tokens.end());
    tokens.clear();
  }
  return slots;
}

void resolve_argument(const Argument& argument, const std::optional<std::vector<std::string>>& raw, Args& args) {
  const std::string hint = argument_hint(argument);
  auto one = [&](const std::string& text) {
    return convert_for(hint, [&] { return convert(argument.kind, argument.choices, false, text); });
  };
  Value value;
  bool supplied = raw && !raw->empty();
  if (argument.variadic) {
    value = Value::array();
    if (raw) {
      for (const std::string& text : *raw) value.push_back(one(text));
    }
    // The default replaces the whole list and applies only when no token was given.
    if (!supplied && !argument.default_value.is_null()) value = argument.default_value;
    if (argument.required && value.empty()) throw Misuse{"Missing argument " + hint + "."};
  } else if (supplied) {
    value = one(raw->front());
  } else {
    value = argument.default_value;
    if (argument.required && value.is_null()) throw Misuse{"Missing argument " + hint + "."};
  }
  args.values[argument.name] = std::move(value);
  if (supplied) args.given.push_back(argument.name);
}

// Parameters given on the command line first (in the order given), then the arguments, then the
// options left to environment variables and defaults: the order click reports errors in.
Args resolve(const std::vector<Option>& options, const std::vector<Argument>& arguments, const Parsed& parsed,
             std::deque<std::string>& positional) {
  Args args;
  // Removes the tokens it hands out from `positional`; `run` reports whatever is left.
  auto slots = unpack(arguments, positional);
  std::vector<bool> done(options.size(), false);
  for (int index : parsed.order) {
    if (index < 0) continue;
    resolve_option(options[index], parsed.options[index], args);
    done[index] = true;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) resolve_argument(arguments[i], slots[i], args);
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!done[i]) resolve_option(options[i], parsed.options[i], args);
  }
  return args;
}

int invoke(const Level& level, const Args& args) {
  try {
    // A command without a handler succeeds and does nothing.
    return level.command->handler ? level.command->handler(args) : 0;
  } catch (const UsageError& e) {
    return report_usage_error(level, e.what());
  } catch (const CommandError& e) {
    print_err(std::string("Error: ") + e.what());
    return 1;
  } catch (const std::exception& e) {
    print_err(std::string("Error: ") + e.what());
    return 1;
  } catch (...) {
    print_err("Error: unexpected failure");
    return 1;
  }
}

// Searches the raw tokens because parsing has failed and there are no `Args` to ask. The flag must
// appear as a token of its own, spelled exactly as in `fail_open_flag`.
bool misuse_fails_open(const Command& command, const std::vector<std::string>& tokens) {
  if (!command.fail_open) return false;
  if (command.fail_open_flag.empty()) return true;
  return std::find(tokens.begin(), tokens.end(), command.fail_open_flag) != tokens.end();
}

// Matches the exact name and does not look at `hidden`, so a command left off the help page can
// still be run.
const Command* find_subcommand(const Command& group, const std::string& name) {
  for (const Command& sub : group.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

}  // namespace

int run(const Command& root, const std::vector<std::string>& argv) {
  Level level{&root, root.name, true};
  std::vector<std::string> tokens = argv;
  while (true) {
    const Command& command = *level.command;
    const bool group = is_group(command);
    try {
      // A bare group prints its help and succeeds, unless its handler is meant to run without a
      // subcommand.
      if (group && tokens.empty() && !command.invoke_without_command) {
        print_out(help_page(level));
        return 0;
      }
      Parser parser(command, level.root);
      Parsed parsed = parser.parse(tokens, !group);
      // Runs before `resolve`, so help works despite a bad value or a missing required option. An
      // unknown option has already thrown in `parse`. If both built-ins are given, the first one
      // wins.
      for (int index : parsed.order) {
        if (index == kHelp) {
          print_out(help_page(level));
          return 0;
        }
        if (index == kVersion) {
          print_out(root.name + ", version " TOLVEK_VERSION);
          return 0;
        }
      }
      if (!group) {
        std::deque<std::string> positional(parsed.positional.begin(), parsed.positional.end());
        Args args = resolve(command.options, command.arguments, parsed, positional);
        // Checked after `resolve`, so an invalid value or a missing parameter is reported before
        // surplus tokens.
        if (!positional.empty()) {
          std::vector<std::string> extra(positional.begin(), positional.end());
          throw Misuse{
              std::string(extra.size() == 1 ? "Got unexpected extra argument (" : "Got unexpected extra arguments (") +
              core::join(extra, " ") + ")"};
        }
        return invoke(level, args);
      }
      // A group's positional tokens name its subcommand and that subcommand's arguments.
      std::deque<std::string> none;
      // Resolved even when a subcommand follows, so a bad or missing group option stops the run
      // here.
      Args args = resolve(command.options, {}, parsed, none);
      if (parsed.positional.empty()) {
        // Reached when a group got options but no subcommand name, as the bare case has returned
        // above.
        if (!command.invoke_without_command) throw Misuse{"Missing command."};
        return invoke(level, args);
      }
      const std::string& name = parsed.positional.front();
      const Command* sub = find_subcommand(command, name);
      if (!sub) throw Misuse{"No such command " + repr(name) + "."};
      // Copies from `parsed`, not from `tokens`, so the source stays valid while `tokens` is
      // overwritten. The path then grows by one word for the next pass.
      tokens.assign(parsed.positional.begin() + 1, parsed.positional.end());
      level = Level{sub, level.path + " " + name, false};
    } catch (const Misuse& misuse) {
      if (misuse_fails_open(*level.command, tokens)) return 0;
      return report_usage_error(level, misuse.message);
    } catch (const UsageError& e) {
      if (misuse_fails_open(*level.command, tokens)) return 0;
      return report_usage_error(level, e.what());
    } catch (const std::exception& e) {
      print_err(std::string("Error: ") + e.what());
      return 1;
    }
  }
}

Option make_option(std::vector<std::string> names, OptKind kind, std::string help) {
  Option opt;
  opt.names = std::move(names);
  opt.kind = kind;
  opt.help = std::move(help);
  return opt;
}

Option json_flag(std::string help) {
  Option opt = make_option({"--json"}, OptKind::Flag, std::move(help));
  // Without this the key would be "json", taken from the option's name.
  opt.dest = "as_json";
  return opt;
}

Option make_choice(std::vector<std::string> names, std::vector<std::string> choices, std::string help) {
  Option opt = make_option(std::move(names), OptKind::Choice, std::move(help));
  opt.choices = std::move(choices);
  return opt;
}

}  // namespace tolvek::cli
