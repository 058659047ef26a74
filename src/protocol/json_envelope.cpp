/*
 * Converts JSON values to typed records and back, and wraps a result in the versioned envelope
 * that is printed as one line. Each record type has a schema, a table of field descriptors, and
 * the same table drives both directions. Reading goes from from_value through build to fill, which
 * gathers the problems of the whole input, nested records included, before build throws a single
 * InvalidInput. Writing goes from to_value to dump, which stops at the first problem. Free-form
 * members stay JSON values and pass through a check function on the way in and again on the way
 * out.
 */
#include "protocol/json_envelope.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "display/output.hpp"

namespace tolvek::protocol::json_envelope {

namespace {

// ---- Checks of single values -----------------------------------------------------------------
// A check either gives the value to store or throws Problem; the builder adds where it happened.

struct Problem {
  // Holds the reason without the place, because the code that throws does not know the path. It is
  // not a std::exception, so callers here catch it by this type and turn it into an error entry or
  // an InvalidInput.
  std::string message;
};

using Errors = std::vector<std::string>;

// Names the JSON type for error messages and leaves out the value itself, so input content does
// not reach the message this way.
std::string kind_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "a flag";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "an integer";
    case Value::value_t::number_float:
      return "a real number";
    case Value::value_t::string:
      return "a text";
    case Value::value_t::array:
      return "a list";
    case Value::value_t::object:
      return "a map";
    default:
      return "a value with no JSON form";
  }
}

// Being noreturn, it lets a check call it and carry on as if the type were right, with no else
// branch.
[[noreturn]] void mismatch(std::string_view expected, const Value& got) {
  throw Problem{"expected " + std::string(expected) + ", got " + kind_of(got)};
}

// Builds the dotted path shown in errors: at("", "rules") gives "rules", and at("rules", "0")
// gives "rules.0". The empty location stands for the top of the input.
std::string at(const std::string& loc, std::string_view key) {
  return loc.empty() ? std::string(key) : loc + "." + std::string(key);
}

// Free-form content printed as it is: only a number without a JSON form (NaN, infinities)
// changes, to null; binary data has no JSON form at all.
Value json_safe(const Value& v) {
  // Recurses through lists and maps, so one binary value at any depth makes the whole call throw,
  // while a NaN at any depth just turns into null.
  switch (v.type()) {
    case Value::value_t::number_float:
      return std::isfinite(v.get<double>()) ? v : Value(nullptr);
    case Value::value_t::array: {
      Value out = Value::array();
      for (const auto& item : v) out.push_back(json_safe(item));
      return out;
    }
    case Value::value_t::object: {
      // The keys are already unique: appended as they come, never looked up, so a large map
      // costs linear time.
      Value out = Value::object();
      // The map type is a sequence of pairs that keeps insertion order, hence reserve and
      // emplace_back. Output keys therefore appear in the order of the input.
      auto& entries = out.get_ref<Value::object_t&>();
      entries.reserve(v.size());
      for (const auto& [key, item] : v.items()) entries.emplace_back(key, json_safe(item));
      return out;
    }
    case Value::value_t::binary:
    case Value::value_t::discarded:
      throw Problem{"holds a value with no JSON form"};
    default:
      return v;
  }
}

// The outer shape is strict and the content is free. Like the other checks given to a descriptor,
// it runs on reading and again on writing, so a check has to accept its own result.
Value check_map(const Value& v) {
  if (!v.is_object()) mismatch("a map", v);
  return json_safe(v);
}

Value check_map_or_null(const Value& v) { return v.is_null() ? v : check_map(v); }

Value check_map_list_or_null(const Value& v) {
  // A scalar is refused here; json_safe then handles null, a map and a list alike.
  if (!v.is_null() && !v.is_object() && !v.is_array()) mismatch("a map, a list or null", v);
  return json_safe(v);
}

Value check_int_text_or_null(const Value& v) {
  // is_number_integer covers signed and unsigned values but not 3.0 or a flag, so neither of those
  // passes as an id. These scalars need no json_safe.
  if (!v.is_null() && !v.is_number_integer() && !v.is_string()) {
    mismatch("an integer, a text or null", v);
  }
  return v;
}

Value check_list_of_maps(const Value& v) {
  if (!v.is_array()) mismatch("a list of maps", v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The first bad item ends the check, so the field yields one problem, for example "item 2:
    // expected a map, got a text". Lists of typed records, read by read_into, report their bad
    // items separately.
    if (!v[i].is_object()) throw Problem{"item " + std::to_string(i) + ": expected a map, got " + kind_of(v[i])};
  }
  return json_safe(v);
}

Value check_list_of_maps_or_null(const Value& v) { return v.is_null() ? v : check_list_of_maps(v); }

Value check_map_of_text_lists(const Value& v) {
  if (!v.is_object()) mismatch("a map from text to list of text", v);
  for (const auto& [key, entries] : v.items()) {
    // The offending key is put in the message because the caller only knows the field's own path.
    if (!entries.is_array()) throw Problem{key + ": expected a list of text, got " + kind_of(entries)};
    for (const auto& entry : entries) {
      if (!entry.is_string()) throw Problem{key + ": expected a list of text, holding " + kind_of(entry)};
    }
  }
  // Past the loops there is nothing but maps, lists and text left, so no number or binary value
  // remains for json_safe to deal with.
  return v;
}

