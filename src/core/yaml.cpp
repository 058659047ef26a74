/*
 * Turns YAML text into the program's value type and back. For reading, Loader pulls libyaml events
 * one at a time, types plain scalars through resolve_plain and the construct functions, and keeps
 * open collections on a stack; a finished node goes through deliver, which hands it to the
 * collection that encloses it. For writing, Emitter walks a value recursively, asks analyze which
 * scalar styles are possible, and lays out text from shared column, indentation and whitespace
 * state. Both directions use resolve_plain, so a string that would read back as another type gets
 * quoted. The last two functions write single header values, and yaml_scalar tests its plain form
 * by loading it again.
 */
#include "core/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"
#include "core/utf8_step.hpp"

namespace tolvek::core {

namespace {

// 128-bit accumulators let integer parsing go past 64 bits before make_int picks a result type.
// The __extension__ keyword keeps pedantic builds from warning about the non-standard type.
__extension__ typedef unsigned __int128 UInt128;
__extension__ typedef __int128 Int128;

// ---------------------------------------------------------------------------------------------
// Implicit typing of plain scalars: YAML 1.1 as Python's safe loader resolves it. Each matcher
// follows the loader's regular expression exactly (including its quirks: "1e3" is text, "010"
// is octal, "1:30" is sexagesimal).

enum class Kind { Str, Null, Bool, Int, Float, Timestamp, Merge, ValueKey };

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_(char c) { return is_digit(c) || c == '_'; }

bool match_bool(std::string_view s) {
  // Only these exact spellings count, so "yEs" stays text, and so do "y" and "n".
  static constexpr std::string_view kWords[] = {"yes",   "Yes",   "YES",   "no", "No", "NO", "true", "True", "TRUE",
                                                "false", "False", "FALSE", "on", "On", "ON", "off",  "Off",  "OFF"};
  return std::find(std::begin(kWords), std::end(kWords), s) != std::end(kWords);
}

// Empty text counts as null, which is why "key:" with nothing after it loads as null.
bool match_null(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Removes at most one sign. "--1" becomes "-1", which the matchers then reject because it does not
// start with a digit.
std::string_view drop_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}

// `(?::[0-5]?[0-9])+` consuming the whole of `s` (which starts at the first ':').
bool match_sexagesimal_tail(std::string_view s) {
  // An empty tail is refused here, so callers must deal with "no tail" themselves, as match_int
  // does by testing for the end first.
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != ':') return false;
    ++i;
    std::size_t n = 0;
    while (i + n < s.size() && is_digit(s[i + n])) ++n;
    if (n == 1) {
    } else if (n == 2) {
      // A two-digit group must stay below 60, while a single digit may be any: ":59" and ":7"
      // pass, ":60" and ":123" fail.
      if (s[i] > '5') return false;
    } else {
      return false;
    }
    i += n;
  }
  return true;
}

bool match_int(std::string_view s) {
  const std::string_view r = drop_sign(s);
  if (r.empty()) return false;
  // The emptiness test matters because std::all_of is true for an empty range; without it a bare
  // "0x" or "0b" would count as an integer.
  auto all_of = [](std::string_view t, auto pred) { return !t.empty() && std::all_of(t.begin(), t.end(), pred); };
  if (r.substr(0, 2) == "0b" && all_of(r.substr(2), [](char c) { return c == '0' || c == '1' || c == '_'; }))
    return true;
  if (r.substr(0, 2) == "0x" &&
      all_of(r.substr(2), [](char c) { return is_digit_(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }))
    return true;
  // With a leading zero only octal digits are left as an option, so "017" is an integer but "08"
  // is not and ends up as text.
  if (r[0] == '0') {
    return r.size() == 1 || all_of(r.substr(1), [](char c) { return (c >= '0' && c <= '7') || c == '_'; });
  }
  if (r[0] < '1' || r[0] > '9') return false;
  std::size_t i = 1;
  while (i < r.size() && is_digit_(r[i])) ++i;
  // Either the digits reach the end, as in "1_000", or the rest must be base-60 groups, as in
  // "190:20:30".
  return i == r.size() || match_sexagesimal_tail(r.substr(i));
}

// `[eE][-+][0-9]+` as the whole of `s`, or `s` empty.
bool match_exponent_opt(std::string_view s) {
  if (s.empty()) return true;
  // The exponent sign is mandatory: "1.5e+3" is a float, "1.5e3" is text.
  if (s.size() < 3 || (s[0] != 'e' && s[0] != 'E') || (s[1] != '-' && s[1] != '+')) return false;
  return std::all_of(s.begin() + 2, s.end(), is_digit);
}

bool match_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  const std::string_view r = drop_sign(s);
  if (r == ".inf" || r == ".Inf" || r == ".INF") return true;
  if (r.empty()) return false;
  if (r[0] == '.') {
    // `\.[0-9][0-9_]*(exp)?` takes no sign.
    if (r.size() == s.size() && r.size() >= 2 && is_digit(r[1])) {
      std::size_t i = 2;
      while (i < r.size() && is_digit_(r[i])) ++i;
      return match_exponent_opt(r.substr(i));
    }
    // Reached for signed forms such as "-.5" and for a lone ".", both of which stay text.
    return false;
  }
  if (!is_digit(r[0])) return false;
  std::size_t i = 1;
  while (i < r.size() && is_digit_(r[i])) ++i;
  if (i < r.size() && r[i] == '.') {
    std::size_t j = i + 1;
    while (j < r.size() && is_digit_(r[j])) ++j;
    // Fraction and exponent may both be empty, so "1." is a float.
    return match_exponent_opt(r.substr(j));
  }
  if (i < r.size() && r[i] == ':') {
    // `(?::[0-5]?[0-9])+\.[0-9_]*`
    const std::size_t dot = r.find('.', i);
    if (dot == std::string_view::npos) return false;
    // For "1:30.5" the dot is at index 4, so ":30" is checked as the base-60 tail and "5" as the
    // fraction.
    if (!match_sexagesimal_tail(r.substr(i, dot - i))) return false;
    return std::all_of(r.begin() + static_cast<std::ptrdiff_t>(dot) + 1, r.end(), is_digit_);
  }
  return false;
}

