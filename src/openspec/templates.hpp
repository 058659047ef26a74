/*
 * Holds the Markdown skeletons as string views over literals, so nothing is allocated or built at
 * run time and all includers share one definition of each. The design document comes in two
 * variants, one with a slot for the architecture context and one with a hint in its place. The
 * technical deltas share one layout of ADDED, MODIFIED and REMOVED headings and differ in title
 * and prompt.
 */
#pragma once
// The documents `spec new` writes into a change spec folder. DESIGN_TEMPLATE has the one
// placeholder "{affected_elements}" and CAPABILITY_DELTA_TEMPLATE the one placeholder "{domain}";
// every other text is written unchanged.
#include <array>
#include <string_view>
#include <utility>

namespace tolvek::openspec {

// The compiler joins adjacent literals without adding anything, so each line needs its own "\n".
// Dropping one would run a heading into the line after it.
inline constexpr std::string_view PROPOSAL_TEMPLATE =
    "# Proposal\n"
    "\n"
    "## Why\n"
    "\n"
    "<!-- The problem or opportunity, in a few sentences. -->\n"
    "\n"
    "## What changes\n"
    "\n"
    "<!-- The behaviour this change adds, modifies or removes. -->\n"
    "\n"
    "## Impact\n"
    "\n"
    "<!-- Affected capabilities, code and users. -->\n";

// The placeholder stands alone between blank lines, so a text of several lines can replace it
// without touching the headings. It must be matched with its braces.
inline constexpr std::string_view DESIGN_TEMPLATE =
    "# Design\n"
    "\n"
    "## Context\n"
    "\n"
    "{affected_elements}\n"
    "\n"
    "## Approach\n"
    "\n"
    "<!-- How the change fits the architecture above. -->\n"
    "\n"
    "## Decisions\n"
    "\n"
    "<!-- Choices made, with the alternatives considered. -->\n"
    "\n"
    "## Risks\n"
    "\n"
    "<!-- What could go wrong, and how it is contained. -->\n";

// Keeps the headings of DESIGN_TEMPLATE in the same order, so a change to the shared sections
// belongs in both. The Approach prompt leaves out "above", as no architecture is listed here.
inline constexpr std::string_view DESIGN_TEMPLATE_NO_CONTEXT =
    "# Design\n"
    "\n"
    "## Context\n"
    "\n"
    "<!-- The architecture elements this change touches. Run `tolvek sync` first to have them listed here. -->\n"
    "\n"
    "## Approach\n"
    "\n"
    "<!-- How the change fits the architecture. -->\n"
    "\n"
    "## Decisions\n"
    "\n"
    "<!-- Choices made, with the alternatives considered. -->\n"
    "\n"
    "## Risks\n"
    "\n"
    "<!-- What could go wrong, and how it is contained. -->\n";

// Task numbers repeat their section's number: 1.1 sits under section 1 and 2.1 under section 2.
inline constexpr std::string_view TASKS_TEMPLATE =
    "# Tasks\n"
    "\n"
    "## 1. Implementation\n"
    "\n"
    "- [ ] 1.1 \n"
    "\n"
    "## 2. Verification\n"
    "\n"
    "- [ ] 2.1 Tests cover the new behaviour\n";

// The parts in angle brackets reach the written file as they are, for its author to fill in. With
// the domain "billing" the first line becomes "# Capability delta: billing".
inline constexpr std::string_view CAPABILITY_DELTA_TEMPLATE =
    "# Capability delta: {domain}\n"
    "\n"
    "## ADDED Requirements\n"
    "\n"
    "### Requirement: <name>\n"
    "The system SHALL <behaviour>.\n"
    "\n"
    "#### Scenario: <name>\n"
    "- **WHEN** <condition>\n"
    "- **THEN** <outcome>\n"
    "\n"
    "## MODIFIED Requirements\n"
    "\n"
    "## REMOVED Requirements\n";

// Primitive type to its delta document, in the order the files are written.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TECHNICAL_DELTA_TEMPLATES = {{
    {"architecture",
     "# Architecture delta\n\n<!-- Elements and connections this change adds, modifies or removes. -->\n"
     "\n## ADDED\n\n## MODIFIED\n\n## REMOVED\n"},
    {"data-model",
     "# Data model delta\n\n<!-- Entities and fields this change adds, modifies or removes. -->\n"
     "\n## ADDED\n\n## MODIFIED\n\n## REMOVED\n"},
    {"surface-area",
     "# Surface area delta\n\n<!-- Endpoints, commands and other entry points. -->\n"
     "\n## ADDED\n\n## MODIFIED\n\n## REMOVED\n"},
    {"data-flows",
     "# Data flows delta\n\n<!-- How data moves between elements. -->\n"
     "\n## ADDED\n\n## MODIFIED\n\n## REMOVED\n"},
    {"external-services",
     "# External services delta\n\n<!-- Third-party services the system calls. -->\n"
     "\n## ADDED\n\n## MODIFIED\n\n## REMOVED\n"},
    {"rules",
     "# Rules delta\n\n<!-- Principles, ADRs, constraints and process rules. -->\n"
     "\n## ADDED\n\n## MODIFIED\n\n## REMOVED\n"},
    {"tech-stack",
     "# Tech stack delta\n\n<!-- Languages, frameworks and tools. -->\n"
     "\n## ADDED\n\n## MODIFIED\n\n## REMOVED\n"},
}};

}  // namespace tolvek::openspec
