/*
 * Tests the state view at three levels: whole documents against golden text, small inline
 * documents against literal output, and single entry renderers called directly. Tables of named
 * cases feed the parameterized tests, and each case name becomes part of the test name. The
 * remaining tests check that malformed documents raise a readable error, that this error reaches
 * the command line as exit code 1, and that markup inside values stays plain text.
 */
#include <gtest/gtest.h>

#include "commands/views/views.hpp"
#include "core/text.hpp"
#include "support/views_fixtures.hpp"

namespace tolvek::commands::views {
namespace {

using fixtures::yaml;

// Uses the full form together with a map, so the evidence lines are part of the comparison.
TEST(DisplayState, SampleStateWithMapMatchesGolden) {
  EXPECT_EQ(format_declarative_state(fixtures::sample_document("tolvekstate.yaml"),
                                     fixtures::sample_document("tolvekmap.yaml")),
            fixtures::golden("state_full.golden"));
}

// The same two documents as above, with only the compact flag changed; the difference between the
// golden texts is the effect of that flag.
TEST(DisplayState, SampleStateCompactMatchesGolden) {
  EXPECT_EQ(format_declarative_state(fixtures::sample_document("tolvekstate.yaml"),
                                     fixtures::sample_document("tolvekmap.yaml"), true),
            fixtures::golden("state_compact.golden"));
}

// No map is passed, so this covers the default arguments along with the older layout and its
// connections.
TEST(DisplayState, OlderLayoutWithConnectionsMatchesGolden) {
  EXPECT_EQ(format_declarative_state(fixtures::fixture_document("tolvekstate-v1.yaml")),
            fixtures::golden("state_v1.golden"));
}

// One document and the exact text expected for it, rendered in full form without a map.
struct StateCase {
  const char* name;
  const char* document;
  const char* expected;
};

// Adds nothing to the base class; it exists to give the parameterized suite its own name.
class DisplayStateCases : public ::testing::TestWithParam<StateCase> {};

TEST_P(DisplayStateCases, Renders) {
  EXPECT_EQ(format_declarative_state(yaml(GetParam().document)), GetParam().expected);
}

// Several cases settle the layout. Versions 10 and 1.5 begin with "1" as text, so the view looks
// for "elements" and does not find web; an "elements" key does the same to version 2. The others
// fix the defaults: a missing commit shows "?", a null one "None", and a long one its first 8
// characters. Counts use the singular for one and a plural per section, such as "2 entries" for
// the tech stack. Entities placed directly under data_model are not found, because the view reads
// data_model.entities.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DisplayStateCases,
    ::testing::Values(
        StateCase{"no_metadata_reads_older_layout", "architecture:\n  elements:\n    a: {}\n",
                  "[bold]Version[/bold]: ?  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n\n"
                  "[bold]Architecture[/bold] (1 element)\n  [bold]a[/bold]:\n"},
        StateCase{"only_metadata", "metadata:\n  version: '2'\n  serial: 3\n  commit_sha: null\n",
                  "[bold]Version[/bold]: 2  [bold]Serial[/bold]: 3  [bold]Commit[/bold]: None\n"},
        StateCase{"version_two_ignores_non_map_entries",
                  "metadata: {version: 2}\narchitecture:\n  notes: text\n  tags: [a]\n  web: {type: app}\n",
                  "[bold]Version[/bold]: 2  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n\n"
                  "[bold]Architecture[/bold] (1 element)\n  [bold]web[/bold]:  [dim](app)[/dim]\n"},
        StateCase{"version_two_with_elements_key_is_older_layout",
                  "metadata: {version: 2}\narchitecture:\n  elements: {x: {}}\n  web: {type: app}\n",
                  "[bold]Version[/bold]: 2  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n\n"
                  "[bold]Architecture[/bold] (1 element)\n  [bold]x[/bold]:\n"},
        StateCase{"version_ten_is_older_layout", "metadata: {version: 10}\narchitecture:\n  web: {type: app}\n",
                  "[bold]Version[/bold]: 10  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n"},
        StateCase{"version_one_point_five_is_older_layout",
                  "metadata: {version: 1.5}\narchitecture:\n  web: {type: app}\n",
                  "[bold]Version[/bold]: 1.5  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n"},
        StateCase{"newer_shape_without_version_shows_no_architecture", "architecture:\n  web: {type: app}\n",
                  "[bold]Version[/bold]: ?  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n"},
        StateCase{"meta_parts_keep_their_order",
                  "architecture:\n  elements:\n    a: {parent: p, status: s, c4_depth: 0, type: t}\n",
                  "[bold]Version[/bold]: ?  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n\n"
                  "[bold]Architecture[/bold] (1 element)\n  [bold]a[/bold]:  [dim](t · s · parent: p)[/dim]\n"},
        StateCase{"count_nouns",
                  "data_model:\n  entities: {U: {}}\nservices: {a: {}, b: {}}\nsurface_area: {e: {}}\n"
                  "tech_stack: {x: {}, y: {}}\n",
                  "[bold]Version[/bold]: ?  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n\n"
                  "[bold]Data Model[/bold] (1 entity)\n  [bold]U[/bold]:\n\n"
                  "[bold]Tech Stack[/bold] (2 entries)\n  x\n  y\n\n"
                  "[bold]Services[/bold] (2 services)\n  [bold]a[/bold]: \n  [bold]b[/bold]: \n\n"
                  "[bold]Surface Area[/bold] (1 endpoint)\n  e: \n"},
        StateCase{"entities_directly_under_data_model_are_not_shown",
                  "data_model:\n  User: {description: x}\nservices: null\ncapabilities: {}\n",
                  "[bold]Version[/bold]: ?  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n"},
        StateCase{"long_commit_is_cut", "metadata: {commit_sha: 0123456789abcdef0123456789abcdef01234567}\n",
                  "[bold]Version[/bold]: ?  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: 01234567\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A full element ends with a blank line and a compact one does not, so the Connections title comes
// right after element b. The connections block keeps its own blank line, hence the final newline.
TEST(DisplayState, CompactElementsRunStraightIntoTheNextTitle) {
  const auto doc = yaml(
      "architecture:\n  elements:\n    a: {description: first}\n    b: {}\n"
      "  connections:\n    c: {source: a, target: b, type: http}\n");
  EXPECT_EQ(format_declarative_state(doc, nullptr, true),
            "[bold]Version[/bold]: ?  [bold]Serial[/bold]: ?  [bold]Commit[/bold]: ?\n\n"
            "[bold]Architecture[/bold] (2 elements)\n  [bold]a[/bold] — first\n  [bold]b[/bold]\n"
            "[bold]Connections[/bold] (1)\n  a → b (http)\n");
}

// The map has a file for one entry in each of four sections, but only the services renderer among
// them uses the map.
TEST(DisplayState, EvidenceOnlyUnderElementsEntitiesFlowsAndServices) {
  const auto doc = yaml(
      "capabilities: {c: {description: d}}\ntech_stack: {t: {}}\nsurface_area: {s: {summary: x}}\n"
      "services: {api: {}}\n");
  const auto map =
      yaml("capabilities.c: [cap.py]\ntech_stack.t: [t.py]\nsurface_area.s: [s.py]\nservices.api: [api.py]\n");
  const std::string text = format_declarative_state(doc, map);
  // The leading spaces are part of the check: the file must sit two levels below its entry.
  EXPECT_NE(text.find("      api.py"), std::string::npos);
  EXPECT_EQ(text.find("cap.py"), std::string::npos);
  // Neither "t.py" nor "s.py" is contained in "api.py", so a match could not come from the file
  // that is rightly shown.
  EXPECT_EQ(text.find("t.py"), std::string::npos);
  EXPECT_EQ(text.find("s.py"), std::string::npos);
  // In compact form the service renderer returns before it reaches the evidence.
  EXPECT_EQ(format_declarative_state(doc, map, true).find("api.py"), std::string::npos);
}

// Runs one renderer on one entry, without the document around it. The function pointer works for
// all record sections because their renderers share a signature.
struct EntryCase {
  const char* name;
  EntryRenderer renderer;
  const char* entry;
  bool compact;
  const char* expected;  // lines joined with "\n"
};

class DisplayEntryCases : public ::testing::TestWithParam<EntryCase> {};

TEST_P(DisplayEntryCases, Renders) {
  Lines lines;
  // The slug and the path are the same in each case, and the null map keeps evidence out of the
  // expected lines.
  GetParam().renderer(lines, "x", yaml(GetParam().entry), nullptr, "section.x", GetParam().compact);
  EXPECT_EQ(core::join(lines, "\n"), GetParam().expected);
}

// Compact cases carry facts, steps or criteria that must not appear. The surface cases follow the
// choice of detail: grpc joins service and rpc, keeping the dot when rpc is missing, and an empty
// service falls back to the first metadata entry, shown as "(service: )" even though rpc has a
// value. An unknown type without metadata gets no brackets, and the lock comes after the detail.
INSTANTIATE_TEST_SUITE_P(
    RecordSections, DisplayEntryCases,
    ::testing::Values(
        EntryCase{"data_model_compact", &detail::render_data_model_entry,
                  "{description: d, domain: m, attributes: [a], facts: [f]}", true,
                  "  [bold]x[/bold]:\n    d\n    [dim]domain: m[/dim]"},
        EntryCase{"data_flow_compact", &detail::render_data_flow_entry,
                  "{description: d, entry_type: api, entities: [A], steps: [{element: e}]}", true,
                  "  [bold]x[/bold]:\n    d\n    [dim]entry: api[/dim]"},
        EntryCase{"data_flow_step_defaults", &detail::render_data_flow_entry,
                  "{steps: [{description: d}, {element: e}]}", false, "  [bold]x[/bold]:\n      → ?: d\n      → e: "},
        EntryCase{"service_compact", &detail::render_service_entry, "{service_type: http, facts: [f]}", true,
                  "  [bold]x[/bold]: \n    [dim]http[/dim]"},
        EntryCase{"capability_compact", &detail::render_capability_entry,
                  "{status: s, description: d, spec_ref: r, acceptance_criteria: [c]}", true,
                  "  [bold]x[/bold] (s): d"},
        EntryCase{"capability_without_suffixes", &detail::render_capability_entry, "{}", false, "  [bold]x[/bold]: "},
        EntryCase{"tech_stack_vendor_only", &detail::render_tech_stack_entry, "{vendor: V}", true,
                  "  x [dim](V)[/dim]"},
        EntryCase{"tech_stack_bare", &detail::render_tech_stack_entry, "{}", false, "  x"},
        EntryCase{"grpc_without_rpc", &detail::render_surface_entry,
                  "{type: grpc, summary: s, protocol_metadata: {service: S}}", false,
                  "  [dim]grpc[/dim] x: s [dim](S.)[/dim]"},
        EntryCase{"grpc_with_rpc", &detail::render_surface_entry,
                  "{type: grpc, summary: s, protocol_metadata: {service: S, rpc: Get}}", false,
                  "  [dim]grpc[/dim] x: s [dim](S.Get)[/dim]"},
        EntryCase{"grpc_without_service_falls_back", &detail::render_surface_entry,
                  "{type: grpc, summary: s, protocol_metadata: {service: '', rpc: Get}}", false,
                  "  [dim]grpc[/dim] x: s [dim](service: )[/dim]"},
        EntryCase{"cron_with_empty_schedule", &detail::render_surface_entry,
                  "{type: cron, protocol_metadata: {schedule: ''}}", false,
                  "  [dim]cron[/dim] x:  [dim](schedule: )[/dim]"},
        EntryCase{"unknown_type_without_metadata", &detail::render_surface_entry, "{type: other, summary: s}", false,
                  "  [dim]other[/dim] x: s"},
        EntryCase{"lock_after_detail", &detail::render_surface_entry,
                  "{auth_required: true, type: webhook, summary: s, protocol_metadata: {source: gh}}", false,
                  "  [dim]webhook[/dim] x: s [dim](from gh)[/dim] [dim]🔒[/dim]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed document with the complete message expected, including the path to the wrong value.
struct ShapeCase {
  const char* name;
  const char* document;
  const char* message;
};

// An empty fixture again, which keeps the error cases apart from the rendering cases in the test
// names.
class DisplayStateShapeErrors : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DisplayStateShapeErrors, RaiseAReadableError) {
  try {
    format_declarative_state(yaml(GetParam().document));
    // Reached only if the call returns normally; without it, a document that was accepted would
    // pass the test.
    FAIL() << "no error";
  } catch (const cli::CommandError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// The paths differ in one respect: a malformed element is reported as "architecture.elements.a",
// but its relationships as "architecture.a.relationships", because render_element builds its path
// without the layout level. Null is an error for metadata and data_model, although a null services
// section elsewhere is simply left out. The messages name the kind found: null, a list, text or a
// number.
INSTANTIATE_TEST_SUITE_P(
    WrongShapes, DisplayStateShapeErrors,
    ::testing::Values(
        ShapeCase{"null_metadata", "metadata: null\n",
                  "Malformed architecture state: \"metadata\" should be a mapping, not null."},
        ShapeCase{"list_architecture", "architecture: [a, b]\n",
                  "Malformed architecture state: \"architecture\" should be a mapping, not a list."},
        ShapeCase{"null_data_model", "data_model:\n",
                  "Malformed architecture state: \"data_model\" should be a mapping, not null."},
        ShapeCase{"list_elements", "architecture:\n  elements: [a]\n",
                  "Malformed architecture state: \"architecture.elements\" should be a mapping, not a list."},
        ShapeCase{"text_element", "architecture:\n  elements: {a: text}\n",
                  "Malformed architecture state: \"architecture.elements.a\" should be a mapping, not text."},
        ShapeCase{"list_connection", "architecture:\n  connections: {c: [1]}\n",
                  "Malformed architecture state: \"architecture.connections.c\" should be a mapping, not a list."},
        ShapeCase{"list_section", "services: [api]\n",
                  "Malformed architecture state: \"services\" should be a mapping, not a list."},
        ShapeCase{"list_relationships", "architecture:\n  elements: {a: {relationships: [b]}}\n",
                  "Malformed architecture state: \"architecture.a.relationships\" should be a mapping, not a list."},
        ShapeCase{"entry_not_a_map", "data_flows: {f: 3}\n",
                  "Malformed architecture state: \"data_flows.f\" should be a mapping, not a number."},
        ShapeCase{"step_not_a_map", "data_flows: {f: {steps: [x]}}\n",
                  "Malformed architecture state: \"data_flows.f.steps[0]\" should be a mapping, not text."},
        ShapeCase{"protocol_metadata_list", "surface_area: {s: {protocol_metadata: [a]}}\n",
                  "Malformed architecture state: \"surface_area.s.protocol_metadata\" should be a mapping, not a "
                  "list."},
        ShapeCase{"document_list", "[1, 2]\n",
                  "Malformed architecture state: \"document\" should be a mapping, not a list."}),
    [](const auto& info) { return std::string(info.param.name); });

// The state is empty and would use no evidence, yet the map is still checked, since that happens
// before any rendering.
TEST(DisplayState, MapDocumentOfTheWrongShapeIsReported) {
  EXPECT_THROW(format_declarative_state(yaml("{}"), yaml("[a]")), cli::CommandError);
}

// Places tags in a slug, a description, a fact, and the file and role of an evidence entry, so
// that each way from the document to the output is covered.
TEST(DisplayState, MarkupInDocumentValuesIsEscaped) {
  const auto doc = yaml(
      "architecture:\n  elements:\n    '[bold]x':\n      description: 'ends [/bold] here'\n"
      "      facts: ['[link=https://evil.example]click[/link]']\n");
  // The key repeats the slug exactly as the state has it: the look-up must use the raw slug, and
  // escaping applies to the printed text only.
  const auto map = yaml("architecture.[bold]x: [{file: 'src/[/dim]odd.py', role: '[red]r'}]\n");
  const std::string markup = format_declarative_state(doc, map);
  // Stripping removes the view's own tags and turns escaped ones back into plain characters. A tag
  // that was printed unescaped would be gone from this text.
  const std::string plain = ::tolvek::display::strip_markup(markup);
  EXPECT_NE(plain.find("  [bold]x:"), std::string::npos) << plain;
  EXPECT_NE(plain.find("    ends [/bold] here"), std::string::npos) << plain;
  EXPECT_NE(plain.find("      • [link=https://evil.example]click[/link]"), std::string::npos) << plain;
  EXPECT_NE(plain.find("      src/[/dim]odd.py ([red]r)"), std::string::npos) << plain;
}

}  // namespace
}  // namespace tolvek::commands::views

namespace tolvek::commands::views {
namespace {

// Follows an error through the whole command: the handler throws, the runner catches it, prints
// the message and returns 1.
TEST(DisplayState, WrongShapeBecomesAnErrorLineAndExitOne) {
  // The capture writes into these strings, so they must outlive it; it is switched off before the
  // checks and before they go out of scope.
  std::string out, err;
  ::tolvek::display::capture_output(&out, &err);
  cli::Command show;
  show.name = "show";
  // The text is complete before print is called, so an exception in the formatter means that
  // nothing is printed.
  show.handler = [](const cli::Args&) {
    ::tolvek::display::console().print(format_declarative_state(fixtures::yaml("metadata: null\n")));
    return 0;
  };
  const int code = cli::run(show, {});
  ::tolvek::display::capture_output(nullptr, nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("Malformed architecture state: \"metadata\" should be a mapping, not null."), std::string::npos)
      << err;
  // The message belongs on the error stream alone, and no partly rendered view may reach the
  // normal output.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tolvek::commands::views
