// The guidance texts written into agents' instruction files.
#include <string_view>

#include "wiring/agent_briefing.hpp"

namespace tolvek::wiring::agent_briefing {

// Text for connected projects, also used when the portal supplies an empty text. $PROJECT_ID must
// occur once; the connected writer fills it with the sanitised id, so "abc/../x y" shows up as
// "abc..xy". The text starts right after the opening parenthesis because its first line has to
// equal LEGACY_SECTION_MARKER, with no line feed ahead of it. ShapesOfTheGuidance pins 26 lines,
// each ended by a line feed, and the wording of the setup line at index 5, so an edit that adds,
// removes or moves lines has to change that test too.
extern const std::string_view CORE_TEMPLATE = R"TXT(## tolvek System-level Version Control

This project uses tolvek as the source of truth for expectations of the system: architecture, capabilities, rules, surface area, etc. Project ID: $PROJECT_ID

### Setup
Make sure the tolvek CLI is installed (the `tolvek` command is on your PATH). If there's already a .tolvek dir and a config.yaml, setup may have already been successfully run. You'll know for sure by checking that tolvek is represented in precommit hooks. You can use `tolvek setup` if its not there yet.

### System-level Context — Use the CLI First
The tolvek CLI is what you rely on for the macro layer of development context that you need for guidance and verification. It's your memory and data layer for architecture, surface area and interoperability, capabilities, rules, guiding principles, impact graph, and historical changes to these attributes. You should use tolvek during the plan phase to identify your place in the broader system, current architecture, guiding principles, rules, and more. When the user tasks you with debugging or a root-cause-analysis, tolvek log will show you the history of these system-relevant changes, including surface area of sibling repositories. The MCP pulls data from the tolvek cloud whereas the CLI will try first to use the local cache. Use `tolvek --help` for a full list of commands.

You should always ground in the broader context provided by tolvek and design solutions that are in alignment with the project's architecture, rules, and best practices. The goal is clean, organized implementations that are elegant and DRY-adherent, don't cause unintended collateral effects, and are easy to understand and maintain.

When this project belongs to a broader system, system-wide custom documents live in `.tolvek/guidance/system/`. Read those when working on cross-cutting concerns — integration points, shared data models, conventions that apply across member projects. They are kept in sync by `tolvek sync`.

### Planning + Specs
Source-of-truth specs can be fetched with tolvek. If your change affects any system primitive (architecture, capabilities, data model, surface area, data flows, external services, rules, or tech stack), create a change spec. You can use `tolvek spec new <feature-slug>` to scaffold `.tolvek/changes/<feature-slug>/` with architectural context from the platform. This creates: `proposal.md` (what and why), `design.md` (architectural approach, affected elements, decisions), `deltas/` (behavioral delta specs using ADDED/MODIFIED/REMOVED markers (OpenSpec format)), and `tasks.md` (implementation checklist (optional)). **You only write deltas.** You don't need to edit cumulative spec files — the platform handles that.

### Committing
To help your team understand and track your changes, you're required to create a tolvek attestation along with each commit. Required steps: review all staged changes for adherence to tolvek rules, flagging any that need human review; report how the staged code changes the system; report the provenance of your work; and identify yourself and this session. Only consider staged code when writing the attestation, even if you've worked on other changes in this session.
Use `tolvek attest --example` for full instructions on the attestation (do not pipe to tail or head, you need to see the full output). Your attestation will be validated by a pre-commit hook, so ensure you're accurate and complete.

### Task Status
At the end of every turn, record your task status: `tolvek session status done|needs-human|needs-another-agent`. Use `--note "<text>"` to say what you need the human or other agent for.

### Windows Note
On Windows, Git for Windows includes its own POSIX shell (MSYS2), so the shell commands above (e.g. `shasum`, `cut`) work inside git hooks and Git Bash. You do not need WSL or a separate Unix environment.
)TXT";

// Text for workspaces without a project, so it has no project id to fill in. $RULES_SHOW_BULLET
// stands directly before the memory bullet on the same line: an empty replacement leaves the list
// starting with that bullet, and a non-empty one has to bring its own line break or the two
// bullets would run together. The seeding tests compare both forms byte for byte.
// ShapesOfTheGuidance expects the placeholder at line index 7 and the task status sentence at
// index 25, so lines added above either of them shift what it checks.
extern const std::string_view LOCAL_TEMPLATE = R"TXT(## tolvek — your local engineering context

This workspace uses tolvek in **local mode**: your personal rules, memories, and
skills live on your machine (`~/.tolvek/user/`) and are shared across every
agent, in any folder — no account or project required.

### Use it at session start
$RULES_SHOW_BULLET- `tolvek memory show` — durable, non-obvious facts worth knowing before you start.
- `tolvek skills show` — available skills; `tolvek skills show <slug>` for one in full.
- `tolvek docs show` — unstructured reference docs; `tolvek docs show <name>` for one in full.

Ground your work in this context and keep changes aligned with it.

### Save what you learn
When you uncover a durable, non-obvious fact, save it so the next agent inherits it:
`tolvek memory add "<the fact>" -n "<short name>"`. Add a rule with
`tolvek rules add -n "<name>" -d "<what>"`. Both write to your personal context and
every agent picks them up.

### Connect later
Signing in and connecting a project syncs this local context up to your team and
turns on tolvek's full architecture map, review, and attestation. Until then,
everything above works entirely offline.

### Task Status
At the end of every turn, record your task status: `tolvek session status done|needs-human|needs-another-agent`. Use `--note "<text>"` to say what you need the human or other agent for.
)TXT";

}  // namespace tolvek::wiring::agent_briefing
