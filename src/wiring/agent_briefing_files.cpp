// Reading and writing the files of the briefing inside the folder being written.
#include <system_error>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/agent_briefing_internal.hpp"
#include "wiring/setup_record.hpp"

namespace tolvek::wiring::agent_briefing {

namespace internal {

std::optional<std::string> read_existing_text(const fs::path& path) {
  std::error_code ec;
  // The error_code overload answers false when the status query itself fails, so that case comes
  // back as nullopt instead of an exception.
  if (!fs::exists(path, ec)) return std::nullopt;
  core::FileRead file = core::read_regular(path, core::DOCUMENT_READ_LIMIT);
  if (!file.ok()) throw core::Failure("cannot read " + path.string() + ": it " + file.reason);
  if (!core::is_valid_utf8(file.bytes)) throw core::InvalidInput("cannot read " + path.string() + ": not valid UTF-8");
  return std::move(file.bytes);
}

std::string_view line_ending_of(std::string_view text) {
  // Only the first break decides: "a\r\nb\n" gives "\r\n". Text without a break, or starting with
  // "\n", gives "\n"; the lf > 0 test keeps the look-back inside the text.
  const std::size_t lf = text.find('\n');
  if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') return "\r\n";
  return "\n";
}

std::string with_line_endings(std::string_view text, std::string_view eol) {
  if (eol == "\n") return std::string(text);
  // Normalizing first keeps a "\r\n" already present from becoming "\r\r\n".
  return core::replace_all(core::normalize_newlines(text), "\n", eol);
}

void write_text(const fs::path& root, const fs::path& path, std::string_view text) {
  // The old bytes have to be read before the atomic write replaces them. A file that exists but
  // can't be read gets no note, because nullopt would record it as absent.
  core::FileRead before = core::read_regular(path, core::DOCUMENT_READ_LIMIT);
  if (before.ok() || before.missing()) {
    setup_record::note_write(root, path,
                             before.ok() ? std::optional<std::string>(std::move(before.bytes)) : std::nullopt, text);
  }
  core::atomic_write(path, text);
}

fs::path prepare_target(const fs::path& root, const fs::path& relative) {
  // Resolving comes first, so a path refused for leaving root throws before any folder is created.
  const fs::path real = core::resolve_in_workspace(root, relative);
  core::ensure_dir(real.parent_path());
  return real;
}

}  // namespace internal

}  // namespace tolvek::wiring::agent_briefing
