#include <array>
#include <filesystem>

#include "agents/registry.hpp"
#include "commands/session/session.hpp"
#include "config/personal_store.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "services/loop_tracker.hpp"
#include "utils/filelock.hpp"

namespace tolvek::commands::session {

namespace {

namespace fs = std::filesystem;
using core::Value;

constexpr std::array<std::string_view, 3> kValidStatuses = {"done", "needs-human", "needs-another-agent"};
constexpr std::chrono::milliseconds kStatusLockTimeout{2000};

bool status_control_char(char32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

bool status_filename_safe(char32_t cp) {
  return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') || cp == U'.' ||
         cp == U'_' || cp == U'-';
}

// The user's own link in their home is followed to the file it names.
fs::path status_append_target(const fs::path& file) {
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    const fs::path real = fs::weakly_canonical(file, ec);
    if (!ec) return real;
  }
  return file;
}

int status_run(const cli::Args& args) {
  const std::string status = args.text_or("status", "");
  bool valid = false;
  for (std::string_view known : kValidStatuses) valid = valid || status == known;
  if (!valid) {
    ::tolvek::display::error(
        ::tolvek::display::escape("invalid status " + core::quoted_form(std::string_view(status)) +
                                  " \u2014 must be one of: done, needs-human, needs-another-agent"));
    return 1;
  }

  Value record = Value::object();
  record["ts"] = core::utc_stamp_now();
  record["status"] = status;
  const std::optional<std::string> note = sanitize_note(args.text("note"));
  if (note && !note->empty()) record["note"] = *note;

  const fs::path file = status_file_path();
  core::ensure_dir(file.parent_path(), 0700);
  const fs::path target = status_append_target(file);
  // One lock for the folder, so the desktop app finds only status files in it. Best effort: a
  // record is never dropped because another writer holds the lock too long.
  const auto lock = utils::FileLock::acquire(file.parent_path() / ".append.lock", kStatusLockTimeout, true);
  core::append_file(target, core::dump_json(record) + "\n", 0600);

  ::tolvek::display::success("status recorded: " + status);
  return 0;
}

}  // namespace

std::optional<std::string> sanitize_note(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  std::u32string kept;
  for (char32_t cp : core::decode_utf8(*note)) {
    if (!status_control_char(cp)) kept.push_back(cp);
  }
  if (kept.size() > NOTE_MAX_LEN) kept.resize(NOTE_MAX_LEN);
  return core::encode_utf8(kept);
}

std::optional<std::string> sanitize_filename_part(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string cleaned;
  for (char32_t cp : core::decode_utf8(core::strip(*raw))) {
    if (status_filename_safe(cp)) {
      cleaned.push_back(static_cast<char>(cp));
    } else {
      cleaned.push_back('-');
    }
  }
  cleaned = core::strip_chars(cleaned, "-");
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::string cwd_hash() {
  const fs::path cwd = fs::canonical(fs::current_path());
  return core::sha256_hex(cwd.string()).substr(0, 12);
}

fs::path status_file_path() {
  const fs::path folder = config::personal_store::user_dir() / "session-status";
  const auto session_id = sanitize_filename_part(core::get_env("TOLVEK_SESSION_ID"));
  const auto agent_name = sanitize_filename_part(core::get_env("TOLVEK_AGENT"));
  std::string stem;
  if (session_id && agent_name) {
    stem = agents::registry::normalize_agent_name(*agent_name) + "-" + *session_id;
  } else {
    std::string agent = "unknown";
    if (agent_name) {
      agent = agents::registry::normalize_agent_name(*agent_name);
    } else {
      try {
        if (const auto detected = agents::registry::detect_active_agent()) agent = std::string(detected->name());
      } catch (const std::exception&) {
      }
    }
    stem = agent + "-unbound-" + cwd_hash();
  }
  // A session id as long as a shell allows would make a name the file system refuses.
  return core::safe_join(folder, services::loop_tracker::fit_key_bytes(stem) + ".jsonl");
}

cli::Command status_subcommand() {
  cli::Command cmd;
  cmd.name = "status";
  cmd.help =
      "Record this turn's task status: done, needs-human, or needs-another-agent.\n\n"
      "Appends one JSON line to the session-scoped local status file under\n"
      "`~/.tolvek/user/session-status/`. Local-only \u2014 no network. Zero-exit for\n"
      "every case except an invalid status value.";
  cli::Argument status;
  status.name = "status";
  cmd.arguments.push_back(status);
  cmd.options.push_back(
      cli::make_option({"--note"}, cli::OptKind::Text, "Short note (capped at 500 chars, control chars stripped)."));
  cmd.handler = status_run;
  return cmd;
}

}  // namespace tolvek::commands::session