Value check_map_of_maps(const Value& v) {
  if (!v.is_object()) mismatch("a map from text to map", v);
  for (const auto& [key, entry] : v.items()) {
    if (!entry.is_object()) throw Problem{key + ": expected a map, got " + kind_of(entry)};
  }
  return json_safe(v);
}

// The before-check hook of ImpactData.affected_elements: each entry's elements as a sorted list.
Value coerce_sets(const Value& v) {
  // A wrong outer type is passed on unchanged, so that the check that runs after this hook reports
  // it in its usual words.
  if (!v.is_object()) return v;
  Value out = Value::object();
  for (const auto& [key, entry] : v.items()) {
    std::vector<Value> elements;
    if (entry.is_array()) {
      elements.assign(entry.begin(), entry.end());
    } else if (entry.is_object()) {
      // A map stands for the set of its keys and the values are dropped: {"b": 1, "a": 2} gives
      // "b", "a" here and "a", "b" after sorting.
      for (auto it = entry.begin(); it != entry.end(); ++it) elements.emplace_back(it.key());
    } else if (entry.is_string()) {
      // A text is treated as a collection of its characters, split by code point and not by byte:
      // "ba" ends up as the list "a", "b", and a multi-byte character stays in one piece.
      for (char32_t cp : core::decode_utf8(entry.get<std::string>())) {
        std::string one;
        core::append_utf8(one, cp);
        elements.emplace_back(std::move(one));
      }
    } else {
      // Null, flags and numbers have no elements to list, so the field is reported under the key
      // that holds them.
      throw Problem{key + ": " + kind_of(entry) + " is not a collection"};
    }
    const bool all_text = std::all_of(elements.begin(), elements.end(), [](const Value& e) { return e.is_string(); });
    const bool all_numbers =
        std::all_of(elements.begin(), elements.end(), [](const Value& e) { return e.is_number() || e.is_boolean(); });
    // Sorting needs one common order, so a mix of text and numbers is refused. With zero or one
    // element nothing is compared, and a lone element of another type goes through to the next
    // check.
    if (elements.size() > 1 && !all_text && !all_numbers) {
      throw Problem{key + ": its elements cannot be compared with each other"};
    }
    if (elements.size() > 1 && all_text) {
      // UTF-8 byte order is code point order.
      std::stable_sort(elements.begin(), elements.end(), [](const Value& a, const Value& b) {
        // Compares by reference to avoid copying both strings at every comparison.
        return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
      });
    } else if (elements.size() > 1) {
      // Flags sort among numbers as 1 and 0. This settles the order only: check_map_of_text_lists
      // runs next for this field and refuses entries that are not text.
      auto number = [](const Value& e) { return e.is_boolean() ? (e.get<bool>() ? 1.0 : 0.0) : e.get<double>(); };
      std::stable_sort(elements.begin(), elements.end(),
                       [&](const Value& a, const Value& b) { return number(a) < number(b); });
    }
    Value list = Value::array();
    // Duplicates are kept; the hook sorts the elements but does not merge equal ones.
    for (auto& e : elements) list.push_back(std::move(e));
    out[key] = std::move(list);
  }
  return out;
}

// ---- Field descriptors ---------------------------------------------------------------------

template <class M>
struct FieldDef {
  // Also accepted on input when an alias exists, so both spellings can be read.
  std::string_view name;
  std::string_view alias;  // empty: the JSON key is the name
  // Concerns a missing key, not a null: a null given for a required text is reported as a type
  // mismatch instead.
  bool required = false;
  Value (*before)(const Value&) = nullptr;  // before-check hook
  // Reports in two ways: it throws Problem for the slot itself, and it appends to Errors when
  // nested items or records have problems of their own. A plain function pointer suffices because
  // the lambdas behind it capture nothing.
  void (*read)(M&, const Value&, const std::string& loc, Errors&) = nullptr;
  // Has no error list; a bad value is thrown as Problem, which dump turns into InvalidInput.
  Value (*write)(const M&) = nullptr;

  // The spelling used for output and in error paths, even if the input used the other one. For
  // name "scope_id" with alias "scopeId" it is "scopeId".
  std::string_view key() const { return alias.empty() ? name : alias; }
};

template <class M>
struct Schema {
  // Appears at the front of error messages.
  std::string_view model;
  // The order matters: problems are reported and keys are written in this order.
  std::vector<FieldDef<M>> fields;
};

// One specialisation per model, below.
template <class M>
const Schema<M>& schema();

