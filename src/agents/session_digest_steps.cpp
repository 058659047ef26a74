// Activity steps: what a session did, in plain English, from its trace, writes and commands.
#include <algorithm>
#include <map>

#include "agents/session_digest.hpp"

namespace tolvek::agents::session_digest {

using core::Value;

namespace {

// A count as the adapters store it: an integer (never a boolean), else `fallback`.
std::int64_t step_count_of(const Value& map, std::string_view key, std::int64_t fallback = 0) {
  const Value* v = core::find(map, key);
  return v && v->is_number_integer() ? v->get<std::int64_t>() : fallback;
}

// Keeps three answers apart: true, false and unknown. A missing key or a value of another type is
// unknown, not false.
std::optional<bool> step_bool_of(const Value& map, std::string_view key) {
  const Value* v = core::find(map, key);
  return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

// Zero takes the plural too: "0 files", "1 file", "2 files".
std::string step_plural(std::int64_t n) { return n == 1 ? "" : "s"; }

constexpr std::string_view STEP_TIMES = "\xC3\x97";  // U+00D7

// What the passes over the inputs gather before any text is written. The maps hold totals by
// category, while order alone decides the sequence of the steps. In cmd_last_failed, a missing key
// and an empty value both mean the outcome is unknown.
struct StepState {
  std::vector<std::string> order;
  std::map<std::string, std::int64_t> trace_counts;
  std::map<std::string, std::int64_t> cmd_counts;
  std::map<std::string, std::optional<bool>> cmd_last_failed;

  // The first mark fixes a category's place and later ones change nothing, so a category yields at
  // most one step.
  void mark(const std::string& category) {
    if (std::find(order.begin(), order.end(), category) == order.end()) order.push_back(category);
  }
};

// Takes the row names that classify_tool writes, so "Agent" and "tolvek" are matched as literals.
// Rows of other tools, such as the shell's, have no category here; shell work is told from the
// commands instead.
std::optional<std::string> step_trace_category(const std::string& tool, const ToolVocabulary& vocab) {
  if (names_contain(vocab.read_tools, tool)) return "explore";
  if (names_contain(vocab.write_tools, tool) || names_contain(vocab.delete_tools, tool)) return "edit";
  if (tool == "Agent") return "agent";
  if (names_contain(vocab.web_tools, tool)) return "web";
  if (tool == "tolvek") return "tolvek";
  return std::nullopt;
}

Value make_step(std::string_view kind, std::string text) {
  Value s = Value::object();
  s["kind"] = kind;
  s["text"] = std::move(text);
  return s;
}

}  // namespace

// Gathers first and writes last. Categories are marked in the order trace, commands, milestone
// summary, written files, and that becomes the order of the steps, so moving a pass reorders the
// digest.
Value derive_activity_steps(const Value& trace, const Value& written_files, const Value& commands,
                            const Value& milestone_summary, const ToolVocabulary& vocab) {
  StepState st;

  std::int64_t test_files = 0, migration_files = 0, written = 0;
  if (written_files.is_array()) {
    for (const Value& entry : written_files) {
      // Counted before the path is looked at: an entry without a usable path is classified as
      // empty text, has no kind, and ends up as a plain edit.
      ++written;
      const Value* path = core::find(entry, "path");
      const std::string text = path && path->is_string() ? path->get<std::string>() : std::string();
      const auto kind = classify_written_file_kind(text);
      if (kind == "test")
        ++test_files;
      else if (kind == "migration")
        ++migration_files;
    }
  }
  // An entry has at most one kind, so this cannot go below zero: 5 entries with 2 tests and 1
  // migration leave 2.
  const std::int64_t plain_edits = written - test_files - migration_files;

  if (trace.is_array()) {
    for (const Value& row : trace) {
      const Value* tool = core::find(row, "tool");
      if (!tool || !tool->is_string()) continue;
      const auto category = step_trace_category(tool->get<std::string>(), vocab);
      if (!category) continue;
      // Tools of one category add up: two read tools with counts 3 and 2 give 5. A row without an
      // integer count adds 0 but still marks its category.
      st.trace_counts[*category] += step_count_of(row, "count");
      st.mark(*category);
    }
  }

  if (commands.is_array()) {
    for (const Value& record : commands) {
      const Value* command = core::find(record, "command");
      const auto category =
          classify_milestone_command(command && command->is_string() ? command->get<std::string>() : "");
      if (!category) continue;
      ++st.cmd_counts[*category];
      // Only a known outcome replaces the earlier one, so a failed run followed by a record
      // without "failed" still reads as failed.
      if (const auto failed = step_bool_of(record, "failed")) st.cmd_last_failed[*category] = failed;
      st.mark(*category);
    }
  }

  if (milestone_summary.is_object()) {
    // The pointers refer to entries inside milestone_summary, so the sort moves no JSON values.
    std::vector<std::pair<std::string, const Value*>> entries;
    for (const auto& [category, entry] : milestone_summary.items()) entries.emplace_back(category, &entry);
    // An entry without first_sequence sorts as 0. Ties keep the order in which the object lists
    // them.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return step_count_of(*a.second, "first_sequence") < step_count_of(*b.second, "first_sequence");
    });
    for (const auto& [category, entry] : entries) {
      // The summary replaces the tally from the commands rather than adding to it: 2 test commands
      // and a summary count of 7 give 7. The outcome is replaced as well, even by unknown. A
      // category already marked by the commands keeps its earlier place.
      st.cmd_counts[category] = step_count_of(*entry, "count");
      st.cmd_last_failed[category] = step_bool_of(*entry, "last_failed");
      st.mark(category);
    }
  }

