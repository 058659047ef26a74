#include "hooks/installer.hpp"

#include <stdexcept>

namespace tolvek::hooks::installer {

void install_session_start_hooks(const fs::path&, const std::vector<std::string>&) {
  throw std::logic_error("hook installer not built yet");
}
void install_hooks(const fs::path&, const std::string&, const std::string&, const std::vector<std::string>&) {
  throw std::logic_error("hook installer not built yet");
}
void write_shell_script(const fs::path&, const std::string&) {
  throw std::logic_error("hook installer not built yet");
}
void make_executable(const fs::path&) { throw std::logic_error("hook installer not built yet"); }

}  // namespace tolvek::hooks::installer
