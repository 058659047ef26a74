// The architecture state view: metadata line, architecture (both layouts), and the six record
// sections with their entry renderers.
#include <string>

#include "commands/views/text.hpp"
#include "commands/views/views.hpp"
#include "core/text.hpp"

namespace tolvek::commands::views {

namespace {

std::string join_lines(const Lines& lines) { return core::join(lines, "\n"); }

// Shape check shared by the record renderers. The dot path is what the error names, and a null
// entry is rejected like any other non-map.
const Value& entry_map(const Value& entry, std::string_view dot_path) {
  return require_map(entry, kStateDocument, dot_path, false);
}

// A non-empty value of `key` that must be a map (a null or missing one counts as empty).
const Value& optional_map(const Value& parent, std::string_view key, std::string_view where) {
  // Static, because the function returns a reference: the empty map must outlive the call. In the
  // other case the result refers into parent, which the caller has to keep alive.
  static const Value empty = Value::object();
  const Value* v = core::find(parent, key);
  if (!v || is_empty(*v)) return empty;
  return require_map(*v, kStateDocument, where, false);
}

// Writes one element, either as a single compact line or as a block with facts, relationships and
// evidence. The dot path leaves out "elements" in the older layout as well, so the evidence
// look-up uses the same key for both layouts.
void render_element(Lines& lines, const std::string& slug, const Value& element, const Value& map_data, bool compact) {
  const std::string dot_path = "architecture." + slug;
  std::vector<std::string> meta_parts;
  const Value type = get_or(element, "type", "");
  if (!is_empty(type)) meta_parts.push_back(esc(type));
  // The order of the parts is fixed by the code, not by the document: type, c4_depth, status,
  // parent. Zero counts as empty, so a c4_depth of 0 is dropped: type t, depth 0, status s and
  // parent p give "t · s · parent: p".
  for (const char* key : {"c4_depth", "status"}) {
    const Value v = get_or(element, key, nullptr);
    if (!is_empty(v)) meta_parts.push_back(esc(v));
  }
  const Value parent = get_or(element, "parent", nullptr);
  if (!is_empty(parent)) meta_parts.push_back("parent: " + esc(parent));
  const std::string meta_str = meta_parts.empty() ? "" : "  [dim](" + core::join(meta_parts, " \u00b7 ") + ")[/dim]";
  const Value description = get_or(element, "description", "");

  // The compact form returns before the closing blank line is added, so the next title follows the
  // last element directly.
  if (compact) {
    const std::string desc_tail = is_empty(description) ? "" : " \u2014 " + esc(description);
    lines.push_back("  [bold]" + esc(slug) + "[/bold]" + meta_str + desc_tail);
    return;
  }
  lines.push_back("  [bold]" + esc(slug) + "[/bold]:" + meta_str);
  if (!is_empty(description)) lines.push_back("    " + esc(description));
  detail::render_facts(lines, get_or(element, "facts", Value::array()), 4);
  const Value rels = get_or(element, "relationships", Value::object());
  if (!is_empty(rels)) {
    // Called for its check alone: a non-empty value of another shape raises the error here, before
    // the renderer below gets it.
    require_map(rels, kStateDocument, dot_path + ".relationships", false);
    detail::render_relationships(lines, rels, 4);
  }
  detail::append_evidence(lines, map_data, dot_path, 4);
  lines.push_back("");
}

// Settles the layout first, gathers the elements into one map, and then renders both layouts
// through the same loop. Connections are read in the older layout only.
void render_architecture(Lines& lines, const Value& data, std::string_view version, const Value& map_data,
                         bool compact) {
  // This local must live to the end of the function, since the connections pointer set below
  // points into it.
  const Value arch = get_or(data, "architecture", Value::object());
  require_map(arch, kStateDocument, "architecture", false);

  Value elements = Value::object();
  const Value* connections = nullptr;
  // The version is compared as text, so "1.0", "1.5" and also "10" select the older layout. An
  // "elements" key selects it whatever the version says; a version 2 document with both "elements"
  // and "web" shows only what is under "elements".
  const bool version_one = version.starts_with("1") || arch.contains("elements");
  if (version_one) {
    elements = optional_map(arch, "elements", "architecture.elements");
    const Value& conns = optional_map(arch, "connections", "architecture.connections");
    // The pointer stays null for an empty map, which leaves out the heading as well.
    if (!conns.empty()) connections = &conns;
  } else {
    // Appended, never looked up: the keys are already unique, and a large state stays linear.
    auto& kept = elements.get_ref<Value::object_t&>();
    for (const auto& [slug, value] : arch.items()) {
      // In the newer layout elements share the map with other keys, so a text note or a list of
      // tags is skipped rather than reported, and it is not counted in the heading.
      if (value.is_object()) kept.emplace_back(slug, value);
    }
  }

  if (!elements.empty()) {
    lines.push_back("[bold]Architecture[/bold] (" + detail::pluralize(elements.size(), "element") + ")");
    // Unlike the path built in render_element, this one follows the document's real nesting,
    // because it is shown in the error for a malformed element.
    const std::string where = version_one ? "architecture.elements." : "architecture.";
    for (const auto& [slug, element] : elements.items()) {
      render_element(lines, slug, require_map(element, kStateDocument, where + slug, false), map_data, compact);
    }
  }

  if (connections) {
    lines.push_back("[bold]Connections[/bold] (" + std::to_string(connections->size()) + ")");
    for (const auto& [key, conn] : connections->items()) {
      const Value& c = require_map(conn, kStateDocument, "architecture.connections." + key, false);
      // Each missing part shows as "?", so an incomplete connection still gets its line.
      lines.push_back("  " + esc(get_or(c, "source", "?")) + " \u2192 " + esc(get_or(c, "target", "?")) + " (" +
                      esc(get_or(c, "type", "?")) + ")");
    }
    lines.push_back("");
  }
}

}  // namespace

// Renders the metadata line, then the architecture, then the record sections in table order. A
// document of the wrong shape ends the whole call with an error, so the caller gets either the
// full text or none.
std::string format_declarative_state(const Value& data, const Value& map_data, bool compact) {
  const Value& doc = require_map(data, kStateDocument, "document", true);
  // A null map means that there is no evidence to show; anything else must be a map, even if the
  // state turns out to have nothing to render.
  if (!map_data.is_null()) require_map(map_data, kMapDocument, "document", false);

  Lines lines;
  const Value metadata = get_or(doc, "metadata", Value::object());
  // Missing metadata has become an empty map by now, but metadata that is present and null is
  // still null and is rejected.
  require_map(metadata, kStateDocument, "metadata", false);
  const Value* version = core::find(metadata, "version");
  // A missing version is treated as "1.0", which selects the older layout, although the line below
  // shows it as "?". A newer-style document without a version therefore shows no architecture.
  const std::string layout_version = version ? core::text_form(*version) : "1.0";

  const Value* commit = core::find(metadata, "commit_sha");
  // Cut to 8 before escaping, so that an escape is not split. The "?" is for a missing key only; a
  // null commit_sha is present and prints as "None".
  const std::string commit_text = commit ? esc(core::cp_prefix(core::text_form(*commit), 8)) : "?";
  lines.push_back("[bold]Version[/bold]: " + (version ? esc(*version) : "?") + "  [bold]Serial[/bold]: " +
                  esc(get_or(metadata, "serial", "?")) + "  [bold]Commit[/bold]: " + commit_text);
  lines.push_back("");

  render_architecture(lines, doc, layout_version, map_data, compact);

  for (const StateSection& row : SECTIONS) {
    const std::string key(row.key);
    // find gives a null pointer for a missing key, which keeps it apart from a key whose value is
    // null; the nested case below depends on that difference.
    const Value* section = core::find(doc, row.key);
    const Value* entries = section;
    std::string where = key;
    // Rows with a sub_key read one level deeper, and the path grows with them: data_model and
    // entities give "data_model.entities", and an entry User becomes "data_model.entities.User".
    // Error messages and the evidence look-up both use that path.
    if (!row.sub_key.empty()) {
      // The data model is a map that holds its entities; a null one is malformed, not empty.
      entries = section ? core::find(require_map(*section, kStateDocument, key, false), row.sub_key) : nullptr;
      where += "." + std::string(row.sub_key);
    }
    // A missing, null or empty section leaves no heading; a non-empty list gets past this line and
    // fails the check below.
    if (!entries || is_empty(*entries)) continue;
    const Value& map = require_map(*entries, kStateDocument, where, false);

    lines.push_back("[bold]" + std::string(row.label) + "[/bold] (" +
                    detail::pluralize(map.size(), row.singular, row.plural) + ")");
    for (const auto& [slug, entry] : map.items()) {
      const std::string dot_path = where + "." + slug;
      // The entry is passed on unchecked, and each renderer checks it through entry_map with this
      // dot path.
      row.renderer(lines, slug, entry, map_data, dot_path, compact);
    }
    lines.push_back("");
  }
  return join_lines(lines);
}

// Description and domain appear in both forms; attributes, facts and evidence are left to the full
// form.
void detail::render_data_model_entry(Lines& lines, std::string_view slug, const Value& ent, const Value& map_data,
                                     std::string_view dot_path, bool compact) {
  const Value& e = entry_map(ent, dot_path);
  lines.push_back("  [bold]" + esc(slug) + "[/bold]:");
  const Value description = get_or(e, "description", "");
  if (!is_empty(description)) lines.push_back("    " + esc(description));
  const Value domain = get_or(e, "domain", nullptr);
  if (!is_empty(domain)) lines.push_back("    [dim]domain: " + esc(domain) + "[/dim]");
  if (compact) return;
  detail::render_attributes(lines, get_or(e, "attributes", Value::array()), 4);
  detail::render_facts(lines, get_or(e, "facts", Value::array()), 4);
  detail::append_evidence(lines, map_data, dot_path, 4);
}

// The compact form ends after the entry type, so malformed steps raise an error in the full form
// only.
void detail::render_data_flow_entry(Lines& lines, std::string_view slug, const Value& flow, const Value& map_data,
                                    std::string_view dot_path, bool compact) {
  const Value& f = entry_map(flow, dot_path);
  lines.push_back("  [bold]" + esc(slug) + "[/bold]:");
  const Value description = get_or(f, "description", "");
  if (!is_empty(description)) lines.push_back("    " + esc(description));
  const Value entry_type = get_or(f, "entry_type", nullptr);
  if (!is_empty(entry_type)) lines.push_back("    [dim]entry: " + esc(entry_type) + "[/dim]");
  if (compact) return;
  const Value entity_refs = get_or(f, "entities", Value::array());
  if (!is_empty(entity_refs)) lines.push_back("    entities: " + join_items(entity_refs));
  std::size_t index = 0;
  for (const Value& step : items_of(get_or(f, "steps", Value::array()))) {
    // The running index goes into the path so that the error points at the step, counted from 0: a
    // bad first step of flow f is "data_flows.f.steps[0]".
    const Value& s =
        require_map(step, kStateDocument, std::string(dot_path) + ".steps[" + std::to_string(index++) + "]", false);
    lines.push_back("      \u2192 " + esc(get_or(s, "element", "?")) + ": " + esc(get_or(s, "description", "")));
  }
  detail::render_facts(lines, get_or(f, "facts", Value::array()), 4);
  detail::append_evidence(lines, map_data, dot_path, 4);
}

// One line in either form, and no evidence even when the map has some. The unused parameters are
// there because the section table calls its renderers with one common signature.
void detail::render_tech_stack_entry(Lines& lines, std::string_view slug, const Value& t,
                                     [[maybe_unused]] const Value& map_data, std::string_view dot_path,
                                     [[maybe_unused]] bool compact) {
  const Value& e = entry_map(t, dot_path);
  std::vector<std::string> parts;
  const Value type = get_or(e, "type", "");
  if (!is_empty(type)) parts.push_back(esc(type));
  const Value vendor = get_or(e, "vendor", nullptr);
  if (!is_empty(vendor)) parts.push_back(esc(vendor));
  // Type comes before vendor, and the brackets appear only if at least one is set.
  const std::string suffix = parts.empty() ? "" : " [dim](" + core::join(parts, ", ") + ")[/dim]";
  lines.push_back("  " + esc(slug) + suffix);
}

// The slug line ends in ": " even without a description, whereas an empty service type adds no
// line.
void detail::render_service_entry(Lines& lines, std::string_view slug, const Value& svc, const Value& map_data,
                                  std::string_view dot_path, bool compact) {
  const Value& s = entry_map(svc, dot_path);
  lines.push_back("  [bold]" + esc(slug) + "[/bold]: " + esc(get_or(s, "description", "")));
  const Value service_type = get_or(s, "service_type", "");
  if (!is_empty(service_type)) lines.push_back("    [dim]" + esc(service_type) + "[/dim]");
  if (compact) return;
  detail::render_facts(lines, get_or(s, "facts", Value::array()), 4);
  const Value related = get_or(s, "related_elements", Value::array());
  if (!is_empty(related)) lines.push_back("    elements: " + join_items(related));
  detail::append_evidence(lines, map_data, dot_path, 4);
}

// Status and domain sit in separate brackets before the colon, each left out when empty. Evidence
// is not shown for capabilities.
void detail::render_capability_entry(Lines& lines, std::string_view slug, const Value& cap,
                                     [[maybe_unused]] const Value& map_data, std::string_view dot_path, bool compact) {
  const Value& c = entry_map(cap, dot_path);
  const Value status = get_or(c, "status", "");
  const Value domain = get_or(c, "domain", nullptr);
  const std::string status_suffix = is_empty(status) ? "" : " (" + esc(status) + ")";
  const std::string domain_suffix = is_empty(domain) ? "" : " [dim](" + esc(domain) + ")[/dim]";
  lines.push_back("  [bold]" + esc(slug) + "[/bold]" + status_suffix + domain_suffix + ": " +
                  esc(get_or(c, "description", "")));
  if (compact) return;
  const Value spec_ref = get_or(c, "spec_ref", nullptr);
  if (!is_empty(spec_ref)) lines.push_back("    [dim]\u2192 " + esc(spec_ref) + "[/dim]");
  for (const Value& criterion : items_of(get_or(c, "acceptance_criteria", Value::array()))) {
    lines.push_back("    \u2022 " + esc(criterion));
  }
}

namespace {

// Tells which protocol metadata key best describes an endpoint of one type, and what to print in
// front of its value.
struct SurfaceDetail {
  std::string_view type;
  std::string_view key;
  std::string_view before;  // text between "(" and the value
};

// Types must match exactly. A type with no row here still gets a detail, taken from the first
// metadata entry.
constexpr SurfaceDetail kSurfaceDetails[] = {
    {"api_endpoint", "method", ""},
    {"cli_command", "command", ""},
    {"cron", "schedule", ""},
    {"grpc", "service", ""},
    {"queue_consumer", "queue", "\u2190 "},
    {"webhook", "source", "from "},
    {"websocket", "namespace", "ns: "},
    {"graphql", "operation", ""},
};

}  // namespace

// Builds a single line: type, slug, summary, one protocol detail and the lock. The detail comes
// from the row for the type, or else from the first metadata entry.
void detail::render_surface_entry(Lines& lines, std::string_view slug, const Value& entry,
                                  [[maybe_unused]] const Value& map_data, std::string_view dot_path,
                                  [[maybe_unused]] bool compact) {
  const Value& e = entry_map(entry, dot_path);
  // False counts as empty, so the lock needs a value that is actually set.
  const std::string auth = is_empty(get_or(e, "auth_required", nullptr)) ? "" : " [dim]\U0001F512[/dim]";
  const Value entry_type = get_or(e, "type", "");
  const std::string type_prefix = is_empty(entry_type) ? "" : "[dim]" + esc(entry_type) + "[/dim] ";
  Value meta_map = get_or(e, "protocol_metadata", Value::object());
  // Turns a null or otherwise empty value into an empty map, so that the check below rejects only
  // non-empty values of another shape.
  if (is_empty(meta_map)) meta_map = Value::object();
  require_map(meta_map, kStateDocument, std::string(dot_path) + ".protocol_metadata", false);

  std::string detail;
  bool chosen = false;
  // A type that is not text matches no row, but the prefix still shows it.
  const std::string type_text = entry_type.is_string() ? entry_type.get<std::string>() : "";
  for (const SurfaceDetail& row : kSurfaceDetails) {
    if (type_text != row.type) continue;
    const Value value = get_or(meta_map, row.key, nullptr);
    // Leaves chosen unset, so an empty value under the expected key leads to the fallback after
    // the loop.
    if (is_empty(value)) continue;
    std::string inside = std::string(row.before) + esc(value);
    // gRPC names a call by two values: service S with rpc Get gives "S.Get". Without an rpc the
    // dot remains, as in "S.".
    if (row.type == "grpc") inside += "." + esc(get_or(meta_map, "rpc", ""));
    detail = " [dim](" + inside + ")[/dim]";
    chosen = true;
    break;
  }
  // Shows the first entry even if its value is empty: {service: '', rpc: Get} for grpc gives
  // "(service: )". An empty first key gives no detail at all.
  if (!chosen && !meta_map.empty()) {
    const auto first = meta_map.begin();
    if (!first.key().empty()) detail = " [dim](" + esc(first.key()) + ": " + esc(first.value()) + ")[/dim]";
  }
  lines.push_back("  " + type_prefix + esc(slug) + ": " + esc(get_or(e, "summary", "")) + detail + auth);
}

}  // namespace tolvek::commands::views
