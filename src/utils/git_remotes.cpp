#include "utils/git_remotes.hpp"

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"

namespace tolvek::utils::git_remotes {

namespace fs = std::filesystem;

namespace {

struct ConfigEntry {
  std::string section;     // lower-cased
  std::string subsection;  // as written (the old "[a.b]" form: lower-cased)
  std::string key;         // lower-cased
  std::string value;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// git's config file syntax: sections ("[name]", "[name \"sub\"]", "[name.sub]"), keys with or
// without "= value", quoted values with escapes, backslash line continuations, "#" and ";"
// comments. nullopt on anything git itself would refuse.
class ConfigParser {
 public:
  explicit ConfigParser(std::string_view text) : text_(text) {}

  std::optional<std::vector<ConfigEntry>> parse() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_blank(c) || c == '\n') {
        ++pos_;
      } else if (c == '#' || c == ';') {
        skip_line();
      } else if (c == '[') {
        if (!header()) return std::nullopt;
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        if (section_.empty() || !entry()) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    return std::move(entries_);
  }

 private:
  void skip_line() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }

  bool header() {
    ++pos_;
    std::string name;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') break;
      name += c;
      ++pos_;
    }
    if (name.empty()) return false;
    subsection_.clear();
    if (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
      while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
      if (pos_ >= text_.size() || text_[pos_] != '"' || name.find('.') != std::string::npos) return false;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size() || text_[pos_] == '\n') return false;
        char c = text_[pos_++];
        if (c == '"') break;
        if (c == '\\') {
          if (pos_ >= text_.size() || text_[pos_] == '\n') return false;
          c = text_[pos_++];
        }
        subsection_ += c;
      }
      section_ = lower(name);
    } else {
      const std::size_t dot = name.find('.');
      section_ = lower(name.substr(0, dot));
      if (dot != std::string::npos) subsection_ = lower(name.substr(dot + 1));
    }
    if (pos_ >= text_.size() || text_[pos_] != ']') return false;
    ++pos_;
    return !section_.empty();
  }

  bool entry() {
    std::string key;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-')) {
      key += text_[pos_++];
    }
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    std::string value = "true";  // a key alone is a boolean
    if (pos_ < text_.size() && text_[pos_] == '=') {
      ++pos_;
      if (!read_value(value)) return false;
    } else if (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '#' && text_[pos_] != ';') {
      return false;
    }
    entries_.push_back({section_, subsection_, lower(key), std::move(value)});
    return true;
  }

  bool read_value(std::string& value) {
    value.clear();
    bool quoted = false;
    std::size_t kept = 0;  // length without trailing blanks outside quotes
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        if (quoted) return false;
        break;
      }
      ++pos_;
      if (!quoted && (c == '#' || c == ';')) {
        skip_line();
        break;
      }
      if (c == '"') {
        quoted = !quoted;
        kept = value.size();
        continue;
      }
      if (c == '\\') {
        if (pos_ >= text_.size()) return false;
        const char e = text_[pos_++];
        if (e == '\n') continue;  // a continued line
        if (e == 'n')
          value += '\n';
        else if (e == 't')
          value += '\t';
        else if (e == 'b')
          value += '\b';
        else if (e == '"' || e == '\\')
          value += e;
        else
          return false;
        kept = value.size();
        continue;
      }
      value += c;
      if (quoted || !is_blank(c)) kept = value.size();
    }
    if (quoted) return false;
    value.resize(kept);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string section_;
  std::string subsection_;
  std::vector<ConfigEntry> entries_;
};

std::optional<std::vector<ConfigEntry>> read_config(const fs::path& file) {
  const auto bytes = core::read_file(file, core::CONFIG_READ_LIMIT);
  if (!bytes) return std::nullopt;
  return ConfigParser(*bytes).parse();
}

bool includes_others(const std::vector<ConfigEntry>& entries) {
  for (const ConfigEntry& e : entries) {
    if (e.section == "include" || e.section == "includeif") return true;
  }
  return false;
}

bool truthy_setting(std::string_view value) {
  const std::string v = lower(value);
  return v == "true" || v == "yes" || v == "on" || v == "1";
}

// `url` as the config's "url.<base>.<key>" rules rewrite it: the longest matching prefix wins.
// nullopt when no rule matches.
std::optional<std::string> rewritten(const std::vector<ConfigEntry>& entries, const std::string& url,
                                     std::string_view key) {
  const ConfigEntry* best = nullptr;
  for (const ConfigEntry& e : entries) {
    if (e.section != "url" || e.key != key || e.value.empty() || !url.starts_with(e.value)) continue;
    if (!best || e.value.size() > best->value.size()) best = &e;
  }
  if (!best) return std::nullopt;
  return best->subsection + url.substr(best->value.size());
}

