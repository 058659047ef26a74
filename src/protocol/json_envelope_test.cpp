/*
 * Checks how typed records become one line of JSON and back, and which inputs they refuse. Two
 * tables drive much of the work: each row pairs a function instantiated for one model with JSON
 * text, so a single parameterised test can serve many record types. A good row is parsed, built
 * with from_value, printed with envelope_line, compared as exact text, and its printed data is
 * read back for equality. A bad row must throw core::InvalidInput with a message that holds the
 * expected text. The single tests at the end cover what the tables leave out: emit and its
 * captured output, records filled in by code, NaN and infinity, and YAML values.
 */
#include "protocol/json_envelope.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/yaml.hpp"
#include "display/output.hpp"

namespace tolvek::protocol::json_envelope {
namespace {

using core::parse_json;

// Wraps the expected data text exactly as the envelope does, with no spaces and "v" before "data".
// The text is pasted in unparsed, so a stray space or a swapped key in an expectation makes the
// comparison fail.
std::string line_with(const std::string& data) { return "{\"v\":1,\"data\":" + data + "}"; }

// Builds M from `input`, checks that its printed data reads back into an equal record, and
// gives the printed line.
template <class M>
std::string built_line(const Value& input) {
  // The record is built from the bare data, not from an envelope; the wrapper appears only once
  // envelope_line has run.
  const M built = M::from_value(input);
  const std::string line = envelope_line(built);
  const Value printed = parse_json(line);
  // Compares records rather than text, so it catches a value that prints well but reads back
  // differently. EXPECT_EQ is needed here because the ASSERT macros return without a value and
  // would not compile in a function that returns a string; on a mismatch the line is still
  // returned and the caller's own check runs too.
  EXPECT_EQ(M::from_value(printed.at("data")), built) << line;
  return line;
}

// One row of the good table. It holds only pointers to literals and to a function, so the table
// owns nothing and has nothing to free.
struct ModelCase {
  // Serves both as the printed form of the row and, through test_name, as the test's name, so it
  // has to stay unique once its punctuation is replaced.
  const char* label;
  // A plain function pointer hides the model type: built_line<RuleItem> and built_line<Session>
  // have the same signature, which lets rows for different models share one array.
  std::string (*line_of)(const Value&);
  const char* input;
  const char* data;  // the expected "data" text
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as ModelCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.label; }

// Turns a label into a name GoogleTest accepts, which means letters, digits and underscores only.
// Each other character becomes one underscore, so "last, in" gives "last__in". Two labels that
// differ only in punctuation would therefore collide, and GoogleTest refuses duplicate names.
std::string test_name(const char* label) {
  std::string name;
  // The cast matters because std::isalnum has undefined behaviour for negative values, which a
  // plain char can hold for bytes above 127.
  for (const char* p = label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

class ContractModelTest : public ::testing::TestWithParam<ModelCase> {};

// Compares whole lines as text, so key order, defaults and the spelling of each key are all part
// of the contract. Reordering a model's printed fields fails here even though the JSON would mean
// the same. The read-back half of the name is done inside built_line.
TEST_P(ContractModelTest, PrintsDataInFieldOrderAndReadsBack) {
  const ModelCase& c = GetParam();
  EXPECT_EQ(c.line_of(parse_json(c.input)), line_with(c.data));
}

// Shared by the first two rows, which spell their input keys differently (owningScope and
// owning_scope) but must print the same text. It also shows the defaults for keys those inputs
// omit, such as "active" for status, {} for metadata and null for rationale.
constexpr const char* kRuleData =
    R"({"id":"no-force","owningScope":"team","scopeId":7,"status":"active","metadata":{},)"
    R"("ruleType":"constraint","name":"No force push","description":"","rationale":null,)"
    R"("commandPattern":"git push --force","enforcement":"deny","appliesAt":["pre_push"],)"
    R"("applicableFilePatterns":[],"checkType":null})";

// Inputs often list keys out of order or leave some out, so that the output proves field order and
// defaults. Unknown keys depend on the model: RuleItem and SkillItem keep them after their own
// fields, while PersonalCounts and MemoriesData drop them. ImpactData sorts each entry but not the
// entries themselves: {"web":["z.ts","b.ts"],"api":["a.py"]} keeps web first and gives
// ["b.ts","z.ts"]. There a text counts as its characters, so "cab" becomes ["a","b","c"], and a
// map counts as its keys, so {"y":1,"x":2} becomes ["x","y"].
const ModelCase kModelCases[] = {
    // The item family: aliases or field names, extra keys kept, defaults.
    {"rule by aliases", built_line<RuleItem>,
     R"({"id":"no-force","owningScope":"team","scopeId":7,"ruleType":"constraint","name":"No force push",)"
     R"("commandPattern":"git push --force","enforcement":"deny","appliesAt":["pre_push"]})",
     kRuleData},
    {"rule by field names", built_line<RuleItem>,
     R"({"id":"no-force","owning_scope":"team","scope_id":7,"rule_type":"constraint","name":"No force push",)"
     R"("command_pattern":"git push --force","enforcement":"deny","applies_at":["pre_push"]})",
     kRuleData},
    {"rule keeps extra keys last, in the order given", built_line<RuleItem>,
     R"({"source":"personal","id":"r","owningScope":"personal","ruleType":"principle","name":"N","slug":"r"})",
     R"({"id":"r","owningScope":"personal","scopeId":null,"status":"active","metadata":{},"ruleType":"principle",)"
     R"("name":"N","description":"","rationale":null,"commandPattern":null,"enforcement":null,"appliesAt":[],)"
     R"("applicableFilePatterns":[],"checkType":null,"source":"personal","slug":"r"})"},
    {"rule keeps a text scope id and its metadata order", built_line<RuleItem>,
     R"({"id":"r","owningScope":"project","scopeId":"p-9","status":"draft","metadata":{"z":[true,null],"a":1.5},)"
     R"("ruleType":"check","name":"N","applicableFilePatterns":["src/**"],"checkType":"semantic"})",
     R"({"id":"r","owningScope":"project","scopeId":"p-9","status":"draft","metadata":{"z":[true,null],"a":1.5},)"
     R"("ruleType":"check","name":"N","description":"","rationale":null,"commandPattern":null,"enforcement":null,)"
     R"("appliesAt":[],"applicableFilePatterns":["src/**"],"checkType":"semantic"})"},
    {"alias wins over field name", built_line<RuleItem>,
     R"({"id":"r","owning_scope":"b","owningScope":"a","ruleType":"t","name":"N"})",
     R"({"id":"r","owningScope":"a","scopeId":null,"status":"active","metadata":{},"ruleType":"t","name":"N",)"
     R"("description":"","rationale":null,"commandPattern":null,"enforcement":null,"appliesAt":[],)"
     R"("applicableFilePatterns":[],"checkType":null})"},
    {"owned item alone", built_line<ContextOwnedItem>, R"({"id":"x","owningScope":"personal","kind":"note"})",
     R"({"id":"x","owningScope":"personal","scopeId":null,"status":"active","metadata":{},"kind":"note"})"},
    {"memory defaults", built_line<MemoryItem>, R"({"id":"m1","owningScope":"personal","key":"style"})",
     R"({"id":"m1","owningScope":"personal","scopeId":null,"status":"active","metadata":{},"key":"style",)"
     R"("content":""})"},
    {"skill by field names", built_line<SkillItem>,
     R"({"id":"s1","owning_scope":"team","scope_id":3,"slug":"review","content":"# Review","enabled":false,"x":1})",
     R"({"id":"s1","owningScope":"team","scopeId":3,"status":"active","metadata":{},"slug":"review",)"
     R"("content":"# Review","enabled":false,"x":1})"},
    {"skill defaults", built_line<SkillItem>, R"({"id":"s1","owningScope":"team","slug":"review"})",
     R"({"id":"s1","owningScope":"team","scopeId":null,"status":"active","metadata":{},"slug":"review",)"
     R"("content":"","enabled":true})"},

    // Lists, mutation and status.
    {"empty rules", built_line<RulesData>, R"({"rules":[]})", R"({"rules":[]})"},
    {"rules hold items by alias", built_line<RulesData>,
     R"({"rules":[{"id":"a","owning_scope":"team","rule_type":"adr","name":"A","source":"x"}]})",
     R"({"rules":[{"id":"a","owningScope":"team","scopeId":null,"status":"active","metadata":{},"ruleType":"adr",)"
     R"("name":"A","description":"","rationale":null,"commandPattern":null,"enforcement":null,"appliesAt":[],)"
     R"("applicableFilePatterns":[],"checkType":null,"source":"x"}]})"},
    {"memories with default facets", built_line<MemoriesData>, R"({"memories":[],"other":1})",
     R"({"memories":[],"facets":{}})"},
    {"memories with facets", built_line<MemoriesData>, R"({"memories":[],"facets":{"tags":{"b":2,"a":1}}})",
     R"({"memories":[],"facets":{"tags":{"b":2,"a":1}}})"},
    {"skills", built_line<SkillsData>, R"({"skills":[{"id":"s","owningScope":"personal","slug":"s"}]})",
     R"({"skills":[{"id":"s","owningScope":"personal","scopeId":null,"status":"active","metadata":{},)"
     R"("slug":"s","content":"","enabled":true}]})"},
    {"mutation keeps the item as given", built_line<ContextMutationData>,
     R"({"primitive":"rule","operation":"created","item":{"id":"r","owningScope":"personal","zz":[1,2]}})",
     R"({"primitive":"rule","operation":"created","item":{"id":"r","owningScope":"personal","zz":[1,2]}})"},
    {"counts default to zero", built_line<PersonalCounts>, R"({})", R"({"rules":0,"memories":0,"skills":0})"},
    {"counts drop extra keys", built_line<PersonalCounts>, R"({"skills":4,"docs":9,"rules":2})",
     R"({"rules":2,"memories":0,"skills":4})"},
    {"connected info defaults", built_line<ConnectedInfo>, R"({})", R"({"team":null,"tier":null})"},
    {"local status", built_line<ContextStatusData>, R"({"mode":"local","personal_counts":{}})",
     R"({"mode":"local","personal_counts":{"rules":0,"memories":0,"skills":0},"connected":null})"},
    {"connected status", built_line<ContextStatusData>,
     R"({"mode":"connected","personal_counts":{"rules":1},"connected":{"tier":"pro","team":"core"}})",
     R"({"mode":"connected","personal_counts":{"rules":1,"memories":0,"skills":0},)"
     R"("connected":{"team":"core","tier":"pro"}})"},

    // Sessions and process.
    {"session defaults", built_line<Session>, R"({"slug":"add-login","chain_verified":true})",
     R"({"slug":"add-login","agent":null,"session_id":null,"head":null,"chain_verified":true,"updated_at":null})"},
    {"session list", built_line<SessionListData>,
     R"({"sessions":[{"updated_at":"2025-01-02T03:04:05Z","slug":"s","agent":"claude-code","session_id":"abc",)"
     R"("head":"f00","chain_verified":false}]})",
     R"({"sessions":[{"slug":"s","agent":"claude-code","session_id":"abc","head":"f00","chain_verified":false,)"
     R"("updated_at":"2025-01-02T03:04:05Z"}]})"},
    {"process defaults", built_line<ProcessData>, R"({"has_ledger":false})",
     R"({"has_ledger":false,"tier":null,"slug":null,"ledger":null,"milestones":[],"review_rounds":null,)"
     R"("tests":null,"spec":null})"},
    {"process in full", built_line<ProcessData>,
     R"({"has_ledger":true,"tier":"standard","slug":"s","ledger":{"records":3,"chain_verified":true},)"
     R"("milestones":[{"kind":"spec_approved"}],"review_rounds":2,"tests":[{"name":"unit","ok":true}],)"
     R"("spec":{"path":"changes/s"}})",
     R"({"has_ledger":true,"tier":"standard","slug":"s","ledger":{"records":3,"head":null,"chain_verified":true},)"
     R"("milestones":[{"kind":"spec_approved"}],"review_rounds":2,"tests":[{"name":"unit","ok":true}],)"
     R"("spec":{"path":"changes/s"}})"},

    // Architecture impact: entries sorted, keys in the producer's order.
    {"impact sorts each entry, keeps key order", built_line<ImpactData>,
     R"({"affected_elements":{"web":["z.ts","b.ts"],"api":["a.py"]},"applicable_rules":{"adr-1":{"t":"x"}},)"
     R"("unmapped_files":["README.md"],"has_map":true})",
     R"({"affected_elements":{"web":["b.ts","z.ts"],"api":["a.py"]},"applicable_rules":{"adr-1":{"t":"x"}},)"
     R"("unmapped_files":["README.md"],"has_map":true})"},
    {"impact already sorted is unchanged", built_line<ImpactData>,
     R"({"affected_elements":{"api":["a.py","b.py"]},"applicable_rules":{},"unmapped_files":[],"has_map":false})",
     R"({"affected_elements":{"api":["a.py","b.py"]},"applicable_rules":{},"unmapped_files":[],"has_map":false})"},
    {"impact takes a text as its characters and a map as its keys", built_line<ImpactData>,
     R"({"affected_elements":{"t":"cab","m":{"y":1,"x":2}},"applicable_rules":{},"unmapped_files":[],"has_map":true})",
     R"({"affected_elements":{"t":["a","b","c"],"m":["x","y"]},"applicable_rules":{},"unmapped_files":[],)"
     R"("has_map":true})"},

    // Projects and workspaces.
    {"project summary defaults", built_line<ProjectSummary>, R"({"id":12})",
     R"({"id":12,"title":"","description":"","active":true,"github_owner":null,"github_repo":null,)"
     R"("github_branch":null})"},
    {"project list", built_line<ProjectListData>,
     R"({"projects":[{"id":1,"title":"T","active":false,"github_owner":"o","github_repo":"r","github_branch":"main"}]})",
     R"({"projects":[{"id":1,"title":"T","description":"","active":false,"github_owner":"o","github_repo":"r",)"
     R"("github_branch":"main"}]})"},
    {"project metadata", built_line<ProjectMetadataData>,
     R"({"project_id":9,"github_connected":true,"team":{"name":"core","seats":3}})",
     R"({"project_id":9,"title":"","active":true,"github_connected":true,"team":{"name":"core","seats":3},)"
     R"("subscription":null,"automations":null})"},
    {"workspace list", built_line<WorkspaceListData>,
     R"({"workspaces":[{"path":"/src/app","project_id":"42"},{"path":"/src/lib"}]})",
     R"({"workspaces":[{"path":"/src/app","project_id":"42"},{"path":"/src/lib","project_id":null}]})"},

    // Specs, docs and state.
    {"spec list unavailable", built_line<SpecListData>, R"({"available":false,"reason":"not connected"})",
     R"({"available":false,"specs":[],"reason":"not connected"})"},
    {"spec list available", built_line<SpecListData>,
     R"({"available":true,"specs":[{"domain":"auth","updated_at":"2025-02-01","ignored":1},{"domain":"billing"}]})",
     R"({"available":true,"specs":[{"domain":"auth","updated_at":"2025-02-01"},)"
     R"({"domain":"billing","updated_at":null}],"reason":null})"},
    {"spec show", built_line<SpecShowData>, R"({"available":true,"domain":"auth","content":"# Auth"})",
     R"({"available":true,"domain":"auth","content":"# Auth","updated_at":null,"reason":null})"},
    {"canonical doc unavailable", built_line<CanonicalDocData>,
     R"({"available":false,"name":"architecture","reason":"no project"})",
     R"({"available":false,"name":"architecture","content":null,"updated_at":null,"reason":"no project"})"},
    {"state category with a list", built_line<StateCategoryData>,
     R"({"available":true,"category":"elements","data":[{"slug":"api"}]})",
     R"({"available":true,"category":"elements","data":[{"slug":"api"}],"reason":null})"},
    {"state category with a map", built_line<StateCategoryData>,
     R"({"available":true,"category":"meta","data":{"v":2}})",
     R"({"available":true,"category":"meta","data":{"v":2},"reason":null})"},

    // Architecture diagram.
    {"diagram defaults", built_line<DiagramData>, R"({"available":true,"mode":"static"})",
     R"({"available":true,"mode":"static","geometry_available":false,"elements":[],"connections":[],"flows":[],)"
     R"("reason":null})"},
    {"diagram element defaults", built_line<DiagramElement>, R"({"slug":"api"})",
     R"({"slug":"api","name":null,"type":null,"position":null,"dimensions":null,"parent":null,"is_boundary":false})"},
    {"diagram in full", built_line<DiagramData>,
     R"({"available":true,"mode":"live","geometry_available":true,)"
     R"("elements":[{"slug":"api","position":{"x":1.5,"y":-2.25},"dimensions":{"width":100.5,"height":40.5},)"
     R"("is_boundary":true}],"connections":[{"source":"web","target":"api","type":"http","protocol":"https"}],)"
     R"("flows":[{"name":"login","steps":[{"element":"web"},{"raw_element":"Web UI","description":"submit"}]}]})",
     R"({"available":true,"mode":"live","geometry_available":true,"elements":[{"slug":"api","name":null,)"
     R"("type":null,"position":{"x":1.5,"y":-2.25},"dimensions":{"width":100.5,"height":40.5},"parent":null,)"
     R"("is_boundary":true}],"connections":[{"source":"web","target":"api","type":"http","protocol":"https"}],)"
     R"("flows":[{"name":"login","steps":[{"element":"web","raw_element":null,"description":null},)"
     R"({"element":null,"raw_element":"Web UI","description":"submit"}]}],"reason":null})"},
    {"flow step defaults", built_line<DiagramFlowStep>, R"({})",
     R"({"element":null,"raw_element":null,"description":null})"},
};

// Names each test after its label instead of its index, so inserting a row does not rename the
// others.
INSTANTIATE_TEST_SUITE_P(Models, ContractModelTest, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return test_name(info.param.label); });

// ---- Records that do not fit -----------------------------------------------------------------

template <class M>
void build_only(const Value& input) {
  (void)M::from_value(input);
}

// One row of the bad table. It has no label, so the input text itself identifies the row when a
// failure is printed.
struct BadCase {
  // Returns nothing because only the exception matters; build_only discards the record if one is
  // built after all.
  void (*build)(const Value&);
  const char* input;
  // Matched as a substring, so a row may leave out the leading model name. Nested places are
  // joined with dots and count from zero: "rules.0.id" is the id of the first rule, and
  // "appliesAt.1" is the 3 in ["a",3].
  const char* problem;  // part of the error message
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.input; }

// A second fixture is needed because a TestWithParam class is tied to one parameter type, and the
// two tables hold different structs.
class ContractModelRejectsTest : public ::testing::TestWithParam<BadCase> {};

// Passes only when building throws core::InvalidInput and its message contains the row's text. An
// exception of an unrelated type is not caught here; it leaves the test body and GoogleTest
// reports it as a failure.
TEST_P(ContractModelRejectsTest, ThrowsValidationErrorNamingTheField) {
  const BadCase& c = GetParam();
  try {
    c.build(parse_json(c.input));
    // Reached only if nothing was thrown. Without it, a model that silently accepted the input
    // would pass the test.
    FAIL() << "built from " << c.input;
  } catch (const core::InvalidInput& e) {
    EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
  }
}

// Values are not converted to fit: for an integer field "3", 1.5 and true are each refused.
// 18446744073709551615 is 2^64 - 1, which is above the signed 64-bit maximum, and is reported as
// out of range. Problems are collected rather than stopping at the first, so a rule lacking both
// id and name reports "2 problems". The ImpactData rows also fix an order of checks: ["x",1] fails
// because its elements cannot be compared, while [2,1] can be ordered and fails only afterwards
// for not being text.
const BadCase kBadCases[] = {
    {build_only<RuleItem>, R"({"id":"r","owningScope":"team","ruleType":"adr"})", "RuleItem: name: field required"},
    {build_only<RuleItem>, R"({"id":"r","owningScope":5,"ruleType":"adr","name":"N"})",
     "owningScope: expected a text, got an integer"},
    {build_only<RuleItem>, R"({"id":"r","owningScope":"t","scopeId":[1],"ruleType":"adr","name":"N"})",
     "scopeId: expected an integer, a text or null, got a list"},
    {build_only<RuleItem>, R"({"id":"r","owningScope":"t","scopeId":true,"ruleType":"adr","name":"N"})",
     "scopeId: expected an integer, a text or null, got a flag"},
    {build_only<RuleItem>, R"({"id":"r","owningScope":"t","ruleType":"adr","name":"N","appliesAt":["a",3]})",
     "appliesAt.1: expected a text, got an integer"},
    {build_only<RuleItem>, R"({"id":"r","owningScope":"t","ruleType":"adr","name":"N","metadata":[]})",
     "metadata: expected a map, got a list"},
    {build_only<RuleItem>, R"({"owningScope":"t","ruleType":"adr"})",
     "RuleItem: 2 problems: id: field required; name: field required"},
    {build_only<RuleItem>, R"(["not","a","map"])", "RuleItem: input: expected a map, got a list"},
    {build_only<SkillItem>, R"({"id":"s","owningScope":"t","slug":"s","enabled":"yes"})",
     "enabled: expected a flag, got a text"},
    {build_only<RulesData>, R"({"rules":[{"owningScope":"t","ruleType":"adr","name":"N"}]})",
     "rules.0.id: field required"},
    {build_only<RulesData>, R"({})", "rules: field required"},
    {build_only<ContextMutationData>, R"({"primitive":"rule","operation":"created","item":[]})",
     "item: expected a map, got a list"},
    {build_only<PersonalCounts>, R"({"rules":"3"})", "rules: expected an integer, got a text"},
    {build_only<PersonalCounts>, R"({"rules":1.5})", "rules: expected an integer, got a real number"},
    {build_only<PersonalCounts>, R"({"rules":true})", "rules: expected an integer, got a flag"},
    {build_only<ProjectSummary>, R"({"id":18446744073709551615})", "id: integer out of range"},
    {build_only<ContextStatusData>, R"({"mode":"local"})", "personal_counts: field required"},
    {build_only<ContextStatusData>, R"({"mode":"local","personal_counts":{"skills":null}})",
     "personal_counts.skills: expected an integer, got null"},
    {build_only<Session>, R"({"slug":"s"})", "chain_verified: field required"},
    {build_only<ImpactData>, R"({"affected_elements":{},"applicable_rules":{},"unmapped_files":[]})",
     "has_map: field required"},
    {build_only<ImpactData>,
     R"({"affected_elements":{"a":5},"applicable_rules":{},"unmapped_files":[],"has_map":true})",
     "affected_elements: a: an integer is not a collection"},
    {build_only<ImpactData>,
     R"({"affected_elements":{"a":["x",1]},"applicable_rules":{},"unmapped_files":[],"has_map":true})",
     "affected_elements: a: its elements cannot be compared with each other"},
    {build_only<ImpactData>,
     R"({"affected_elements":{"a":[2,1]},"applicable_rules":{},"unmapped_files":[],"has_map":true})",
     "affected_elements: a: expected a list of text"},
    {build_only<ImpactData>, R"({"affected_elements":[],"applicable_rules":{},"unmapped_files":[],"has_map":true})",
     "affected_elements: expected a map from text to list of text, got a list"},
    {build_only<ImpactData>,
     R"({"affected_elements":{},"applicable_rules":{"r":1},"unmapped_files":[],"has_map":true})",
     "applicable_rules: r: expected a map, got an integer"},
    {build_only<ProcessData>, R"({"has_ledger":true,"milestones":[{"a":1},2]})",
     "milestones: item 1: expected a map, got an integer"},
    {build_only<ProcessData>, R"({"has_ledger":true,"ledger":{"records":1}})", "ledger.chain_verified: field required"},
    {build_only<ProjectMetadataData>, R"({"project_id":"9"})", "project_id: expected an integer, got a text"},
    {build_only<StateCategoryData>, R"({"available":true,"category":"c","data":"text"})",
     "data: expected a map, a list or null, got a text"},
    {build_only<DiagramPosition>, R"({"x":"1","y":2})", "x: expected a real number, got a text"},
    {build_only<DiagramData>, R"({"available":true})", "mode: field required"},
};

// Inputs are JSON text and would make poor names, so the row's index is used: case0, case1 and so
// on. Inserting a row in the middle renumbers the ones after it, which matters to anyone filtering
// by name.
INSTANTIATE_TEST_SUITE_P(Models, ContractModelRejectsTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- The envelope --------------------------------------------------------------------------

TEST(JsonEnvelopeTest, EmitPrintsOneLineWithANewline) {
  std::string out, err;
  // Redirects output into the two local strings, which is how the test sees what emit writes
  // without returning it.
  tolvek::display::capture_output(&out, &err);
  emit(RulesData{});
  emit(PersonalCounts{});
  // Replaces the pointers to the locals before they go out of scope, so that later output is not
  // directed at destroyed strings.
  tolvek::display::capture_output(nullptr, nullptr);
  // Both records are default-constructed, so this also fixes their empty forms: an empty list is
  // printed as [], not left out, and counts start at 0. Each emit ends its own line, so two calls
  // give two lines that can be parsed separately.
  EXPECT_EQ(out, "{\"v\":1,\"data\":{\"rules\":[]}}\n{\"v\":1,\"data\":{\"rules\":0,\"memories\":0,\"skills\":0}}\n");
  EXPECT_EQ(err, "");
}

TEST(JsonEnvelopeTest, EscapesEverythingOutsidePrintableAscii) {
  SpecShowData spec;
  spec.available = true;
  spec.domain = "caf\u00e9";
  // U+1F600 does not fit in four hex digits, so it prints as a surrogate pair. Taking away 0x10000
  // leaves 0xF600; its upper bits give 0xD800 + 0x3D = d83d and its lower ten bits give 0xDC00 +
  // 0x200 = de00.
  spec.content = "tab\there\nq\"b\\ \x01\x1f\x7f \u2014 \U0001F600 \b\f\r";
  EXPECT_EQ(envelope_line(spec),
            line_with(R"({"available":true,"domain":"caf\u00e9",)"
                      R"("content":"tab\there\nq\"b\\ \u0001\u001f\u007f \u2014 \ud83d\ude00 \b\f\r",)"
                      R"("updated_at":null,"reason":null})"));
  // Reading the line back must rejoin the surrogate pair and undo each escape, or the record would
  // not equal the one it came from.
  EXPECT_EQ(SpecShowData::from_value(parse_json(envelope_line(spec)).at("data")), spec);
}

// Fills in a Session without from_value, so the nulls come from the struct's own member defaults.
// Fields left out of the initialiser are still printed, as null, so a reader can count on the keys
// being there.
TEST(JsonEnvelopeTest, SessionsBuiltInCodePrintTheirContract) {
  SessionListData list;
  list.sessions.push_back(Session{.slug = "fix-\u00fc", .agent = "codex-cli", .chain_verified = true});
  EXPECT_EQ(envelope_line(list),
            line_with(R"({"sessions":[{"slug":"fix-\u00fc","agent":"codex-cli","session_id":null,"head":null,)"
                      R"("chain_verified":true,"updated_at":null}]})"));
}

// The unused half keeps its keys: an unavailable list still prints "specs":[], and an available
// one still prints "reason":null. A nested summary follows the same rule for its missing
// updated_at.
TEST(JsonEnvelopeTest, SpecDataBuiltInCodePrintsEitherReasonOrContent) {
  EXPECT_EQ(envelope_line(SpecListData{.available = false, .reason = "Not connected."}),
            line_with(R"({"available":false,"specs":[],"reason":"Not connected."})"));
  EXPECT_EQ(envelope_line(SpecListData{.available = true, .specs = {SpecSummary{.domain = "auth"}}}),
            line_with(R"({"available":true,"specs":[{"domain":"auth","updated_at":null}],"reason":null})"));
}

// A mutation holds its item as a free-form value, not as a RuleItem. The saved rule therefore has
// to pass through unchanged, including the extra key "source", and still be readable as a rule at
// the other end.
TEST(JsonEnvelopeTest, MutationCarriesTheSavedRuleForm) {
  const RuleItem rule = RuleItem::from_value(
      parse_json(R"({"id":"r","owningScope":"personal","ruleType":"principle","name":"N","source":"personal"})"));
  // The rule is converted with to_value first, so the item has the printed key names and the
  // filled-in defaults, not just the five keys of the input.
  const ContextMutationData mutation{.primitive = "rule", .operation = "updated", .item = rule.to_value()};
  const Value data = parse_json(envelope_line(mutation)).at("data");
  EXPECT_EQ(data.at("item"), rule.to_value());
  EXPECT_EQ(RuleItem::from_value(data.at("item")), rule);
}

// Builds two records from one input and changes only the first. If the defaults for missing lists
// and maps were a single shared object, the change would show up in the second.
TEST(JsonEnvelopeTest, RecordsNeverShareTheirDefaultListsOrMaps) {
  const Value input = parse_json(R"({"id":"r","owningScope":"t","ruleType":"adr","name":"N"})");
  RuleItem first = RuleItem::from_value(input);
  const RuleItem second = RuleItem::from_value(input);
  first.applies_at.push_back("pre_commit");
  first.metadata["k"] = 1;
  EXPECT_TRUE(second.applies_at.empty());
  EXPECT_TRUE(second.metadata.empty());

  // The same check for a list of free-form values in another model, since its default is filled in
  // separately from the rule's.
  ProcessData a = ProcessData::from_value(parse_json(R"({"has_ledger":false})"));
  const ProcessData b = ProcessData::from_value(parse_json(R"({"has_ledger":false})"));
  a.milestones.push_back(Value::object());
  EXPECT_TRUE(b.milestones.empty());
}

// A float without a JSON form would make --json print nothing; it prints as null instead.
TEST(JsonEnvelopeTest, NonFiniteNumbersInFreeFormContentPrintAsNull) {
  Value input = parse_json(R"({"id":"r","owningScope":"t","ruleType":"adr","name":"N"})");
  input["metadata"] = Value::object();
  // Set in code because JSON text has no way to write NaN or infinity.
  input["metadata"]["score"] = std::nan("");
  input["metadata"]["nested"] = Value::array({1, std::numeric_limits<double>::infinity()});
  // weight is not a field of RuleItem, so it is kept as an extra key. This covers extras as well
  // as metadata, and negative infinity as well as positive.
  input["weight"] = -std::numeric_limits<double>::infinity();
  const RuleItem rule = RuleItem::from_value(input);
  // The null is already in the record after from_value, not put there only while printing. The
  // equality check at the end depends on this: NaN never equals itself, so a record that kept it
  // could not match its read-back copy.
  EXPECT_TRUE(rule.metadata.at("score").is_null());
  const std::string line = envelope_line(rule);
  // The replacement reaches into nested lists and keeps positions: [1, infinity] becomes [1,null],
  // not [1].
  EXPECT_NE(line.find(R"("metadata":{"score":null,"nested":[1,null]})"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("weight":null)"), std::string::npos) << line;
  EXPECT_EQ(RuleItem::from_value(parse_json(line).at("data")), rule);
}

// YAML can yield values that JSON lacks. Unquoted dates must come out as text in the form they
// were written, with the space between date and time kept, and .nan must come out as null. Only
// the final line is checked, not which step does the converting.
TEST(JsonEnvelopeTest, YamlMetadataWithDatesAndNanPrints) {
  Value input = parse_json(R"({"id":"r","owningScope":"personal","ruleType":"adr","name":"N"})");
  input["metadata"] = core::load_yaml("created: 2024-05-01\nat: 2024-05-01 10:00:00\nscore: .nan\n");
  const std::string line = envelope_line(RuleItem::from_value(input));
  EXPECT_NE(line.find(R"("metadata":{"created":"2024-05-01","at":"2024-05-01 10:00:00","score":null})"),
            std::string::npos)
      << line;
}

// Assigning members directly skips the checks in from_value, so printing has to repeat them.
// Otherwise a record built in code could put out a line that no reader of the same model would
// accept.
TEST(JsonEnvelopeTest, RecordBuiltInCodeIsCheckedWhenPrinted) {
  RuleItem rule;
  rule.id = "r";
  rule.owning_scope = "team";
  rule.rule_type = "adr";
  rule.name = "N";
  // A scope id may be an integer, a text or null, so an empty list breaks the rule while the other
  // fields stay valid.
  rule.scope_id = Value::array();
  std::string out, err;
  tolvek::display::capture_output(&out, &err);
  // EXPECT_THROW catches whatever emit throws and merely records a failure if the type is wrong,
  // so the capture is undone on the next line in either case.
  EXPECT_THROW(emit(rule), core::InvalidInput);
  tolvek::display::capture_output(nullptr, nullptr);
  // The check has to come before any writing: a refused record must not leave half a line in the
  // output.
  EXPECT_EQ(out, "");

  // Makes the scope id valid again, so the next expectation depends on the metadata alone.
  rule.scope_id = nullptr;
  rule.metadata = Value::object({{"ratio", std::nan("")}});
  EXPECT_NE(envelope_line(rule).find(R"("metadata":{"ratio":null})"), std::string::npos);

  // NaN is treated differently in a declared number field than in free-form content. The metadata
  // above prints it as null, but x must be a real number, so the record is refused.
  DiagramPosition at{.x = std::nan(""), .y = 1};
  EXPECT_THROW(envelope_line(at), core::InvalidInput);
}

// A field's own value wins over an extra key that uses its name. The extra is spelled owning_scope
// while the field prints as owningScope, so comparing against printed names alone would miss the
// clash and put out two scopes.
TEST(JsonEnvelopeTest, ExtraKeysThatNameAFieldAreNotPrintedTwice) {
  RuleItem rule = RuleItem::from_value(parse_json(R"({"id":"r","owningScope":"t","ruleType":"adr","name":"N"})"));
  // Added by hand, because from_value reads this spelling into the field itself and would not
  // leave it among the extras.
  rule.extra["owning_scope"] = "other";
  rule.extra["source"] = "personal";
  const Value data = parse_json(envelope_line(rule)).at("data");
  EXPECT_FALSE(data.contains("owning_scope"));
  EXPECT_EQ(data.at("owningScope"), "t");
  // An extra that names no field must survive, which shows that only the clashing key is dropped
  // and not the whole map.
  EXPECT_EQ(data.at("source"), "personal");
}

}  // namespace
}  // namespace tolvek::protocol::json_envelope
