#include "commands/setup_wizard_calls.hpp"

#include <stdexcept>

namespace tolvek::commands::setup_commands::wizard_calls {

// The platform client's key check, project list, browser sign-in and bootstrap land with the
// sign-in work; until then each of these says so.
KeyCheck verify_api_key(const std::string&, const std::string&) {
  throw std::logic_error("the platform key check is not built yet");
}
std::optional<core::Value> list_projects(const std::string&, const std::string&) {
  throw std::logic_error("the platform project list is not built yet");
}
std::optional<core::Value> discover_or_select_project(const std::optional<fs::path>&, const std::string&,
                                                      const std::string&, bool) {
  throw std::logic_error("the project chooser is not built yet");
}
std::string run_inline_device_flow(const std::string&) { throw DeviceAuthError("browser sign-in is not built yet"); }
void install_platform_skills(const fs::path&) {}
bool run_bootstrap(const core::Value&, const std::string&, const std::string&, const fs::path&, const core::Value&) {
  return false;
}

}  // namespace tolvek::commands::setup_commands::wizard_calls
