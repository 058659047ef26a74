/*
 * Checks the staged changes of the current repository against the cached rules merged with the
 * personal ones. Constraint rules are evaluated on the staged diff and the staged file names, and
 * their results alone set the exit status once the rules are loaded and git has answered. The
 * rules that need judgment are listed afterwards as a reminder and don't affect the status. When
 * git can't say what is staged, the command fails instead of reporting that there is nothing to
 * check.
 */
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "commands/common/repo.hpp"
#include "commands/rules/rules.hpp"
#include "commands/rules/sources.hpp"
#include "commands/views/text.hpp"
#include "commands/views/views.hpp"
#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "core/git_diff.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "rules/guardrail_evaluator.hpp"
#include "services/context_resolution.hpp"

namespace tolvek::commands::rule_commands {

namespace out = ::tolvek::display;
namespace view = ::tolvek::commands::views;
namespace fs = std::filesystem;

// Longest list of rules printed in the reminder; with 10 rules the first 8 are shown, followed by
// "and 2 more".
inline constexpr std::size_t REMINDER_LIMIT = 8;

namespace {

// Gives a number as text, so it can be joined into the message strings.
std::string count(std::size_t n) { return std::to_string(n); }

// Makes a string of the separator, so it can be joined with + between the parts of a line.
std::string glint() { return std::string(out::GLINT); }

// git's complaint, first line only, for an error line.
std::string git_reason(const core::RunResult& result) {
  // The cases are asked in this order because an exit status says nothing useful about a git that
  // never ran or was cut off. A git that failed without a word on stderr is described by its
  // status.
  if (!result.started) return "git could not be run";
  if (result.timed_out) return "git timed out";
  std::vector<std::string> lines = core::splitlines(core::strip(core::to_valid_utf8(result.err)));
  return lines.empty() ? "git exited with status " + std::to_string(result.exit_code) : lines.front();
}

// The status the constraint results give; nullopt after an error line when git cannot say what
// is staged. `written` are the constraint rules as written, for the reasons of the unevaluated.
std::optional<int> evaluate_constraints(const fs::path& repo_root, const Value& entries, const Value& written) {
  std::vector<std::string> diff_args = {"diff", "--staged"};
  diff_args.insert(diff_args.end(), core::diff::PATCH_OPTIONS.begin(), core::diff::PATCH_OPTIONS.end());
  const core::RunResult diff = core::run_git(repo_root, diff_args);
  // Checked before the output is looked at: a failed git may leave stdout empty, which would
  // otherwise pass as "No staged changes" with status 0.
  if (!diff.ok()) {
    out::error("Failed to get staged diff. " + out::escape(git_reason(diff)));
    return std::nullopt;
  }
  const std::string diff_text = core::to_valid_utf8(diff.out);
  if (core::strip(diff_text).empty()) {
    out::info("No staged changes to check.");
    return 0;
  }

  // NUL-separated, so names outside ASCII arrive as they are rather than in git's quoted form.
  // Deletions are left out: removing a file never breaks a path rule.
  const core::RunResult names =
      core::run_git(repo_root, {"diff", "--staged", "--name-only", "-z", "--diff-filter=d", "--no-renames"});
  // With renames turned off, a renamed file is an addition plus a deletion. The filter drops the
  // deletion, so path rules see only the new name.
  if (!names.ok()) {
    out::error("Failed to list staged files. " + out::escape(git_reason(names)));
    return std::nullopt;
  }
  std::vector<std::string> files;
  for (const std::string& name : core::diff::nul_items(names.out)) files.push_back(core::to_valid_utf8(name));

  const Value results =
      rules::guardrail_evaluator::evaluate_guardrails(entries, diff_text, files, repo_root.string(), written);

  // The three lists point into results, which therefore has to stay alive and unchanged until the
  // printing is done.
  std::vector<const Value*> unevaluated, passed, failed;
  for (const Value& result : results) {
    // Unevaluated is asked first, so a result with that mark is never counted as passed, whatever
    // its passed field says.
    if (core::truthy(core::get(result, "unevaluated", false))) {
      unevaluated.push_back(&result);
    } else if (core::truthy(core::get(result, "passed", false))) {
      passed.push_back(&result);
    } else {
      failed.push_back(&result);
    }
  }
  auto slug_of = [](const Value* result) { return view::esc(core::get(*result, "slug", "")); };
  auto message_of = [](const Value* result) { return view::esc(core::get(*result, "message", "")); };
  // A result that carries no severity counts as a warning and so can't fail the check.
  auto is_error = [](const Value* result) { return core::get(*result, "severity", "warning") == "error"; };

  for (const Value* result : passed) out::success(slug_of(result));
  for (const Value* result : failed) {
    const std::string line = slug_of(result) + " [dim]" + glint() + " " + message_of(result) + "[/dim]";
    if (is_error(result)) {
      out::error(line);
    } else {
      out::warning(line);
    }
  }
  // Printed as warnings with their reason, so a rule that nobody checked is not mistaken for one
  // that held.
  for (const Value* result : unevaluated) {
    out::warning(slug_of(result) + " [dim]" + glint() + " unevaluated " + glint() + " " + message_of(result) +
                 "[/dim]");
  }
  if (!unevaluated.empty()) {
    out::console().print("  [dim]" + count(unevaluated.size()) + " unevaluated \u2014 not counted as passed[/dim]");
  }
  if (!failed.empty()) {
    out::console().print();
    std::size_t errors = 0;
    // Splits the failures by severity: with one failed error and one passed rule the summary reads
    // 1 error, 0 warnings, 1 passed.
    for (const Value* result : failed) errors += is_error(result) ? 1 : 0;
    if (errors > 0) {
      out::console().print("  [dim]" + count(errors) + " error(s) " + glint() + " " + count(failed.size() - errors) +
                           " warning(s) " + glint() + " " + count(passed.size()) + " passed[/dim]");
      // A single failed rule of severity error is enough for status 1; warnings and unevaluated
      // rules alone leave it at 0.
      return 1;
    }
    out::console().print("  [dim]" + count(failed.size()) + " warning(s) " + glint() + " " + count(passed.size()) +
                         " passed[/dim]");
    return 0;
  }
  // Keeps the "All ... passed" line below for runs in which each constraint was really evaluated.
  // With 2 passed and 1 unevaluated, both numbers are given instead.
  if (!unevaluated.empty()) {
    out::info(count(passed.size()) + " constraint(s) passed; " + count(unevaluated.size()) +
              " unevaluated (see above)");
    return 0;
  }
  out::success("All " + count(passed.size()) + " constraints passed");
  return 0;
}

// Lists rules that no constraint check covers, and prints nothing at all when there are none.
void print_attestation_reminder(const std::vector<view::SemanticRule>& semantic_rules) {
  if (semantic_rules.empty()) return;
  out::console().print();
  out::warning("These rules need judgment in your attestation (not covered by constraint checks):");
  for (std::size_t i = 0; i < semantic_rules.size() && i < REMINDER_LIMIT; ++i) {
    const view::SemanticRule& rule = semantic_rules[i];
    std::string line =
        "    [dim]\u00b7[/dim] " + view::esc(rule.slug) + " [dim](" + view::esc(rule.rule_type) + ")[/dim]";
    if (!rule.label.empty()) {
      // Control characters go first, then the label is cut to 60 code points, and escaping comes
      // last. Escaping earlier would count the added characters towards the limit and could cut an
      // escape in half.
      line += " [dim]" + glint() + " " + view::esc(core::cp_prefix(out::strip_control(rule.label), 60)) + "[/dim]";
    }
    out::console().print(line);
  }
  if (semantic_rules.size() > REMINDER_LIMIT) {
    out::console().print("    [dim]\u2026 and " + count(semantic_rules.size() - REMINDER_LIMIT) +
                         " more (tolvek rules show)[/dim]");
  }
}

// Loads and merges the rules, evaluates the constraints, then prints the reminder. Personal rules
// are enough to run the check, so a missing cache is not an error by itself.
int check(const cli::Args&) {
  const fs::path root = commands::get_repo_root();
  const RulesCache read = read_rules_cache(root);
  // A cache that exists but can't be used stops the check, because going on with the personal
  // rules alone could report success while the project's rules were skipped.
  if (read.unusable) return 1;
  Value cached = read.document.value_or(Value::object());
  // A document whose top level is not a mapping, such as a plain list, is treated as having no
  // rules.
  if (!cached.is_object()) cached = Value::object();
  const Value merged =
      services::context_resolution::merge_rule_sections(config::personal_store::load_personal_rules(), cached);
  // Fails only when neither the cache nor the personal store contributes anything.
  if (merged.empty()) {
    out::error("No rules cached. Run [bold]tolvek sync[/bold] first, or add one with [bold]tolvek rules add[/bold].");
    return 1;
  }
  const std::vector<view::SemanticRule> semantic = view::collect_semantic_rules(merged);
  const Value guardrails = rules::guardrail_evaluator::constraint_entries(merged);
  int status = 0;
  if (!guardrails.empty()) {
    const std::optional<int> evaluated =
        evaluate_constraints(root, guardrails, rules::guardrail_evaluator::constraint_rules(merged));
    // No status means git failed, and the error line is already out; the reminder is skipped then.
    if (!evaluated) return 1;
    status = *evaluated;
  } else {
    out::info("No constraints configured.");
  }
  // Comes after the constraint results and also when they failed, since these rules need attention
  // either way.
  print_attestation_reminder(semantic);
  return status;
}

}  // namespace

// Takes no options of its own; the handler works from the current directory.
cli::Command rules_check_command() {
  cli::Command command;
  command.name = "check";
  command.help =
      "Evaluate rules against staged changes (local, no network).\n\n"
      "Constraints are deterministic and verified automatically. Principles, ADRs, and checks require judgment, so "
      "they are surfaced as a reminder to attest — a clean (or empty) constraint result does not cover them.";
  command.handler = check;
  return command;
}

}  // namespace tolvek::commands::rule_commands