// True when git would take `url` for a folder inside the working tree: a relative path (read
// from wherever git runs, which is inside the tree where an agent pushes) or a "file://" or
// absolute path that lies inside it. A repository the tree holds brings its own hooks, which a
// push to it runs.
bool names_folder_in_tree(const fs::path& repo_root, std::string_view url) {
  if (url.starts_with("file://")) {
    url.remove_prefix(7);
  } else {
    if (url.find("://") != std::string_view::npos) return false;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && url.find('/') > colon) return false;  // "host:path"
  }
  const fs::path path(url);
  if (!path.is_absolute()) return true;
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(repo_root, ec);
  if (core::is_within(repo_root, path) || (!ec && core::is_within(real_root, path))) return true;
  const fs::path real_path = fs::weakly_canonical(path, ec);
  return !ec && (core::is_within(repo_root, real_path) || core::is_within(real_root, real_path));
}

// Whether a push to remote `name` runs nothing the working tree ships: no "receivepack" program,
// and no URL it pushes to (its "pushurl", else its "url", as the config's "insteadOf" and
// "pushInsteadOf" rules rewrite them; each form is judged) naming a folder inside the tree.
bool pushes_outside_tree(const std::vector<ConfigEntry>& entries, const std::string& name, const fs::path& repo_root) {
  std::vector<std::string> urls;
  std::vector<std::string> push_urls;
  for (const ConfigEntry& e : entries) {
    if (e.section != "remote" || e.subsection != name) continue;
    if (e.key == "receivepack") return false;
    if (e.key == "url") urls.push_back(e.value);
    if (e.key == "pushurl") push_urls.push_back(e.value);
  }
  std::vector<std::string> candidates;
  for (const std::string& url : push_urls.empty() ? urls : push_urls) {
    candidates.push_back(url);
    if (auto form = rewritten(entries, url, "insteadof")) candidates.push_back(*form);
    if (push_urls.empty()) {
      if (auto form = rewritten(entries, url, "pushinsteadof")) candidates.push_back(*form);
    }
  }
  for (const std::string& url : candidates) {
    if (names_folder_in_tree(repo_root, url)) return false;
  }
  return true;
}

}  // namespace

std::optional<PushTargets> read_push_targets(const fs::path& repo_root) {
  try {
    const std::optional<fs::path> git_dir = core::read_git_dir(repo_root);
    if (!git_dir) return std::nullopt;
    // A linked worktree's git folder names the common one, which holds the shared config.
    fs::path common = *git_dir;
    std::error_code ec;
    if (fs::exists(*git_dir / "commondir", ec)) {
      const auto pointed = core::read_git_pointer(*git_dir / "commondir", "");
      if (!pointed) return std::nullopt;
      common = *pointed;
    }
    std::optional<std::vector<ConfigEntry>> entries = read_config(common / "config");
    if (!entries || includes_others(*entries)) return std::nullopt;
    bool worktree_config = false;
    for (const ConfigEntry& e : *entries) {
      if (e.section == "extensions" && e.subsection.empty() && e.key == "worktreeconfig") {
        worktree_config = truthy_setting(e.value);
      }
    }
    if (worktree_config && fs::exists(*git_dir / "config.worktree", ec)) {
      const auto own = read_config(*git_dir / "config.worktree");
      if (!own || includes_others(*own)) return std::nullopt;
      entries->insert(entries->end(), own->begin(), own->end());
    }

    PushTargets targets;
    std::set<std::string> refused;
    for (const ConfigEntry& e : *entries) {
      if (e.section == "remote" && !e.subsection.empty() && e.key == "url" && !e.value.empty() &&
          !targets.remotes.contains(e.subsection) && !refused.contains(e.subsection)) {
        if (pushes_outside_tree(*entries, e.subsection, repo_root)) {
          targets.remotes.insert(e.subsection);
        } else {
          refused.insert(e.subsection);
        }
      }
    }
    targets.default_configured = targets.remotes.count("origin") > 0;
    for (const ConfigEntry& e : *entries) {
      const bool names_remote = (e.section == "branch" && (e.key == "remote" || e.key == "pushremote")) ||
                                (e.section == "remote" && e.subsection.empty() && e.key == "pushdefault");
      if (names_remote && !targets.remotes.count(e.value)) targets.default_configured = false;
    }
    return targets;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tolvek::utils::git_remotes
