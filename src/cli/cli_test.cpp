/*
 * Exercises `run` from the outside, using one made-up command tree whose options and handlers each
 * bring a feature of the parser into play. `run_tree` clears the shared `seen()` record, captures
 * both output streams and runs the tree; the handlers made by `record` then leave their name and
 * `Args` in `seen()` for the test to inspect. Tables of cases cover accepted values, misuse
 * messages and exit statuses, while the help pages are compared as whole texts. As each run
 * overwrites `seen()`, checks on it must come before the next `run_tree` call.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

#include "display/output.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::cli {
namespace {

// What the last handler saw, and which handler it was.
struct Seen {
  // Stays empty unless a handler made by `record` has run, which is how the misuse tests tell that
  // none did.
  std::string command;
  Args args;
};
// One shared object, because the tree is built inside `run_tree` and its handlers have no other
// way to pass their `Args` to the test.
Seen& seen() {
  static Seen s;
  return s;
}

// The lambda captures copies of both parameters, as it is called long after this function has
// returned.
Handler record(const std::string& name, int status = 0) {
  return [name, status](const Args& args) {
    seen() = Seen{name, args};
    return status;
  };
}

Command cmd(std::string name, std::string help) {
  Command c;
  c.name = std::move(name);
  c.help = std::move(help);
  return c;
}

Argument arg(std::string name, bool required, bool variadic = false) {
  Argument a;
  a.name = std::move(name);
  a.required = required;
  a.variadic = variadic;
  return a;
}

// Sets just the common fields; the tree fills in choices, defaults and the rest on the returned
// object.
Option opt(std::vector<std::string> names, OptKind kind = OptKind::Text, std::string help = "") {
  Option o;
  o.names = std::move(names);
  o.kind = kind;
  o.help = std::move(help);
  return o;
}

// Builds a fresh tree on each call, so a test may alter its copy. Changing names, help texts or
// the order of options here changes the expected help pages below.
Command test_tree() {
  Command context = cmd("context", "Print phase rules as hook context.");
  Option phase = opt({"--phase"}, OptKind::Choice, "Hook phase.");
  phase.choices = {"a", "b"};
  Option json = opt({"-j", "--json"}, OptKind::Flag, "Print JSON.");
  // Overrides the key that would otherwise be "json".
  json.dest = "as_json";
  Option color = opt({"--color/--no-color"}, OptKind::Flag, "Colour.");
  // Starts as true so that "--no-color" has a visible effect.
  color.default_value = true;
  Option tag = opt({"--tag"}, OptKind::Text, "A tag (repeatable).");
  tag.multiple = true;
  Option from = opt({"--from"}, OptKind::Path, "A file.");
  from.dest = "from_";
  from.must_exist = true;
  Option agent = opt({"--agent"}, OptKind::Text, "Agent name.");
  // Has both an environment variable and a default, so the tests can show which one wins.
  agent.envvar = "TOLVEK_TEST_AGENT";
  agent.default_value = "claude-code";
  Option system = opt({"--system"}, OptKind::Text, "System id.");
  // Makes the value optional: a bare "--system" yields "auto".
  system.flag_value = "auto";
  context.options = {phase,
                     json,
                     opt({"-v", "--verbose"}, OptKind::Flag, "More output."),
                     color,
                     tag,
                     opt({"--count"}, OptKind::Int, "How many."),
                     opt({"--ratio"}, OptKind::Float, "A ratio."),
                     from,
                     agent,
                     system};
  context.handler = record("context");

  Command need = cmd("need", "Needs a name.");
  Option name = opt({"--name"});
  // The option "need" cannot do without; its two arguments are optional, so leaving everything out
  // fails on "--name" alone.
  name.required = true;
  need.options = {name};
  // The variadic comes last, so "t f1 f2" gives target = t and files = f1, f2.
  need.arguments = {arg("target", false), arg("files", false, true)};
  need.handler = record("need");

  Command secret = cmd("secret", "Hidden.");
  // Keeps the command off the help page of `rules`, though it still runs when named.
  secret.hidden = true;
  secret.handler = record("secret");

  // Wraps a function that throws into a command; the `return 0` is reached only if that function
  // returns normally. These handlers do not write to `seen()`.
  auto throwing = [](std::string name, std::function<void()> fn) {
    Command c = cmd(std::move(name), "Fails on purpose.");
    c.handler = [fn](const Args&) {
      fn();
      return 0;
    };
    return c;
  };

  // A handler's returned status is the command's exit status.
  Command leave = cmd("leave", "Fails on purpose.");
  // `run` itself returns 0, 1 or 2, so a 3 can only have come from the handler.
  leave.handler = [](const Args&) { return 3; };

  // Two paragraphs: the help page of `rules` shows both, while the root page lists just the first
  // sentence.
  Command rules = cmd("rules", "Rule commands for the agents and the hooks of this repository.\n\nMore text.");
  // The commands are copied into the list, so they must be fully set up by now. They are not in
  // alphabetical order, which lets the help test show the sorting.
  rules.subcommands = {context,
                       need,
                       secret,
                       throwing("fail", [] { throw CommandError("boom"); }),
                       throwing("misuse", [] { throw UsageError("--a and --b are mutually exclusive."); }),
                       leave,
                       throwing("crash", [] { throw std::runtime_error("kaput"); })};

  Command setup = cmd("setup", "Set things up.");
  setup.is_group = true;
  // Lets a plain "setup" reach the handler instead of printing the group's help.
  setup.invoke_without_command = true;
  setup.options = {opt({"--yes"}, OptKind::Flag)};
  setup.handler = record("setup");
  setup.subcommands = {cmd("auth", "Sign in.")};

  // The first paragraph is long enough to wrap, and the one starting with "\b" has line breaks and
  // indentation that must survive.
  Command demo = cmd("demo",
                     "Show a demo of the help layout. This first paragraph is long enough that it has to be "
                     "wrapped onto a second line.\n\n\b\nExamples:\n    tolvek demo --fast   # quick\n"
                     "    tolvek demo          # slow\n\nLast paragraph.");
  // Has a short and a long name, so error messages must quote both.
  Option greet = opt({"-n", "--name"}, OptKind::Text, "Who to greet.");
  greet.required = true;
  Option mode = opt({"--mode"}, OptKind::Choice, "Pick a mode.");
  mode.choices = {"x", "y"};
  demo.options = {opt({"--fast"}, OptKind::Flag, "Go fast."), greet, mode};
  demo.arguments = {arg("target", false)};
  demo.handler = record("demo");

  Command root = cmd("tolvek", "Connects things.");
  root.is_group = true;
  root.subcommands = {rules, setup, demo};
  return root;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run_tree(const std::vector<std::string>& argv) {
  // Clears what an earlier run left, so a test cannot pass on old data.
  seen() = Seen{};
  Outcome outcome{};
  display::capture_output(&outcome.out, &outcome.err);
  outcome.status = run(test_tree(), argv);
  // Replaces the pointers to this local's strings before it goes out of scope.
  display::capture_output(nullptr, nullptr);
  return outcome;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

// The blank line before "Error:" is part of the expected text; only the usage line, path and
// message differ between cases.
std::string usage_failure(const std::string& usage, const std::string& path, const std::string& message) {
  return "Usage: " + usage + "\nTry '" + path + " --help' for help.\n\nError: " + message + "\n";
}

// ---- parsing: the values a handler receives

struct ValueCase {
  std::vector<std::string> argv;
  std::string command;
  Value expected;  // a subset of the handler's values
  // Compared in full and in order, unlike `expected`, where keys that are left out go unchecked.
  std::vector<std::string> given;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter, so a failure shows
// the command line instead of raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << joined(c.argv); }

class CliValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CliValues, HandlerSeesParsedValues) {
  const ValueCase& c = GetParam();
  Outcome outcome = run_tree(c.argv);
  // ASSERT stops the test here, as comparing values means little when the run failed; stderr is
  // added to explain why.
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(seen().command, c.command);
  for (const auto& [key, value] : c.expected.items()) {
    EXPECT_EQ(seen().args.get(key), value) << key;
  }
  EXPECT_EQ(seen().args.given, c.given);
}

// The long case mixes both ways of writing a value and pads " 12 " to show that numbers are
// stripped. The three "--system" cases differ in what follows: "12" is taken as the value,
// "--json" is left alone so "auto" applies, and "--system=" stores an empty string. In the "t
// --name n f1 f2" case `given` starts with "name" although "t" was typed first, because options
// from the command line are resolved before arguments. After "--", the token "--literal" is a
// plain argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliValues,
    ::testing::Values(
        ValueCase{{"rules", "context"},
                  "context",
                  {{"phase", nullptr},
                   {"as_json", false},
                   {"verbose", false},
                   {"color", true},
                   {"tag", Value::array()},
                   {"count", nullptr},
                   {"ratio", nullptr},
                   {"from_", nullptr},
                   {"agent", "claude-code"},
                   {"system", nullptr}},
                  {}},
        ValueCase{{"rules", "context", "--phase", "a", "--json", "-v", "--no-color", "--tag", "x", "--tag=y", "--count",
                   " 12 ", "--ratio=0.5", "--agent=codex", "--system"},
                  "context",
                  {{"phase", "a"},
                   {"as_json", true},
                   {"verbose", true},
                   {"color", false},
                   {"tag", {"x", "y"}},
                   {"count", 12},
                   {"ratio", 0.5},
                   {"agent", "codex"},
                   {"system", "auto"}},
                  {"phase", "as_json", "verbose", "color", "tag", "count", "ratio", "agent", "system"}},
        ValueCase{{"rules", "context", "-vj", "--count", "-3"},
                  "context",
                  {{"verbose", true}, {"as_json", true}, {"count", -3}},
                  {"verbose", "as_json", "count"}},
        ValueCase{{"rules", "context", "--system", "12"}, "context", {{"system", "12"}}, {"system"}},
        ValueCase{{"rules", "context", "--system", "--json"},
                  "context",
                  {{"system", "auto"}, {"as_json", true}},
                  {"system", "as_json"}},
        ValueCase{{"rules", "context", "--system="}, "context", {{"system", ""}}, {"system"}},
        ValueCase{{"rules", "context", "--phase", "a", "--phase", "b"}, "context", {{"phase", "b"}}, {"phase"}},
        ValueCase{{"rules", "context", "--from", "/"}, "context", {{"from_", "/"}}, {"from_"}},
        ValueCase{{"rules", "need", "--name", "n"},
                  "need",
                  {{"name", "n"}, {"target", nullptr}, {"files", Value::array()}},
                  {"name"}},
        ValueCase{{"rules", "need", "t", "--name", "n", "f1", "f2"},
                  "need",
                  {{"name", "n"}, {"target", "t"}, {"files", {"f1", "f2"}}},
                  {"name", "target", "files"}},
        ValueCase{
            {"rules", "need", "--name", "n", "--", "--literal"}, "need", {{"target", "--literal"}}, {"name", "target"}},
        ValueCase{{"rules", "secret"}, "secret", Value::object(), {}},
        ValueCase{{"setup"}, "setup", {{"yes", false}}, {}},
        ValueCase{{"setup", "--yes"}, "setup", {{"yes", true}}, {"yes"}}));

TEST(CliEnv, DefaultComesFromTheEnvironmentUnlessGiven) {
  testing::ScopedEnv env;
  env.set("TOLVEK_TEST_AGENT", "codex-cli");
  Outcome from_env = run_tree({"rules", "context"});
  EXPECT_EQ(seen().args.text("agent"), "codex-cli");
  // A value from the environment counts as supplied, just like one typed by the user.
  EXPECT_TRUE(seen().args.has("agent"));
  Outcome given = run_tree({"rules", "context", "--agent", "aider"});
  EXPECT_EQ(seen().args.text("agent"), "aider");
  // An empty variable is treated as unset: the default comes back and `has` turns false.
  env.set("TOLVEK_TEST_AGENT", "");
  run_tree({"rules", "context"});
  EXPECT_EQ(seen().args.text("agent"), "claude-code");
  EXPECT_FALSE(seen().args.has("agent"));
  // The statuses were kept in separate outcomes, so they can be checked after later runs have
  // replaced `seen()`.
  EXPECT_EQ(from_env.status, 0);
  EXPECT_EQ(given.status, 0);
}

TEST(CliArgs, AccessorsReadTheValues) {
  run_tree({"rules", "context", "--count", "4", "--ratio", "2", "--tag", "a"});
  // The reference stays valid because `seen()` returns a static; another `run_tree` here would
  // change what it shows.
  const Args& args = seen().args;
  EXPECT_EQ(args.integer("count"), 4);
  // "2" was parsed as a float because of the option's kind, hence 2.0.
  EXPECT_EQ(args.number("ratio"), 2.0);
  EXPECT_EQ(args.list("tag"), std::vector<std::string>{"a"});
  EXPECT_EQ(args.text("phase"), std::nullopt);
  EXPECT_EQ(args.text_or("phase", "none"), "none");
  EXPECT_FALSE(args.flag("verbose"));
  // True from the option's default, as nothing on this command line mentions it.
  EXPECT_TRUE(args.flag("color"));
  EXPECT_TRUE(args.get("no_such_key").is_null());
}

// ---- misuse: exact text on stderr, status 2, the handler never runs

struct MisuseCase {
  std::vector<std::string> argv;
  std::string usage;  // the usage line after "Usage: "
  // The command path quoted in the "Try" line. It ends at the level where the misuse was found,
  // which may be a group above the intended command.
  std::string path;
  std::string message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) { *os << joined(c.argv); }

class CliMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(CliMisuse, PrintsUsageTryAndErrorThenExitsTwo) {
  const MisuseCase& c = GetParam();
  Outcome outcome = run_tree(c.argv);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, usage_failure(c.usage, c.path, c.message));
  // Here the UsageError is thrown by the handler itself, so the check that no handler ran does not
  // apply.
  if (c.path != "tolvek rules misuse") {
    EXPECT_EQ(seen().command, "");
  }
}

// `context` declares no arguments, so its usage line ends at "[OPTIONS]".
const std::string kContext = "tolvek rules context [OPTIONS]";
const std::string kContextPath = "tolvek rules context";

// "--bogus=1" is reported without its value, and "-vx" names only "-x", because "-v" was accepted
// first. "1.5" is refused for an integer, not cut to 1. "rules --json" fails at the group, since
// that option belongs to `context`. "nope --help" complains about "nope": a group stops parsing at
// its first positional, so the help option after it is not read at that level.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliMisuse,
    ::testing::Values(
        MisuseCase{{"rules", "context", "--phase", "x"},
                   kContext,
                   kContextPath,
                   "Invalid value for '--phase': 'x' is not one of 'a', 'b'."},
        MisuseCase{{"rules", "context", "--count", "abc"},
                   kContext,
                   kContextPath,
                   "Invalid value for '--count': 'abc' is not a valid integer."},
        MisuseCase{{"rules", "context", "--count", "1.5"},
                   kContext,
                   kContextPath,
                   "Invalid value for '--count': '1.5' is not a valid integer."},
        MisuseCase{{"rules", "context", "--ratio", "abc"},
                   kContext,
                   kContextPath,
                   "Invalid value for '--ratio': 'abc' is not a valid float."},
        MisuseCase{{"rules", "context", "--from", "/nonexistent/x"},
                   kContext,
                   kContextPath,
                   "Invalid value for '--from': Path '/nonexistent/x' does not exist."},
        MisuseCase{{"rules", "context", "--bogus"}, kContext, kContextPath, "No such option: --bogus"},
        MisuseCase{{"rules", "context", "--bogus=1"}, kContext, kContextPath, "No such option: --bogus"},
        MisuseCase{{"rules", "context", "-vx"}, kContext, kContextPath, "No such option: -x"},
        MisuseCase{{"rules", "context", "--json=1"}, kContext, kContextPath, "Option '--json' does not take a value."},
        MisuseCase{{"rules", "context", "--count"}, kContext, kContextPath, "Option '--count' requires an argument."},
        MisuseCase{{"rules", "context", "extra"}, kContext, kContextPath, "Got unexpected extra argument (extra)"},
        MisuseCase{{"rules", "context", "a", "b"}, kContext, kContextPath, "Got unexpected extra arguments (a b)"},
        MisuseCase{{"rules", "need"},
                   "tolvek rules need [OPTIONS] [TARGET] [FILES]...",
                   "tolvek rules need",
                   "Missing option '--name'."},
        MisuseCase{
            {"rules", "nope"}, "tolvek rules [OPTIONS] COMMAND [ARGS]...", "tolvek rules", "No such command 'nope'."},
        MisuseCase{
            {"rules", "--json"}, "tolvek rules [OPTIONS] COMMAND [ARGS]...", "tolvek rules", "No such option: --json"},
        MisuseCase{{"nope", "--help"}, "tolvek [OPTIONS] COMMAND [ARGS]...", "tolvek", "No such command 'nope'."},
        MisuseCase{{"demo"}, "tolvek demo [OPTIONS] [TARGET]", "tolvek demo", "Missing option '-n' / '--name'."},
        MisuseCase{{"rules", "misuse"},
                   "tolvek rules misuse [OPTIONS]",
                   "tolvek rules misuse",
                   "--a and --b are mutually exclusive."}));

// ---- how a command ends

struct EndingCase {
  std::vector<std::string> argv;
  int status;
  // The complete stderr text; an empty string means the command must print nothing there.
  std::string err;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << joined(c.argv); }

class CliEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(CliEnding, StatusAndStderr) {
  const EndingCase& c = GetParam();
  Outcome outcome = run_tree(c.argv);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.err, c.err);
}

// "fail" and "crash" throw different exception types but end alike, with the message on stderr and
// status 1. "leave" shows that a handler's own status comes through unchanged and without a
// message.
INSTANTIATE_TEST_SUITE_P(Cases, CliEnding,
                         ::testing::Values(EndingCase{{"rules", "fail"}, 1, "Error: boom\n"},
                                           EndingCase{{"rules", "leave"}, 3, ""},
                                           EndingCase{{"rules", "crash"}, 1, "Error: kaput\n"},
                                           EndingCase{{"rules", "secret"}, 0, ""}));

// ---- help pages

TEST(CliHelp, GroupRunBareShowsItsHelpWithoutHiddenCommands) {
  // The two runs take different routes: the first has no tokens for the group and returns before
  // parsing, the second goes through the parsed "--help". The pages must still be identical.
  Outcome bare = run_tree({"rules"});
  Outcome asked = run_tree({"rules", "--help"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, asked.out);
  // The commands come out sorted by name although declared otherwise, "secret" is left out, and
  // there is no "--version" row because `rules` is not the root.
  EXPECT_EQ(bare.out,
            "Usage: tolvek rules [OPTIONS] COMMAND [ARGS]...\n"
            "\n"
            "  Rule commands for the agents and the hooks of this repository.\n"
            "\n"
            "  More text.\n"
            "\n"
            "Options:\n"
            "  --help  Show this message and exit.\n"
            "\n"
            "Commands:\n"
            "  context  Print phase rules as hook context.\n"
            "  crash    Fails on purpose.\n"
            "  fail     Fails on purpose.\n"
            "  leave    Fails on purpose.\n"
            "  misuse   Fails on purpose.\n"
            "  need     Needs a name.\n");
}

TEST(CliHelp, RootHelpListsVersionAndSummaries) {
  Outcome outcome = run_tree({"--help"});
  EXPECT_EQ(outcome.status, 0);
  // Each summary is the first sentence of the command's help: "demo" loses its remaining text and
  // "rules" its second paragraph.
  EXPECT_EQ(outcome.out,
            "Usage: tolvek [OPTIONS] COMMAND [ARGS]...\n"
            "\n"
            "  Connects things.\n"
            "\n"
            "Options:\n"
            "  --version  Show the version and exit.\n"
            "  --help     Show this message and exit.\n"
            "\n"
            "Commands:\n"
            "  demo   Show a demo of the help layout.\n"
            "  rules  Rule commands for the agents and the hooks of this repository.\n"
            "  setup  Set things up.\n");
}

TEST(CliHelp, CommandHelpWrapsAndKeepsUnwrappedBlocks) {
  Outcome outcome = run_tree({"demo", "--help"});
  EXPECT_EQ(outcome.status, 0);
  // The "Examples" block keeps its own line breaks and inner indentation, moved right with the
  // rest of the text, while the first paragraph is wrapped. The argument appears in the usage line
  // but gets no row of its own, and "[required]" follows the help of "--name".
  EXPECT_EQ(outcome.out,
            "Usage: tolvek demo [OPTIONS] [TARGET]\n"
            "\n"
            "  Show a demo of the help layout. This first paragraph is long enough that it\n"
            "  has to be wrapped onto a second line.\n"
            "\n"
            "  Examples:\n"
            "      tolvek demo --fast   # quick\n"
            "      tolvek demo          # slow\n"
            "\n"
            "  Last paragraph.\n"
            "\n"
            "Options:\n"
            "  --fast           Go fast.\n"
            "  -n, --name TEXT  Who to greet.  [required]\n"
            "  --mode [x|y]     Pick a mode.\n"
            "  --help           Show this message and exit.\n");
}

TEST(CliHelp, OptionRowsShowKindsAndFlagPairs) {
  // "bad" is not a valid phase, yet the status is 0: "--help" is acted on before values are
  // converted.
  Outcome outcome = run_tree({"rules", "context", "--phase", "bad", "--help"});
  EXPECT_EQ(outcome.status, 0);
  // Rows follow the order in `context.options`. Flags show no value placeholder, the flag pair
  // shows both halves, and neither the default nor the environment variable of "--agent" is
  // displayed.
  EXPECT_EQ(outcome.out,
            "Usage: tolvek rules context [OPTIONS]\n"
            "\n"
            "  Print phase rules as hook context.\n"
            "\n"
            "Options:\n"
            "  --phase [a|b]         Hook phase.\n"
            "  -j, --json            Print JSON.\n"
            "  -v, --verbose         More output.\n"
            "  --color / --no-color  Colour.\n"
            "  --tag TEXT            A tag (repeatable).\n"
            "  --count INTEGER       How many.\n"
            "  --ratio FLOAT         A ratio.\n"
            "  --from PATH           A file.\n"
            "  --agent TEXT          Agent name.\n"
            "  --system TEXT         System id.\n"
            "  --help                Show this message and exit.\n");
}

TEST(CliHelp, VersionPrintsProgramAndVersion) {
  Outcome outcome = run_tree({"--version"});
  EXPECT_EQ(outcome.status, 0);
  // Built from the same macro as the code, so a new version number does not break the test. The
  // name comes from the root command.
  EXPECT_EQ(outcome.out, "tolvek, version " TOLVEK_VERSION "\n");
}

TEST(CliHelp, GroupWithOnlyOptionsAndNoCommandIsMisuse) {
  // Calls `run` directly because the root needs an option that the shared tree does not have. With
  // "--debug" present the token list is not empty, so the group does not print its help and ends
  // in "Missing command." instead.
  Command root = test_tree();
  root.options = {opt({"--debug"}, OptKind::Flag)};
  std::string out, err;
  display::capture_output(&out, &err);
  int status = run(root, {"--debug"});
  // Ends the redirection into the two local strings before they go out of scope.
  display::capture_output(nullptr, nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, usage_failure("tolvek [OPTIONS] COMMAND [ARGS]...", "tolvek", "Missing command."));
}

}  // namespace
}  // namespace tolvek::cli