// Works as a small hand-written scanner: digits and lit both advance the shared index i, so the
// order of the && operands is the order of the text.
bool match_timestamp(std::string_view s) {
  std::size_t i = 0;
  // Takes as many digits as it can up to max and reports whether at least min were there. The
  // index moves even when the answer is false.
  auto digits = [&](std::size_t min, std::size_t max) {
    std::size_t n = 0;
    while (n < max && i < s.size() && is_digit(s[i])) ++i, ++n;
    return n >= min;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  // A date without a time needs the full ten characters: "2024-01-02" matches, "2024-1-2" alone
  // does not.
  if (s.size() == 10 && digits(4, 4) && lit('-') && digits(2, 2) && lit('-') && digits(2, 2)) return true;
  // The attempt above may have moved the index before failing, so the long form starts over.
  i = 0;
  if (!(digits(4, 4) && lit('-') && digits(1, 2) && lit('-') && digits(1, 2))) return false;
  // Date and time are separated either by one T or t, or by a run of blanks.
  if (!lit('T') && !lit('t')) {
    if (i >= s.size() || (s[i] != ' ' && s[i] != '\t')) return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  if (!(digits(1, 2) && lit(':') && digits(2, 2) && lit(':') && digits(2, 2))) return false;
  if (lit('.')) digits(0, std::string_view::npos);
  if (i == s.size()) return true;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (lit('Z')) return i == s.size();
  if (!lit('-') && !lit('+')) return false;
  if (!digits(1, 2)) return false;
  // Zone minutes are optional, but once the colon is there two digits must follow: "+2" and
  // "+02:00" pass, "+02:0" fails.
  if (lit(':') && !digits(2, 2)) return false;
  return i == s.size();
}

// Integer and float cannot both match, because every float form contains a dot and no integer form
// does: "1:30" is an integer, "1:30.5" a float. Emitter::scalar reads any result except Str as
// "this string needs quotes".
Kind resolve_plain(std::string_view s) {
  if (match_bool(s)) return Kind::Bool;
  if (match_float(s)) return Kind::Float;
  if (match_int(s)) return Kind::Int;
  if (s == "<<") return Kind::Merge;
  if (match_null(s)) return Kind::Null;
  if (match_timestamp(s)) return Kind::Timestamp;
  if (s == "=") return Kind::ValueKey;
  return Kind::Str;
}

// ---------------------------------------------------------------------------------------------
// Construction of typed scalars.

std::string without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// Integers beyond 64 bits have no exact home in the value type: they become the nearest double.
Value make_int(bool negative, UInt128 magnitude, bool overflow, long double approx) {
  constexpr auto kMaxU = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMaxI = static_cast<UInt128>(std::numeric_limits<std::int64_t>::max());
  if (!overflow) {
    // Signed 64-bit is tried first, so unsigned is used only for values from 2^63 to 2^64 - 1.
    if (!negative && magnitude <= kMaxI) return static_cast<std::int64_t>(magnitude);
    if (!negative && magnitude <= kMaxU) return static_cast<std::uint64_t>(magnitude);
    // The negative range reaches one further than the positive: magnitude 2^63 is still a valid
    // int64. Negating in 128 bits avoids overflow for exactly that value.
    if (negative && magnitude <= kMaxI + 1) {
      return static_cast<std::int64_t>(-static_cast<Int128>(magnitude));
    }
  }
  // The running approximation is used here because an overflowed magnitude has wrapped and means
  // nothing any more.
  const auto d = static_cast<double>(approx);
  return negative ? -d : d;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base in use, so the caller's "d >= base" test rejects the character.
  return 99;
}

// Underscores and sign are removed first, then the prefix selects the base. Returns nullopt when
// no digits remain or a digit does not fit the base; resolved then falls back to text, while
// tagged throws.
std::optional<Value> construct_int(std::string_view text) {
  std::string s = without_underscores(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  std::string_view body = s;
  // Must come before the octal case, which would strip the only digit and leave an empty body.
  if (s == "0") {
    return Value(0);
  } else if (s.rfind("0b", 0) == 0) {
    base = 2, body.remove_prefix(2);
  } else if (s.rfind("0x", 0) == 0) {
    base = 16, body.remove_prefix(2);
  } else if (s[0] == '0') {
    base = 8, body.remove_prefix(1);
  } else if (s.find(':') != std::string::npos) {
    // Base 60, most significant group first: "1:30" gives 1 * 60 + 30 = 90, and "1:30:15" gives 90
    // * 60 + 15 = 5415.
    UInt128 total = 0;
    long double approx = 0;
    bool overflow = false;
    std::size_t start = 0;
    // The bound is "<=" so that a trailing colon yields one more, empty part, which is then
    // refused. After the last real part, start is size + 1 and the loop ends.
    while (start <= s.size()) {
      std::size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      const std::string_view part(s.data() + start, end - start);
      if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit)) return std::nullopt;
      UInt128 piece = 0;
      for (char c : part) piece = piece * 10 + static_cast<unsigned>(c - '0');
      approx = approx * 60 + static_cast<long double>(piece);
      if (total > (std::numeric_limits<UInt128>::max() >> 7)) overflow = true;
      total = total * 60 + piece;
      start = end + 1;
    }
    return make_int(negative, total, overflow, approx);
  }
  if (body.empty()) return std::nullopt;
  UInt128 total = 0;
  long double approx = 0;
  bool overflow = false;
  for (char c : body) {
    const int d = digit_value(c);
    if (d >= static_cast<int>(base)) return std::nullopt;
    approx = approx * base + d;
    // Below this limit total is under 2^123, so multiplying by at most 16 and adding a digit
    // cannot wrap. The flag may be raised slightly early, which changes nothing: such values are
    // far beyond 64 bits anyway. Once set it stays set.
    if (total > (std::numeric_limits<UInt128>::max() >> 5)) overflow = true;
    total = total * base + static_cast<unsigned>(d);
  }
  return make_int(negative, total, overflow, approx);
}

// Expects lower-case text without a leading "+": std::from_chars does not accept that sign, and
// the exponent test below looks for a small "e". construct_float prepares both.
std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double d = 0;
  // from_chars ignores the locale, so the decimal separator is a dot everywhere.
  auto res = std::from_chars(s.data(), s.data() + s.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Python reads an overflowing literal as inf and an underflowing one as 0.
    const bool neg_exp = s.find("e-") != std::string_view::npos;
    return neg_exp ? 0.0 : std::numeric_limits<double>::infinity();
  }
  // Leftover characters make the whole text invalid, so "1.5x" is not read as 1.5.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

std::optional<double> construct_float(std::string_view text) {
  std::string s = without_underscores(text);
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  // The sign is kept apart and applied to the final result, because it covers a whole base-60
  // number: "-1:30.5" is -(1 * 60 + 30.5) = -90.5. It also turns an overflowing negative literal
  // into minus infinity.
  double sign = 1;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    if (s[0] == '-') sign = -1;
    s.erase(0, 1);
  }
  if (s == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (s == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (s.find(':') != std::string::npos) {
    double total = 0;
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      auto part = parse_double(std::string_view(s).substr(start, end - start));
      if (!part) return std::nullopt;
      total = total * 60 + *part;
      start = end + 1;
    }
    return sign * total;
  }
  auto d = parse_double(s);
  if (!d) return std::nullopt;
  return sign * *d;
}

// Ignores case completely, so "!!bool yEs" is accepted although match_bool would leave a plain
// "yEs" as text.
std::optional<bool> construct_bool(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  if (s == "yes" || s == "true" || s == "on") return true;
  if (s == "no" || s == "false" || s == "off") return false;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Loading: libyaml events built straight into values.

constexpr std::size_t kMaxDepth = 512;
// Aliases may add at most this much on top of the document's own nodes and text.
constexpr std::size_t kMaxAliasNodes = 1'000'000;
constexpr std::size_t kMaxAliasBytes = 64u << 20;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// A finished node with its fully expanded cost: nodes counts the node itself and everything below
// it, bytes adds up scalar text. on_alias charges these figures whenever the node is repeated.
struct Built {
  Value value;
  std::size_t nodes = 1;
  std::size_t bytes = 0;
};

// libyaml marks count from zero; messages count from one.
std::string at(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": ";
}

// Builds one value from one text and is meant for a single load() call, which moves the root out.
// Collections live as frames on stack_ until their end event.
class Loader {
 public:
  explicit Loader(std::string_view text) {
    if (!yaml_parser_initialize(&parser_)) throw core::ParseError("out of memory");
    // libyaml keeps a pointer to this buffer instead of copying it, so the text must stay alive
    // until load() has returned.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Loader() { yaml_parser_delete(&parser_); }
  // A copy would share the parser's internal buffers and free them a second time on destruction.
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  Value load() {
    for (;;) {
      Event event(parser_);
      if (!event.ok) throw core::ParseError(parser_error());
      switch (event.e.type) {
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:
          // Returns at the end of the first document; later documents in the stream are not read.
          // For a stream without documents root_ is still null, so empty text loads as null.
          return std::move(root_);
        case YAML_ALIAS_EVENT:
          on_alias(event.e);
          break;
        case YAML_SCALAR_EVENT:
          on_scalar(event.e);
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          on_start(event.e);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          on_end(event.e);
          break;
        default:
          // Stream start and document start events carry nothing that is needed here.
          break;
      }
    }
  }

 private:
  // Owns one libyaml event, so its memory is released even when a handler throws. A failed parse
  // leaves nothing to delete, hence the test in the destructor.
  struct Event {
    // Must stay declared before ok: members are initialized in declaration order, and the other
    // way round the event would be zeroed after the parser had filled it.
    yaml_event_t e{};
    bool ok;
    explicit Event(yaml_parser_t& p) : ok(yaml_parser_parse(&p, &e) != 0) {}
    ~Event() {
      if (ok) yaml_event_delete(&e);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
  };

  enum class Shape { Seq, Map, Set, Pairs };

  // A collection whose end event has not arrived yet. Sequences and pairs gather in value,
  // mappings and sets in entries and merged.
  struct Frame {
    Shape shape;
    Value value;                // a sequence's items
    MapBuilder entries;         // a mapping's own entries
    std::vector<Value> merged;  // mappings merged in through "<<", in precedence order (low first)
    // The key waiting for its value. While it is empty, the next node delivered to a mapping is
    // taken as a key.
    std::optional<std::string> key;
    bool key_is_merge = false;
    std::string anchor;
    yaml_mark_t mark;
    // Starts at one for the collection itself; deliver adds the cost of each child.
    std::size_t nodes = 1;
    std::size_t bytes = 0;
  };

  // An anchor is entered when its node starts and marked complete when it ends, so an alias inside
  // its own collection finds complete == false and is reported as recursive.
  struct Anchored {
    bool complete = false;
    Built built;
  };

  std::string parser_error() const {
    // The parser may fail without a message, so the null pointer is replaced by a general text.
    std::string problem = parser_.problem ? parser_.problem : "invalid YAML";
    // Reader errors concern the raw input stream, so they are located by byte offset rather than
    // by line and column.
    if (parser_.error == YAML_READER_ERROR) {
      return "byte " + std::to_string(parser_.problem_offset) + ": " + problem;
    }
    if (parser_.context) problem += std::string(" ") + parser_.context;
    return at(parser_.problem_mark) + problem;
  }

  static std::string tag_of(const yaml_char_t* tag) { return tag ? reinterpret_cast<const char*>(tag) : ""; }

  void register_anchor(const yaml_char_t* anchor, const yaml_mark_t& mark) {
    if (!anchor) return;
    const std::string name = reinterpret_cast<const char*>(anchor);
    // emplace leaves an existing entry alone and reports false, so using the name "a" for two
    // nodes in one document is an error rather than a silent replacement.
    if (!anchors_.emplace(name, Anchored{}).second) {
      throw core::ParseError(at(mark) + "found duplicate anchor '" + name + "'");
    }
  }

  void complete_anchor(const std::string& name, const Built& built) {
    if (name.empty()) return;
    Anchored& a = anchors_[name];
    a.complete = true;
    // Stores a copy, because the caller goes on to move the same node into its parent.
    a.built = built;
  }

  void on_alias(const yaml_event_t& e) {
    const std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) throw core::ParseError(at(e.start_mark) + "found undefined alias '" + name + "'");
    if (!it->second.complete) throw core::ParseError(at(e.start_mark) + "found recursive alias '" + name + "'");
    const Built& b = it->second.built;
    // Totals run over the whole document and use expanded sizes. A list of ten scalars counts 11
    // nodes; ten aliases to it add 110, and a list holding those ten aliases itself counts 111, so
    // nested aliases are charged at full size.
    alias_nodes_ += b.nodes;
    alias_bytes_ += b.bytes;
    // Checked before the copy below is made, so an expansion over the limit is never built.
    if (alias_nodes_ > kMaxAliasNodes || alias_bytes_ > kMaxAliasBytes) {
      throw core::ParseError(at(e.start_mark) + "aliases expand beyond the allowed document size");
    }
    deliver(Built(b), false, e.start_mark);
  }

  void on_scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    const std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    const std::string tag = tag_of(s.tag);
    Built b;
    b.bytes = text.size();
    bool merge = false;
    if (tag.empty() || tag == "!") {
      // plain_implicit is not set for an untagged quoted or block scalar, so "123" in quotes stays
      // text while a bare 123 becomes an integer.
      b.value = s.plain_implicit ? resolved(text, merge) : Value(std::string(text));
    } else {
      b.value = tagged(tag, text, e.start_mark);
    }
    register_anchor(s.anchor, e.start_mark);
    // A scalar cannot contain an alias to itself, so its anchor is complete at once.
    if (s.anchor) complete_anchor(reinterpret_cast<const char*>(s.anchor), b);
    deliver(std::move(b), merge, e.start_mark);
  }

  static Value resolved(std::string_view text, bool& merge) {
    switch (resolve_plain(text)) {
      case Kind::Null:
        return nullptr;
      case Kind::Bool:
        // Dereferencing without a test holds because each word match_bool accepts is also known to
        // construct_bool.
        return *construct_bool(text);
      case Kind::Int:
        // A match with no digits at all ("0x_") is left as text.
        if (auto v = construct_int(text)) return *v;
        break;
      case Kind::Float:
        if (auto d = construct_float(text)) return *d;
        break;
      case Kind::Merge:
        // The text "<<" is still returned along with the flag. deliver looks at the flag only for
        // mapping keys, so as a list item or value it remains an ordinary string.
        merge = true;
        break;
      default:
        // Timestamps and "=" have no type of their own in the value and stay text.
        break;
    }
    return std::string(text);
  }

  static Value tagged(const std::string& tag, std::string_view text, const yaml_mark_t& mark) {
    // A tag outside the standard prefix gives an empty short name, matches none of the cases and
    // reaches the error at the end.
    const std::string_view short_tag = std::string_view(tag).substr(0, kTagPrefix.size()) == kTagPrefix
                                           ? std::string_view(tag).substr(kTagPrefix.size())
                                           : "";
    if (short_tag == "str" || short_tag == "timestamp" || short_tag == "binary" || short_tag == "merge" ||
        short_tag == "value") {
      // Binary content is kept as its encoded text, not decoded.
      return std::string(text);
    }
    // The tag decides alone; whatever text the scalar has is dropped.
    if (short_tag == "null") return nullptr;
    if (short_tag == "bool") {
      if (auto v = construct_bool(text)) return *v;
      // An explicit tag is a promise about the content, so a mismatch is an error here, whereas an
      // untagged scalar falls back to text.
      throw core::ParseError(at(mark) + "invalid boolean '" + std::string(text) + "'");
    }
    if (short_tag == "int") {
      if (auto v = construct_int(text)) return *v;
      throw core::ParseError(at(mark) + "invalid integer '" + std::string(text) + "'");
    }
    if (short_tag == "float") {
      if (auto v = construct_float(text)) return *v;
      throw core::ParseError(at(mark) + "invalid float '" + std::string(text) + "'");
    }
    throw core::ParseError(at(mark) + "could not determine a constructor for the tag '" + tag + "'");
  }

  void on_start(const yaml_event_t& e) {
    // Tested before the push: 512 open collections are accepted and the 513th throws.
    if (stack_.size() >= kMaxDepth) {
      throw core::ParseError(at(e.start_mark) + "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    const bool is_seq = e.type == YAML_SEQUENCE_START_EVENT;
    const yaml_char_t* raw_tag = is_seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
    const yaml_char_t* anchor = is_seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
    const std::string tag = tag_of(raw_tag);
    Shape shape = is_seq ? Shape::Seq : Shape::Map;
    if (!tag.empty() && tag != "!") {
      const std::string expected = std::string(kTagPrefix) + (is_seq ? "seq" : "map");
      if (is_seq && (tag == std::string(kTagPrefix) + "omap" || tag == std::string(kTagPrefix) + "pairs")) {
        shape = Shape::Pairs;
      } else if (!is_seq && tag == std::string(kTagPrefix) + "set") {
        // Nothing later treats a set differently from a mapping, so its members become the keys of
        // an object.
        shape = Shape::Set;
      } else if (tag != expected) {
        throw core::ParseError(at(e.start_mark) + "could not determine a constructor for the tag '" + tag + "'");
      }
    }
    // Has to happen at the start of the collection, so that an alias inside it is recognized as
    // recursive instead of undefined.
    register_anchor(anchor, e.start_mark);
    Frame f;
    f.shape = shape;
    if (is_seq) f.value = Value::array();
    f.anchor = anchor ? reinterpret_cast<const char*>(anchor) : "";
    f.mark = e.start_mark;
    stack_.push_back(std::move(f));
  }

  void on_end(const yaml_event_t& e) {
    // The frame leaves the stack before deliver runs, because deliver attaches the result to
    // whatever is then on top: the parent.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Built b;
    b.nodes = f.nodes;
    b.bytes = f.bytes;
    if (f.shape == Shape::Pairs) {
      // Ordered pairs: each item is a one-entry mapping, kept as a [key, value] list.
      b.value = Value::array();
      for (auto& item : f.value) {
        if (!item.is_object() || item.size() != 1) {
          throw core::ParseError(at(f.mark) + "expected a mapping of length 1 in an ordered mapping");
        }
        // An item {a: 1} becomes ["a", 1], which keeps the order and allows repeated keys.
        b.value.push_back(Value::array({item.begin().key(), item.begin().value()}));
      }
    } else if (f.shape == Shape::Seq) {
      b.value = std::move(f.value);
    } else if (f.merged.empty()) {
      b.value = std::move(f.entries).finish();
    } else {
      // Merged entries come first; the mapping's own entries override them.
      MapBuilder combined;
      // Relies on a later put for the same key replacing the earlier value. With {a: 1, b: 2}
      // merged in and b: 3 written in the mapping itself, the result is a: 1, b: 3.
      for (auto& m : f.merged) {
        for (auto& [k, v] : m.get_ref<Value::object_t&>()) combined.put(k, std::move(v));
      }
      Value own = std::move(f.entries).finish();
      for (auto& [k, v] : own.get_ref<Value::object_t&>()) combined.put(k, std::move(v));
      b.value = std::move(combined).finish();
    }
    // Must come before deliver, which moves the value out of b.
    complete_anchor(f.anchor, b);
    deliver(std::move(b), false, e.start_mark);
  }

  // Every finished node passes through here, whether scalar, alias copy or collection. Its role
  // follows from the state of the top frame: document root, list item, mapping key or mapping
  // value.
  void deliver(Built b, bool merge_key, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      root_ = std::move(b.value);
      return;
    }
    Frame& f = stack_.back();
    // Costs of keys, values and items are all rolled up, so an anchor on the parent later reports
    // its full size.
    f.nodes += b.nodes;
    f.bytes += b.bytes;
    if (f.shape == Shape::Seq || f.shape == Shape::Pairs) {
      f.value.push_back(std::move(b.value));
      return;
    }
    if (!f.key) {
      if (b.value.is_array() || b.value.is_object()) throw core::ParseError(at(mark) + "found unhashable key");
      f.key_is_merge = merge_key;
      // Keys must be text for the value type: other scalars use their text form (1 -> "1").
      f.key = b.value.is_string() ? b.value.get<std::string>() : text_form(b.value);
      return;
    }
    if (f.key_is_merge) {
      if (b.value.is_object()) {
        f.merged.push_back(std::move(b.value));
      } else if (b.value.is_array()) {
        // In a list of mappings the earlier ones win: apply them last.
        for (auto it = b.value.rbegin(); it != b.value.rend(); ++it) {
          if (!it->is_object()) throw core::ParseError(at(mark) + "expected a mapping for merging");
          f.merged.push_back(std::move(*it));
        }
      } else {
        throw core::ParseError(at(mark) + "expected a mapping or list of mappings for merging");
      }
    } else {
      f.entries.put(std::move(*f.key), std::move(b.value));
    }
    // Moving the string out does not empty the optional, so without this reset the next key would
    // be taken for a value.
    f.key.reset();
    f.key_is_merge = false;
  }

  yaml_parser_t parser_{};
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::size_t alias_nodes_ = 0;
  std::size_t alias_bytes_ = 0;
  Value root_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Dumping: the block layout, scalar style choice and line folding of Python's safe dumper
// (default_flow_style=False, width 80), so files the tool writes look like the ones it reads.

bool is_break(char32_t c) { return c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029; }
// A carriage return counts as white space here but not as a line break in is_break.
bool is_space_or_break0(char32_t c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || is_break(c); }

// Which styles can carry a text without changing it. Double quotes can express anything, so they
// have no flag and serve as the last resort.
struct Analysis {
  bool empty = false;
  bool multiline = false;
  bool allow_flow_plain = true;
  bool allow_block_plain = true;
  bool allow_single_quoted = true;
};

Analysis analyze(const std::u32string& s, bool allow_unicode) {
  Analysis a;
  if (s.empty()) {
    // Block plain stays allowed for empty text, yet an empty string is still quoted, because
    // resolve_plain reads it as null.
    a.empty = true;
    a.allow_flow_plain = false;
    return a;
  }
  bool block_indicators = false, flow_indicators = false, line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false;
  const std::u32string_view v(s);
  // At the start of a line these would be taken for document markers.
  if (v.substr(0, 3) == U"---" || v.substr(0, 3) == U"...") block_indicators = flow_indicators = true;
  bool preceded_by_ws = true;
  bool followed_by_ws = s.size() == 1 || is_space_or_break0(s[1]);
  bool previous_space = false, previous_break = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t ch = s[i];
    if (i == 0) {
      if (std::u32string_view(U"#,[]{}&*!|>'\"%@`").find(ch) != std::u32string_view::npos) {
        flow_indicators = block_indicators = true;
      }
      if (ch == '?' || ch == ':') {
        flow_indicators = true;
        if (followed_by_ws) block_indicators = true;
      }
      // A dash is only an indicator when a blank follows: "-x" can stay plain, "- x" cannot.
      if (ch == '-' && followed_by_ws) flow_indicators = block_indicators = true;
    } else {
      if (std::u32string_view(U",?[]{}").find(ch) != std::u32string_view::npos) flow_indicators = true;
      if (ch == ':') {
        flow_indicators = true;
        // "a:b" stays plain in block style, but "a: b" would read as a mapping.
        if (followed_by_ws) block_indicators = true;
      }
      // A hash starts a comment only after white space, so "a#b" is fine and "a #b" is not.
      if (ch == '#' && preceded_by_ws) flow_indicators = block_indicators = true;
    }
    if (is_break(ch)) line_breaks = true;
    // Tabs and carriage returns fall outside this range too, so a text containing one ends up in
    // double quotes.
    if (!(ch == '\n' || (ch >= 0x20 && ch <= 0x7E))) {
      const bool unicode = (ch == 0x85 || (ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD) ||
                            (ch >= 0x10000 && ch < 0x10FFFF)) &&
                           ch != 0xFEFF;
      if (!unicode || !allow_unicode) special = true;
    }
    // libyaml folds a raw NEL, LS or PS inside a quoted scalar into a space, so these go
    // escaped in double quotes to read back unchanged.
    if (ch == 0x85 || ch == 0x2028 || ch == 0x2029) special = true;
    if (ch == ' ') {
      if (i == 0) leading_space = true;
      if (i == s.size() - 1) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (is_break(ch)) {
      if (i == 0) leading_break = true;
      if (i == s.size() - 1) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_ws = is_space_or_break0(ch);
    // Prepares the next round: seen from index i + 1, the following character is at i + 2.
    followed_by_ws = i + 2 >= s.size() || is_space_or_break0(s[i + 2]);
  }
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.allow_flow_plain = a.allow_block_plain = false;
  }
  // A reader strips blanks around a line break when it folds quoted text, so a space next to a
  // break survives only in double quotes, where the break is an escape.
  if (break_space) a.allow_flow_plain = a.allow_block_plain = a.allow_single_quoted = false;
  if (space_break || special) a.allow_flow_plain = a.allow_block_plain = a.allow_single_quoted = false;
  // Text with ordinary line breaks can still use single quotes, where write_single_quoted doubles
  // the breaks.
  if (line_breaks) a.allow_flow_plain = a.allow_block_plain = false;
  if (flow_indicators) a.allow_flow_plain = false;
  if (block_indicators) a.allow_block_plain = false;
  a.multiline = line_breaks;
  return a;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    // Invalid bytes become U+FFFD, so text that is not valid UTF-8 does not come back unchanged
    // after a dump.
    out += cp == kInvalidByte ? U'\uFFFD' : cp;
  }
  return out;
}

std::string float_scalar(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::string text = float_text(d);
  // "1e+16" does not read back as a float in YAML 1.1; "1.0e+16" does.
  if (text.find('.') == std::string::npos) {
    // For "1e+16" the "e" is at index 1, and inserting there gives "1.0e+16".
    const std::size_t e = text.find('e');
    if (e != std::string::npos) text.insert(e, ".0");
  }
  return text;
}

// Writes one value with a single run() call. The write functions share column_, whitespace_ and
// indention_, which describe the current line, and the node functions balance increase_indent with
// pop_indent.
class Emitter {
 public:
  // An indent outside 2 to 9 falls back to 2.
  explicit Emitter(const YamlDumpOptions& options)
      : options_(options), best_indent_(options.indent > 1 && options.indent < 10 ? options.indent : 2) {}

  std::string run(const Value& v) {
    node(v, /*root=*/true, /*mapping=*/false, /*simple_key=*/false);
    write_indent();
    // A plain scalar as the whole document is closed with an explicit end marker: the integer 5 is
    // written as "5", a line break, "..." and another line break.
    if (open_ended_) {
      write_indicator(U"...", true);
      write_indent();
    }
    return std::move(out_);
  }

 private:
  static constexpr int kBestWidth = 80;
  static constexpr int kNone = -1;

  void node(const Value& v, bool root, bool mapping, bool simple_key) {
    // block_sequence reads this at its start, before any child node overwrites it.
    mapping_context_ = mapping;
    if (v.is_array() && !v.empty()) {
      block_sequence(v);
    } else if (v.is_object() && !v.empty()) {
      block_mapping(v);
    } else if (v.is_array() || v.is_object()) {
      // Block style has no notation for an empty collection, so these use the flow form [] or {}.
      write_indicator(v.is_array() ? U"[" : U"{", true, /*whitespace=*/true);
      write_indicator(v.is_array() ? U"]" : U"}", false);
    } else {
      // Gives the scalar its own deeper level, so folded continuation lines stand further in than
      // the parent.
      increase_indent(/*flow=*/true, false);
      scalar(v, root, simple_key);
      pop_indent();
    }
  }

  void block_sequence(const Value& v) {
    // A list that is a mapping value after "key:" gets no extra indent, so its dashes line up with
    // the key: {"a": [1]} is written as "a:" and, in the next line at column 0, "- 1".
    increase_indent(false, mapping_context_ && !indention_);
    for (const auto& item : v) {
      write_indent();
      // Passing indention lets a nested collection begin on the same line: [[1, 2]] comes out as
      // "- - 1" followed by "  - 2".
      write_indicator(U"-", true, false, /*indention=*/true);
      node(item, false, false, false);
    }
    pop_indent();
  }

  void block_mapping(const Value& v) {
    increase_indent(false, false);
    // Holds pointers so that sorting moves no values; they stay valid because v is not changed
    // during the loop.
    std::vector<std::pair<const std::string*, const Value*>> entries;
    entries.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) entries.emplace_back(&it.key(), &it.value());
    if (options_.sort_keys) {
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    for (const auto& [key, value] : entries) {
      write_indent();
      const Value key_value(*key);
      if (simple_key(*key)) {
        node(key_value, false, true, true);
        write_indicator(U":", false);
      } else {
        write_indicator(U"?", true, false, true);
        node(key_value, false, true, false);
        write_indent();
        write_indicator(U":", true, false, true);
      }
      node(*value, false, true, false);
    }
    pop_indent();
  }

  // A key the dumper writes as "key: value" rather than "? key"; the length counts the "!!str"
  // tag the dumper measures but never writes.
  bool simple_key(const std::string& key) const {
    const std::u32string text = decode(key);
    const Analysis a = analyze(text, options_.allow_unicode);
    // In effect a key may have at most 122 code points. Empty and multi-line keys also go to the
    // "? key" form.
    return text.size() + 5 < 128 && !a.empty && !a.multiline;
  }

  void scalar(const Value& v, bool root, bool simple_key) {
    std::u32string text;
    bool implicit_plain = true;
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      text = decode(s);
      // The strings "123" and "yes" resolve to other types and therefore get quotes, while a real
      // number or boolean keeps implicit_plain true and is written bare.
      implicit_plain = resolve_plain(s) == Kind::Str;
    } else if (v.is_null()) {
      text = U"null";
    } else if (v.is_boolean()) {
      text = v.get<bool>() ? U"true" : U"false";
    } else if (v.is_number_float()) {
      text = decode(float_scalar(v.get<double>()));
    } else if (v.is_number()) {
      text = decode(v.dump());
    } else {
      text = U"null";
    }
    const Analysis a = analyze(text, options_.allow_unicode);
    // A "key: value" key has to stay on one line, so folding is switched off for it.
    const bool split = !simple_key;
    // Styles are tried from the most readable to the most general: plain, single quotes, double
    // quotes.
    if (implicit_plain && !(simple_key && (a.empty || a.multiline)) && a.allow_block_plain) {
      write_plain(text, split, root);
    } else if (a.allow_single_quoted && !(simple_key && a.multiline)) {
      write_single_quoted(text, split);
    } else {
      write_double_quoted(text, split);
    }
  }

  void increase_indent(bool flow, bool indentless) {
    indents_.push_back(indent_);
    if (indent_ == kNone) {
      // At the top level a block collection starts at column 0, while a scalar gets a real indent
      // for its continuation lines.
      indent_ = flow ? best_indent_ : 0;
    } else if (!indentless) {
      indent_ += best_indent_;
    }
  }

  void pop_indent() {
    indent_ = indents_.back();
    indents_.pop_back();
  }

  void write(std::u32string_view data) {
    for (char32_t c : data) put_utf8(out_, c);
    // Counts code points, not bytes. Line breaks have to go through write_line_break, or the
    // column would no longer be right.
    column_ += static_cast<int>(data.size());
  }

  void write_indicator(std::u32string_view indicator, bool need_whitespace, bool whitespace = false,
                       bool indention = false) {
    if (!whitespace_ && need_whitespace) write(U" ");
    write(indicator);
    whitespace_ = whitespace;
    // Stays true only while the line holds nothing but indentation and indicators such as "-",
    // which is what write_indent tests.
    indention_ = indention_ && indention;
    open_ended_ = false;
  }

  void write_indent() {
    const int indent = indent_ == kNone ? 0 : indent_;
    // Starts a new line unless the current one holds only indentation and indicators and has not
    // passed the target column. After "-" at column 1 with a target of 2 there is no break, just
    // one space of padding.
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) write_line_break();
    if (column_ < indent) {
      whitespace_ = true;
      out_.append(static_cast<std::size_t>(indent - column_), ' ');
      column_ = indent;
    }
  }

  void write_line_break(char32_t br = '\n') {
    put_utf8(out_, br);
    whitespace_ = true;
    indention_ = true;
    column_ = 0;
  }

  void write_plain(const std::u32string& text, bool split, bool root) {
    if (root) open_ended_ = true;
    if (text.empty()) return;
    if (!whitespace_) write(U" ");
    whitespace_ = false;
    indention_ = false;
    bool spaces = false;
    std::size_t start = 0;
    // Runs one step past the end so that the last word or run of spaces is also written.
    for (std::size_t end = 0; end <= text.size(); ++end) {
      const char32_t ch = end < text.size() ? text[end] : 0;
      const bool at_end = end == text.size();
      if (spaces) {
        if (at_end || ch != ' ') {
          // Only a single space may become a line break, since a reader folds the break back into
          // exactly one space. The test comes after a word has been written, so a line can run
          // past 80 columns before it is folded.
          if (start + 1 == end && column_ > kBestWidth && split) {
            write_indent();
            whitespace_ = false;
            indention_ = false;
          } else {
            write(std::u32string_view(text).substr(start, end - start));
          }
          start = end;
        }
      } else if (at_end || ch == ' ' || is_break(ch)) {
        write(std::u32string_view(text).substr(start, end - start));
        start = end;
      }
      if (!at_end) spaces = ch == ' ';
    }
  }

  void write_single_quoted(const std::u32string& text, bool split) {
    write_indicator(U"'", true);
    bool spaces = false;
    bool breaks = false;
    std::size_t start = 0;
    const std::u32string_view view(text);
    for (std::size_t end = 0; end <= text.size(); ++end) {
      const bool at_end = end == text.size();
      const char32_t ch = at_end ? 0 : text[end];
      if (spaces) {
        if (at_end || ch != ' ') {
          // A space at either end of the text is not folded, as the break would sit directly next
          // to the quote.
          if (start + 1 == end && column_ > kBestWidth && split && start != 0 && end != text.size()) {
            write_indent();
          } else {
            write(view.substr(start, end - start));
          }
          start = end;
        }
      } else if (breaks) {
        if (at_end || !is_break(ch)) {
          // A lone line break inside quotes reads back as a space, so n breaks need n + 1 in the
          // output. For "a\nb" this writes one break here and one in the loop below, leaving an
          // empty line between a and b.
          if (text[start] == '\n') write_line_break();
          for (char32_t br : view.substr(start, end - start)) write_line_break(br);
          write_indent();
          start = end;
        }
      } else if (at_end || ch == ' ' || is_break(ch) || ch == '\'') {
        if (start < end) {
          write(view.substr(start, end - start));
          start = end;
        }
      }
      if (ch == '\'' && !at_end) {
        write(U"''");
        // Skips the original quote, which the doubled pair has already replaced.
        start = end + 1;
      }
      if (!at_end) {
        spaces = ch == ' ';
        breaks = is_break(ch);
      }
    }
    write_indicator(U"'", false);
  }

  void write_double_quoted(const std::u32string& text, bool split) {
    write_indicator(U"\"", true);
    std::size_t start = 0;
    const std::u32string_view view(text);
    const std::size_t n = text.size();
    for (std::size_t end = 0; end <= n; ++end) {
      const bool at_end = end == n;
      const char32_t ch = at_end ? 0 : text[end];
      // Code points above 0xFFFF are not in this range, so inside double quotes they are escaped
      // even when allow_unicode is set.
      const bool plain_char =
          (ch >= 0x20 && ch <= 0x7E) ||
          (options_.allow_unicode && ((ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD)));
      if (at_end || ch == '"' || ch == '\\' || ch == 0x85 || ch == 0x2028 || ch == 0x2029 || ch == 0xFEFF ||
          !plain_char) {
        if (start < end) {
          write(view.substr(start, end - start));
          start = end;
        }
        if (!at_end) {
          write(escape(ch));
          start = end + 1;
        }
      }
      // Folds at a space or right after an escape, once written and pending text together exceed
      // the width. The upper bound keeps text[start] below within the string, and n > 0 stops the
      // unsigned n - 1 from wrapping.
      if (end > 0 && n > 0 && end < n - 1 && (ch == ' ' || start >= end) &&
          column_ + static_cast<int>(end) - static_cast<int>(start) > kBestWidth && split) {
        std::u32string data(view.substr(start, end > start ? end - start : 0));
        // A backslash before the break makes the reader join the lines without inserting a space.
        data += U'\\';
        if (start < end) start = end;
        write(data);
        write_indent();
        whitespace_ = false;
        indention_ = false;
        // Leading blanks on a continuation line are dropped by readers, so a space there is
        // protected with a backslash.
        if (text[start] == ' ') write(U"\\");
      }
    }
    write_indicator(U"\"", false);
  }

  static std::u32string escape(char32_t ch) {
    switch (ch) {
      case 0:
        return U"\\0";
      case 0x07:
        return U"\\a";
      case 0x08:
        return U"\\b";
      case 0x09:
        return U"\\t";
      case 0x0A:
        return U"\\n";
      case 0x0B:
        return U"\\v";
      case 0x0C:
        return U"\\f";
      case 0x0D:
        return U"\\r";
      case 0x1B:
        return U"\\e";
      case '"':
        return U"\\\"";
      case '\\':
        return U"\\\\";
      case 0x85:
        return U"\\N";
      case 0xA0:
        return U"\\_";
      case 0x2028:
        return U"\\L";
      case 0x2029:
        return U"\\P";
      default:
        break;
    }
    char buf[16];
    if (ch <= 0xFF) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(ch));
    } else if (ch <= 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(ch));
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(ch));
    }
    std::u32string out;
    for (const char* p = buf; *p; ++p) out += static_cast<char32_t>(*p);
    return out;
  }

  // Held by reference, so the options must outlive the emitter.
  const YamlDumpOptions& options_;
  const int best_indent_;
  std::string out_;
  int indent_ = kNone;
  std::vector<int> indents_;
  int column_ = 0;
  // True at the start of a line or after padding; write_indicator and write_plain add a separating
  // space only when it is false.
  bool whitespace_ = true;
  bool indention_ = true;
  bool open_ended_ = false;
  bool mapping_context_ = false;
};

}  // namespace

