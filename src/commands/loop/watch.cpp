#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <thread>

#include "commands/common/repo.hpp"
#include "commands/loop/loop_internal.hpp"
#include "commands/views/text.hpp"
#include "config/paths.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"

namespace tolvek::commands::loop {

namespace {

using WatchSnapshot = std::map<std::string, fs::file_time_type>;

// Only the entries of the two folders: a redraw reads the in-flight changes' files, never on a
// pass where nothing moved.
WatchSnapshot watch_mtimes(const fs::path& repo_root) {
  WatchSnapshot snapshot;
  for (const fs::path& dir : {paths::ledger_dir(repo_root), paths::loop_dir(repo_root)}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code stat_ec;
      const auto written = fs::last_write_time(it->path(), stat_ec);
      if (!stat_ec) snapshot[it->path().string()] = written;
    }
  }
  return snapshot;
}

std::string watch_cell(const Value& value) {
  if (!value.is_string() || value.get<std::string>().empty()) return "—";
  return value.get<std::string>();
}

std::string watch_age(const Value& ts, double now) {
  if (!ts.is_string() || ts.get<std::string>().empty()) return "—";
  std::tm parts{};
  const std::string text = ts.get<std::string>();
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (!end || *end != '\0') return "—";
  const double then = static_cast<double>(timegm(&parts));
  return std::to_string(static_cast<long long>(std::trunc(now - then))) + "s";
}

void watch_render(const fs::path& repo_root) {
  display::Table table;
  table.title = "tolvek — in-flight changes";
  for (const char* header : {"slug", "loop", "last milestone", "seq", "age", "session"}) {
    display::TableColumn column;
    column.header = header;
    table.columns.push_back(column);
  }
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const std::string& slug : services::ledger_service::in_flight_slugs(repo_root)) {
    const Value summary = services::loop_tracker::status_summary(repo_root, slug);
    const Value milestones = core::get(summary, "milestones", Value::array());
    const Value last_kind =
        milestones.is_array() && !milestones.empty() ? core::get(milestones.back(), "kind") : Value();
    const Value records = core::get(summary, "records", 0);
    std::string session = watch_cell(core::get(summary, "last_session_id"));
    if (session != "—") session = core::encode_utf8(core::decode_utf8(session).substr(0, 12));
    table.rows.push_back({views::esc(slug), views::esc(watch_cell(core::get(summary, "loop"))),
                          views::esc(watch_cell(last_kind)),
                          records.is_number() ? std::to_string(records.get<long long>()) : "0",
                          watch_age(core::get(summary, "last_record_ts"), now), views::esc(session)});
  }
  display::console().clear();
  display::print_table(table);
  display::console().print("[dim]q to quit[/dim]");
}

// A zero interval still yields the processor between passes; the pause is cut in slices so an
// interrupt ends it at once.
constexpr std::chrono::milliseconds kWatchFloor{20};
constexpr std::chrono::milliseconds kWatchSlice{50};

void watch_pause(double interval, const core::InterruptWatch& interrupts) {
  auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(interval)),
                       kWatchFloor);
  while (left.count() > 0 && !interrupts.interrupted()) {
    const auto step = std::min(left, kWatchSlice);
    std::this_thread::sleep_for(step);
    left -= step;
  }
}

int run_watch(const cli::Args& args) {
  const double interval = args.number("interval").value_or(0.5);
  if (!(interval >= 0) || !std::isfinite(interval)) {
    throw cli::UsageError("Invalid value for '--interval': " + core::text_form(args.get("interval")) +
                          " is not a non-negative number.");
  }
  const fs::path root = get_repo_root();
  const core::InterruptWatch interrupts;
  std::optional<WatchSnapshot> last;
  watch_render(root);
  while (!interrupts.interrupted()) {
    if (const auto key = core::read_pending_byte(); key && (*key == 'q' || *key == 'Q')) break;
    WatchSnapshot now = watch_mtimes(root);
    if (!last || now != *last) {
      last = std::move(now);
      watch_render(root);
    }
    watch_pause(interval, interrupts);
  }
  return 0;
}

}  // namespace

cli::Command watch_command() {
  cli::Command command;
  command.name = "watch";
  command.help =
      "Live view of all in-flight changes' ledgers (q to quit).\n"
      "\n"
      "Polls the modification times of the ledger and loop folders and clears and reprints the "
      "screen when they change, the render loop of the live impact view; no file-system watcher, "
      "no live display.";
  cli::Option interval = cli::make_option({"--interval"}, cli::OptKind::Float, "Poll interval in seconds.");
  interval.default_value = 0.5;
  command.options.push_back(interval);
  command.handler = run_watch;
  return command;
}

}  // namespace tolvek::commands::loop
