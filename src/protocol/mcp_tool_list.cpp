/*
 * Builds tool descriptions from literals, each pairing a name and a text with a JSON Schema map of
 * the tool's input. list_tools composes those maps from two local helpers, one for a parameter
 * that is a list of texts and one for the enclosing object. Nothing is cached or shared, so each
 * call returns a fresh vector in the order of the push_back calls.
 */
#include "protocol/mcp_tool_list.hpp"

namespace tolvek::protocol {

namespace {

// The double braces make "items" a map of its own, so the result reads {"type": "array", "items":
// {"type": "string"}, "description": ...}.
core::Value string_list_schema(const char* description) {
  return {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

// A tool whose parameters are all optional passes no second argument, and its schema then has no
// "required" key at all instead of an empty list.
core::Value object_schema(core::Value properties, core::Value required = core::Value::array()) {
  core::Value schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace

std::vector<ToolSchema> list_tools() {
  using core::Value;
  std::vector<ToolSchema> tools;
  // No parameter is required here. The defaults (7d, 50) stand in the description texts alone, so
  // a changed default must be changed in that text too.
  tools.push_back(
      {"get_changes",
       "Semantic change history of the linked project from the tolvek platform (the document `tolvek log --json` "
       "prints), findings included.",
       object_schema({
           {"since",
            {{"type", "string"}, {"description", "How far back, as a duration such as 7d, 12h or 2w (default 7d)."}}},
           {"limit", {{"type", "integer"}, {"minimum", 1}, {"description", "Most changes to return (default 50)."}}},
           {"primitive_type", string_list_schema("Only these primitive types.")},
           {"element", {{"type", "string"}, {"description", "Only changes of this primitive id."}}},
           {"source", string_list_schema("Only these sources: live, attestation.")},
           {"commit", {{"type", "string"}, {"description", "Only changes of this commit."}}},
           {"category", string_list_schema("Only findings of these categories.")},
           {"severity", {{"type", "string"}, {"description", "Only findings of this severity."}}},
           {"include_attestations",
            {{"type", "boolean"}, {"description", "Also return commit attestations (always with a commit)."}}},
       })});
  tools.push_back({"get_rules",
                   "The project's rules from the repository's synced cache (the rows `tolvek rules show --json` "
                   "gives), optionally only those that apply at one phase.",
                   object_schema({{"phase",
                                   {{"type", "string"},
                                    {"description", "Phase such as session_start, pre_commit or pre_push."}}}})});
  tools.push_back(
      {"get_memory",
       "Read one memory by key, from the linked project, or from the personal store when working "
       "locally.",
       object_schema({{"key", {{"type", "string"}, {"description", "The memory's key."}}}}, Value::array({"key"}))});
  // Key and content are required. The enum holds category to five values, while the characters
  // allowed in a key are stated in its description and not enforced by the schema.
  tools.push_back(
      {"save_memory",
       "Write one memory under a key, to the linked project, or to the personal store when working locally.",
       object_schema({{"key", {{"type", "string"}, {"description", "The memory's key: a-z, 0-9, _ and -."}}},
                      {"content", {{"type", "string"}, {"description", "The memory's text (markdown)."}}},
                      {"category",
                       {{"type", "string"},
                        {"enum", Value::array({"project", "process", "preference", "decision", "convention"})},
                        {"description", "Kind of memory (default project)."}}},
                      {"description", {{"type", "string"}, {"description", "One line about the memory."}}}},
                     Value::array({"key", "content"}))});
  return tools;
}

}  // namespace tolvek::protocol
