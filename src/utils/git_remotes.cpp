#include "utils/git_remotes.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.hpp"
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

// An integer as git reads one in its configuration: strtoimax in base 0, as git calls it (leading
// blanks, a sign, "0x" hex or "0" octal), then an optional "k", "m" or "g" factor; out of an int's
// range is none.
std::optional<long long> git_integer(std::string_view value) {
  const std::string text(value);
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text.c_str(), &end, 0);
  if (errno == ERANGE || end == text.c_str()) return std::nullopt;
  const std::string unit = lower(std::string_view(text).substr(static_cast<std::size_t>(end - text.c_str())));
  long long factor = 1;
  if (unit == "k")
    factor = 1LL << 10;
  else if (unit == "m")
    factor = 1LL << 20;
  else if (unit == "g")
    factor = 1LL << 30;
  else if (!unit.empty())
    return std::nullopt;
  constexpr long long kIntMax = 2147483647LL;
  if (number > kIntMax / factor || number < -kIntMax / factor) return std::nullopt;
  return number * factor;
}

// A boolean as git reads one: "true", "yes", "on" and a key without "=" are true; "false", "no",
// "off" and "" false; any integer (git_integer) is true unless zero. nullopt for anything else,
// which git refuses.
std::optional<bool> git_boolean(std::string_view value) {
  const std::string v = lower(value);
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v.empty() || v == "false" || v == "no" || v == "off") return false;
  if (const std::optional<long long> number = git_integer(value)) return *number != 0;
  return std::nullopt;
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

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// git's decoding of a URL ("scheme://..."): each "%XX" but "%00" as the byte it names.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      const int value = std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16);
      if (value != 0) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The length of the scheme-like word `url` begins with, as git reads one: a letter or digit,
// then letters, digits, "+", "-" and ".".
std::size_t scheme_length(std::string_view url) {
  std::size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) ||
                            (i > 0 && std::string_view("+-.").find(url[i]) != std::string_view::npos)))
    ++i;
  return i;
}

// "<transport>::<address>": git hands the address to the program "git-remote-<transport>" ("ext::"
// runs any command line it is given).
bool names_remote_helper(std::string_view url) {
  const std::size_t scheme = scheme_length(url);
  return scheme > 0 && url.substr(scheme).starts_with("::");
}

// True when `path`, as git reads a path from the config (a leading "~/" is the home folder,
// anything else relative is read from inside the tree), lies inside the working tree; a path
// this reading cannot place ("~user/", git's own "%(prefix)/") counts as inside.
bool path_in_tree(const fs::path& repo_root, std::string_view text) {
  std::string expanded(text);
  if (text == "~" || text.starts_with("~/")) {
    const std::optional<std::string> home = core::get_env_nonempty("HOME");
    if (!home) return true;
    expanded = *home + std::string(text.substr(1));
  } else if (text.starts_with("~") || text.starts_with("%(")) {
    return true;
  }
  const fs::path path(expanded);
  if (!path.is_absolute()) return true;
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(repo_root, ec);
  if (core::is_within(repo_root, path) || (!ec && core::is_within(real_root, path))) return true;
  const fs::path real_path = fs::weakly_canonical(path, ec);
  return !ec && (core::is_within(repo_root, real_path) || core::is_within(real_root, real_path));
}

// True when git would take `url` for a folder inside the working tree, decoded as git decodes it:
// a local path (relative ones are read from wherever git runs, which is inside the tree where an
// agent pushes), or a "file://" URL, percent-encoding and all ("file://<host>/<path>" names
// "/<path>"). A repository the tree holds brings its own hooks, which a push to it runs.
bool names_folder_in_tree(const fs::path& repo_root, std::string_view url) {
  const std::size_t scheme = scheme_length(url);
  if (scheme > 0 && url.substr(scheme).starts_with("://")) {
    if (url.substr(0, scheme) != "file") return false;  // a remote host
    const std::string rest = percent_decoded(url.substr(scheme + 3));
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return true;  // no path git could use: doubt
    return path_in_tree(repo_root, std::string_view(rest).substr(slash));
  }
  const std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && url.find('/') > colon) return false;  // "host:path"
  return path_in_tree(repo_root, url);
}

// Whether git pushing to `url` runs only what git and the user's own setup bring: no remote
// helper named by the URL, no repository inside the working tree.
bool url_runs_nothing_shipped(const fs::path& repo_root, std::string_view url) {
  return !names_remote_helper(url) && !names_folder_in_tree(repo_root, url);
}

// Whether a push to remote `name` runs nothing the working tree ships: no "receivepack" or
// "uploadpack" program, no remote helper ("vcs"), and no URL it pushes to (its "pushurl", else
// its "url", as the config's "insteadOf" and "pushInsteadOf" rules rewrite them; each form is
// judged) naming a remote helper or a folder inside the tree.
bool pushes_outside_tree(const std::vector<ConfigEntry>& entries, const std::string& name, const fs::path& repo_root) {
  std::vector<std::string> urls;
  std::vector<std::string> push_urls;
  for (const ConfigEntry& e : entries) {
    if (e.section != "remote" || e.subsection != name) continue;
    if (e.key == "receivepack" || e.key == "uploadpack" || e.key == "vcs") return false;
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
    if (!url_runs_nothing_shipped(repo_root, url)) return false;
  }
  return true;
}

// A value git reads as a boolean (git_boolean): such a "core.fsmonitor" starts git's own daemon,
// any other names a program.
bool is_boolean_setting(std::string_view value) { return git_boolean(value).has_value(); }

