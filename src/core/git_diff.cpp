/*
 * Parses git's diff output into paths, added lines and name lists, and hashes the diff of the
 * index or of a commit. The parsing half works on text alone: a patch is walked line by line with
 * a small state (current file, inside a hunk or not, next line number), and header paths are
 * unquoted before use. The hashing half runs git in a given repository. Both kinds of hash end in
 * one helper, which turns a failure to start, a timeout or a non-zero exit into an error text and
 * hashes output only after a clean exit.
 */
#include "core/git_diff.hpp"

#include <chrono>
#include <cstdlib>

#include "core/crypto.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tolvek::core::diff {

std::string unquote_path(std::string_view raw) {
  std::string text(raw);
  if (!text.empty() && text.back() == '\t') text.pop_back();
  // Escapes are decoded only between a pair of quotes; an unquoted name keeps its backslashes as
  // they are.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    // A backslash directly before the closing quote has nothing to escape and is copied as it
    // stands.
    if (c != '\\' || i + 2 >= text.size()) {
      out += c;
      continue;
    }
    char e = text[++i];
    if (e >= '0' && e <= '7') {
      int value = 0;
      // Takes up to three octal digits and stops before the closing quote: "\303" gives 3*64 + 0*8
      // + 3 = 195, one byte of a UTF-8 sequence.
      for (int n = 0; n < 3 && i < text.size() - 1 && text[i] >= '0' && text[i] <= '7'; ++n, ++i) {
        value = value * 8 + (text[i] - '0');
      }
      // The digit loop ends one past the last digit, and the outer loop will step once more;
      // without this the next character would be lost.
      --i;
      out += static_cast<char>(value);
      continue;
    }
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        out += e;
        break;
    }
  }
  return out;
}

std::string new_file_path(std::string_view header) {
  std::string text = unquote_path(header);
  if (text == "/dev/null") return {};
  if (text.rfind("b/", 0) == 0) text.erase(0, 2);
  // Runs after unquoting, since octal escapes can produce bytes that are not valid UTF-8.
  return to_valid_utf8(text);
}

std::vector<AddedLine> added_lines(std::string_view patch) {
  std::vector<AddedLine> out;
  std::string file;
  bool in_hunk = false;
  long next_line = 0;
  std::size_t pos = 0;
  while (pos <= patch.size()) {
    std::size_t end = patch.find('\n', pos);
    if (end == std::string_view::npos) end = patch.size();
    std::string_view line = patch.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Leaving the hunk here lets the next "+++ " line count as a header again. Inside a hunk such
    // a line is an added line whose text starts with "++ ".
    if (line.rfind("diff --git ", 0) == 0 || line.rfind("diff --cc ", 0) == 0) {
      in_hunk = false;
      file.clear();
    } else if (!in_hunk && line.rfind("+++ ", 0) == 0) {
      file = new_file_path(line.substr(4));
    } else if (line.rfind("@@", 0) == 0) {
      in_hunk = true;
      auto plus = line.find(" +");
      // For "@@ -10 +11,1 @@" the copy starts at "11,1 @@" and strtol stops at the comma, giving
      // 11. The copy supplies the terminating NUL that a string_view lacks.
      next_line =
          plus == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(plus + 2, 20)).c_str(), nullptr, 10);
    } else if (in_hunk && !line.empty()) {
      if (line[0] == '+') {
        out.push_back({file, next_line, std::string(line.substr(1))});
        ++next_line;
      } else if (line[0] == ' ') {
        ++next_line;
      }
    }
  }
  return out;
}

std::vector<std::string> nul_items(std::string_view output) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\0', pos);
    if (end == std::string_view::npos) end = output.size();
    if (end > pos) items.emplace_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  return items;
}

std::vector<NameStatus> name_status_entries(std::string_view output) {
  // Empty items are kept here: they hold positions in the code-path sequence.
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\0', pos);
    if (end == std::string_view::npos) end = output.size();
    items.emplace_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<NameStatus> entries;
  for (std::size_t i = 0; i < items.size();) {
    NameStatus entry;
    entry.code = items[i++];
    // An empty item where a code is due is skipped, so the check of the first character below has
    // one to read.
    if (entry.code.empty()) continue;
    const std::size_t count = entry.code[0] == 'R' || entry.code[0] == 'C' ? 2 : 1;
    // Checked before any path is taken, so an entry cut off at the end is dropped whole.
    if (i + count > items.size()) break;
    for (std::size_t n = 0; n < count; ++n) entry.paths.push_back(items[i++]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

constexpr std::chrono::milliseconds kDiffTimeout{60000};

DiffHash diff_hash_of(const std::filesystem::path& repo_root, const std::vector<std::string>& args) {
  const std::string shown = "'git " + join(args, " ") + "'";
  const RunResult diff = run_git(repo_root, args, kDiffTimeout);
  if (!diff.started) return {std::nullopt, "git could not be run"};
  if (diff.timed_out) return {std::nullopt, shown + " timed out"};
  if (diff.exit_code != 0) {
    // Only the first line of git's error output goes into the message.
    std::string detail = strip(diff.err);
    const std::size_t eol = detail.find('\n');
    if (eol != std::string::npos) detail.resize(eol);
    return {std::nullopt, shown + " failed" + (detail.empty() ? std::string() : ": " + detail)};
  }
  // The output is hashed untrimmed, because a changed final line feed would change the digest.
  return {sha256_hex(diff.out), {}};
}

}  // namespace

DiffHash staged_diff_hash(const std::filesystem::path& repo_root) {
  return diff_hash_of(repo_root, {"diff", "--staged"});
}

DiffHash commit_diff_hash(const std::filesystem::path& repo_root, const std::string& commit) {
  std::string parent;
  // "^1" names the first parent, so a merge is compared with the branch it was made on.
  const RunResult first = run_git(repo_root, {"rev-parse", "--verify", "-q", commit + "^1"});
  if (first.ok()) {
    // The name is printed with a line end, which must go before it is passed on as an argument.
    parent = strip(first.out);
  } else {
    // No first parent: a root commit, unless the commit itself is unknown here.
    const RunResult known = run_git(repo_root, {"cat-file", "-e", commit + "^{commit}"});
    if (!known.ok()) return {std::nullopt, "commit " + commit.substr(0, 12) + " is not in this repository"};
    // Standard input is empty: the name of the empty tree in this repository's hash.
    const RunResult empty_tree = run_git(repo_root, {"hash-object", "-t", "tree", "--stdin"});
    if (!empty_tree.ok()) return {std::nullopt, "git could not name the empty tree"};
    parent = strip(empty_tree.out);
  }
  // The parent comes first: swapping the two would turn additions into removals and give another
  // hash.
  return diff_hash_of(repo_root, {"diff", parent, commit});
}

}  // namespace tolvek::core::diff