// Recognises a record by its two conversion members, not by a base class. It guards the last
// branch of read_into and write_from, so a member of an unsupported type fails to compile.
template <class T>
concept Model = requires(const T& t) {
  { t.to_value() } -> std::same_as<Value>;
  { T::from_value(Value()) } -> std::same_as<T>;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Declared ahead because the recursion is mutual: read_into calls fill for a nested record, and
// fill reaches read_into through the descriptors. write_from and dump depend on each other in the
// same way.
template <Model M>
void fill(M& out, const Value& raw, const std::string& loc, Errors& errors);
template <Model M>
Value dump(const M& m);

// Reads `v` into a typed slot; a nested model reports its own fields' problems.
template <class T>
void read_into(T& slot, const Value& v, const std::string& loc, Errors& errors) {
  // Types are matched strictly, with no conversion from text: "1" is not an integer and "true" is
  // not a flag.
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) mismatch("a text", v);
    slot = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) mismatch("a flag", v);
    slot = v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // A real number is refused even when it is whole, such as 3.0.
    if (!v.is_number_integer()) mismatch("an integer", v);
    // The JSON library stores large positive integers as unsigned. Without this test
    // 9223372036854775808, one above the int64 maximum, would wrap to a negative number.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      throw Problem{"integer out of range"};
    }
    slot = v.get<std::int64_t>();
  } else if constexpr (std::is_same_v<T, double>) {
    // An integer is welcome here, so 3 is read as 3.0; the reverse is not allowed.
    if (!v.is_number()) mismatch("a real number", v);
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw Problem{"expected a finite real number"};
    slot = d;
  } else if constexpr (is_optional<T>::value) {
    // An explicit null clears the slot. A missing key never gets this far, and the slot then keeps
    // its default.
    if (v.is_null()) {
      slot.reset();
    } else {
      // Reading into a temporary leaves the slot as it was if the inner read throws.
      typename T::value_type inner{};
      read_into(inner, v, loc, errors);
      slot = std::move(inner);
    }
  } else if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    if (!v.is_array()) mismatch(std::is_same_v<E, std::string> ? "a list of text" : "a list of maps", v);
    T items;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::string item_loc = at(loc, std::to_string(i));
      E item{};
      // The catch sits inside the loop so that one bad item does not hide the next ones. With
      // items 0 and 3 wrong, both are listed under their own index.
      try {
        read_into(item, v[i], item_loc, errors);
      } catch (const Problem& p) {
        errors.push_back(item_loc + ": " + p.message);
      }
      // A failed item is still added in its half-filled state. That does no harm, since the
      // recorded error makes build throw and the record is discarded.
      items.push_back(std::move(item));
    }
    slot = std::move(items);
  } else {
    static_assert(Model<T>);
    fill(slot, v, loc, errors);
  }
}