// A credential helper git runs as "git credential-<name> <arguments>" through the shell: a plain
// name with plain arguments. A "!command" or a path names a program of the config's choosing.
bool is_plain_credential_helper(std::string_view value) {
  if (value.empty()) return true;  // clears the list
  const std::size_t space = value.find(' ');
  const std::string_view name = value.substr(0, space);
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  for (char c : value) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view(" _-=./:,@%+").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// The transports git runs itself; "protocol.<name>.allow" for any other lets a URL start a
// program ("ext" runs a command line).
bool is_builtin_transport(std::string_view name) {
  return name == "file" || name == "git" || name == "ssh" || name == "http" || name == "https" || name == "ftp" ||
         name == "ftps";
}

// True when the configuration sets a key that makes `operation` run a program other than git's
// own: one that names a program or a command line, or hooks inside the working tree. Keys that
// commit and push never read (a pager, a merge or diff tool) are left alone, so a repository
// that sets them keeps its allow.
bool runs_configured_program(const std::vector<ConfigEntry>& entries, const fs::path& repo_root,
                             GitOperation operation) {
  const bool commit = operation == GitOperation::commit;
  const bool push = operation == GitOperation::push;
  for (const ConfigEntry& e : entries) {
    const std::string& s = e.section;
    const std::string& k = e.key;
    const bool top = e.subsection.empty();
    // Both: the hooks git runs, the file-system monitor, the signing program.
    if (s == "core" && top && k == "hookspath" && path_in_tree(repo_root, e.value)) return true;
    if (s == "core" && top && k == "fsmonitor" && !is_boolean_setting(e.value)) return true;
    if (s == "gpg" && (k == "program" || (!top && k == "defaultkeycommand"))) return true;
    if (commit) {
      if (s == "core" && top && k == "editor") return true;
      if (s == "diff" && ((top && k == "external") || (!top && (k == "command" || k == "textconv")))) return true;
      if (s == "filter" && !top && (k == "clean" || k == "smudge" || k == "process")) return true;
      if (s == "trailer" && !top && (k == "command" || k == "cmd")) return true;
    }
    if (push) {
      if (s == "core" && top && (k == "sshcommand" || k == "gitproxy" || k == "askpass" || k == "alternaterefscommand"))
        return true;
      if (s == "credential" && k == "helper" && !is_plain_credential_helper(e.value)) return true;
      if (s == "protocol" && k == "allow" && lower(e.value) != "never" &&
          (top || !is_builtin_transport(lower(e.subsection))))
        return true;
      // A push into submodules runs with their configurations, which this reading does not see.
      if (s == "submodule" && top && k == "recurse" && git_boolean(e.value) != false) return true;
      if (s == "push" && top && k == "recursesubmodules" && git_boolean(e.value) != false && e.value != "check")
        return true;
    }
  }
  return false;
}

// The entries of the repository's own configuration: the common git folder's config (a linked
// worktree's or submodule's git folder is followed to it) and, when git reads it, the worktree's
// own. nullopt when unsure: a config file that cannot be read or parsed, or one that includes
// other files. `no_git_folder` tells a missing git folder from those.
std::optional<std::vector<ConfigEntry>> read_repository_config(const fs::path& repo_root, bool& no_git_folder) {
  no_git_folder = false;
  const std::optional<fs::path> git_dir = core::read_own_git_dir(repo_root);
  if (!git_dir) {
    // A `.git` that leads where the tool cannot tell (a link, a folder elsewhere that does not name
    // this tree, a name git reads otherwise) may bring any configuration: no answer.
    no_git_folder = !core::has_dot_git(repo_root);
    return std::nullopt;
  }
  // A linked worktree's git folder names the common one, which holds the shared config.
  fs::path common = *git_dir;
  std::error_code ec;
  if (fs::symlink_status(*git_dir / "commondir", ec).type() != fs::file_type::not_found) {
    const auto pointed = core::read_git_pointer(*git_dir / "commondir", "");
    if (!pointed) return std::nullopt;
    common = *pointed;
  }
  std::optional<std::vector<ConfigEntry>> entries = read_config(common / "config");
  if (!entries || includes_others(*entries)) return std::nullopt;
  bool worktree_config = false;
  for (const ConfigEntry& e : *entries) {
    if (e.section == "extensions" && e.subsection.empty() && e.key == "worktreeconfig") {
      const std::optional<bool> on = git_boolean(e.value);
      if (!on) return std::nullopt;  // git refuses to run at all
      worktree_config = *on;
    }
  }
  if (worktree_config && fs::symlink_status(*git_dir / "config.worktree", ec).type() != fs::file_type::not_found) {
    const auto own = read_config(*git_dir / "config.worktree");
    if (!own || includes_others(*own)) return std::nullopt;
    entries->insert(entries->end(), own->begin(), own->end());
  }
  return entries;
}

}  // namespace

std::optional<PushTargets> read_push_targets(const fs::path& repo_root) {
  try {
    bool no_git_folder = false;
    const std::optional<std::vector<ConfigEntry>> entries = read_repository_config(repo_root, no_git_folder);
    if (!entries || runs_configured_program(*entries, repo_root, GitOperation::push)) return std::nullopt;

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

bool runs_only_git(const fs::path& repo_root, GitOperation operation) {
  try {
    bool no_git_folder = false;
    const std::optional<std::vector<ConfigEntry>> entries = read_repository_config(repo_root, no_git_folder);
    if (!entries) return no_git_folder;
    return !runs_configured_program(*entries, repo_root, operation);
  } catch (...) {
    return false;
  }
}

}  // namespace tolvek::utils::git_remotes
