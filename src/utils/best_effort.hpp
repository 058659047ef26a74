#pragma once
// A labelled step that may fail without spoiling the command around it.
#include <functional>
#include <string_view>

namespace tolvek::utils {

// Runs `step`; any failure it throws is swallowed and noted as a debug line naming `label`.
// Returns whether the step ran to its end. An Exit request of the command line still passes.
[[nodiscard]] bool best_effort(std::string_view label, const std::function<void()>& step);

}  // namespace tolvek::utils
