// The one pass over a Claude Code transcript. Lines are checked as JSON in full (a line that is
// not a JSON object counts as malformed), but only the members the walk uses are built as values;
// message text, tool results and the rest are skipped in place. The per-line facts keep their
// buffers from line to line, so a line of the usual shape allocates nothing.
#include <sys/stat.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "agents/claude_agent.hpp"
#include "agents/claude_agent_internal.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/line_reader.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;
namespace sd = session_digest;
using core::JsonReader;
using core::Value;

namespace {

// The tool-input members any reader of a walk looks at: the classifiers' vocabulary, the
// histogram's command, skill and memory key, and the written file's path.
bool claude_walk_wanted_input_key(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"file_path", "path", "pattern", "notebook_path", "description",
                                               "query",     "url",  "command", "skill",         "key"};
  for (std::string_view k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

// A string just read by `s` (a member key or a type) as the walk compares it with the names it
// knows: its raw text when that holds no escape (the usual case, compared in place), else its
// decoded text in `buffer`.
std::string_view claude_walk_key(const JsonReader& s, std::string_view raw, std::string& buffer) {
  if (s.last_string_plain() || !JsonReader::raw_has_escape(raw)) return raw;
  JsonReader::decode_to(raw, buffer);
  return buffer;
}

// A string member's value; its buffer is kept from line to line.
struct ClaudeText {
  bool present = false;
  std::string text;
};

enum class ClaudeRecordType { Other, User, Assistant };
enum class ClaudeBlockType { Other, ToolUse, ToolResult };

struct ClaudeLineBlock {
  ClaudeBlockType type = ClaudeBlockType::Other;
  ClaudeText name, id, tool_use_id;
  std::optional<bool> is_error;
  bool has_input = false;
  Value input;  // kept between blocks for its storage: read only when has_input

  void reset() {
    type = ClaudeBlockType::Other;
    name.present = false;
    id.present = false;
    tool_use_id.present = false;
    is_error.reset();
    has_input = false;
  }
};

// The texts of a usage object's four counters.
struct ClaudeUsageSpans {
  std::optional<std::string_view> input, cache_creation, cache_read, output;

  // Each one emptied on its own: cheaper, line after line, than assigning a whole empty set.
  void clear() {
    input.reset();
    cache_creation.reset();
    cache_read.reset();
    output.reset();
  }
};

// What one line holds for the walk; a repeated member replaces the earlier one, as in parse_json.
struct ClaudeLineFacts {
  ClaudeRecordType type = ClaudeRecordType::Other;
  ClaudeText request_id;
  bool message_is_map = false;
  ClaudeText model, message_id;
  std::optional<std::string_view> usage;  // the usage object's text
  ClaudeUsageSpans counters;
  bool content_is_list = false;
  // tool_use and tool_result blocks only: the first `block_count`; the rest are buffers to reuse
  std::vector<ClaudeLineBlock> blocks;
  std::size_t block_count = 0;
  std::string scratch;  // an escaped key or type, decoded

  void reset_message() {
    message_is_map = false;
    model.present = false;
    message_id.present = false;
    usage.reset();
    counters.clear();
    content_is_list = false;
    block_count = 0;
  }
};

// A string member's value into `out`, or not present when the value has another type (which is
// then skipped).
bool claude_walk_string(JsonReader& s, ClaudeText& out) {
  if (s.peek() != '"') {
    out.present = false;
    return s.skip_value();
  }
  std::string_view raw;
  if (!s.string(raw)) return false;
  JsonReader::decode_to(raw, out.text);
  out.present = true;
  return true;
}

// A "type" member: which of `a` (1) and `b` (2) its string value is, else 0.
bool claude_walk_type(JsonReader& s, std::string& scratch, std::string_view a, std::string_view b, int& out) {
  out = 0;
  if (s.peek() != '"') return s.skip_value();
  std::string_view raw;
  if (!s.string(raw)) return false;
  const std::string_view text = claude_walk_key(s, raw, scratch);
  out = text == a ? 1 : text == b ? 2 : 0;
  return true;
}

bool claude_walk_input(JsonReader& s, ClaudeLineBlock& block, std::string& scratch) {
  block.has_input = true;
  if (block.input.is_object()) {
    block.input.clear();
  } else {
    block.input = Value::object();
  }
  if (s.peek() != '{') return s.skip_value();
  if (!s.enter_object()) return false;
  std::string_view raw;
  for (bool first = true; s.next_member(first, raw); first = false) {
    const std::string_view key = claude_walk_key(s, raw, scratch);
    if (!claude_walk_wanted_input_key(key)) {
      if (!s.skip_value()) return false;
      continue;
    }
    std::string_view span;
    if (!s.skip_value(&span)) return false;
    block.input[std::string(key)] = JsonReader::build(span);
  }
  return !s.failed();
}

bool claude_walk_block(JsonReader& s, ClaudeLineFacts& facts) {
  if (facts.blocks.size() == facts.block_count) facts.blocks.emplace_back();
  ClaudeLineBlock& block = facts.blocks[facts.block_count];
  block.reset();
  if (!s.enter_object()) return false;
  std::string_view raw;
  for (bool first = true; s.next_member(first, raw); first = false) {
    const std::string_view key = claude_walk_key(s, raw, facts.scratch);
    bool ok;
    if (key == "type") {
      int type = 0;
      ok = claude_walk_type(s, facts.scratch, "tool_use", "tool_result", type);
      block.type = type == 1   ? ClaudeBlockType::ToolUse
                   : type == 2 ? ClaudeBlockType::ToolResult
                               : ClaudeBlockType::Other;
    } else if (key == "name") {
      ok = claude_walk_string(s, block.name);
    } else if (key == "id") {
      ok = claude_walk_string(s, block.id);
    } else if (key == "tool_use_id") {
      ok = claude_walk_string(s, block.tool_use_id);
    } else if (key == "input") {
      ok = claude_walk_input(s, block, facts.scratch);
    } else if (key == "is_error") {
      const char c = s.peek();
      block.is_error.reset();
      if (c == 't' || c == 'f') block.is_error = (c == 't');
      ok = s.skip_value();
    } else {
      ok = s.skip_value();
    }
    if (!ok) return false;
  }
  if (s.failed()) return false;
  if (block.type != ClaudeBlockType::Other) ++facts.block_count;
  return true;
}

bool claude_walk_content(JsonReader& s, ClaudeLineFacts& facts) {
  facts.block_count = 0;
  facts.content_is_list = false;
  if (s.peek() != '[') return s.skip_value();
  facts.content_is_list = true;
  if (!s.enter_array()) return false;
  for (bool first = true; s.next_element(first); first = false) {
    if (s.peek() == '{' ? !claude_walk_block(s, facts) : !s.skip_value()) return false;
  }
  return !s.failed();
}

// The usage object's members, read once: the whole object checked, the four counters' texts kept
// in `c`, which the caller has cleared.
bool claude_walk_usage(JsonReader& s, ClaudeUsageSpans& c, std::string& scratch) {
  if (!s.enter_object()) return false;
  std::string_view raw;
  for (bool first = true; s.next_member(first, raw); first = false) {
    const std::string_view key = claude_walk_key(s, raw, scratch);
    std::string_view span;
    if (!s.skip_value(&span)) return false;
    if (key == "input_tokens") {
      c.input = span;
    } else if (key == "cache_creation_input_tokens") {
      c.cache_creation = span;
    } else if (key == "cache_read_input_tokens") {
      c.cache_read = span;
    } else if (key == "output_tokens") {
      c.output = span;
    }
  }
  return !s.failed();
}

bool claude_walk_message(JsonReader& s, std::string_view line, ClaudeLineFacts& facts) {
  facts.reset_message();
  if (s.peek() != '{') return s.skip_value();
  facts.message_is_map = true;
  if (!s.enter_object()) return false;
  std::string_view raw;
  for (bool first = true; s.next_member(first, raw); first = false) {
    const std::string_view key = claude_walk_key(s, raw, facts.scratch);
    bool ok;
    if (key == "model") {
      ok = claude_walk_string(s, facts.model);
    } else if (key == "id") {
      ok = claude_walk_string(s, facts.message_id);
    } else if (key == "usage") {
      facts.usage.reset();
      facts.counters.clear();
      if (s.peek() == '{') {
        const std::size_t start = s.position();
        ok = claude_walk_usage(s, facts.counters, facts.scratch);
        if (ok) facts.usage = line.substr(start, s.position() - start);
      } else {
        ok = s.skip_value();
      }
    } else if (key == "content") {
      ok = claude_walk_content(s, facts);
    } else {
      ok = s.skip_value();
    }
    if (!ok) return false;
  }
  return !s.failed();
}

// False when the line is not one JSON object.
bool claude_walk_read_line(std::string_view line, ClaudeLineFacts& facts) {
  JsonReader s(line);
  if (s.peek() != '{' || !s.enter_object()) return false;
  std::string_view raw;
  for (bool first = true; s.next_member(first, raw); first = false) {
    const std::string_view key = claude_walk_key(s, raw, facts.scratch);
    bool ok;
    if (key == "type") {
      int type = 0;
      ok = claude_walk_type(s, facts.scratch, "user", "assistant", type);
      facts.type = type == 1   ? ClaudeRecordType::User
                   : type == 2 ? ClaudeRecordType::Assistant
                               : ClaudeRecordType::Other;
    } else if (key == "message") {
      ok = claude_walk_message(s, line, facts);
    } else if (key == "requestId") {
      ok = claude_walk_string(s, facts.request_id);
    } else {
      ok = s.skip_value();
    }
    if (!ok) return false;
  }
  return !s.failed() && s.at_end();
}

}  // namespace

Value ClaudeSessionWalk::command_records() const {
  Value records = Value::array();
  for (const Command& command : commands) {
    if (!command.milestone) continue;
    Value record = sd::command_record(command.text);
    if (command.failed) record["failed"] = *command.failed;
    records.push_back(std::move(record));
  }
  return records;
}

namespace {

struct ClaudeWalkState {
  ClaudeSessionWalk& walk;
  ClaudeResponseTally& tally;
  int owner;
  bool seen_first_assistant_usage = false;
  std::string latest_usage_text;
};

void claude_walk_user(const ClaudeLineFacts& facts, ClaudeWalkState& st) {
  if (!facts.message_is_map || !facts.content_is_list) return;
  for (std::size_t i = 0; i < facts.block_count; ++i) {
    const ClaudeLineBlock& block = facts.blocks[i];
    if (block.type != ClaudeBlockType::ToolResult || !block.tool_use_id.present || !block.is_error) continue;
    const std::size_t at = st.walk.command_index.find(block.tool_use_id.text);
    if (at == core::StringIndex::npos) continue;
    st.walk.commands[at].failed = *block.is_error;
  }
}

void claude_walk_tool_use(const ClaudeLineBlock& block, ClaudeSessionWalk& walk) {
  static const Value kNone;
  const std::string& name = block.name.text;
  const Value& input = block.has_input ? block.input : kNone;
  const Value* command = name == "Bash" ? core::find(input, "command") : nullptr;
  const Value* skill = name == "Skill" ? core::find(input, "skill") : nullptr;
  const Value* memory_key = tool_histogram::is_tolvek_memory_tool(name) ? core::find(input, "key") : nullptr;
  walk.histogram.observe(name, command ? *command : kNone, skill ? *skill : kNone, memory_key ? *memory_key : kNone);
  sd::classify_tool(name, input, walk.trace_agg);

  if ((name == "Edit" || name == "Write" || name == "NotebookEdit") && walk.written.size() < sd::MAX_WRITTEN_FILES) {
    const Value* path = core::find(input, "file_path");
    if (!path || !path->is_string()) path = core::find(input, "notebook_path");
    if (path && path->is_string()) {
      const std::string& p = path->get_ref<const std::string&>();
      if (!p.empty() && !walk.written.contains(p)) walk.written[p] = sd::written_file(p, sd::classify_write(name, p));
    }
  }

  if (name == "Bash" && block.id.present) {
    const Value* raw = core::find(input, "command");
    const std::string_view text =
        raw && raw->is_string() ? core::strip_view(raw->get_ref<const std::string&>()) : std::string_view();
    if (!text.empty() && text.rfind("tolvek ", 0) != 0) {
      bool inserted = false;
      const std::size_t at = walk.command_index.insert(block.id.text, &inserted);
      if (inserted) walk.commands.emplace_back();
      // A repeated id records its new command afresh, as a new record would.
      ClaudeSessionWalk::Command& command = walk.commands[at];
      command.milestone = sd::classify_milestone_command(text);
      command.text = command.milestone ? std::string(text) : std::string();
      command.failed.reset();
    }
  }
}

// A counter's value from its text: integers directly, anything else through the JSON reader
// (a float keeps its type; a text, boolean or container is returned as it is and counts as 0).
Value claude_walk_counter(std::string_view span) {
  std::int64_t n = 0;
  const char* end = span.data() + span.size();
  const auto [ptr, ec] = std::from_chars(span.data(), end, n);
  if (ec == std::errc() && ptr == end) return n;
  return JsonReader::build(span);
}

void claude_walk_assistant(const ClaudeLineFacts& facts, ClaudeWalkState& st) {
  if (!facts.message_is_map) return;
  ClaudeSessionWalk& walk = st.walk;
  if (facts.model.present) walk.latest_model = facts.model.text;
  if (facts.usage) {
    std::optional<ClaudeResponseTally::Key> key;
    if (facts.message_id.present) {
      key = ClaudeResponseTally::Key{facts.message_id.text, facts.request_id.present
                                                                ? std::optional<std::string_view>(facts.request_id.text)
                                                                : std::nullopt};
    }
    const ClaudeUsageSpans& spans = facts.counters;
    const auto count = [](const std::optional<std::string_view>& span) -> std::int64_t {
      if (!span) return 0;
      // A plain integer, as nearly every counter is, without building a value.
      std::int64_t n = 0;
      const char* const end = span->data() + span->size();
      if (const auto [at, error] = std::from_chars(span->data(), end, n); error == std::errc() && at == end) return n;
      return safe_int(claude_walk_counter(*span));
    };
    st.tally.add(key,
                 ClaudeResponseTally::Counts{count(spans.input), count(spans.cache_creation), count(spans.cache_read),
                                             count(spans.output)},
                 st.owner);
    if (!st.seen_first_assistant_usage) {
      st.seen_first_assistant_usage = true;
      if (spans.cache_creation) {
        const Value creation = claude_walk_counter(*spans.cache_creation);
        if (creation.is_number()) walk.first_stable_tokens = safe_int(creation);
      }
    }
    // Built once, at the end of the walk.
    st.latest_usage_text.assign(facts.usage->data(), facts.usage->size());
  }
  if (!facts.content_is_list) return;
  for (std::size_t i = 0; i < facts.block_count; ++i) {
    const ClaudeLineBlock& block = facts.blocks[i];
    if (block.type == ClaudeBlockType::ToolUse && block.name.present) claude_walk_tool_use(block, walk);
  }
}

}  // namespace

std::optional<ClaudeSessionWalk> claude_walk_session(const fs::path& path,
                                                     std::optional<std::set<std::string>> memory_keys,
                                                     ClaudeResponseTally* tally, int owner) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_SESSION_BYTES) {
    core::debug("claude_agent", "Session JSONL exceeds 50 MB cap: " + path.filename().string());
    return std::nullopt;
  }
  const core::UniqueFd fd = core::open_regular_file(path);
  if (!fd) return std::nullopt;

  ClaudeResponseTally own_tally;
  ClaudeResponseTally& counts = tally ? *tally : own_tally;
  std::optional<ClaudeSessionWalk> walk(std::in_place, std::move(memory_keys));
  ClaudeWalkState state{*walk, counts, owner, false, {}};
  ClaudeLineFacts facts;
  core::LineReader reader(fd.get(), MAX_TRANSCRIPT_LINE_BYTES);
  for (;;) {
    std::string_view line;
    const core::LineReader::Status status = reader.next(line);
    if (status == core::LineReader::Status::End) break;
    if (status == core::LineReader::Status::Error) return std::nullopt;
    if (status == core::LineReader::Status::TooLong) {
      ++walk->invalid_entries;
      continue;
    }
    line = core::json_log_line(line);
    if (line.empty()) continue;
    facts.type = ClaudeRecordType::Other;
    facts.request_id.present = false;
    facts.reset_message();
    if (!claude_walk_read_line(line, facts)) {
      ++walk->invalid_entries;
      continue;
    }
    ++walk->valid_entries;
    if (facts.type == ClaudeRecordType::User) {
      claude_walk_user(facts, state);
    } else if (facts.type == ClaudeRecordType::Assistant) {
      claude_walk_assistant(facts, state);
    }
  }
  if (!state.latest_usage_text.empty()) walk->latest_usage = JsonReader::build(state.latest_usage_text);
  walk->totals = counts.totals(owner);
  return walk;
}

