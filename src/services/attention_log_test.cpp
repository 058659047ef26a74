/*
 * Checks the log from both ends: what append returns and writes, and what read makes of the file.
 * Most tests append into a fresh GitRepo and compare the returned record with the raw line or with
 * the result of read. The leniency test writes the file itself, as append can write nothing but
 * objects. The last test runs appends from several processes and threads at once and counts what
 * reached the file.
 */
#include "services/attention_log.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::attention_log {
namespace {

using testing::GitRepo;

// A file that ends in a line break gives one more piece than it has lines, the last one empty. The
// log must exist, since the result of the read is dereferenced unchecked.
std::vector<std::string> raw_lines(const fs::path& root) {
  return core::split(*core::read_file(paths::attention_jsonl(root)), "\n");
}

TEST(AttentionLogTest, FirstAppendCreatesTheFolderAndOneLine) {
  GitRepo repo;
  const Value record = append(repo.path(), {"permission", "may I run make?", "claude-code", "S1"});
  const std::vector<std::string> lines = raw_lines(repo.path());
  ASSERT_EQ(lines.size(), 2u);  // one line and the empty piece after its line break
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(core::parse_json(lines[0]), record);
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "agent", "kind", "text", "created_at"}));
  EXPECT_TRUE(core::Regex("^[0-9a-f]{32}\\z").match(record["id"].get<std::string>()));
  EXPECT_TRUE(
      core::Regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\z").match(record["created_at"].get<std::string>()));
}

TEST(AttentionLogTest, KindsAndTexts) {
  struct Case {
    std::string kind;
    std::optional<std::string> text;
    std::string stored_kind;
    std::string stored_text;
  };
  // This is 600 code points but 601 bytes in UTF-8. A cap on bytes would keep the accented letter
  // and 498 x; the expected 499 shows that code points are counted.
  const std::string accented = "\u00e9" + std::string(599, 'x');
  const std::vector<Case> cases = {
      {"warning", "w", "question", "w"},
      {"Question", "q", "question", "q"},
      {"review", "r", "review", "r"},
      {"task", std::nullopt, "task", ""},
      {"question", "", "question", ""},
      {"question", std::string(501, 'x'), "question", std::string(500, 'x')},
      {"question", std::string(500, 'y'), "question", std::string(500, 'y')},
      {"question", accented, "question", "\u00e9" + std::string(499, 'x')},
  };
  GitRepo repo;
  for (const Case& c : cases) {
    // Leaving out the last two fields of Signal gives empty optionals, which must be stored as
    // null.
    const Value record = append(repo.path(), {c.kind, c.text});
    EXPECT_EQ(record["kind"], c.stored_kind) << c.kind;
    EXPECT_EQ(record["text"], c.stored_text) << c.kind;
    EXPECT_EQ(record["agent"], nullptr);
    EXPECT_EQ(record["session_id"], nullptr);
  }
  // The cases share one repository, so the count shows that each append added a record, even for
  // an unknown kind or an absent text.
  EXPECT_EQ(read(repo.path()).size(), cases.size());
}

TEST(AttentionLogTest, LineBreaksAndNonAsciiStayOnOneAsciiLine) {
  GitRepo repo;
  append(repo.path(), {"question", "line one\nline two \u00e9 \U0001F600"});
  const std::string line = raw_lines(repo.path())[0];
  EXPECT_NE(line.find("line one\\nline two \\u00e9 \\ud83d\\ude00"), std::string::npos);
  EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(read(repo.path())[0]["text"], "line one\nline two \u00e9 \U0001F600");
}

TEST(AttentionLogTest, ReadKeepsAppendOrder) {
  GitRepo repo;
  const Value first = append(repo.path(), {"question", "first"});
  const Value second = append(repo.path(), {"task", "second"});
  const Value records = read(repo.path());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], first);
  EXPECT_EQ(records[1], second);
  EXPECT_NE(first["id"], second["id"]);
}

TEST(AttentionLogTest, ReadIsLenient) {
  GitRepo repo;
  EXPECT_EQ(read(repo.path()), Value::array());
  const fs::path log = paths::attention_jsonl(repo.path());
  core::ensure_dir(log.parent_path());
  // Of these nine lines the first and the eighth are objects. The array, the number and the quoted
  // string are valid JSON but still skipped, and the CRLF endings must not get in the way of
  // parsing.
  core::atomic_write(
      log, "{\"id\":\"a\"}\r\n\r\n   \r\nplain text\r\n[1,2]\r\n42\r\n\"text\"\r\n{\"kind\":\"task\"}\r\n{broken\r\n");
  EXPECT_EQ(read(repo.path()), (Value::array({Value{{"id", "a"}}, Value{{"kind", "task"}}})));
}

// Threads in several processes appending at once: every line lands whole and parses.
TEST(AttentionLogTest, ConcurrentAppendsLoseNoLine) {
  GitRepo repo;
  constexpr int kProcesses = 4, kThreads = 3, kEach = 25;
  auto burst = [&](int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The loop counter is captured by value, as it changes while the threads run. The references
      // stay valid because burst joins its threads before it returns.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          append(repo.path(), {"task", std::to_string(process) + "/" + std::to_string(t) + "/" + std::to_string(i) +
                                           " " + std::string(300, 'z')});
        }
      });
    }
    for (auto& thread : threads) thread.join();
  };
  // The children are forked before this process starts its own threads: a fork carries over only
  // the calling thread, and a lock held by another one would stay locked in the child.
  const std::vector<pid_t> children = tolvek::testing::fork_workers(1, kProcesses, burst);
  burst(0);
  tolvek::testing::expect_workers_succeed(children);
  std::vector<std::string> lines = raw_lines(repo.path());
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  // The parent's burst counts as one more process: (4 + 1) * 3 * 25 = 375 lines.
  const std::size_t total = (kProcesses + 1) * kThreads * kEach;
  ASSERT_EQ(lines.size(), total);
  std::set<std::string> texts;
  for (const std::string& line : lines) {
    const auto record = core::try_parse_json(line);
    ASSERT_TRUE(record && record->is_object()) << line;
    texts.insert((*record)["text"].get<std::string>());
  }
  // The line count alone would miss a record written twice in place of a lost one; 375 distinct
  // texts rule that out.
  EXPECT_EQ(texts.size(), total);
}

}  // namespace
}  // namespace tolvek::services::attention_log
