#include "commands/attest/attest.hpp"

#include <array>
#include <filesystem>
#include <optional>

#include "commands/common/repo.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "core/yaml.hpp"
#include "display/output.hpp"
#include "services/attestation_fields.hpp"
#include "services/attestation_store.hpp"
#include "wiring/scripts.hpp"

namespace tolvek::commands::attest {

namespace {

namespace fs = std::filesystem;
using core::Value;
namespace out = ::tolvek::display;
namespace fields = ::tolvek::services::attestation_fields;

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRequiredFlags = {{
    {"--staged-diff-hash", "staged_diff_hash"},
    {"--model", "model"},
    {"--summary", "summary"},
}};

// Python's type names, as the provenance message reports them.
std::string attest_kind_name(const Value& v) {
  if (v.is_array()) return "list";
  if (v.is_string()) return "str";
  if (v.is_boolean()) return "bool";
  if (v.is_number_integer()) return "int";
  if (v.is_number()) return "float";
  if (v.is_null()) return "NoneType";
  return "dict";
}

std::string attest_first16(const std::string& hash) { return hash.substr(0, 16) + "..."; }

bool attest_nonempty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The option's JSON, or nullopt after printing why it does not parse. An empty or absent option
// gives null: it is not parsed at all.
std::optional<Value> attest_parse_json(const std::optional<std::string>& text, std::string_view option) {
  if (!attest_nonempty(text)) return Value(nullptr);
  try {
    return core::parse_json(*text);
  } catch (const core::ParseError& bad) {
    out::error("Invalid " + std::string(option) + " JSON: " + out::escape(bad.what()));
    return std::nullopt;
  }
}

// The pre-commit script's question, answered with the tool's own reading of the configuration,
// so that the gate holds commits exactly where sync uploads as linked.
int attest_project_linked() {
  const fs::path root = commands::get_repo_root();
  out::console().print_plain(config::linked_project(config::load_local_config(root)).is_null() ? "local" : "linked");
  return 0;
}

// The pre-commit script's question, since only the tool holds the key: the kept copy of the
// pending attestation, printed when it is one `tolvek attest` wrote in this repository (its proof
// holds here); nothing and status 1 otherwise.
int attest_own_pending() {
  const fs::path root = commands::get_repo_root();
  const std::optional<fs::path> git_dir = core::find_git_dir(root);
  const std::optional<fs::path> copy =
      git_dir ? services::attestation_store::own_pending_copy(root, *git_dir) : std::nullopt;
  if (!copy) return 1;
  out::console().print_plain(copy->string());
  return 0;
}

int attest_run(const cli::Args& args) {
  if (args.flag("show_example")) {
    out::console().print_plain(wiring::scripts::example_attestation(), false);
    return 0;
  }
  if (args.flag("project_linked")) return attest_project_linked();
  if (args.flag("own_pending")) return attest_own_pending();

  std::vector<std::string> missing;
  for (const auto& [flag, dest] : kRequiredFlags) {
    if (!args.text(std::string(dest))) missing.emplace_back(flag);
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    out::error("Missing required flags: " + names);
    return 1;
  }
  const std::string supplied_hash = *args.text("staged_diff_hash");

  const auto root = commands::get_repo_root();

  const fields::StagedDiffHash current = fields::get_staged_diff_hash(root);
  if (!current.hash) {
    out::error("Could not read the staged diff: " + out::escape(current.error));
    return 1;
  }
  if (*current.hash != supplied_hash) {
    out::error("Diff hash mismatch \u2014 staged changes have changed since hash was computed");
    out::console().print("  Provided: " + out::escape(attest_first16(supplied_hash)));
    out::console().print("  Current:  " + attest_first16(*current.hash));
    return 1;
  }

  const std::optional<Value> rules = attest_parse_json(args.text("rules"), "--rules");
  if (!rules) return 1;
  const std::optional<Value> arch_changes = attest_parse_json(args.text("arch_changes"), "--arch-changes");
  if (!arch_changes) return 1;
  const std::optional<Value> provenance = attest_parse_json(args.text("provenance"), "--provenance");
  if (!provenance) return 1;
  if (attest_nonempty(args.text("provenance"))) {
    if (!provenance->is_object()) {
      out::error("--provenance must be a JSON object, got: " + attest_kind_name(*provenance));
      return 1;
    }
    const Value type = core::get(*provenance, "type");
    if (!fields::is_provenance_type(type)) {
      out::error("provenance.type must be one of " + out::escape(fields::provenance_types_text()) +
                 ", got: " + out::escape(core::quoted_form(type)));
      return 1;
    }
  }

  std::string timestamp = args.text_or("timestamp", "");
  if (timestamp.empty()) timestamp = core::utc_stamp_now();

  Value attestation = Value::object();
  attestation["staged_diff_hash"] = supplied_hash;
  attestation["timestamp"] = timestamp;
  attestation["agent_model"] = *args.text("model");
  if (attest_nonempty(args.text("agent"))) attestation["agent"] = *args.text("agent");
  if (attest_nonempty(args.text("provider"))) attestation["agent_provider"] = *args.text("provider");
  if (attest_nonempty(args.text("agent_id"))) attestation["agent_id"] = *args.text("agent_id");
  if (provenance->is_object()) attestation["provenance"] = *provenance;
  if (args.text("task_type")) attestation["task_type"] = *args.text("task_type");
  if (core::truthy(*rules)) attestation["rules"] = *rules;
  if (core::truthy(*arch_changes)) {
    Value changes = Value::object();
    for (std::string_view primitive : fields::V2_PRIMITIVES) {
      if (const Value* entry = core::find(*arch_changes, primitive)) changes[std::string(primitive)] = *entry;
    }
    attestation["changes"] = std::move(changes);
  }
  attestation["summary"] = *args.text("summary");

  const bool skip_checks = args.flag("no_verify") || core::get_env("TOLVEK_NO_VERIFY").value_or("") == "1";
  if (!skip_checks) {
    const auto [errors, warnings] = fields::validate_attestation_fields(attestation);
    for (const std::string& warning : warnings) out::warning(out::escape(warning));
    if (!errors.empty()) {
      for (const std::string& error : errors) out::error(out::escape(error));
      return 1;
    }
  }

  const fs::path relative = paths::commit_attestation(root).lexically_relative(root);
  core::YamlDumpOptions yaml;
  yaml.allow_unicode = false;
  try {
    services::attestation_store::write_pending(root, "---\n" + core::dump_yaml(attestation, yaml) + "---\n");
  } catch (const std::exception& failed) {
    out::error("Could not write " + out::escape(relative.string()) + ": " + out::escape(failed.what()));
    return 1;
  }

  out::success("Created " + out::escape(relative.string()));
  out::info("  Run 'git commit' \u2014 the pre-commit hook will verify the hash.");
  return 0;
}

}  // namespace

cli::Command attest_command() {
  using cli::make_option;
  using cli::OptKind;
  cli::Command cmd;
  cmd.name = "attest";
  cmd.help =
      "Create .tolvek/.commit-attestation.yaml from structured flags.\n\n"
      "\b\nExample:\n"
      "    tolvek attest --example\n"
      "    tolvek attest \\\n"
      "      --staged-diff-hash $(git diff --staged | shasum -a 256 | cut -d' ' -f1) \\\n"
      "      --model claude-opus-4-6 \\\n"
      "      --summary \"Added rate limiting to auth endpoints\" \\\n"
      "      --rules '{\"checked\": true, \"applicable\": [...]}' \\\n"
      "      --arch-changes '{\"architecture\": {\"elements\": [{\"name\": \"web-api\", \"change\": \"modified\", "
      "...}], ...}}'\n\n"
      "Developer identity, agent session id, and telemetry are populated\n"
      "automatically by tolvek post-commit. Don't pass them here.";
  cli::Option example = make_option({"--example"}, OptKind::Flag, "Print the example attestation template and exit.");
  example.dest = "show_example";
  cmd.options.push_back(example);
  cmd.options.push_back(make_option({"--staged-diff-hash"}, OptKind::Text, "SHA-256 of staged diff."));
  cmd.options.push_back(make_option({"--agent"}, OptKind::Text,
                                    "Agent name (e.g. claude-code, cursor, aider). Optional \u2014 sync fills it from "
                                    "the active adapter if omitted."));
  cmd.options.push_back(make_option(
      {"--provider"}, OptKind::Text,
      "Model provider (e.g. anthropic, openai). Optional \u2014 sync fills it from the active adapter if omitted."));
  cmd.options.push_back(make_option({"--model"}, OptKind::Text, "Model ID (e.g. claude-opus-4-6)."));
  cmd.options.push_back(make_option({"--summary"}, OptKind::Text, "One-line impact summary."));
  cmd.options.push_back(make_option({"--agent-id"}, OptKind::Text, "Optional agent identifier."));
  cmd.options.push_back(
      make_option({"--rules"}, OptKind::Text, "JSON string: {\"checked\": true, \"applicable\": [...]}."));
  cmd.options.push_back(make_option(
      {"--arch-changes"}, OptKind::Text,
      "JSON string with architecture change primitives. Elements use structured format: {\"architecture\": "
      "{\"elements\": [{\"name\": \"...\", \"change\": \"added|modified|removed\", \"description\": \"...\", "
      "\"fact_changes\": {\"add\": [], \"update\": [], \"remove\": []}}], ...}}"));
  cmd.options.push_back(make_option(
      {"--provenance"}, OptKind::Text,
      "JSON string: {\"type\": \"spec|ticket|bug-fix|ad-hoc\", \"ref\": \"...\"}. Where the request came from."));
  cmd.options.push_back(cli::make_choice({"--task-type"},
                                         {fields::VALID_TASK_TYPES.begin(), fields::VALID_TASK_TYPES.end()},
                                         "What kind of change this is, as opposed to where the request came from."));
  cmd.options.push_back(make_option({"--timestamp"}, OptKind::Text, "ISO 8601 timestamp. Auto-generated if omitted."));
  cmd.options.push_back(make_option({"--no-verify"}, OptKind::Flag, "Skip field validation (hash check still runs)."));
  cli::Option linked = make_option({"--project-linked"}, OptKind::Flag,
                                   "Print \"linked\" or \"local\": whether a commit here needs an attestation.");
  linked.hidden = true;
  cmd.options.push_back(linked);
  cli::Option own_pending =
      make_option({"--own-pending"}, OptKind::Flag, "Print the kept copy of the pending attestation made here.");
  own_pending.hidden = true;
  cmd.options.push_back(own_pending);
  cmd.handler = attest_run;
  return cmd;
}

}  // namespace tolvek::commands::attest