void ClaudeResponseTally::add(const std::optional<Key>& key, const Counts& counts, int owner) {
  if (!key) {
    Unkeyed& u = unkeyed_[owner];
    u.counts.input_uncached = add_tokens(u.counts.input_uncached, counts.input_uncached);
    u.counts.cache_creation = add_tokens(u.counts.cache_creation, counts.cache_creation);
    u.counts.cache_read = add_tokens(u.counts.cache_read, counts.cache_read);
    u.counts.output = add_tokens(u.counts.output, counts.output);
    ++u.calls;
    return;
  }
  key_text_.assign(key->message_id);
  if (key->request_id) key_text_ += *key->request_id;
  const std::uint64_t message_size = key->message_id.size();
  key_text_.append(reinterpret_cast<const char*>(&message_size), sizeof message_size);
  key_text_ += key->request_id ? '1' : '0';
  // A response's rows follow each other, so most keys are the one just seen.
  if (last_ == core::StringIndex::npos || keys_.text(last_) != key_text_) {
    bool added = false;
    last_ = keys_.insert(key_text_, &added);
    if (added) responses_.push_back(Response{owner, counts});
  }
  responses_[last_].counts = counts;
}

Value ClaudeResponseTally::totals(int owner) const {
  Counts sum;
  std::int64_t calls = 0;
  const auto add = [&sum](const Counts& c) {
    sum.input_uncached = add_tokens(sum.input_uncached, c.input_uncached);
    sum.cache_creation = add_tokens(sum.cache_creation, c.cache_creation);
    sum.cache_read = add_tokens(sum.cache_read, c.cache_read);
    sum.output = add_tokens(sum.output, c.output);
  };
  for (const Response& response : responses_) {
    if (response.owner != owner) continue;
    add(response.counts);
    ++calls;
  }
  if (const auto it = unkeyed_.find(owner); it != unkeyed_.end()) {
    add(it->second.counts);
    calls += it->second.calls;
  }
  return Value{{"input_uncached", sum.input_uncached},
               {"cache_creation", sum.cache_creation},
               {"cache_read", sum.cache_read},
               {"output", sum.output},
               {"api_calls", calls}};
}

Value claude_token_totals(const Value& totals) {
  const std::int64_t uncached = safe_int(core::find(totals, "input_uncached"));
  const std::int64_t creation = safe_int(core::find(totals, "cache_creation"));
  const std::int64_t read = safe_int(core::find(totals, "cache_read"));
  return sd::token_totals(add_tokens(add_tokens(uncached, creation), read), safe_int(core::find(totals, "output")),
                          read, creation, uncached);
}

}  // namespace tolvek::agents
