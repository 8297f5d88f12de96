#pragma once
// JSON form of the extraction records, so that an extraction run in another
// process can hand its result back whole. Absent optional members are
// written as null; reading accepts them null or missing. Reading throws
// std::runtime_error on a malformed document.
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/records.hpp"

namespace tarnwick {

Json to_json(const ExtractError& e);
// A column's facts: every member of ColumnFacts in its declared order, null
// when absent (the members the scan appends to a column's properties).
Json to_json(const ColumnFacts& f);
ColumnFacts column_facts_from_json(const Json& j);
Json to_json(const SchemaExtractResult& r);
Json to_json(const ComExtractResult& r);
Json to_json(const Catalogue& c);
// A control as the child sends it and the project stores it: name, type,
// source, then row_source and row_source_type (list and combo boxes with a
// row source) and events (an object of the event properties set), each
// only when present.
Json control_json(const ControlEntry& c);
// Event properties as one object, name to text, in their order.
Json events_json(const std::vector<EventProperty>& events);

ExtractError extract_error_from_json(const Json& j);
SchemaExtractResult schema_result_from_json(const Json& j);
ComExtractResult com_result_from_json(const Json& j);
Catalogue catalogue_from_json(const Json& j);

}  // namespace tarnwick
