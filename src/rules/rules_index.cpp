/*
 * Packs the rules into a flat byte string and reads them back mostly as views into those bytes. An
 * IndexBuilder gathers entries into one buffer per part, and finish puts a header of format,
 * version, part, source keys and checksum in front of the buffer asked for. On the way back,
 * open_part compares that header with what the caller expects, and enforcement_rules or a
 * FlatRuleCursor then decodes the payload. The layout is written down nowhere else, so the order
 * of the put calls and of the reads must change together, along with kFormat.
 */
#include "rules/rules_index.hpp"

#include <cstring>
#include <limits>

namespace tolvek::rules::rules_index {

namespace {

// Stored without a length, so open_part takes exactly these eight bytes.
constexpr std::string_view kMagic = "TVKRULES";
// Raised whenever the layout or the meaning of a field changes.
constexpr std::uint32_t kFormat = 4;
constexpr std::string_view kToolVersion = TOLVEK_VERSION;

// A checksum against torn or damaged files, not a seal. Four independent lanes of eight bytes keep
// it to a fraction of the cost of reading the file.
std::uint64_t index_checksum(std::string_view data) {
  constexpr std::uint64_t kMul = 0xBF58476D1CE4E5B9ull;
  // The size is mixed in at the start, so the length of the data counts as well as its bytes.
  std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull ^ data.size(), 0x632BE59BD9B4E019ull, 0x85EBCA77C2B2AE63ull,
                           0xC2B2AE3D27D4EB4Full};
  std::size_t i = 0;
  // Whole 32-byte blocks go through the lanes and the loop further down takes what is left: 70
  // bytes make two rounds and a tail of six.
  for (; i + 32 <= data.size(); i += 32) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t word;
      std::memcpy(&word, data.data() + i + 8 * k, 8);
      lane[k] = (lane[k] ^ word) * kMul;
      // A product carries a change toward the high bits only; the shift brings it back down before
      // the next round.
      lane[k] ^= lane[k] >> 31;
    }
  }
  // Distinct multipliers keep two equal lanes from cancelling each other in the XOR.
  std::uint64_t h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
  for (; i < data.size(); ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 0x100000001B3ull;
  h = (h ^ (h >> 33)) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Numbers are copied in the machine's own byte order, and IndexReader::number copies them back the
// same way.
void put_raw(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
void put_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
void put_u32(std::string& out, std::uint32_t v) { put_raw(out, &v, sizeof v); }
void put_u64(std::string& out, std::uint64_t v) { put_raw(out, &v, sizeof v); }
void put_text(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

// Every read is checked against the end; a short or inconsistent form fails the whole part.
class IndexReader {
 public:
  explicit IndexReader(std::string_view data) : data_(data) {}
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && data_.empty(); }
  std::string_view rest() const { return data_; }
  // Failure is sticky: after one short read each later read gives an empty view or zero, so
  // callers can decode a run of fields and test ok or at_end once at the end.
  std::string_view view(std::size_t n) {
    if (!ok_ || n > data_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view v = data_.substr(0, n);
    data_.remove_prefix(n);
    return v;
  }
  template <class T>
  T number() {
    T v{};
    std::string_view bytes = view(sizeof v);
    if (ok_) std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }
  std::string_view text() { return view(number<std::uint32_t>()); }
  // A count of items of at least `min_bytes` each that the rest of the data can hold.
  std::uint32_t count(std::size_t min_bytes) {
    const auto n = number<std::uint32_t>();
    // Dividing avoids the overflow that n * min_bytes could hit. With 40 bytes left and a minimum
    // of 20, a count of 3 fails before anything is allocated for it.
    if (n > data_.size() / min_bytes) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  std::string_view data_;
  bool ok_ = true;
};

// Written field by field, 56 bytes in all, so struct padding never reaches the file; get_key reads
// in this same order.
void put_key(std::string& out, const DocumentKey& k) {
  for (std::uint64_t v : {k.device, k.inode, k.size}) put_u64(out, v);
  for (std::int64_t v : {k.mtime_s, k.mtime_ns, k.ctime_s, k.ctime_ns}) put_u64(out, static_cast<std::uint64_t>(v));
}
void put_key(std::string& out, const SourcesKey& k) {
  put_key(out, k.document);
  put_key(out, k.personal);
}

DocumentKey get_key(IndexReader& r) {
  DocumentKey k;
  k.device = r.number<std::uint64_t>();
  k.inode = r.number<std::uint64_t>();
  k.size = r.number<std::uint64_t>();
  k.mtime_s = r.number<std::int64_t>();
  k.mtime_ns = r.number<std::int64_t>();
  k.ctime_s = r.number<std::int64_t>();
  k.ctime_ns = r.number<std::int64_t>();
  return k;
}

// Accepts -1 and the ASCII range 0 to 127; anything else means the part does not decode.
bool valid_unit(std::int32_t unit) { return unit >= -1 && unit < 0x80; }

}  // namespace

// The change time matters for an edit that keeps the size and then restores the modification time:
// it still gives a different key.
DocumentKey key_of(const struct stat& st) {
  DocumentKey k;
  k.device = static_cast<std::uint64_t>(st.st_dev);
  k.inode = static_cast<std::uint64_t>(st.st_ino);
  k.size = static_cast<std::uint64_t>(st.st_size);
  k.mtime_s = st.st_mtim.tv_sec;
  k.mtime_ns = st.st_mtim.tv_nsec;
  k.ctime_s = st.st_ctim.tv_sec;
  k.ctime_ns = st.st_ctim.tv_nsec;
  return k;
}

void IndexBuilder::add_enforcement(std::string_view slug, std::string_view enforcement, std::string_view description,
                                   std::string_view pattern, PatternState state) {
  // Stays at its defaults unless the pattern is compiled here, so a caller passing `valid`
  // directly would record no needs.
  core::RegexNeeds needs;
  if (state == PatternState::unchecked) {
    // No JIT, because this regex is dropped as soon as its needs are read.
    auto regex = core::Regex::try_compile(pattern, {.jit = false});
    state = regex ? PatternState::valid : PatternState::invalid;
    if (regex) needs = regex->needs();
  }
  put_text(enforcement_, slug);
  put_text(enforcement_, enforcement);
  put_text(enforcement_, description);
  put_text(enforcement_, pattern);
  put_u8(enforcement_, static_cast<std::uint8_t>(state));
  put_u64(enforcement_, needs.min_length);
  // A unit of -1 is stored as 0xFFFFFFFF and comes back as -1 when read as a signed number.
  put_u32(enforcement_, static_cast<std::uint32_t>(needs.first_unit));
  put_u32(enforcement_, static_cast<std::uint32_t>(needs.last_unit));
  put_text(enforcement_, needs.literal);
  ++enforcement_count_;
}

// Both lists must have the same length, since FlatRuleCursor::next reports the part as damaged
// otherwise.
void IndexBuilder::add_rule(std::string_view name, std::string_view rule_type, std::string_view description,
                            const std::vector<std::string>& applies_at, const std::vector<std::string>& phases) {
  put_text(rules_, name);
  put_text(rules_, rule_type);
  put_text(rules_, description);
  for (const auto* list : {&applies_at, &phases}) {
    put_u32(rules_, static_cast<std::uint32_t>(list->size()));
    for (const std::string& phase : *list) put_text(rules_, phase);
  }
  ++rule_count_;
}

// Leaves the builder unchanged, so one builder can produce both parts. The payload is the entry
// count followed by the buffered entries.
std::string IndexBuilder::finish(const SourcesKey& key, Part part) const {
  std::string payload;
  const bool enforcement = part == Part::enforcement;
  put_u32(payload, enforcement ? enforcement_count_ : rule_count_);
  payload += enforcement ? enforcement_ : rules_;

  std::string out;
  out.reserve(128 + payload.size());
  out.append(kMagic);
  put_u32(out, kFormat);
  put_text(out, kToolVersion);
  put_u8(out, static_cast<std::uint8_t>(part));
  put_key(out, key);
  put_u8(out, static_cast<std::uint8_t>(document_));
  put_u64(out, payload.size());
  put_u64(out, index_checksum(payload));
  out += payload;
  return out;
}

std::optional<IndexPart> open_part(std::string_view bytes, const SourcesKey& key, Part part) {
  IndexReader r(bytes);
  // Each call consumes bytes, so these comparisons depend on || running left to right, in the
  // order finish wrote the fields.
  if (r.view(kMagic.size()) != kMagic || r.number<std::uint32_t>() != kFormat || r.text() != kToolVersion)
    return std::nullopt;
  if (r.number<std::uint8_t>() != static_cast<std::uint8_t>(part) || get_key(r) != key.document ||
      get_key(r) != key.personal)
    return std::nullopt;
  IndexPart opened;
  const auto document = r.number<std::uint8_t>();
  if (document > static_cast<std::uint8_t>(Document::invalid)) return std::nullopt;
  opened.document = static_cast<Document>(document);
  const auto size = r.number<std::uint64_t>();
  const auto checksum = r.number<std::uint64_t>();
  // Compared at 64 bits before the cast below, which could cut a huge size down to a plausible one
  // where size_t is narrower.
  if (!r.ok() || size > bytes.size()) return std::nullopt;
  opened.payload = r.view(static_cast<std::size_t>(size));
  // The payload must end exactly where the bytes do. The checksum comes last because it reads the
  // whole payload, while a stale key is turned away after a few fields.
  if (!r.at_end() || index_checksum(opened.payload) != checksum) return std::nullopt;
  return opened;
}

std::optional<std::vector<EnforcementRule>> enforcement_rules(const IndexPart& part) {
  IndexReader r(part.payload);
  // The smallest entry takes 37 bytes: five text lengths, one state byte, then an eight-byte
  // minimum length and two four-byte units. A failed count gives an empty vector, and at_end below
  // then returns nullopt.
  std::vector<EnforcementRule> rules(r.count(4 * 5 + 1 + 16));
  for (EnforcementRule& rule : rules) {
    rule.slug = r.text();
    rule.enforcement = r.text();
    rule.description = r.text();
    rule.pattern = r.text();
    const auto state = r.number<std::uint8_t>();
    if (state > static_cast<std::uint8_t>(PatternState::not_text)) return std::nullopt;
    rule.state = static_cast<PatternState>(state);
    rule.needs.min_length = static_cast<std::size_t>(r.number<std::uint64_t>());
    const auto first = r.number<std::int32_t>();
    const auto last = r.number<std::int32_t>();
    if (!valid_unit(first) || !valid_unit(last)) return std::nullopt;
    rule.needs.first_unit = first;
    rule.needs.last_unit = last;
    // Copied, unlike the four texts above, which stay views into the payload.
    rule.needs.literal = std::string(r.text());
  }
  if (!r.at_end()) return std::nullopt;
  return rules;
}

FlatRuleCursor::FlatRuleCursor(const IndexPart& part) {
  IndexReader r(part.payload);
  left_ = r.count(4 * 5);
  damaged_ = !r.ok();
  // Steps over the count just read; a payload too short to hold one leaves nothing.
  rest_ = part.payload.substr(part.payload.size() >= 4 ? 4 : part.payload.size());
}

bool FlatRuleCursor::next(FlatRule& rule) {
  if (damaged_ || left_ == 0) {
    // Bytes left over after the last counted rule mean that the count and the data disagree.
    damaged_ = damaged_ || !rest_.empty();
    return false;
  }
  IndexReader r(rest_);
  rule.name = r.text();
  rule.rule_type = r.text();
  rule.description = r.text();
  for (auto* list : {&rule.applies_at, &rule.phases}) {
    // The caller passes the same rule again, so entries of the previous one must go first.
    list->clear();
    const std::uint32_t n = r.count(4);
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) list->push_back(r.text());
  }
  // On failure rest_ does not move and `rule` may be half filled, so its fields count only after
  // true.
  if (!r.ok() || rule.phases.size() != rule.applies_at.size()) {
    damaged_ = true;
    return false;
  }
  rest_ = r.rest();
  --left_;
  return true;
}

}  // namespace tolvek::rules::rules_index
