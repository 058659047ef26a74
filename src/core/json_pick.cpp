/*
 * Streams a JSON file through a SAX parser and builds only the values at the requested paths, so
 * memory goes to what is picked rather than to the whole document. `Utf8FileBuf` feeds the parser
 * repaired text, and `MemberPicker` receives its events in one of two states. While routing,
 * `frames_` holds the open containers and the paths that still match; while capturing, `refs_`
 * holds the open containers of the value being built. Closing the outermost captured container
 * copies the value to its targets and returns to routing.
 */
#include "core/json_pick.hpp"

#include <unistd.h>

#include <cerrno>
#include <istream>
#include <streambuf>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tolvek::core {

namespace {

// Reads a descriptor in chunks and hands on valid UTF-8: a sequence cut by the chunk boundary
// is carried into the next chunk, a broken one becomes U+FFFD.
class Utf8FileBuf : public std::streambuf {
 public:
  // The descriptor is borrowed: the caller keeps it open while the buffer is read and closes it
  // afterwards.
  explicit Utf8FileBuf(int fd) : fd_(fd) {}
  bool failed() const { return failed_; }

 protected:
  // Called when the current chunk is used up. A read error and the end of the file both look like
  // end of input to the stream, so `failed` must be asked afterwards to tell them apart.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!eof_) {
      char buf[1 << 16];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        return traits_type::eof();
      }
      // The bytes held back last time go in front of the new ones. At end of file they are all
      // that is left, and go out unfinished for `to_valid_utf8` to replace.
      std::string chunk = std::move(carry_);
      carry_.clear();
      if (n == 0) {
        eof_ = true;
      } else {
        chunk.append(buf, static_cast<std::size_t>(n));
        const std::size_t keep = incomplete_tail(chunk);
        carry_.assign(chunk, chunk.size() - keep, keep);
        chunk.resize(chunk.size() - keep);
      }
      // Empty when a short read brought only the start of a sequence, or at the end with nothing
      // carried; the loop condition then decides whether to read again.
      if (chunk.empty()) continue;
      out_ = to_valid_utf8(chunk);
      setg(out_.data(), out_.data(), out_.data() + out_.size());
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 private:
  // Bytes at the end that start a multi-byte sequence the chunk does not finish.
  static std::size_t incomplete_tail(const std::string& s) {
    // Looks back at most three bytes, as a sequence has at most four. For a tail of E2 82 the lead
    // byte is found at back = 2 and needs 3, so two bytes are held back; with AC behind them the
    // sequence is complete and nothing is.
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      const auto c = static_cast<unsigned char>(s[s.size() - back]);
      if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
      std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return need > back ? back : 0;
    }
    return 0;
  }

  int fd_;
  bool eof_ = false;
  bool failed_ = false;
  std::string carry_;
  std::string out_;
};

constexpr std::size_t PICK_MAX_DEPTH = 1000;

// Follows the key path of every open container and builds a value only under requested members.
class MemberPicker : public nlohmann::json_sax<Value> {
 public:
  MemberPicker(const std::vector<JsonMemberPath>& paths, std::size_t budget) : paths_(paths), budget_(budget) {
    result_.members.resize(paths.size());
  }
  PickedJson take() { return std::move(result_); }
  bool over_limit() const { return over_limit_; }

  bool null() override {
    return scalar([] { return Value(nullptr); }, 8);
  }
  bool boolean(bool v) override {
    return scalar([v] { return Value(v); }, 8);
  }
  bool number_integer(number_integer_t v) override {
    return scalar([v] { return Value(v); }, 8);
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar([v] { return Value(v); }, 8);
  }
  bool number_float(number_float_t v, const string_t&) override {
    return scalar([v] { return Value(v); }, 8);
  }
  bool string(string_t& v) override {
    return scalar([&v] { return Value(std::move(v)); }, v.size() + 8);
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Counts each key of the top-level object, repeated ones included. Nothing is counted when the
    // top-level value is itself being captured.
    if (!capturing() && frames_.size() == 1) ++result_.top_member_count;
    if (capturing()) {
      if (!spend(k.size() + 8)) return false;
      // Creates the slot that the next value fills. A repeated key finds its existing slot, so the
      // later value replaces the earlier one.
      object_element_ = &(*refs_.back())[k];
      return true;
    }
    frames_.back().key = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool is_object = false;
    std::vector<std::size_t> candidates;  // paths whose keys match every level above
    std::string key;                      // the member being read (objects only)
  };

  bool capturing() const { return !refs_.empty(); }

