/*
 * Decides whether a path is ignored by a list of gitignore lines. Construction turns each usable
 * line into a pattern with flags for negation, folders only and anchoring. A query walks the
 * patterns from last to first, tries each on the path and on its parent folders, and lets the
 * first hit decide. The glob comparison underneath is a recursive matcher on NUL-terminated bytes,
 * whose result codes tell an outer star whether trying a longer stretch can still help.
 */
#include "core/gitignore.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tolvek::core {

namespace {

// kWildNoMatch means this attempt failed but a star further out may try again from a later
// position. kWildAbortAll ends the search, as when the text ran out or a class is malformed.
// kWildAbortToStarStar means a single "*" met a "/", so only an enclosing "**" can go on.
enum WildResult { kWildMatch = 0, kWildNoMatch = 1, kWildAbortAll = -1, kWildAbortToStarStar = -2 };

using uchar = unsigned char;

bool char_class_matches(std::string_view name, uchar c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// Tells an unknown class name, which aborts the match, from a known one that the character is not
// in. Keep the names equal to those in char_class_matches: one listed only here would match no
// character.
bool is_char_class(std::string_view name) {
  static constexpr std::string_view kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                "lower", "print", "punct", "space", "upper", "xdigit"};
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Both texts end in NUL. `start` is the beginning of the whole pattern (a "**" counts as
// crossing folders only at the start or after "/").
int dowild(const uchar* p, const uchar* text, const uchar* start) {
  // Both `continue` and `break` inside the switch reach this step, so each case leaves p on the
  // last pattern character it used.
  for (; *p != '\0'; ++text, ++p) {
    uchar p_ch = *p;
    uchar t_ch = *text;
    // A star is exempt because it can match nothing.
    if (t_ch == '\0' && p_ch != '*') return kWildAbortAll;
    switch (p_ch) {
      case '\\':
        // The next character is taken literally: "\*" matches only "*". After a final backslash it
        // is the NUL, which differs from t_ch, so the match ends before p can run past the
        // pattern.
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kWildNoMatch;
        continue;
      case '?':
        if (t_ch == '/') return kWildNoMatch;
        continue;
      case '*': {
        bool match_slash = false;
        if (*++p == '*') {
          // p is now on the second star, so this is the character before the first one.
          const uchar* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < start || *prev_p == '/') && (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            if (*p == '/' && dowild(p + 1, text, start) == kWildMatch) return kWildMatch;
            match_slash = true;
          }
        }
        if (*p == '\0') {
          // A trailing "**" takes everything; a trailing "*" only what holds no further "/".
          if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kWildNoMatch;
          return kWildMatch;
        }
        if (!match_slash && *p == '/') {
          // One "*" before "/" takes the rest of this folder name.
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (!slash) return kWildNoMatch;
          text = reinterpret_cast<const uchar*>(slash);
          break;  // the loop's step consumes the "/" on both sides
        }
        // Tries the rest of the pattern at each position in turn, letting the star take one more
        // character every round.
        while (true) {
          if (t_ch == '\0') break;
          const int matched = dowild(p, text, start);
          if (matched != kWildNoMatch) {
            // Under "**" an inner "*" stopped by a "/" is no reason to give up, so the loop goes
            // on; other results are final.
            if (!match_slash || matched != kWildAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            // The rest was tried at the "/" first; a single star may not take it. "*b" on "a/b"
            // ends here.
            return kWildAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kWildAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        // The last plain member, a possible start of a range; 0 means that none can start here.
        uchar prev_ch = 0;
        bool matched = false;
        // The "]" test comes after the first round, so a "]" in first place is a member: "[]a]"
        // matches "]" or "a".
        do {
          if (!p_ch) return kWildAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kWildAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kWildAbortAll;
            }
            // In "[a-c]", prev_ch is "a" and p_ch is "c", so "b" lies inside.
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // a range's end starts no further range
          } else if (p_ch == '[' && p[1] == ':') {
            const uchar* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') ++p;
            if (!p_ch) return kWildAbortAll;
            // Leaves out the closing colon: for "[:digit:]" the distance is 6 and the name 5 long.
            // It is -1 for "[:]", where one colon would have to serve as both.
            const std::ptrdiff_t length = p - s - 1;
            if (length < 0 || p[-1] != ':') {
              // No ":]": an ordinary "[" inside the class.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              // In a do-while this jumps to the condition, which steps past the "[" and reads the
              // ":" as the next member.
              continue;
            }
            const std::string_view name(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length));
            if (!is_char_class(name)) return kWildAbortAll;
            if (char_class_matches(name, t_ch)) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        // The "/" test keeps a negated class such as "[!a]" from crossing into another folder.
        if (matched == negated || t_ch == '/') return kWildNoMatch;
        continue;
      }
    }
  }
  return *text ? kWildNoMatch : kWildMatch;
}

// A line without its unescaped trailing spaces.
std::string gitignore_trim_trailing(std::string line) {
  std::size_t keep = line.size();
  while (keep > 0 && line[keep - 1] == ' ') {
    std::size_t backslashes = 0;
    for (std::size_t i = keep - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;
    --keep;
  }
  line.resize(keep);
  return line;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) {
  // The matcher looks for a terminating NUL, which a string_view need not have, hence the copies.
  const std::string p(pattern);
  const std::string t(text);
  const auto* start = reinterpret_cast<const uchar*>(p.c_str());
  return dowild(start, reinterpret_cast<const uchar*>(t.c_str()), start) == kWildMatch;
}

GitignoreMatcher::GitignoreMatcher(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    std::string line = gitignore_trim_trailing(raw);
    if (line.empty() || line[0] == '#') continue;
    Pattern pattern;
    if (line[0] == '!') {
      pattern.negated = true;
      line.erase(0, 1);
    }
    if (!line.empty() && line.back() == '/') {
      pattern.dir_only = true;
      line.pop_back();
    }
    if (line.empty()) continue;
    // Decided after the trailing "/" is gone and before the leading one goes: "build/" stays free
    // to match at any depth, while "/build" is tied to the top.
    pattern.anchored = line.find('/') != std::string::npos;
    if (line[0] == '/') line.erase(0, 1);
    // Reached empty by a line such as "//", which loses one slash at each end.
    if (line.empty()) continue;
    pattern.glob = std::move(line);
    patterns_.push_back(std::move(pattern));
  }
}

bool GitignoreMatcher::pattern_matches(const Pattern& pattern, std::string_view path, bool is_dir) {
  // The path itself, then each folder that holds it (every one of them a folder).
  std::size_t end = path.size();
  bool end_is_dir = is_dir;
  while (true) {
    const std::string_view candidate = path.substr(0, end);
    if (!candidate.empty() && (end_is_dir || !pattern.dir_only)) {
      const std::size_t slash = candidate.rfind('/');
      // A pattern without an inner or leading slash is compared with the last name only: for
      // "a/b/c.txt" that is "c.txt".
      const std::string_view subject =
          pattern.anchored || slash == std::string_view::npos ? candidate : candidate.substr(slash + 1);
      if (wildmatch(pattern.glob, subject)) return true;
    }
    // Moves up one folder: "a/b/c.txt", then "a/b", then "a". The check for 0 keeps end - 1 from
    // wrapping around.
    const std::size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return false;
    end = slash;
    end_is_dir = true;
  }
}

bool GitignoreMatcher::has_negations() const {
  return std::any_of(patterns_.begin(), patterns_.end(), [](const Pattern& p) { return p.negated; });
}

bool GitignoreMatcher::matches(std::string_view path, bool is_dir) const {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.ends_with('/')) {
    path.remove_suffix(1);
    is_dir = true;
  }
  // Later lines override earlier ones: with "*.log" followed by "!keep.log", the path keep.log
  // meets the negated pattern first and is not ignored.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (pattern_matches(*it, path, is_dir)) return !it->negated;
  }
  return false;
}

}  // namespace tolvek::core
