/*
 * Settles where an API key may be sent, asks the platform whether it accepts the key, and finds
 * the project a repository links to. A caller resolves the endpoint first, verifies a key against
 * that address, then passes the same key and address on to choose a project; no state is kept here
 * between the calls. Failures come back as an empty optional or as false with a text, so callers
 * test results. Titles, paths and addresses are escaped before printing, because the console reads
 * square brackets as markup.
 */
#include "commands/common/api.hpp"

#include <algorithm>

#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "config/settings.hpp"
#include "core/env.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"

namespace tolvek::commands::api {

using core::Value;

namespace {

// A value that is missing, not text, or blank after stripping gives nullopt, so an `api_url`
// holding only spaces counts as not configured.
std::optional<std::string> api_config_text(const Value& map, const char* key) {
  const Value* value = core::find(map, key);
  if (!value || !value->is_string()) return std::nullopt;
  std::string text = core::strip(value->get<std::string>());
  if (text.empty()) return std::nullopt;
  return text;
}

void print_endpoint_hint() {
  display::console().print("  [dim]Set TOLVEK_API_URL to your platform's address (or api_url in " +
                           display::escape(config::global_config_path().string()) + "), then run again.[/dim]");
}

}  // namespace

bool report_no_key_no_endpoint(const config::ApiContext& context) {
  // A non-empty `withheld` counts as something configured even when `api_key` is absent, so one of
  // the three conditions is enough to keep this message silent.
  if ((context.api_key && !context.api_key->empty()) || !context.withheld.empty() || !context.endpoint.empty()) {
    return false;
  }
  display::error("No API key and no platform address are configured");
  display::console().print("  [dim]1. Set TOLVEK_API_URL to your platform's address (or api_url in " +
                           display::escape(config::global_config_path().string()) + ")[/dim]");
  display::console().print("  [dim]2. Run tolvek setup auth <key> (or set TOLVEK_API_KEY)[/dim]");
  return true;
}

namespace {

// An empty or non-text title falls back to the id, so {"id":"7","title":""} is listed as 7. With
// neither, the label is empty.
std::string project_label(const Value& project) {
  const Value* title = core::find(project, "title");
  if (title && title->is_string() && !title->get_ref<const std::string&>().empty()) return title->get<std::string>();
  const Value* id = core::find(project, "id");
  return id ? core::text_form(*id) : std::string();
}

// The id keeps the type it came with: "7" stays text and 42 stays a number. An empty title leaves
// `name` out altogether, so whoever reads the record must be ready to fall back to the id.
Value project_record(const Value& entry) {
  Value record = Value::object();
  record["id"] = entry.contains("id") ? entry["id"] : Value(nullptr);
  const Value* title = core::find(entry, "title");
  if (title && title->is_string() && !title->get_ref<const std::string&>().empty()) record["name"] = *title;
  const Value* clone = core::find(entry, "clone_context");
  if (clone && core::truthy(*clone)) record["clone_context"] = *clone;
  return record;
}

// Ids may arrive as numbers or as text. For a wanted 7, both 7 and " 7 " match, but "07" does not,
// because text is compared with the decimal form of the number.
bool same_project_id(const Value& id, long long wanted) {
  if (id.is_number_integer()) return id.get<long long>() == wanted;
  if (id.is_string()) return core::strip(id.get<std::string>()) == std::to_string(wanted);
  return false;
}

// The user's pick from a numbered list; nullopt for a skip, an end of input or three wrong answers.
std::optional<std::size_t> pick_project(const std::vector<Value>& projects, bool allow_skip) {
  auto& out = display::console();
  out.print();
  out.print("  [bold]Projects you can access:[/bold]");
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const Value* id = core::find(projects[i], "id");
    out.print("    [cyan]" + std::to_string(i + 1) + "[/cyan]  " + display::escape(project_label(projects[i])) +
              " [dim](" + display::escape(id ? core::text_form(*id) : "") + ")[/dim]");
  }
  out.print();
  const std::string question =
      allow_skip ? "[bold]Select a project[/bold] (number, blank to skip)" : "[bold]Select a project[/bold] (number)";
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string answer = core::strip(display::prompt_text(question, std::string()));
    // Tested before the answer is looked at, so that an ended input stops the loop at once instead
    // of counting as a reply.
    if (display::input_ended()) return std::nullopt;
    // Without `allow_skip` a blank answer drops through to the message below and uses up one of
    // the three attempts.
    if (answer.empty()) {
      if (allow_skip) return std::nullopt;
    } else if (std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               answer.size() < 6) {
      // At most five digits get here, so the value is no more than 99999 and `stoul` cannot fail
      // or overflow. The list is numbered from 1: an answer of 2 returns index 1, and 0 is
      // refused.
      const std::size_t n = std::stoul(answer);
      if (n >= 1 && n <= projects.size()) return n - 1;
    }
    out.print("[red]Please enter a number between 1 and " + std::to_string(projects.size()) + "[/red]");
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyEndpoint> resolve_key_endpoint(const std::optional<fs::path>& repo_root, bool may_ask) {
  // The user's own endpoint wins over whatever the repository names, and the stored key belongs to it.
  const config::ApiContext user = config::resolve_api_context(std::nullopt);
  std::optional<std::string> url;
  if (!user.endpoint.empty()) url = user.endpoint;
  bool confirmed = false;
  if (!url) {
    if (repo_root) url = api_config_text(config::load_local_config(*repo_root), "api_url");
    if (!url) {
      display::error("No platform endpoint is configured, so there is nowhere to send an API key.");
      print_endpoint_hint();
      return std::nullopt;
    }
  }
  // From here on an empty `user.endpoint` means that `url` came from the repository, since the
  // case with neither has already returned.
  if (user.endpoint.empty()) {
    // With no terminal on standard input nobody can agree, so the question is skipped and
    // `confirmed` stays false.
    if (may_ask && core::is_terminal(core::StdStream::In)) {
      display::console().print("  This repository's configuration names the platform at [bold]" +
                               display::escape(*url) + "[/bold], which you have not configured yourself.");
      // The default answer is no, and even a yes is dropped once the input has ended.
      confirmed = display::confirm("  Send your API key to [bold]" + display::escape(*url) + "[/bold]?", false) &&
                  !display::input_ended();
    }
    if (!confirmed) {
      display::error("Not sending your API key to " + display::escape(*url) +
                     ": only this repository's configuration names it.");
      print_endpoint_hint();
      return std::nullopt;
    }
    // `stored_key` stays empty here even if the user has a key on file, so the caller must obtain
    // one for this endpoint explicitly.
    return KeyEndpoint{*url, std::nullopt, true};
  }
  KeyEndpoint chosen{*url, std::nullopt, false};
  if (user.api_key && !user.api_key->empty()) chosen.stored_key = user.api_key;
  return chosen;
}

std::pair<bool, std::string> verify_api_key(const std::string& api_key, const std::string& api_url) {
  try {
    protocol::verify_key(api_key, api_url);
    return {true, ""};
  } catch (const protocol::PlatformError& failure) {
    // These two statuses are a verdict on the key itself; other failures pass on the exception's
    // own text.
    if (failure.status == 401 || failure.status == 403) {
      return {false, "the platform rejected the key (HTTP " + std::to_string(failure.status) + ")"};
    }
    return {false, failure.what()};
  } catch (const std::exception& failure) {
    return {false, failure.what()};
  }
}

std::optional<Value> discover_or_select_project(const std::optional<fs::path>&, const std::string& api_key,
                                                const std::string& api_url, std::optional<long long> project_id,
                                                bool allow_skip) {
  const auto projects = protocol::list_projects(api_key, api_url);
  if (project_id) {
    // No list at all differs from an empty one: without a list the id is taken unchecked and the
    // record has no name, while an empty list ends in the error below.
    if (!projects) {
      display::warning("Could not fetch your projects to check project " + std::to_string(*project_id) +
                       " — linking it as given");
      return Value{{"id", *project_id}};
    }
    for (const Value& entry : *projects) {
      const Value* id = core::find(entry, "id");
      if (id && same_project_id(*id, *project_id)) return project_record(entry);
    }
    display::error("Project " + std::to_string(*project_id) + " is not among the projects this API key can access");
    return std::nullopt;
  }
  if (!projects) {
    display::error("Could not fetch projects — check your API key and network");
    return std::nullopt;
  }
  std::vector<Value> usable;
  for (const Value& entry : *projects) {
    // Entries without a usable id cannot be linked, so they are dropped before the count decides
    // between a yes/no question and a numbered list.
    if (entry.contains("id") && !entry["id"].is_null()) usable.push_back(entry);
  }
  if (usable.empty()) {
    if (allow_skip) {
      display::info("No projects found for this API key.");
    } else {
      display::error("No projects found for this API key. Create one in the web portal, then run again.");
    }
    return std::nullopt;
  }
  if (usable.size() == 1) {
    const Value& only = usable.front();
    const bool yes = display::confirm("  Use project [bold]" + display::escape(project_label(only)) + "[/bold] (" +
                                          display::escape(core::text_form(only["id"])) + ")?",
                                      true);
    if (yes) return project_record(only);
    // Declining is a normal outcome when skipping is allowed, so it is reported as an error only
    // otherwise.
    if (!allow_skip) display::error("No project selected");
    return std::nullopt;
  }
  const auto pick = pick_project(usable, allow_skip);
  if (!pick) {
    // A blank answer under `allow_skip` stays silent, but an input that ended is reported even
    // then, because nobody chose to skip.
    if (!allow_skip || display::input_ended()) display::error("No project selected");
    return std::nullopt;
  }
  return project_record(usable[*pick]);
}

}  // namespace tolvek::commands::api
