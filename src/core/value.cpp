/*
 * Gives JSON-like values Python's behaviour: truthiness, str and repr text, and equality, plus
 * lookups and a map builder. text_form and quoted_form call each other: a list or map prints its
 * elements in quoted form, and quoted_form hands whatever is not a string back to text_form, so
 * nesting is followed by recursion. Floats go through float_text in both. values_equal recurses in
 * the same way and settles numbers first, across types. MapBuilder collects entries in a vector,
 * adds a hash index as it grows, and finish moves the entries into a map.
 */
#include "core/value.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/utf8_step.hpp"

namespace tolvek::core {

namespace {

// 128 bits hold the full range of both std::int64_t and std::uint64_t, so signed and unsigned
// values compare without wrapping.
__extension__ typedef __int128 Int128;

// buf must hold prefix, digits and the final null: the longest use here, \U and eight digits,
// takes 11 of its 16 bytes.
void append_hex(std::string& out, const char* prefix, unsigned long value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*lx", prefix, width, value);
  out += buf;
}

// Python's str.isprintable() for one character.
bool printable(char32_t cp) {
  // A plain space is in category Zs, which the switch rejects, so it is let through first.
  if (cp == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

// An integer-valued number as a wide integer; false for floats and non-numbers.
bool as_wide_int(const Value& v, Int128& out) {
  switch (v.type()) {
    case Value::value_t::boolean:
      out = v.get<bool>() ? 1 : 0;
      return true;
    case Value::value_t::number_integer:
      out = v.get<std::int64_t>();
      return true;
    case Value::value_t::number_unsigned:
      out = v.get<std::uint64_t>();
      return true;
    default:
      return false;
  }
}

// Python compares ints and floats exactly, without rounding the int.
bool int_equals_float(Int128 i, double d) {
  if (!std::isfinite(d) || d != std::floor(d)) return false;
  // Keeps the cast below inside the range of Int128. A double this large exceeds any 64-bit
  // integer, so false is also the right answer.
  if (std::fabs(d) >= 0x1p126) return false;
  return static_cast<Int128>(d) == i;
}

bool is_number_like(const Value& v) { return v.is_number() || v.is_boolean(); }

}  // namespace

bool truthy(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return false;
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      return v.get<double>() != 0.0;
    case Value::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
    case Value::value_t::binary:
      return !v.empty();
  }
  return false;
}

std::string float_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // With no precision given, to_chars writes the shortest digits that read back as d. For
  // 123456.789 that is 1.23456789e+05: digits become 123456789 and exp 5, so int_len is 6 and the
  // result 123456.789.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is "[-]d[.ddd]e(+|-)XX": split into sign, digits and decimal exponent.
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = pos; k < e; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  const int exp = std::stoi(sci.substr(e + 1));
  // Python's repr switches to an exponent outside -4 to 15, and pads it to two digits: 1e16 gives
  // 1e+16, 0.00001 gives 1e-05.
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
  } else if (exp < 0) {
    out += "0.";
    // 0.0001 has exp -4 and the digit 1, so three zeros go in between.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    // No digits are left for a fraction: 100.0 has the digit 1 and int_len 3, so two zeros are
    // added, and .0 marks it as a float.
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  }
  return out;
}

std::string quoted_form(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are chosen only when they save escaping; text with both kinds gets single
  // quotes, and its single quotes are escaped below.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(s, i);
    if (cp == kInvalidByte) {
      // Not text at all: show the byte rather than guess a character.
      append_hex(out, "\\x", static_cast<unsigned char>(s[start]), 2);
    } else if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x7F && cp >= 0x20) {
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(s.substr(start, i - start));
    } else if (cp <= 0xFF) {
      append_hex(out, "\\x", cp, 2);
    } else if (cp <= 0xFFFF) {
      append_hex(out, "\\u", cp, 4);
    } else {
      append_hex(out, "\\U", cp, 8);
    }
  }
  out += quote;
  return out;
}

// Without these two overloads a std::string or a literal would convert equally well to Value and
// to std::string_view, and the call would be ambiguous.
std::string quoted_form(const std::string& s) { return quoted_form(std::string_view(s)); }
std::string quoted_form(const char* s) { return quoted_form(std::string_view(s)); }

std::string quoted_form(const Value& v) {
  if (v.is_string()) return quoted_form(v.get_ref<const std::string&>());
  return text_form(v);
}

std::string text_form(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "None";
    case Value::value_t::boolean:
      return v.get<bool>() ? "True" : "False";
    case Value::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return float_text(v.get<double>());
    case Value::value_t::string:
      return v.get<std::string>();
    case Value::value_t::array:
    case Value::value_t::binary: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        out += quoted_form(item);
      }
      return out + "]";
    }
    case Value::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += quoted_form(key);
        out += ": ";
        out += quoted_form(item);
      }
      return out + "}";
    }
  }
  return "None";
}

bool values_equal(const Value& a, const Value& b) {
  if (is_number_like(a) && is_number_like(b)) {
    Int128 ia = 0;
    Int128 ib = 0;
    const bool a_int = as_wide_int(a, ia);
    const bool b_int = as_wide_int(b, ib);
    if (a_int && b_int) return ia == ib;
    // The integer side is never rounded to double, so 9223372036854775807 and
    // 9223372036854775808.0 stay unequal.
    if (a_int) return int_equals_float(ia, b.get<double>());
    if (b_int) return int_equals_float(ib, a.get<double>());
    return a.get<double>() == b.get<double>();
  }
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Value::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!values_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
      // extra one.
      for (const auto& [key, item] : a.items()) {
        auto it = b.find(key);
        if (it == b.end() || !values_equal(item, *it)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

const Value* find(const Value& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(std::string(key));
  // Points into map itself, so it lasts only as long as that entry stays in place.
  return it == map.end() ? nullptr : &*it;
}

std::string get_string(const Value& map, std::string_view key, std::string_view fallback) {
  const Value* v = find(map, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::string(fallback);
}

Value get(const Value& map, std::string_view key, const Value& fallback) {
  const Value* v = find(map, key);
  return v ? *v : fallback;
}

namespace {
// Below this many entries a scan is cheaper than hashing every key.
constexpr std::size_t kMapIndexFrom = 16;
}  // namespace

void MapBuilder::put(std::string key, Value value) {
  if (entries_.size() < kMapIndexFrom) {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
    // The 16th entry builds the index over everything so far. From then on each new entry goes
    // into both containers, since put no longer scans.
    if (entries_.size() == kMapIndexFrom) {
      index_.reserve(2 * kMapIndexFrom);
      for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
    return;
  }
  // The size passed is the position the new entry will take, so it must be read before
  // emplace_back. key is copied here because entries_ needs it next.
  auto [it, inserted] = index_.try_emplace(key, entries_.size());
  if (!inserted) {
    entries_[it->second].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

Value MapBuilder::finish() && {
  Value map = Value::object();
  // Appending straight to the underlying container skips its search for duplicates; put has
  // already kept keys unique. Reserving first matters because growth would copy the entries.
  auto& target = map.get_ref<Value::object_t&>();
  target.reserve(entries_.size());
  for (auto& [key, value] : entries_) target.emplace_back(std::move(key), std::move(value));
  entries_.clear();
  index_.clear();
  return map;
}

}  // namespace tolvek::core