template <class T>
Value write_from(const T& slot) {
  if constexpr (std::is_same_v<T, double>) {
    // A member can be set in code without going through read_into, and JSON has no form for NaN or
    // infinity, so the test is repeated on output.
    if (!std::isfinite(slot)) throw Problem{"expected a finite real number"};
    return Value(slot);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>) {
    return Value(slot);
  } else if constexpr (is_optional<T>::value) {
    // An empty optional is written as null, so its key still appears in the output instead of
    // being dropped.
    return slot ? write_from(*slot) : Value(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Value out = Value::array();
    for (const auto& item : slot) out.push_back(write_from(item));
    return out;
  } else {
    static_assert(Model<T>);
    // A nested record that cannot be written throws InvalidInput directly, naming the inner model;
    // the outer dump does not catch it.
    return dump(slot);
  }
}

// Makes the table entries readable where a bare true or false would not say what it means.
enum class Need { Optional, Required };

// Tells whether an optional template argument was left at its nullptr default, so the code that
// would call it can be compiled out.
template <class T>
constexpr bool is_null_v = std::is_same_v<std::remove_cv_t<T>, std::nullptr_t>;

// Descriptors for the fields of model M. A member of a base record (the item family) works too.
// `Check` is given for the free-form Value members and both checks and normalises.
template <class M>
struct Fields {
  // The member, the check and the hook are template arguments, not function arguments. They are
  // thus fixed in the type of each lambda, which needs no capture and converts to the function
  // pointers in FieldDef.
  template <auto Member, auto Check = nullptr, auto Before = nullptr>
  static FieldDef<M> of(std::string_view name, std::string_view alias = {}, Need need = Need::Optional) {
    FieldDef<M> f;
    f.name = name;
    f.alias = alias;
    f.required = need == Need::Required;
    // Left null when no hook is given; fill tests for that and passes the raw value on.
    if constexpr (!is_null_v<decltype(Before)>) f.before = Before;
    f.read = [](M& m, const Value& v, const std::string& loc, Errors& errors) {
      // A pointer to a member of the base also works on the derived record, which is what lets the
      // item family share its descriptors.
      auto& slot = m.*Member;
      if constexpr (is_null_v<decltype(Check)>) {
        read_into(slot, v, loc, errors);
      } else {
        // If the check throws, the assignment does not happen; fill catches the Problem and
        // records it under the field's path.
        slot = Check(v);
      }
    };
    f.write = [](const M& m) -> Value {
      const auto& slot = m.*Member;
      if constexpr (is_null_v<decltype(Check)>) {
        return write_from(slot);
      } else {
        // The same check guards the output, so a free-form member assigned in code is held to the
        // same shape as one that was read. The Before hook does not run again here.
        return Check(slot);
      }
    };
    return f;
  }

  template <auto Member, auto Check = nullptr, auto Before = nullptr>
  static FieldDef<M> required(std::string_view name, std::string_view alias = {}) {
    // Same descriptor as of, differing only in that a missing key becomes an error.
    return of<Member, Check, Before>(name, alias, Need::Required);
  }
};

// True for records that have a member called extra. They keep unknown keys for the way back out;
// for other records fill ignores unknown keys silently.
template <class M>
constexpr bool keeps_extra = requires(M m) {
  m.extra;
};

template <class M>
bool names_a_field(const Schema<M>& s, std::string_view key) {
  // Both spellings count as known. Otherwise an input with "scope_id" and "scopeId" would have one
  // of them stored as an extra and written again beside the field.
  return std::any_of(s.fields.begin(), s.fields.end(),
                     [&](const FieldDef<M>& f) { return f.name == key || f.alias == key; });
}

template <Model M>
void fill(M& out, const Value& raw, const std::string& loc, Errors& errors) {
  const Schema<M>& s = schema<M>();
  // Stops at a wrong outer type, since looking for fields would only add misleading "field
  // required" entries. At the top level, where the path is empty, the message says "input".
  if (!raw.is_object()) {
    errors.push_back((loc.empty() ? std::string("input") : loc) + ": expected a map, got " + kind_of(raw));
    return;
  }
  for (const auto& f : s.fields) {
    const std::string field_loc = at(loc, f.key());
    auto given = raw.end();
    // The alias wins when both spellings are present: {"ruleType": "adr", "rule_type": "x"} reads
    // "adr", and the other entry is passed over without an error.
    if (!f.alias.empty()) given = raw.find(std::string(f.alias));
    if (given == raw.end()) given = raw.find(std::string(f.name));
    if (given == raw.end()) {
      // A missing optional field is not touched, so the member keeps the default its record type
      // gives it.
      if (f.required) errors.push_back(field_loc + ": field required");
      continue;
    }
    try {
      // Hook and reader share one try block, so a problem from either gets the same path. After a
      // failure the loop goes on to the next field, which is how one pass can report several.
      f.read(out, f.before ? f.before(*given) : *given, field_loc, errors);
    } catch (const Problem& p) {
      errors.push_back(field_loc + ": " + p.message);
    }
  }
  if constexpr (keeps_extra<M>) {
    for (const auto& [key, value] : raw.items()) {
      if (names_a_field(s, key)) continue;
      try {
        // Unknown keys are kept under their own spelling, cleaned of numbers that JSON cannot
        // express. A binary value is reported here like a field error.
        out.extra[key] = json_safe(value);
      } catch (const Problem& p) {
        errors.push_back(at(loc, key) + ": " + p.message);
      }
    }
  }
}

// Joins the problems into one line and adds a count if there are several. An empty map read as
// MemoryItem gives "MemoryItem: 3 problems: id: field required; owningScope: field required; key:
// field required".
std::string describe(std::string_view model, const Errors& errors) {
  std::string text = std::string(model) + ": ";
  if (errors.size() > 1) text += std::to_string(errors.size()) + " problems: ";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) text += "; ";
    text += errors[i];
  }
  return text;
}

template <Model M>
M build(const Value& raw) {
  M out;
  Errors errors;
  fill(out, raw, "", errors);
  // Thrown after the whole input has been walked, so the caller sees every recorded problem at
  // once and never receives a partly filled record.
  if (!errors.empty()) throw core::InvalidInput(describe(schema<M>().model, errors));
  return out;
}

template <Model M>
Value dump(const M& m) {
  const Schema<M>& s = schema<M>();
  Value out = Value::object();
  for (const auto& f : s.fields) {
    try {
      // Writes every field, with no omission of defaults, under its alias if it has one.
      out[std::string(f.key())] = f.write(m);
    } catch (const Problem& p) {
      // Unlike reading, this ends at the first bad field, so the message holds a single problem.
      throw core::InvalidInput(describe(s.model, {std::string(f.key()) + ": " + p.message}));
    }
  }
  if constexpr (keeps_extra<M>) {
    // The member is a free JSON value that code can overwrite, so its type is confirmed before its
    // entries are walked.
    if (!m.extra.is_object()) throw core::InvalidInput(describe(s.model, {"extra keys: expected a map"}));
    for (const auto& [key, value] : m.extra.items()) {
      // Keeps an extra from replacing a field already written above; the typed member has
      // priority.
      if (names_a_field(s, key)) continue;
      try {
        out[key] = json_safe(value);
      } catch (const Problem& p) {
        throw core::InvalidInput(describe(s.model, {key + ": " + p.message}));
      }
    }
  }
  return out;
}

// ---- The tables ----------------------------------------------------------------------------

