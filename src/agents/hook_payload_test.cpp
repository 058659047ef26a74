/*
 * Feeds text to the payload reader through a pipe placed on standard input and checks that only a
 * JSON object comes through, other input giving an empty object.
 */
#include "agents/hook_payload.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tolvek::agents {
namespace {

using core::Value;

// Runs read_hook_payload with `data` arriving on stdin through a pipe.
Value payload_from_stdin(const std::string& data) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  // A pipe holds only a limited amount, so writing 17 MiB before reading starts would block
  // forever; hence a thread of its own. Closing the write end is what the reader sees as end of
  // input.
  std::thread writer([&] {
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  Value result = read_hook_payload();
  // Drain whatever the reader left so that the writer can finish.
  char buf[65536];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  writer.join();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  return result;
}

TEST(HookPayload, DecodesOnlyAnObject) {
  struct Case {
    std::string text;
    Value expected;
  };
  const std::vector<Case> cases = {
      {R"({"session_id":"s1","tool_input":{"command":"ls"}})",
       Value::parse(R"({"session_id":"s1","tool_input":{"command":"ls"}})")},
      {"", Value::object()},
      {"   ", Value::object()},
      {"[1,2]", Value::object()},
      {"\"text\"", Value::object()},
      {"{\"a\":", Value::object()},
      {"not json", Value::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_from_stdin(c.text), c.expected) << c.text;
}

TEST(HookPayload, ReadsStdinBounded) {
  EXPECT_EQ(payload_from_stdin(R"({"stop_hook_active":true})"), Value::parse(R"({"stop_hook_active":true})"));
  EXPECT_EQ(payload_from_stdin(""), Value::object());
  // Valid JSON of 17 MiB, so its size alone, over the 16 MiB limit, causes the empty object.
  std::string huge = "{\"x\":\"" + std::string(17u << 20, 'a') + "\"}";
  EXPECT_EQ(payload_from_stdin(huge), Value::object());
}

}  // namespace
}  // namespace tolvek::agents
