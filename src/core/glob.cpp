/*
 * Translates a glob to a regular expression in one left-to-right pass, then compiles it. The
 * translation reports no malformed class itself; the regex compiler refuses it, and the caller
 * gets nullopt.
 */
#include "core/glob.hpp"

namespace tolvek::core {

std::optional<Glob> Glob::try_compile(std::string_view pattern) noexcept {
  // Building the strings can throw, which would end the process in a noexcept function.
  try {
    auto regex = Regex::try_compile(glob_to_regex(pattern));
    if (!regex) return std::nullopt;
    return Glob(std::move(*regex));
  } catch (...) {
    return std::nullopt;
  }
}

std::string glob_to_regex(std::string_view glob) {
  std::string out;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '*') {
      if (i + 1 < glob.size() && glob[i + 1] == '*') {
        ++i;
        if (i + 1 < glob.size() && glob[i + 1] == '/') {
          ++i;
          out += "(?:.*/)?";
        } else {
          out += ".*";
        }
      } else {
        out += "[^/]*";
      }
    } else if (c == '?') {
      out += "[^/]";
    } else if (c == '[') {
      // The search skips the first class character, so in "[]a]" the first "]" is a member.
      std::size_t close = glob.find(']', i + 2);
      if (close == std::string_view::npos) {
        out += "\\[";
        continue;
      }
      std::string_view body = glob.substr(i + 1, close - i - 1);
      out += '[';
      if (!body.empty() && body[0] == '!') {
        out += '^';
        body.remove_prefix(1);
      }
      for (char b : body) {
        if (b == '\\' || b == '[') out += '\\';
        out += b;
      }
      out += ']';
      i = close;
    } else {
      if (std::string_view("\\.^$+(){}|").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace tolvek::core