Value load_yaml(std::string_view text) {
  Loader loader(text);
  return loader.load();
}

// Any exception becomes nullopt, including running out of memory. That differs from a valid
// document whose content is null, which returns a value holding null.
std::optional<Value> try_load_yaml(std::string_view text) noexcept {
  try {
    return load_yaml(text);
  } catch (...) {
    return std::nullopt;
  }
}

std::string dump_yaml(const Value& v, const YamlDumpOptions& options) {
  Emitter emitter(options);
  return emitter.run(v);
}

namespace {

// A character that YAML treats as a line break or that is not printable.
bool yaml_header_needs_escape(char32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff;
}

}  // namespace

// Produces a single-line double-quoted scalar; line breaks and control characters are written as
// escapes.
std::string yaml_double_quoted(std::string_view value) {
  std::string out = "\"";
  int dashes = 0;
  for (char32_t cp : decode_utf8(value)) {
    if (cp == '-') {
      // A third "-" in a row would end the front matter for readers that split at "---".
      if (++dashes == 3) {
        // Five dashes come out as --\x2d--: the third is escaped and the count starts again, so
        // the output never holds three raw dashes in a row.
        out.append("\\x2d");
        dashes = 0;
      } else {
        out.push_back('-');
      }
      continue;
    }
    dashes = 0;
    switch (cp) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case 0:
        out.append("\\0");
        continue;
      default:
        break;
    }
    if (yaml_header_needs_escape(cp)) {
      char buf[16];
      // Four hex digits are enough, as the largest code point that needs an escape is 0xfeff.
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out.append(buf);
      continue;
    }
    append_utf8(out, cp);
  }
  out.push_back('"');
  return out;
}

std::string yaml_scalar(std::string_view value) {
  // Surrounding white space would be lost in a plain scalar, and "---" needs the escaping that
  // only the quoted form provides.
  bool plain = !value.empty() && value.find("---") == std::string_view::npos && strip(value) == value;
  if (plain) {
    for (char32_t cp : decode_utf8(value)) {
      if (yaml_header_needs_escape(cp)) {
        plain = false;
        break;
      }
    }
  }
  if (plain) {
    // Plain only when a reader gets back exactly this text: no comment, indicator, tag or
    // value of another type.
    const auto loaded = try_load_yaml("k: " + std::string(value));
    // Examples that fail: "5" loads as an integer, "x #y" loads as "x", and "a: b" does not load
    // at all after the "k: " prefix. Each of them is then quoted.
    plain = loaded && loaded->is_object() && loaded->size() == 1 && loaded->contains("k") &&
            (*loaded)["k"].is_string() && (*loaded)["k"].get<std::string>() == value;
  }
  return plain ? std::string(value) : yaml_double_quoted(value);
}

}  // namespace tolvek::core
