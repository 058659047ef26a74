#pragma once
// The structured difference of two architecture state documents (their parsed map form): which
// metadata values changed, and which records of each record section (and which data-model
// entities) were added, removed or modified, down to the changed fields. This is the one format
// of such differences.
//
// StateDelta: a map with, in this order and each only when not empty, "metadata" (key → {"before",
// "after"}), one key per name of RECORD_SECTIONS (identifier → RecordDelta) and "data_model"
// ({"entities": identifier → RecordDelta}). RecordDelta: {"_status": "added", <the new fields>},
// {"_status": "removed"}, or {"_status": "modified", <changed field → FieldDelta>} (a record that is
// not a map on either side gives "before" and "after" instead of fields). FieldDelta: a ListDelta
// for two lists, a nested map of changed inner fields for two maps, else {"before", "after"}.
// ListDelta: two lists of scalars are compared as multisets ({"added": […], "removed": […]},
// each sorted by text form, possibly empty); lists whose first element is not a scalar are
// compared whole ({"before", "after"} when unequal). Keys are walked in code-point order; an
// absent value reads as null; values compare as Python does (1 == 1.0 == true, key order ignored).
//
// Input of a shape the delta cannot read (metadata or a section that is not a map, an added record
// that is not a map, a map or list inside a list of scalars) throws core::InvalidInput; no partial
// delta is given.
#include <optional>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::utils::state_delta {

using core::Value;

// A new StateDelta; an argument that is not a map counts as an empty document.
Value compute_state_delta(const Value& old_state, const Value& new_state);

namespace detail {
// The ListDelta of two lists.
Value diff_list(const Value& old_list, const Value& new_list);
}  // namespace detail

}  // namespace tolvek::utils::state_delta
