#pragma once
// Names shared by the readers of the architecture state document.
#include <array>
#include <string_view>

namespace tolvek::utils {

// The top-level sections of the state document that map a record's identifier to the record.
// The data model's entities are a record section too, one level down ("data_model" → "entities").
inline constexpr std::array<std::string_view, 6> RECORD_SECTIONS = {"architecture", "data_flows",   "tech_stack",
                                                                    "services",     "capabilities", "surface_area"};

}  // namespace tolvek::utils