template <class M>
std::vector<FieldDef<M>> owned_item_fields() {
  using F = Fields<M>;
  // Shared by the item family and instantiated per record type, so the descriptors fit that
  // record's own table. The word template is required because F depends on M.
  return {
      F::template required<&M::id>("id"),
      F::template required<&M::owning_scope>("owning_scope", "owningScope"),
      F::template of<&M::scope_id, check_int_text_or_null>("scope_id", "scopeId"),
      F::template of<&M::status>("status"),
      F::template of<&M::metadata, check_map>("metadata"),
  };
}

template <class M>
Schema<M> item_schema(std::string_view model, std::vector<FieldDef<M>> own) {
  // The shared fields come first, then the record's own, and the output and the error list follow
  // that order.
  Schema<M> s{model, owned_item_fields<M>()};
  s.fields.insert(s.fields.end(), own.begin(), own.end());
  return s;
}

template <>
const Schema<ContextOwnedItem>& schema() {
  // Built on first use and kept until the program ends, so the returned reference stays valid. C++
  // makes this initialisation safe across threads and it does not depend on the order of globals.
  // The other tables follow the same pattern.
  static const Schema<ContextOwnedItem> s{"ContextOwnedItem", owned_item_fields<ContextOwnedItem>()};
  return s;
}

template <>
const Schema<RuleItem>& schema() {
  using F = Fields<RuleItem>;
  // Adds to the shared fields. The camelCase aliases decide what is written, but snake_case input
  // is read as well: "applies_at" comes back out as "appliesAt".
  static const Schema<RuleItem> s = item_schema<RuleItem>(
      "RuleItem", {
                      F::required<&RuleItem::rule_type>("rule_type", "ruleType"),
                      F::required<&RuleItem::name>("name"),
                      F::of<&RuleItem::description>("description"),
                      F::of<&RuleItem::rationale>("rationale"),
                      F::of<&RuleItem::command_pattern>("command_pattern", "commandPattern"),
                      F::of<&RuleItem::enforcement>("enforcement"),
                      F::of<&RuleItem::applies_at>("applies_at", "appliesAt"),
                      F::of<&RuleItem::applicable_file_patterns>("applicable_file_patterns", "applicableFilePatterns"),
                      F::of<&RuleItem::check_type>("check_type", "checkType"),
                  });
  return s;
}

template <>
const Schema<MemoryItem>& schema() {
  using F = Fields<MemoryItem>;
  // Together with the shared fields, three keys are required: id, owningScope and key.
  static const Schema<MemoryItem> s = item_schema<MemoryItem>(
      "MemoryItem", {F::required<&MemoryItem::key>("key"), F::of<&MemoryItem::content>("content")});
  return s;
}

template <>
const Schema<SkillItem>& schema() {
  using F = Fields<SkillItem>;
  // Content and enabled may be missing; their defaults come from the record type, not from this
  // table.
  static const Schema<SkillItem> s =
      item_schema<SkillItem>("SkillItem", {F::required<&SkillItem::slug>("slug"), F::of<&SkillItem::content>("content"),
                                           F::of<&SkillItem::enabled>("enabled")});
  return s;
}

template <>
const Schema<RulesData>& schema() {
  using F = Fields<RulesData>;
  static const Schema<RulesData> s{"RulesData", {F::required<&RulesData::rules>("rules")}};
  return s;
}

template <>
const Schema<MemoriesData>& schema() {
  using F = Fields<MemoriesData>;
  // Facets may be left out, but an explicit null is refused, because check_map takes nothing but a
  // map.
  static const Schema<MemoriesData> s{
      "MemoriesData",
      {F::required<&MemoriesData::memories>("memories"), F::of<&MemoriesData::facets, check_map>("facets")}};
  return s;
}

template <>
const Schema<SkillsData>& schema() {
  using F = Fields<SkillsData>;
  static const Schema<SkillsData> s{"SkillsData", {F::required<&SkillsData::skills>("skills")}};
  return s;
}

template <>
const Schema<ContextMutationData>& schema() {
  using F = Fields<ContextMutationData>;
  // The item stays a free-form map, so one shape can carry whatever kind of primitive was changed;
  // its own fields are not verified here.
  static const Schema<ContextMutationData> s{"ContextMutationData",
                                             {
                                                 F::required<&ContextMutationData::primitive>("primitive"),
                                                 F::required<&ContextMutationData::operation>("operation"),
                                                 F::required<&ContextMutationData::item, check_map>("item"),
                                             }};
  return s;
}

template <>
const Schema<PersonalCounts>& schema() {
  using F = Fields<PersonalCounts>;
  // Nothing is required, so an empty map reads successfully and leaves the defaults in place.
  static const Schema<PersonalCounts> s{"PersonalCounts",
                                        {
                                            F::of<&PersonalCounts::rules>("rules"),
                                            F::of<&PersonalCounts::memories>("memories"),
                                            F::of<&PersonalCounts::skills>("skills"),
                                        }};
  return s;
}

template <>
const Schema<ConnectedInfo>& schema() {
  using F = Fields<ConnectedInfo>;
  static const Schema<ConnectedInfo> s{"ConnectedInfo",
                                       {F::of<&ConnectedInfo::team>("team"), F::of<&ConnectedInfo::tier>("tier")}};
  return s;
}

