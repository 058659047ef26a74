// Prompts: a question on stdout, one line read from stdin (or the input set for tests).
#include <iostream>
#include <string>

#include "core/terminal.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"

namespace tolvek::display {

namespace {

std::istream*& input_override() {
  static std::istream* input = nullptr;
  return input;
}

std::istream& current_input() {
  if (std::istream* input = input_override()) return *input;
  return std::cin;
}

// One line without its line ending; nullopt at end of input (or a read error). For hidden input
// the caller has turned echo off already.
std::optional<std::string> read_line(bool hidden) {
  std::string line;
  const bool ok = static_cast<bool>(std::getline(current_input(), line));
  if (hidden || !ok) console().print();  // the typed newline was not echoed, or none was typed
  if (!ok && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

void set_input(std::istream* input) { input_override() = input; }

bool input_ended() { return current_input().eof(); }

bool confirm(std::string_view question, bool default_value) {
  const std::string prompt =
      std::string(question) + " " + escape("[y/n]") + " [bold](" + (default_value ? "y" : "n") + ")[/bold]: ";
  while (true) {
    console().print_inline(prompt);
    const auto line = read_line(false);
    if (!line) return default_value;
    const std::string answer = core::lower(core::strip(*line));
    if (answer.empty()) return default_value;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    console().print("[red]Please enter Y or N[/red]");
  }
}

std::string prompt_text(std::string_view question, const std::optional<std::string>& default_value, bool hidden) {
  std::string prompt(question);
  if (default_value && !hidden && !default_value->empty()) prompt += " [bold](" + escape(*default_value) + ")[/bold]";
  prompt += ": ";
  // Echo goes off before the question shows: switching it off flushes pending input, which would
  // otherwise drop (or, a moment earlier, echo) a key typed or pasted as soon as the question appears.
  std::optional<core::EchoOff> echo_off;
  if (hidden && !input_override()) echo_off.emplace();
  console().print_inline(prompt);
  const auto line = read_line(hidden);
  if (!line || line->empty()) return default_value.value_or("");
  return *line;
}

}  // namespace tolvek::display
