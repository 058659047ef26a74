#include "display/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "display/markup.hpp"
#include "support/scoped_env.hpp"

namespace tolvek::display {
namespace {

// Both consoles captured into strings for the test's lifetime.
class Captured : public ::testing::Test {
 protected:
  void SetUp() override { capture_output(&out, &err); }
  void TearDown() override {
    capture_output(nullptr, nullptr);
    set_input(nullptr);
  }
  std::string out, err;
};

// Standard output pointed at a pseudo-terminal, so the console sees a real terminal.
class PtyStdout {
 public:
  PtyStdout() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios settings{};
    ::tcgetattr(slave, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // keep "\n" as written
    ::tcsetattr(slave, TCSANOW, &settings);
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::close(slave);
  }
  ~PtyStdout() {
    restore();
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return saved_ >= 0; }
  std::string finish() {
    restore();
    std::string text;
    char buffer[4096];
    pollfd fd{master_, POLLIN, 0};
    while (::poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int master_ = -1;
  int saved_ = -1;
};

TEST_F(Captured, MessagesGoToTheirStreamsWithTheTextUnchanged) {
  info("Run [bold]tolvek setup[/bold] to update the path.");
  success("Rule saved: x [dim](slug)[/dim]");
  warning("These rules need judgment");
  error("No API key found");
  EXPECT_EQ(out, "Run tolvek setup to update the path.\n\u2713 Rule saved: x (slug)\n");
  EXPECT_EQ(err, "Warning: These rules need judgment\nError: No API key found\n");
  EXPECT_FALSE(is_decorated());
  EXPECT_FALSE(console().is_terminal());
  EXPECT_EQ(console().width(), 80);
}

TEST_F(Captured, ConsolePrintsMarkupPlainAndEmptyLines) {
  console().print("[dim]Tip: Connect to [link=https://app.test/settings]tolvek cloud[/link][/dim]");
  console().print();
  console().print_plain("[bold] stays", false);
  err_console().print("e");
  console().clear();
  EXPECT_EQ(out, "Tip: Connect to tolvek cloud\n\n[bold] stays");
  EXPECT_EQ(err, "e\n");
}

TEST_F(Captured, CapturedOutputKeepsDataAsIs) {
  console().print(escape("\x1b[31mdata[/red]"));
  EXPECT_EQ(out, "\x1b[31mdata[/red]\n");
}

// Warnings and errors carry details the platform or a document sent: no control characters in
// them, also in captured output.
TEST_F(Captured, WarningsAndErrorsLoseControlCharacters) {
  error("denied: " + escape("\x1b[8mhidden\x07"));
  warning(
      escape("sync failed: \xc2\x9b"
             "2J\r"));
  EXPECT_EQ(err, "Error: denied: [8mhidden\nWarning: sync failed: 2J\n");
}

TEST(ConsoleTerminal, DecorationFollowsNoColorAndTerm) {
  struct Case {
    const char* no_color;
    const char* term;
    bool decorated;
  };
  const std::vector<Case> cases = {
      {nullptr, "xterm-256color", true},
      {"1", "xterm-256color", false},
      {"", "xterm", false},
      {nullptr, "dumb", false},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("NO_COLOR", c.no_color);
    env.set("TERM", c.term);
    PtyStdout pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
    const bool terminal = console().is_terminal();
    const bool decorated = is_decorated();
    console().print(
        "[bold]hi[/bold] \x1b]0;title\x07"
        "data\x1b[2J\r");
    const std::string shown = pty.finish();
    EXPECT_TRUE(terminal);
    EXPECT_EQ(decorated, c.decorated) << (c.no_color ? c.no_color : "-") << " " << c.term;
    const std::string body = "]0;titledata[2J\n";
    EXPECT_EQ(shown, c.decorated ? "\x1b[1mhi\x1b[0m " + body : "hi " + body);
  }
}

TEST_F(Captured, HeadersAndSections) {
  command_header("setup doctor");
  section_display("Rules", "[dim]none[/dim]", false, true);
  section_display("Raw", "[dim]kept[/dim]", false, false);
  section_display("Doc", "# Title\n\nSome *text*.", true);
  EXPECT_EQ(out,
            "setup doctor\n\n"
            "Rules\nnone\n\n"
            "Raw\n[dim]kept[/dim]\n\n"
            "Doc\nTitle\n\nSome text.\n\n");
}

TEST_F(Captured, PanelIsTitleAndBodyWhenNotDecorated) {
  panel("line one\n[bold]two[/bold]", "Summary", "green");
  panel("body only");
  EXPECT_EQ(out, "Summary\nline one\ntwo\nbody only\n");
}

TEST_F(Captured, TablesAlignColumnsByCellWidth) {
  Table table;
  table.title = "Projects";
  table.columns = {{"ID", "dim", "left"}, {"Name", "bold cyan", "left"}, {"Rules", "", "right"}};
  table.rows = {{"p1", "Alpha", "3"}, {"p22", "\u4e2d\u6587 [x]", "12"}, {"p3"}};
  print_table(table);
  EXPECT_EQ(out,
            "      Projects\n"
            "ID   Name      Rules\n"
            "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
            "\u2500\u2500\u2500\u2500\u2500\u2500\n"
            "p1   Alpha         3\n"
            "p22  \u4e2d\u6587 [x]     12\n"
            "p3\n");
}

TEST_F(Captured, WideTablesWrapCellsToTheConsoleWidth) {
  Table table;
  table.columns = {{"Key", "", "left"}, {"Description", "", "left"}};
  const std::string long_text = "word " + std::string(20, 'x') + std::string(" tail") + std::string(100, ' ') + "end";
  table.rows = {{"k", long_text}};
  print_table(table);
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(text_width(line), 80) << line;
    ++count;
  }
  EXPECT_GT(count, 3);
  EXPECT_NE(out.find("end"), std::string::npos);
}

TEST(Markdown, RendersReadablePlainText) {
  struct Case {
    std::string markdown, plain;
  };
  const std::vector<Case> cases = {
      {"# Title\n\nText with **bold**, *em*, `code` and ~~gone~~.", "Title\n\nText with bold, em, code and gone."},
      {"- one\n- two\n  - nested\n- three", "\u2022 one\n\u2022 two\n  \u2022 nested\n\u2022 three"},
      {"3. c\n4. d", "3. c\n4. d"},
      {"- [x] done\n- [ ] todo", "\u2022 [x] done\n\u2022 [ ] todo"},
      {"See [the docs](https://d.test/x) or <https://a.test>.", "See the docs (https://d.test/x) or https://a.test."},
      {"```\nint x[2];\n  y\n```", "    int x[2];\n      y"},
      {"> quoted\n> text", "\u2502 quoted text"},
      {"a  \nb\nc", "a\nb c"},
      {"Use [bold] and \\[x] and C:\\dir\\", "Use [bold] and [x] and C:\\dir\\"},
      {"&amp; &lt;b&gt; &#x41;", "& <b> A"},
      {"| A | B |\n|---|--:|\n| x | 10 |", "A   B\n\u2500\u2500\u2500\u2500\u2500\nx  10"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_markup(markdown_to_markup(c.markdown, 80)), c.plain) << c.markdown;
}

TEST(Markdown, StylesHeadingsEmphasisAndLinks) {
  const std::string markup = markdown_to_markup("## Head\n\n**b** [l](https://x.test)", 80);
  EXPECT_EQ(markup, "[bold]Head[/]\n\n[bold]b[/] [link=https://x.test]l[/] (https://x.test)");
}

TEST_F(Captured, MarkdownPrintsOnTheTargetConsole) {
  Console err_target(Console::Stream::Err);
  markdown("*hi*", &err_target);
  EXPECT_EQ(err, "hi\n");
  EXPECT_EQ(out, "");
}

TEST_F(Captured, PromptsReturnDefaultsAtEndOfInput) {
  std::istringstream empty("");
  set_input(&empty);
  EXPECT_TRUE(confirm("Continue?", true));
  EXPECT_FALSE(confirm("Continue?"));
  EXPECT_EQ(prompt_text("Name", std::string("bob")), "bob");
  EXPECT_EQ(prompt_text("Key", std::nullopt, true), "");
  EXPECT_EQ(out.rfind("Continue? [y/n] (y): ", 0), 0u) << out;
}

TEST_F(Captured, PromptsReadAnswers) {
  struct Case {
    std::string input;
    bool default_value, answer;
  };
  const std::vector<Case> cases = {
      {"y\n", false, true},         {"YES\n", false, true},  {"n\n", true, false},     {"\n", true, true},
      {"maybe\nno\n", true, false}, {"maybe\n", true, true}, {" y \r\n", false, true},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    set_input(&in);
    EXPECT_EQ(confirm("Go?", c.default_value), c.answer) << c.input;
  }
  std::istringstream in("\nsecret\r\nlast");
  set_input(&in);
  EXPECT_EQ(prompt_text("Name", std::string("dflt")), "dflt");
  EXPECT_EQ(prompt_text("Key", std::nullopt, true), "secret");
  EXPECT_EQ(prompt_text("Tail"), "last");
  EXPECT_NE(out.find("Please enter Y or N"), std::string::npos);
  EXPECT_NE(out.find("Name (dflt): "), std::string::npos);
}

}  // namespace
}  // namespace tolvek::display