template <>
const Schema<ContextStatusData>& schema() {
  using F = Fields<ContextStatusData>;
  // The counts must be present, though the map they are in may itself be empty; the connected part
  // may be left out.
  static const Schema<ContextStatusData> s{"ContextStatusData",
                                           {
                                               F::required<&ContextStatusData::mode>("mode"),
                                               F::required<&ContextStatusData::personal_counts>("personal_counts"),
                                               F::of<&ContextStatusData::connected>("connected"),
                                           }};
  return s;
}

template <>
const Schema<Session>& schema() {
  using F = Fields<Session>;
  // chain_verified is required so that a missing verdict is an error and cannot pass for a default
  // value.
  static const Schema<Session> s{"Session",
                                 {
                                     F::required<&Session::slug>("slug"),
                                     F::of<&Session::agent>("agent"),
                                     F::of<&Session::session_id>("session_id"),
                                     F::of<&Session::head>("head"),
                                     F::required<&Session::chain_verified>("chain_verified"),
                                     F::of<&Session::updated_at>("updated_at"),
                                 }};
  return s;
}

template <>
const Schema<SessionListData>& schema() {
  using F = Fields<SessionListData>;
  static const Schema<SessionListData> s{"SessionListData", {F::required<&SessionListData::sessions>("sessions")}};
  return s;
}

template <>
const Schema<ProcessLedger>& schema() {
  using F = Fields<ProcessLedger>;
  // As in Session, the verdict on the chain must be stated, while the head may be missing.
  static const Schema<ProcessLedger> s{"ProcessLedger",
                                       {
                                           F::required<&ProcessLedger::records>("records"),
                                           F::of<&ProcessLedger::head>("head"),
                                           F::required<&ProcessLedger::chain_verified>("chain_verified"),
                                       }};
  return s;
}

template <>
const Schema<ProcessData>& schema() {
  using F = Fields<ProcessData>;
  // Only has_ledger is needed, which lets a reply without a ledger stay small. The checks differ
  // on null: milestones refuses it, tests and spec accept it.
  static const Schema<ProcessData> s{"ProcessData",
                                     {
                                         F::required<&ProcessData::has_ledger>("has_ledger"),
                                         F::of<&ProcessData::tier>("tier"),
                                         F::of<&ProcessData::slug>("slug"),
                                         F::of<&ProcessData::ledger>("ledger"),
                                         F::of<&ProcessData::milestones, check_list_of_maps>("milestones"),
                                         F::of<&ProcessData::review_rounds>("review_rounds"),
                                         F::of<&ProcessData::tests, check_list_of_maps_or_null>("tests"),
                                         F::of<&ProcessData::spec, check_map_or_null>("spec"),
                                     }};
  return s;
}

template <>
const Schema<ImpactData>& schema() {
  using F = Fields<ImpactData>;
  // For affected_elements the hook runs first and the check second, on reading only; on writing
  // the check runs alone. So {"core": "ba"} is read as {"core": ["a", "b"]}, and later output
  // relies on the stored form already being lists of text.
  static const Schema<ImpactData> s{
      "ImpactData",
      {
          F::required<&ImpactData::affected_elements, check_map_of_text_lists, coerce_sets>("affected_elements"),
          F::required<&ImpactData::applicable_rules, check_map_of_maps>("applicable_rules"),
          F::required<&ImpactData::unmapped_files>("unmapped_files"),
          F::required<&ImpactData::has_map>("has_map"),
      }};
  return s;
}

template <>
const Schema<ProjectSummary>& schema() {
  using F = Fields<ProjectSummary>;
  // The id is the one key a project must have, so sparse listings can still be read.
  static const Schema<ProjectSummary> s{"ProjectSummary",
                                        {
                                            F::required<&ProjectSummary::id>("id"),
                                            F::of<&ProjectSummary::title>("title"),
                                            F::of<&ProjectSummary::description>("description"),
                                            F::of<&ProjectSummary::active>("active"),
                                            F::of<&ProjectSummary::github_owner>("github_owner"),
                                            F::of<&ProjectSummary::github_repo>("github_repo"),
                                            F::of<&ProjectSummary::github_branch>("github_branch"),
                                        }};
  return s;
}

template <>
const Schema<ProjectListData>& schema() {
  using F = Fields<ProjectListData>;
  static const Schema<ProjectListData> s{"ProjectListData", {F::required<&ProjectListData::projects>("projects")}};
  return s;
}

template <>
const Schema<ProjectMetadataData>& schema() {
  using F = Fields<ProjectMetadataData>;
  // Team, subscription and automations are free-form; null is accepted for them and kept as null.
  static const Schema<ProjectMetadataData> s{
      "ProjectMetadataData",
      {
          F::required<&ProjectMetadataData::project_id>("project_id"),
          F::of<&ProjectMetadataData::title>("title"),
          F::of<&ProjectMetadataData::active>("active"),
          F::of<&ProjectMetadataData::github_connected>("github_connected"),
          F::of<&ProjectMetadataData::team, check_map_or_null>("team"),
          F::of<&ProjectMetadataData::subscription, check_map_or_null>("subscription"),
          F::of<&ProjectMetadataData::automations, check_map_or_null>("automations"),
      }};
  return s;
}

