#pragma once
// The platform-facing steps the first-run wizard leans on (key check, project list and choice,
// browser sign-in, platform skills, bootstrap), as the wizard needs them. Each forwards to the
// module that owns the exchange.
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::commands::setup_commands::wizard_calls {

namespace fs = std::filesystem;

struct KeyCheck {
  bool accepted = false;
  std::string detail;  // printable explanation of a refusal (plain text)
};
KeyCheck verify_api_key(const std::string& api_key, const std::string& api_url);

// The platform's projects (each with "id" and maybe "title"), or nullopt when the fetch failed.
std::optional<core::Value> list_projects(const std::string& api_key, const std::string& api_url);

// Lets the user find or choose the project: its mapping ("id", maybe "name" and "clone_context"),
// or nullopt when none was chosen.
std::optional<core::Value> discover_or_select_project(const std::optional<fs::path>& repo_path,
                                                      const std::string& api_key, const std::string& api_url,
                                                      bool allow_skip);

// A browser sign-in that did not succeed.
struct DeviceAuthError : RuntimeError {
  using RuntimeError::RuntimeError;
};
// Runs the browser sign-in inline, prints its own lines and stores the issued key with the
// endpoint. Returns the key; throws DeviceAuthError.
std::string run_inline_device_flow(const std::string& api_url);

// Installs the platform skills package and prints the "Platform skills" step line. Never fails.
void install_platform_skills(const fs::path& repo_path);

// Reconciles a cloned context with the codebase; true on success.
bool run_bootstrap(const core::Value& project_id, const std::string& api_key, const std::string& api_url,
                   const fs::path& repo_root, const core::Value& clone_context);

}  // namespace tolvek::commands::setup_commands::wizard_calls
