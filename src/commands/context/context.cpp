/*
 * Prints the cached agent guidance, reports the context mode with the personal counts, and copies
 * the personal store into the user's personal team. The import runs in stages: check the marker in
 * the store's metadata, read what the team holds, queue what it lacks, send the queue, then write
 * the marker. Items are matched by identity strings, and the detail functions build the bodies
 * that are sent. Because the marker comes last, a stopped import can be resumed. Status reads the
 * same metadata: a finished import leaves the mode "connected" there, which counts while an API
 * key is set.
 */
#include "commands/context/context.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "commands/common/context_target.hpp"
#include "commands/common/repo.hpp"
#include "config/api_context.hpp"
#include "config/memory_service.hpp"
#include "config/paths.hpp"
#include "config/personal_store.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"
#include "protocol/json_envelope.hpp"
#include "services/context_realm.hpp"

namespace tolvek::commands::context {

namespace fs = std::filesystem;
namespace out = ::tolvek::display;
namespace envelope = ::tolvek::protocol::json_envelope;
namespace store = ::tolvek::config::personal_store;
using core::Value;

namespace {

void echo(std::string_view text) { out::console().print_plain(text); }

// A missing value becomes the text "None", so two rules that both lack a type still get equal
// identities.
std::string text_of(const Value* value) { return value ? core::text_form(*value) : std::string("None"); }

// Names are compared without outer whitespace or letter case: "  KEEP it small " and "Keep it
// small" both give "keep it small". A missing name gives an empty string.
std::string normalised_name(const Value& item) {
  const Value* name = core::find(item, "name");
  return core::lower(core::strip(name ? core::text_form(*name) : std::string()));
}

// Removes one prefix at most: "skill:review" becomes "review", but "skill:skill:c" becomes
// "skill:c".
std::string without_skill_prefix(std::string text) {
  if (text.starts_with("skill:")) text.erase(0, 6);
  return text;
}

// The entry under `key` when it is present and truthy.
const Value* truthy_entry(const Value& map, std::string_view key) {
  const Value* value = core::find(map, key);
  return value && core::truthy(*value) ? value : nullptr;
}

// A list answer: the map's `key` entry, or the answer itself when it is already a list.
Value listed(const Value& reply, std::string_view key) {
  // The list is returned by value because callers loop over the reply of a fetch directly: a
  // reference into that temporary would dangle. A reply without a list under the key counts as
  // empty.
  if (reply.is_array()) return reply;
  const Value* items = core::find(reply, key);
  return items && items->is_array() ? *items : Value::array();
}

// ---- show ----

int run_show(const cli::Args&) {
  const fs::path repo_root = commands::get_repo_root();
  const fs::path file = paths::guidance_file(repo_root);
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and goes on to
  // the read below instead of being reported as a missing cache.
  if (!fs::exists(fs::symlink_status(file, ec))) {
    echo("No agent context cached. Run 'tolvek sync' first.");
    return 1;
  }
  // The guidance goes to the agent: a file reached through a link is not the synchronisation's.
  const core::FileRead read = core::read_workspace_file(repo_root, file, core::DOCUMENT_READ_LIMIT);
  if (read.fault == core::ReadFault::linked) {
    throw core::Failure("refusing to read " + file.string() + ": a symbolic link");
  }
  if (!read.ok()) throw core::Failure("cannot read " + file.string());
  if (!core::is_valid_utf8(read.bytes)) throw core::Failure(file.string() + ": not valid UTF-8");
  // The synchronisation's text: no control characters, also off a terminal.
  const std::string guidance = core::strip(out::strip_control(core::normalize_newlines(read.bytes)));
  // Blank guidance is still a success: a file with nothing but whitespace prints the notice and
  // returns 0, while a missing file returns 1.
  echo(guidance.empty() ? std::string("Agent context is empty.") : guidance);
  return 0;
}

// ---- status ----

int run_status(const cli::Args& args) {
  const Value counts = store::personal_counts();
  const config::ContextMode context = config::resolve_context_mode();
  const Value meta = store::read_meta();
  std::string mode = context.mode;
  // A mode resolved as local is raised to connected when the metadata says so, as it does after a
  // finished import, and a non-empty API key is at hand. Without the key it stays local.
  if (mode == "local" && core::get_string(meta, "mode") == "connected") {
    const config::ApiContext api = config::resolve_api_context(context.repo_root);
    if (api.api_key && !api.api_key->empty()) mode = "connected";
  }

  envelope::ContextStatusData status;
  status.mode = mode;
  status.personal_counts = envelope::PersonalCounts::from_value(counts);
  // A default ConnectedInfo is written to JSON with a null team and tier; when it is left unset,
  // `connected` itself is null.
  if (mode == "connected") status.connected = envelope::ConnectedInfo{};
  if (args.flag("as_json")) {
    envelope::emit(status);
    return 0;
  }
  const envelope::PersonalCounts& c = status.personal_counts;
  echo("mode: " + status.mode);
  echo("personal: " + std::to_string(c.rules) + " rules \u00b7 " + std::to_string(c.memories) + " memories \u00b7 " +
       std::to_string(c.skills) + " skills");
  return 0;
}

// ---- import-personal ----

struct Counts {
  // The zero defaults matter: Counts{} describes a skipped import, and the pending and done
  // tallies start from them.
  std::int64_t rules = 0, memories = 0, skills = 0;
};

std::string counts_text(const Counts& c) {
  return std::to_string(c.rules) + " rules, " + std::to_string(c.memories) + " memories, " + std::to_string(c.skills) +
         " skills";
}

// Both outcomes share this shape, so tools find the same fields either way. The time is a Value so
// that a skipped import can hand back the stored marker as it is.
Value import_item(const std::string& status, const Value& imported_at, const Counts& c) {
  return Value{{"status", status},
               {"imported_at", imported_at},
               {"rules", c.rules},
               {"memories", c.memories},
               {"skills", c.skills}};
}

void emit_import(const std::string& operation, Value item) {
  envelope::ContextMutationData data;
  data.primitive = "personal-store";
  data.operation = operation;
  data.item = std::move(item);
  envelope::emit(data);
}

// A message of a failed import: styled, or plain on stderr in JSON mode so that stdout stays empty.
void report(bool as_json, const std::string& text, void (*styled)(std::string_view)) {
  if (as_json) {
    // The texts carry markup meant for the styled printers; plain printing would show the tags
    // literally.
    out::err_console().print_plain(out::strip_markup(text));
  } else {
    styled(text);
  }
}

// One queued item. The member pointer names the tally it belongs to, so a single sending loop
// serves rules, memories and skills.
struct Upload {
  std::int64_t Counts::*count;
  std::function<void()> send;
};

int run_import(const cli::Args& args) {
  const bool as_json = args.flag("as_json");
  const Value meta = store::read_meta();
  // This check comes before the target is resolved, so a repeated import answers from the local
  // metadata even when signed out. An empty or null marker does not count as an import.
  if (const Value* imported_at = truthy_entry(meta, "imported_at")) {
    if (as_json) {
      emit_import("skipped", import_item("already-imported", *imported_at, Counts{}));
    } else {
      echo("Personal context was already imported.");
    }
    return 0;
  }

  // Without a signed-in user this throws. It stands outside the try below, so the failure reaches
  // the command runner instead of being reported as an unreadable team, and nothing has been sent
  // or marked yet.
  const auto target = commands::resolve_context_target("team");
  const std::string api_key = target.api_key().value_or("");
  const std::string& api_url = target.api_url();
  // The personal team is not named by an id: an uploaded rule carries a null "scope_id".
  const Value team_id = nullptr;

  std::set<std::string> rule_ids, memory_ids, skill_ids;
  // All three lists are read before the first upload, so a failed read returns 1 with the team
  // unchanged.
  try {
    for (const Value& rule : listed(protocol::fetch_scoped_rules("team", team_id, api_key, api_url), "rules")) {
      rule_ids.insert(detail::team_rule_identity(rule));
    }
    for (const Value& memory :
         listed(protocol::fetch_scoped_memories_with_facets("team", team_id, api_key, api_url), "memories")) {
      memory_ids.insert(config::memory_service::memory_key(memory));
    }
    for (const Value& skill : listed(protocol::fetch_scoped_skills("team", team_id, api_key, api_url), "skills")) {
      skill_ids.insert(detail::team_skill_identity(skill));
    }
  } catch (const std::exception& e) {
    report(as_json, "Cannot read your personal team: " + out::escape(e.what()), out::error);
    return 1;
  }

  // Everything still missing from the personal team, in upload order: rules, memories, skills.
  std::vector<Upload> uploads;
  // Tallied while queueing; after a failure, subtracting `done` gives what is left.
  Counts pending;
  for (const Value& row : store::personal_rules_as_list()) {
    // A rule without a status counts as active; one with another status, such as "deprecated", is
    // left out of both the queue and the tally.
    const Value* status = core::find(row, "status");
    if ((status ? core::text_form(*status) : std::string("active")) != "active") continue;
    if (rule_ids.count(detail::local_rule_identity(row))) continue;
    // The body is built now and held by value, since `row` ends with this loop. The target values
    // are captured by reference, which holds because the queue is sent before this function
    // returns.
    uploads.push_back({&Counts::rules, [&, body = detail::rule_body(row)] {
                         protocol::write_scoped_rule("team", team_id, api_key, api_url, body);
                       }});
    ++pending.rules;
  }
  for (const Value& row : store::load_personal_memories()) {
    // Both sides use memory_key, the same function that fills "key" in the payload, so an uploaded
    // memory is recognised by the next run.
    if (memory_ids.count(config::memory_service::memory_key(row))) continue;
    uploads.push_back({&Counts::memories, [&, payload = detail::memory_payload(row)] {
                         protocol::upload_scoped_memory("team", team_id, api_key, api_url, payload);
                       }});
    ++pending.memories;
  }
  for (const Value& row : store::load_personal_skills()) {
    if (skill_ids.count(detail::local_skill_identity(row))) continue;
    uploads.push_back({&Counts::skills, [&, body = detail::skill_body(row)] {
                         protocol::write_scoped_skill("team", team_id, api_key, api_url, body);
                       }});
    ++pending.skills;
  }

  Counts done;
  for (const Upload& upload : uploads) {
    try {
      upload.send();
    } catch (const std::exception& e) {
      // What went up stays in the personal team; without the marker the next run skips those
      // items by their identities and uploads the rest.
      const Counts left{pending.rules - done.rules, pending.memories - done.memories, pending.skills - done.skills};
      report(as_json, "Import stopped: " + out::escape(e.what()), out::error);
      report(as_json, "Imported: " + counts_text(done) + "; not imported: " + counts_text(left) + ".", out::info);
      report(as_json, "Run [bold]tolvek context import-personal[/bold] again to import the rest.", out::info);
      return 1;
    }
    // Reached after send() has returned without throwing, so a refused item is not counted as
    // done.
    ++(done.*upload.count);
  }

  const std::string imported_at = core::iso_utc_now();
  // Written once the whole queue has gone through, also when it was empty. Writing it earlier
  // would make the next run skip whatever a failure left behind.
  store::write_meta("connected", imported_at);
  if (as_json) {
    emit_import("imported", import_item("imported", imported_at, done));
  } else {
    echo("Imported personal context: " + counts_text(done));
  }
  return 0;
}

}  // namespace

// The type is taken from "ruleType", or from "type" when that is missing or empty. Its letter case
// is kept, so "ADR" and "adr" differ. The newline separates the parts: type "a" with name "bc"
// does not equal type "ab" with name "c".
std::string detail::team_rule_identity(const Value& rule) {
  const Value* type = truthy_entry(rule, "ruleType");
  if (!type) type = core::find(rule, "type");
  return text_of(type) + '\n' + normalised_name(rule);
}

// Must build the same format as team_rule_identity, or rules already in the team would be uploaded
// again. Local rows are read by "ruleType" alone.
std::string detail::local_rule_identity(const Value& row) {
  return text_of(core::find(row, "ruleType")) + '\n' + normalised_name(row);
}

// A non-empty slug wins over the context type: slug "b" with "skill:a" gives "b", and an empty
// slug gives "a".
std::string detail::team_skill_identity(const Value& skill) {
  const Value* slug = truthy_entry(skill, "slug");
  if (!slug) slug = core::find(skill, "contextType");
  return without_skill_prefix(slug ? core::text_form(*slug) : std::string());
}

// Also supplies the slug that skill_body uploads, so the identity of a sent skill matches on the
// next run.
std::string detail::local_skill_identity(const Value& row) {
  const Value* type = core::find(row, "contextType");
  return without_skill_prefix(type ? core::text_form(*type) : std::string());
}

// Copies a fixed set of keys, so store fields such as "slug" and "source" stay behind. Null values
// are dropped, but empty strings and empty lists are kept.
Value detail::rule_body(const Value& row) {
  static constexpr std::array<std::string_view, 10> kKeys = {"ruleType",    "name",      "description",
                                                             "rationale",   "status",    "commandPattern",
                                                             "enforcement", "appliesAt", "applicableFilePatterns",
                                                             "checkType"};
  Value body = Value::object();
  for (std::string_view key : kKeys) {
    const Value* value = core::find(row, key);
    if (value && !value->is_null()) body[std::string(key)] = *value;
  }
  return body;
}

// Missing parts get defaults: a row with just the context type "memory:k" gives key "k", empty
// content and an empty metadata object.
Value detail::memory_payload(const Value& row) {
  return Value{{"key", config::memory_service::memory_key(row)},
               {"content", core::get(row, "content", "")},
               {"metadata", core::get(row, "metadata", Value::object())}};
}

Value detail::skill_body(const Value& row) {
  const Value* metadata_entry = truthy_entry(row, "metadata");
  // Metadata that is not a map is treated as empty, so the lookups below fall back to their
  // defaults.
  const Value metadata = metadata_entry && metadata_entry->is_object() ? *metadata_entry : Value::object();
  const std::string slug = detail::local_skill_identity(row);
  const Value* name = truthy_entry(metadata, "name");
  const Value* description = truthy_entry(metadata, "description");
  Value body = Value::object();
  body["slug"] = slug;
  // An empty name falls back to the slug: "skill:lint" with name "" is uploaded as "lint".
  body["name"] = name ? *name : Value(slug);
  body["description"] = description ? *description : Value("");
  body["content"] = core::get(row, "content", "");
  // These are optional: a missing or null entry leaves the key out of the body instead of sending
  // null.
  for (const char* key : {"category", "personas", "triggers"}) {
    const Value* value = core::find(metadata, key);
    if (value && !value->is_null()) body[key] = *value;
  }
  return body;
}

cli::Command context_command() {
  cli::Command show;
  show.name = "show";
  show.help = "Display cached agent instructions from the portal.";
  show.handler = run_show;

  cli::Command status;
  status.name = "status";
  status.help =
      "Show context mode (local vs connected) and personal counts.\n"
      "\n"
      "Local mode = your personal context (`~/.tolvek/user/`) is authoritative.\n"
      "Connected = signed in with a linked project. Degrades to local when offline.";
  // The handlers read this option as "as_json"; `show` has no such option and ignores its
  // arguments.
  status.options = {cli::json_flag("Machine-readable JSON for the desktop app / piping.")};
  status.handler = run_status;

  cli::Command import_personal;
  import_personal.name = "import-personal";
  import_personal.help = "Import active local personal context into the authenticated personal team once.";
  import_personal.options = {cli::json_flag("Print the result as the versioned JSON document, for tools.")};
  import_personal.handler = run_import;

  cli::Command group;
  group.name = "context";
  group.is_group = true;
  group.help = "View portal-managed agent instructions.";
  // The subcommands are copied here, so each has to be complete, handler included, before this
  // line.
  group.subcommands = {show, status, import_personal};
  return group;
}

}  // namespace tolvek::commands::context