template <>
const Schema<Workspace>& schema() {
  using F = Fields<Workspace>;
  // A workspace can be listed without a project id, but not without its path.
  static const Schema<Workspace> s{
      "Workspace", {F::required<&Workspace::path>("path"), F::of<&Workspace::project_id>("project_id")}};
  return s;
}

template <>
const Schema<WorkspaceListData>& schema() {
  using F = Fields<WorkspaceListData>;
  static const Schema<WorkspaceListData> s{"WorkspaceListData",
                                           {F::required<&WorkspaceListData::workspaces>("workspaces")}};
  return s;
}

template <>
const Schema<SpecSummary>& schema() {
  using F = Fields<SpecSummary>;
  static const Schema<SpecSummary> s{
      "SpecSummary", {F::required<&SpecSummary::domain>("domain"), F::of<&SpecSummary::updated_at>("updated_at")}};
  return s;
}

template <>
const Schema<SpecListData>& schema() {
  using F = Fields<SpecListData>;
  // An unavailable result can be as short as {"available": false}; specs and reason are optional
  // whichever way the flag is set, and the table does not tie them together.
  static const Schema<SpecListData> s{"SpecListData",
                                      {
                                          F::required<&SpecListData::available>("available"),
                                          F::of<&SpecListData::specs>("specs"),
                                          F::of<&SpecListData::reason>("reason"),
                                      }};
  return s;
}

template <>
const Schema<SpecShowData>& schema() {
  using F = Fields<SpecShowData>;
  // The domain is required even when the content is not available, so the reader knows what was
  // asked for.
  static const Schema<SpecShowData> s{"SpecShowData",
                                      {
                                          F::required<&SpecShowData::available>("available"),
                                          F::required<&SpecShowData::domain>("domain"),
                                          F::of<&SpecShowData::content>("content"),
                                          F::of<&SpecShowData::updated_at>("updated_at"),
                                          F::of<&SpecShowData::reason>("reason"),
                                      }};
  return s;
}

template <>
const Schema<CanonicalDocData>& schema() {
  using F = Fields<CanonicalDocData>;
  // Same layout as SpecShowData, with a name in place of the domain.
  static const Schema<CanonicalDocData> s{"CanonicalDocData",
                                          {
                                              F::required<&CanonicalDocData::available>("available"),
                                              F::required<&CanonicalDocData::name>("name"),
                                              F::of<&CanonicalDocData::content>("content"),
                                              F::of<&CanonicalDocData::updated_at>("updated_at"),
                                              F::of<&CanonicalDocData::reason>("reason"),
                                          }};
  return s;
}

template <>
const Schema<StateCategoryData>& schema() {
  using F = Fields<StateCategoryData>;
  // The data can be a map, a list or null, since categories may differ in shape; a bare text or
  // number is refused.
  static const Schema<StateCategoryData> s{"StateCategoryData",
                                           {
                                               F::required<&StateCategoryData::available>("available"),
                                               F::required<&StateCategoryData::category>("category"),
                                               F::of<&StateCategoryData::data, check_map_list_or_null>("data"),
                                               F::of<&StateCategoryData::reason>("reason"),
                                           }};
  return s;
}

template <>
const Schema<DiagramPosition>& schema() {
  using F = Fields<DiagramPosition>;
  // Both coordinates must be given, so a position is never half known.
  static const Schema<DiagramPosition> s{
      "DiagramPosition", {F::required<&DiagramPosition::x>("x"), F::required<&DiagramPosition::y>("y")}};
  return s;
}

template <>
const Schema<DiagramDimensions>& schema() {
  using F = Fields<DiagramDimensions>;
  static const Schema<DiagramDimensions> s{
      "DiagramDimensions",
      {F::required<&DiagramDimensions::width>("width"), F::required<&DiagramDimensions::height>("height")}};
  return s;
}

template <>
const Schema<DiagramElement>& schema() {
  using F = Fields<DiagramElement>;
  // Position and dimensions are optional, so an element can be described without any geometry.
  static const Schema<DiagramElement> s{"DiagramElement",
                                        {
                                            F::required<&DiagramElement::slug>("slug"),
                                            F::of<&DiagramElement::name>("name"),
                                            F::of<&DiagramElement::type>("type"),
                                            F::of<&DiagramElement::position>("position"),
                                            F::of<&DiagramElement::dimensions>("dimensions"),
                                            F::of<&DiagramElement::parent>("parent"),
                                            F::of<&DiagramElement::is_boundary>("is_boundary"),
                                        }};
  return s;
}

template <>
const Schema<DiagramConnection>& schema() {
  using F = Fields<DiagramConnection>;
  // Source, target and type are needed for a connection to mean anything; the protocol is a detail
  // that can be missing.
  static const Schema<DiagramConnection> s{"DiagramConnection",
                                           {
                                               F::required<&DiagramConnection::source>("source"),
                                               F::required<&DiagramConnection::target>("target"),
                                               F::required<&DiagramConnection::type>("type"),
                                               F::of<&DiagramConnection::protocol>("protocol"),
                                           }};
  return s;
}