  // Charges the budget before a value is built, so an oversized pick stops the parse instead of
  // first taking the memory. The charges are estimates: 8 per value or key, plus the length of its
  // text.
  bool spend(std::size_t bytes) {
    if (bytes > budget_) {
      over_limit_ = true;
      return false;
    }
    budget_ -= bytes;
    return true;
  }

  // The paths that continue through the member now starting, and those that end at it.
  void route(std::vector<std::size_t>& through, std::vector<std::size_t>& ending) const {
    if (frames_.empty()) {
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i].empty())
          ending.push_back(i);
        else
          through.push_back(i);
      }
      return;
    }
    const Frame& parent = frames_.back();
    if (!parent.is_object) return;
    // With path {"a","x"}, key "a" in the top object gives depth 1 and the path goes through; key
    // "x" one level down gives depth 2, the path's size, and it ends there. Candidates are always
    // long enough for this index, since only paths with keys left were passed down.
    const std::size_t depth = frames_.size();  // keys matched so far, this one included
    for (std::size_t i : parent.candidates) {
      if (paths_[i][depth - 1] != parent.key) continue;
      if (paths_[i].size() == depth)
        ending.push_back(i);
      else
        through.push_back(i);
    }
  }

  Value* place(Value v) {
    if (refs_.empty()) {
      capture_root_ = std::move(v);
      return &capture_root_;
    }
    Value* parent = refs_.back();
    // An array parent is tested first because `object_element_` may still point into an object
    // further out.
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    *object_element_ = std::move(v);
    return object_element_;
  }

  void deliver() {
    // Several paths may name the same member, so the value is copied to each target rather than
    // moved.
    for (std::size_t i : capture_targets_) result_.members[i] = capture_root_;
    capture_targets_.clear();
  }

  // Most values of a large document are passed over: they are built only when picked.
  template <class Make>
  bool scalar(Make&& make, std::size_t cost) {
    if (capturing()) {
      if (!spend(cost)) return false;
      place(make());
      return true;
    }
    // No path can match here, so the two vectors in `route` are not needed; this is the usual way
    // out for values passed over.
    if (frames_.empty() ? paths_.empty() : frames_.back().candidates.empty()) return true;
    std::vector<std::size_t> through, ending;
    route(through, ending);
    if (!ending.empty()) {
      if (!spend(cost)) return false;
      capture_root_ = make();
      capture_targets_ = std::move(ending);
      deliver();
    }
    return true;
  }

  bool open(bool is_object) {
    // Both stacks together give the nesting depth, so the 1001st open container ends the parse in
    // either state.
    if (frames_.size() + refs_.size() >= PICK_MAX_DEPTH) return false;
    if (frames_.empty() && refs_.empty()) result_.top_is_object = is_object;
    if (capturing()) {
      if (!spend(8)) return false;
      refs_.push_back(place(is_object ? Value::object() : Value::array()));
      return true;
    }
    std::vector<std::size_t> through, ending;
    route(through, ending);
    if (!ending.empty()) {
      if (!spend(8)) return false;
      capture_targets_ = std::move(ending);
      capture_root_ = is_object ? Value::object() : Value::array();
      refs_.push_back(&capture_root_);
      return true;
    }
    frames_.push_back(Frame{is_object, std::move(through), {}});
    return true;
  }

  bool close() {
    if (capturing()) {
      refs_.pop_back();
      if (refs_.empty()) deliver();
      return true;
    }
    frames_.pop_back();
    return true;
  }

  const std::vector<JsonMemberPath>& paths_;
  std::size_t budget_;
  bool over_limit_ = false;
  PickedJson result_;
  std::vector<Frame> frames_;
  // Pointers into `capture_root_`, outermost first. They stay valid because a container gains no
  // members while one of its children is open; only the innermost grows.
  std::vector<Value*> refs_;
  Value* object_element_ = nullptr;
  Value capture_root_;
  std::vector<std::size_t> capture_targets_;
};

}  // namespace

std::optional<PickedJson> pick_json_members(const std::filesystem::path& path,
                                            const std::vector<JsonMemberPath>& member_paths,
                                            std::size_t max_picked_bytes) {
  try {
    const UniqueFd fd = open_regular_file(path);
    if (!fd) return std::nullopt;
    MemberPicker picker(member_paths, max_picked_bytes);
    // A leading byte-order mark is skipped by the parser itself.
    Utf8FileBuf buf(fd.get());
    std::istream in(&buf);
    // The last argument makes the parse strict: text after the first JSON value is an error.
    const bool ok = Value::sax_parse(in, &picker, Value::input_format_t::json, true);
    // A read error can fall after a complete value, where the parser alone would report success.
    if (!ok || buf.failed()) return std::nullopt;
    return picker.take();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tolvek::core