  // Has an effect only when the trace showed no edit; otherwise the step stays where the trace put
  // it.
  if (plain_edits > 0) st.mark("edit");
  if (test_files > 0) st.mark("wrote-tests");
  if (migration_files > 0) st.mark("migrations");

  Value steps = Value::array();
  // Both lookups give 0 for an absent category and do not insert it into the map.
  const auto n_trace = [&](const char* c) { return st.trace_counts.count(c) ? st.trace_counts.at(c) : 0; };
  const auto n_cmd = [&](const char* c) { return st.cmd_counts.count(c) ? st.cmd_counts.at(c) : 0; };
  // A category that fails its count check or matches no branch, such as an unfamiliar summary key,
  // is dropped without a step.
  for (const std::string& kind : st.order) {
    if (kind == "explore" && n_trace("explore") > 0) {
      const auto n = n_trace("explore");
      steps.push_back(make_step(kind, "Explored the codebase (" + std::to_string(n) + " read" + step_plural(n) + ")"));
    } else if (kind == "edit" && plain_edits > 0) {
      // The number comes from the written files, not from the trace's edit calls, and leaves out
      // tests and migrations, which have steps of their own.
      steps.push_back(make_step(kind, "Edited " + std::to_string(plain_edits) + " file" + step_plural(plain_edits)));
    } else if (kind == "agent" && n_trace("agent") > 0) {
      const auto n = n_trace("agent");
      steps.push_back(make_step(kind, "Delegated to " + std::to_string(n) + " subagent" + step_plural(n)));
    } else if (kind == "web" && n_trace("web") > 0) {
      steps.push_back(
          make_step(kind, "Searched the web (" + std::to_string(n_trace("web")) + std::string(STEP_TIMES) + ")"));
    } else if (kind == "tolvek" && n_trace("tolvek") > 0) {
      steps.push_back(make_step(
          kind, "Checked tolvek rules/context (" + std::to_string(n_trace("tolvek")) + std::string(STEP_TIMES) + ")"));
    } else if (kind == "test" && n_cmd("test") > 0) {
      const auto last = st.cmd_last_failed.find("test");
      // The field "failed" is set only for a known outcome. A known pass gives false and no extra
      // text; an unknown one leaves the field out.
      const bool known = last != st.cmd_last_failed.end() && last->second.has_value();
      const bool failed = known && last->second.value();
      Value s = make_step(kind, "Ran tests/checks (" + std::to_string(n_cmd("test")) + std::string(STEP_TIMES) +
                                    (failed ? ", last failed" : "") + ")");
      if (known) s["failed"] = failed;
      steps.push_back(std::move(s));
    } else if (kind == "commit" && n_cmd("commit") > 0) {
      steps.push_back(make_step(kind, "Committed (" + std::to_string(n_cmd("commit")) + std::string(STEP_TIMES) + ")"));
    } else if (kind == "push" && n_cmd("push") > 0) {
      steps.push_back(make_step(kind, "Pushed"));
    } else if (kind == "install" && n_cmd("install") > 0) {
      steps.push_back(make_step(kind, "Installed dependencies"));
    } else if (kind == "lint" && n_cmd("lint") > 0) {
      steps.push_back(make_step(kind, "Linted"));
    } else if (kind == "wrote-tests") {
      steps.push_back(
          make_step(kind, "Wrote tests (" + std::to_string(test_files) + " file" + step_plural(test_files) + ")"));
    } else if (kind == "migrations") {
      steps.push_back(make_step(kind, "Edited migrations"));
    }
  }
  return steps;
}

}  // namespace tolvek::agents::session_digest
