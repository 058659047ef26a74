/*
 * Builds the `loop` command group and runs three of its subcommands: start, advance and release.
 * Their handlers find the repository root, settle on a slug, then call the loop tracker or write
 * the release marker, and end with one printed line and status 0, or an error line and status 1.
 * advance and release take their slug from resolve_command_slug, which checks it both before and
 * after the tracker resolves it, while start hands its argument straight to the tracker. The
 * remaining subcommands come from builders declared in loop_internal.hpp.
 */
#include "commands/loop/loop.hpp"

#include "commands/common/repo.hpp"
#include "commands/loop/loop_internal.hpp"
#include "commands/views/text.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "display/output.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"

namespace tolvek::commands::loop {

namespace {

namespace cmd_loop = services::loop_tracker;

// Prints the error line and gives the status the command ends with.
int fail_loop_command(std::string_view message) {
  display::error(display::escape(message));
  return 1;
}

int run_start(const cli::Args& args) {
  const fs::path root = get_repo_root();
  const std::string slug = args.text_or("slug", "");
  Value state;
  try {
    // A refusal by the tracker arrives as InvalidInput and becomes status 1; other exceptions pass
    // through to the caller.
    state = cmd_loop::start(root, slug);
  } catch (const core::InvalidInput& refused) {
    return fail_loop_command(refused.what());
  }
  // The phase is read from the returned state because starting a change again keeps its phase: one
  // already moved to review prints "phase: review".
  display::success(views::esc("loop started: " + slug + " (phase: " + core::get_string(state, "loop") + ")"));
  return 0;
}

int run_advance(const cli::Args& args) {
  const fs::path root = get_repo_root();
  const auto slug = resolve_command_slug(root, args);
  if (!slug) return fail_loop_command(NO_BINDING);
  cmd_loop::AdvanceOptions options;
  options.to = args.text("to");
  // Left unset when the option is missing, so an advance can move the phase, load waves, or do
  // both in one call.
  if (auto tasks = args.text("waves_from")) options.waves_from = fs::path(*tasks);
  Value state;
  try {
    state = cmd_loop::advance(root, *slug, options);
  } catch (const core::InvalidInput& refused) {
    return fail_loop_command(refused.what());
  }
  const Value waves = core::get(state, "waves");
  // A state without a waves array counts as 0 instead of failing after the advance has already
  // succeeded.
  const std::size_t count = waves.is_array() ? waves.size() : 0;
  display::success(
      views::esc("[" + *slug + "] loop=" + core::get_string(state, "loop") + " waves=" + std::to_string(count)));
  return 0;
}

// Leaves the loop state and the ledger alone: it only drops a marker file, which the next gate
// check consumes and records as a `released` milestone.
int run_release(const cli::Args& args) {
  const fs::path root = get_repo_root();
  const auto slug = resolve_command_slug(root, args);
  if (!slug) return fail_loop_command(NO_BINDING);
  const std::string by = args.text_or("by", "human");
  const fs::path marker = paths::loop_override(root);
  // The marker lives among the repository's own files; a cloned link must not carry it elsewhere.
  if (core::crosses_symlink(root, marker)) {
    return fail_loop_command("refusing to write the release marker through a symbolic link: " + marker.string());
  }
  // Must stay below the link check, since creating the folder would already follow a link out of
  // the repository.
  core::ensure_dir(marker.parent_path());
  // One line holding the slug, a space and the releaser. A valid slug has no space, so the gate
  // can take the rest as the name: "chg Ann Lee" gives "Ann Lee".
  core::atomic_write(marker, *slug + " " + by + "\n");
  display::success(
      display::escape("loop gate released for '" + *slug + "' (by: " + by + ") — recorded on next gate check"));
  return 0;
}

cli::Command start_command() {
  cli::Command command;
  command.name = "start";
  command.help = "Bind this session to SLUG and initialize its loop state.";
  cli::Argument slug;
  slug.name = "slug";
  command.arguments.push_back(slug);
  command.handler = run_start;
  return command;
}

cli::Command advance_command() {
  cli::Command command;
  command.name = "advance";
  command.help = "Advance the loop phase and/or load waves from a tasks file.";
  command.options.push_back(slug_option());
  // The choices come from the tracker's own list, so a new phase there is accepted here too;
  // another word, such as "done", ends as a usage error with status 2.
  std::vector<std::string> phases(cmd_loop::LOOPS.begin(), cmd_loop::LOOPS.end());
  cli::Option to = cli::make_choice({"--to"}, phases, "Move to this loop phase.");
  // Has to match the key run_advance reads with args.text.
  to.dest = "to";
  command.options.push_back(to);
  cli::Option waves = cli::make_option({"--waves-from"}, cli::OptKind::Path, "Load waves from a tasks.md.");
  waves.must_exist = true;
  command.options.push_back(waves);
  command.handler = run_advance;
  return command;
}

cli::Command release_command() {
  cli::Command command;
  command.name = "release";
  command.help =
      "Release the stop-gate for the active change (recorded, not hidden).\n"
      "\n"
      "Writes the override marker; the next gate invocation records a `released`\n"
      "milestone with `released_by` and allows the stop. The release is disclosed\n"
      "in the attestation's process section — the valve is honest.";
  command.options.push_back(slug_option());
  cli::Option by =
      cli::make_option({"--by"}, cli::OptKind::Text, "Who authorized the release (recorded in the ledger).");
  by.default_value = "human";
  command.options.push_back(by);
  command.handler = run_release;
  return command;
}

}  // namespace

cli::Option slug_option() { return cli::make_option({"--slug"}, cli::OptKind::Text, SLUG_HELP); }

std::optional<std::string> checked_slug(const cli::Args& args) {
  auto slug = args.text("slug");
  // An absent option is fine and gives nullopt; only a given, malformed one throws, so "../x" ends
  // with status 2 before it can become part of a path.
  if (slug && !services::ledger_service::is_valid_slug(*slug)) {
    throw cli::UsageError("Invalid value for '--slug': " + core::quoted_form(std::string_view(*slug)) +
                          " is not a change slug.");
  }
  return slug;
}

std::optional<std::string> resolve_command_slug(const fs::path& repo_root, const cli::Args& args) {
  cmd_loop::ResolveOptions options;
  options.explicit_slug = checked_slug(args);
  // With minting off, a missing binding comes back as nullopt, which the callers report as
  // NO_BINDING, rather than as a new slug nobody started.
  options.allow_mint = false;
  auto slug = cmd_loop::resolve_slug(repo_root, options);
  // A pointer is a repository file: a slug read from it names files only when it is one.
  if (slug && !services::ledger_service::is_valid_slug(*slug)) return std::nullopt;
  return slug;
}

cli::Command loop_command() {
  cli::Command group;
  group.name = "loop";
  group.is_group = true;
  group.help =
      "Track and drive the process loops for in-flight changes.\n"
      "\n"
      "\b\n"
      "Examples:\n"
      "    tolvek loop start my-change\n"
      "    tolvek loop status\n"
      "    tolvek loop advance --to review\n"
      "    tolvek loop advance --waves-from .tolvek/changes/my-change/tasks.md";
  group.subcommands.push_back(start_command());
  group.subcommands.push_back(status_command());
  group.subcommands.push_back(advance_command());
  group.subcommands.push_back(gate_command());
  group.subcommands.push_back(release_command());
  group.subcommands.push_back(report_command());
  group.subcommands.push_back(watch_command());
  return group;
}

}  // namespace tolvek::commands::loop