template <>
const Schema<DiagramFlowStep>& schema() {
  using F = Fields<DiagramFlowStep>;
  // No field is required: an empty step is accepted and reads as a record of defaults.
  static const Schema<DiagramFlowStep> s{"DiagramFlowStep",
                                         {
                                             F::of<&DiagramFlowStep::element>("element"),
                                             F::of<&DiagramFlowStep::raw_element>("raw_element"),
                                             F::of<&DiagramFlowStep::description>("description"),
                                         }};
  return s;
}

template <>
const Schema<DiagramFlow>& schema() {
  using F = Fields<DiagramFlow>;
  static const Schema<DiagramFlow> s{"DiagramFlow",
                                     {F::required<&DiagramFlow::name>("name"), F::of<&DiagramFlow::steps>("steps")}};
  return s;
}

template <>
const Schema<DiagramData>& schema() {
  using F = Fields<DiagramData>;
  // Availability and mode must be stated. The lists of elements, connections and flows may be left
  // out, in which case the members keep their defaults.
  static const Schema<DiagramData> s{"DiagramData",
                                     {
                                         F::required<&DiagramData::available>("available"),
                                         F::required<&DiagramData::mode>("mode"),
                                         F::of<&DiagramData::geometry_available>("geometry_available"),
                                         F::of<&DiagramData::elements>("elements"),
                                         F::of<&DiagramData::connections>("connections"),
                                         F::of<&DiagramData::flows>("flows"),
                                         F::of<&DiagramData::reason>("reason"),
                                     }};
  return s;
}

}  // namespace

// The two members every model shares, over its table.
#define TOLVEK_CONTRACT_MODEL(M)                          \
  M M::from_value(const Value& v) { return build<M>(v); } \
  Value M::to_value() const { return dump(*this); }

// A new record type needs a line here and a schema specialisation above, placed before its use.
// Nested records are handled by fill and dump directly, not through these members, which is what
// keeps their errors in one shared list with full paths.
TOLVEK_CONTRACT_MODEL(ContextOwnedItem)
TOLVEK_CONTRACT_MODEL(RuleItem)
TOLVEK_CONTRACT_MODEL(MemoryItem)
TOLVEK_CONTRACT_MODEL(SkillItem)
TOLVEK_CONTRACT_MODEL(RulesData)
TOLVEK_CONTRACT_MODEL(MemoriesData)
TOLVEK_CONTRACT_MODEL(SkillsData)
TOLVEK_CONTRACT_MODEL(ContextMutationData)
TOLVEK_CONTRACT_MODEL(PersonalCounts)
TOLVEK_CONTRACT_MODEL(ConnectedInfo)
TOLVEK_CONTRACT_MODEL(ContextStatusData)
TOLVEK_CONTRACT_MODEL(Session)
TOLVEK_CONTRACT_MODEL(SessionListData)
TOLVEK_CONTRACT_MODEL(ProcessLedger)
TOLVEK_CONTRACT_MODEL(ProcessData)
TOLVEK_CONTRACT_MODEL(ImpactData)
TOLVEK_CONTRACT_MODEL(ProjectSummary)
TOLVEK_CONTRACT_MODEL(ProjectListData)
TOLVEK_CONTRACT_MODEL(ProjectMetadataData)
TOLVEK_CONTRACT_MODEL(Workspace)
TOLVEK_CONTRACT_MODEL(WorkspaceListData)
TOLVEK_CONTRACT_MODEL(SpecSummary)
TOLVEK_CONTRACT_MODEL(SpecListData)
TOLVEK_CONTRACT_MODEL(SpecShowData)
TOLVEK_CONTRACT_MODEL(CanonicalDocData)
TOLVEK_CONTRACT_MODEL(StateCategoryData)
TOLVEK_CONTRACT_MODEL(DiagramPosition)
TOLVEK_CONTRACT_MODEL(DiagramDimensions)
TOLVEK_CONTRACT_MODEL(DiagramElement)
TOLVEK_CONTRACT_MODEL(DiagramConnection)
TOLVEK_CONTRACT_MODEL(DiagramFlowStep)
TOLVEK_CONTRACT_MODEL(DiagramFlow)
TOLVEK_CONTRACT_MODEL(DiagramData)

#undef TOLVEK_CONTRACT_MODEL

std::string envelope_text(const Value& data_form) {
  // The version goes in first, so it leads the printed line. The data is expected in its JSON form
  // already, as to_value gives it, and its shape is not checked again here.
  Value envelope = Value::object();
  envelope["v"] = CONTRACT_VERSION;
  envelope["data"] = data_form;
  return core::dump_json(envelope, core::JsonStyle::Compact);
}

// Takes the finished text from envelope_text and sends it through the shared console. The leading
// :: starts the lookup at the global namespace, so a nested namespace of the same name cannot get
// in the way.
void print_envelope(const std::string& line) { ::tolvek::display::console().print_plain(line); }

}  // namespace tolvek::protocol::json_envelope
