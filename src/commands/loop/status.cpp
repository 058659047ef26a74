#include <algorithm>

#include "agents/hook_payload.hpp"
#include "commands/common/repo.hpp"
#include "commands/loop/loop_internal.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/hook_budget.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "rules/hook_reply.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"

namespace tolvek::commands::loop {

namespace {

namespace status_loop = services::loop_tracker;

constexpr std::string_view kBriefMilestones[] = {"spec-approved", "review-clean", "tests-run", "dod-checked", "sealed"};
constexpr std::size_t kBriefLineCeiling = 30;

bool brief_kind_credited(const Value& kinds, std::string_view kind) {
  if (!kinds.is_array()) return false;
  return std::any_of(kinds.begin(), kinds.end(),
                     [&](const Value& k) { return k.is_string() && k.get<std::string>() == kind; });
}

std::string brief_text(const Value& value) {
  return value.is_string() ? value.get<std::string>() : core::text_form(value);
}

// The brief path: silent on every outcome but a printed brief.
int run_status_brief(const cli::Args& args) {
  const bool from_hook = args.flag("from_hook");
  core::HookBudget budget;
  try {
    const auto root = core::find_repo_root_fast();
    if (!root) return 0;
    const Value config = config::load_local_config(*root);
    if (core::get(core::get(config, "harness", Value::object()), "loops") == Value(false)) return 0;

    const auto explicit_slug = checked_slug(args);
    std::optional<std::string> slug;
    if (from_hook) {
      // An empty payload carries no session; one that is something else than an object is no hook's.
      const Value payload = agents::read_hook_input();
      if (core::truthy(payload) && !payload.is_object()) return 0;
      std::optional<std::string> session_id;
      const Value* id = core::find(payload, "session_id");
      if (id && id->is_string() && !id->get<std::string>().empty()) session_id = id->get<std::string>();
      slug = status_loop::resolve_session_slug(*root, {explicit_slug, session_id, args.text("agent"), false});
    } else {
      slug = status_loop::resolve_slug(*root, {explicit_slug, std::nullopt, std::nullopt, false});
    }
    if (!slug || !services::ledger_service::is_valid_slug(*slug)) return 0;
    const std::vector<std::string> lines = brief_lines(*root, *slug);

    std::vector<std::string> out;
    if (from_hook) {
      const auto payload =
          rules::hook_reply::render_hook_context(args.text_or("agent", ""), "SessionStart", core::join(lines, "\n"));
      if (!payload) return 0;
      out.push_back(core::dump_json(*payload, core::JsonStyle::Default));
    } else {
      out = lines;
    }
    budget.disarm();
    for (const std::string& line : out) display::console().print_plain(line);
  } catch (...) {
  }
  return 0;
}

int run_status(const cli::Args& args) {
  if (args.flag("brief")) return run_status_brief(args);
  const fs::path root = get_repo_root();
  const auto slug = resolve_command_slug(root, args);
  if (!slug) {
    const std::vector<std::string> in_flight = services::ledger_service::in_flight_slugs(root);
    const std::string message = in_flight.empty() ? "no in-flight changes — `tolvek loop start <slug>` to begin"
                                                  : "no active binding — in flight: " + core::join(in_flight, ", ") +
                                                        " (use --slug or `tolvek loop start`)";
    display::error(display::escape(message));
    return 1;
  }
  if (args.flag("json")) {
    Value summary = status_loop::status_summary(root, *slug);
    std::vector<std::string> kinds;
    for (const Value& kind : core::get(summary, "milestone_kinds", Value::array())) kinds.push_back(brief_text(kind));
    std::sort(kinds.begin(), kinds.end());
    Value sorted = Value::array();
    for (std::string& kind : kinds) sorted.push_back(std::move(kind));
    summary["milestone_kinds"] = std::move(sorted);
    display::console().print_plain(core::dump_json(summary, core::JsonStyle::Default));
    return 0;
  }
  for (const std::string& line : brief_lines(root, *slug)) display::console().print_plain(line);
  return 0;
}

}  // namespace

std::vector<std::string> brief_lines(const fs::path& repo_root, std::string_view slug) {
  const Value summary = status_loop::status_summary(repo_root, slug);
  const Value loop = core::get(summary, "loop");
  const Value records = core::get(summary, "records", 0);
  if (loop.is_null() && records == Value(0)) return {};

  std::vector<std::string> lines;
  const std::string phase = loop.is_string() ? loop.get<std::string>() : "";
  lines.push_back("[tolvek loop] slug=" + std::string(slug) + " loop=" + (phase.empty() ? "unstarted" : phase));

  const Value kinds = core::get(summary, "milestone_kinds", Value::array());
  const Value last_test = core::get(summary, "last_test");
  std::vector<std::string> marks;
  for (std::string_view kind : kBriefMilestones) {
    std::string mark(kind);
    if (!brief_kind_credited(kinds, kind)) {
      marks.push_back(mark + " ·");
      continue;
    }
    mark += " ✓";
    if (kind == "tests-run" && last_test.is_object()) {
      Value evidence = core::get(last_test, "evidence");
      if (!core::truthy(evidence) || !evidence.is_object()) evidence = Value::object();
      const Value exit_code = core::get(evidence, "exit");
      if (!exit_code.is_null()) mark += "(exit " + brief_text(exit_code) + ")";
    }
    marks.push_back(mark);
  }
  lines.push_back("milestones: " + core::join(marks, "  "));

  const Value total = core::get(summary, "waves_total", 0);
  if (total != Value(0)) {
    std::string waves =
        "waves: " + brief_text(core::get(summary, "waves_verified", 0)) + "/" + brief_text(total) + " verified";
    const Value next = core::get(summary, "next_wave");
    if (next.is_string() && !next.get<std::string>().empty()) waves += " (next: " + next.get<std::string>() + ")";
    lines.push_back(waves);
  }

  const Value review = core::get(summary, "review", Value::object());
  lines.push_back("review: round " + brief_text(core::get(review, "round", 0)) + ", " +
                  (core::get(review, "clean") == Value(true) ? "clean" : "not clean"));

  std::error_code ec;
  if (fs::is_directory(paths::changes_dir(repo_root) / std::string(slug), ec)) {
    lines.push_back("spec: .tolvek/changes/" + std::string(slug) + "/");
  }
  lines.push_back(
      "workflow: use `tolvek loop` to start, move, or inspect work; use `tolvek ledger mark` to record completed "
      "evidence.");
  lines.push_back("resume: continue the current loop. Record each milestone WHEN it happens, not batched at the end:");
  lines.push_back(
      "  `tolvek ledger mark <kind> --evidence k=v` — the timestamps are the process evidence a human reviews.");
  lines.push_back("Before committing: a clean review round, tests-run, and dod-checked are expected in this ledger.");
  if (lines.size() > kBriefLineCeiling) lines.resize(kBriefLineCeiling);
  // The phase and the wave come from the repository's loop files: their control characters
  // reach neither a terminal, a pipe nor the agent's context.
  for (std::string& line : lines) line = display::strip_control(line);
  return lines;
}

cli::Command status_command() {
  cli::Command command;
  command.name = "status";
  command.help = "Where the active change is in the process loops.";
  command.options.push_back(slug_option());
  command.options.push_back(cli::make_option({"--brief"}, cli::OptKind::Flag,
                                             "Plain-text session brief (hook injection; silent when nothing active)."));
  command.options.push_back(cli::make_option({"--from-hook"}, cli::OptKind::Flag,
                                             "Resolve only the session identity supplied by hook stdin."));
  command.options.push_back(
      cli::make_option({"--agent"}, cli::OptKind::Text, "Agent identity supplied by an installed hook."));
  cli::Option as_json = cli::make_option({"--json"}, cli::OptKind::Flag, "Machine-readable summary.");
  command.options.push_back(as_json);
  command.fail_open = true;
  command.fail_open_flag = "--from-hook";
  command.handler = run_status;
  return command;
}

}  // namespace tolvek::commands::loop
