// The search-to-query transformation: a stored search written as a query description, its
// statement in transform mode (aliases, column names and parameters left as placeholders for the
// Java side) together with the search itself in the tag vocabulary of the search definition.
#pragma once
#include <cstdint>

#include "base/containers.h"
#include "base/tagged.h"
#include "sqlgen/search.h"

namespace sqlgen {

// The whole transformation of the search node into out. The search is the request's, made
// without host callbacks. True leaves the query description in out; false leaves out empty and
// the reason in the search's errorText. Faults of reading leave as exceptions.
bool TransformSearchToQuery(SqlSearch& search, double nodeId, adt::ByteBuffer& out);

// Builds the search's statement in transform mode into sql; false leaves the reason in errorText.
bool TransformSearch(SqlSearch& search);

// The serialized search: the nested stream of the description's item 2. requestPlain: the
// request's search is SEARCH_PLAIN (UNION parts inherit it).
void WriteTransformedSearch(SqlSearch& search, adt::TaggedWriter& out, bool requestPlain);
void WriteTableNode(SqlSearch& search, adt::TaggedWriter& out, int32_t index, const SearchTable& table, int32_t nodeId,
                    bool bare);
// index -1: no alias item.
void WriteNodeHeader(adt::TaggedWriter& out, int32_t index, const SearchTable& table, int32_t nodeId);
void WriteTableEntry(adt::TaggedWriter& out, const SearchTable& table, bool bare);
void WriteOperandItem(adt::TaggedWriter& out, const ConditionOperand& operand);
bool HasLinkConditions(const SearchTable& table) noexcept;

}  // namespace sqlgen
