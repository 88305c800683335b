// Shared pieces of the readers of search definitions and request items: the two framings,
// condition lists and expression tokens, typed parameter values and the number rule.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/strings.h"
#include "base/tagged.h"
#include "base/thread_spare.h"
#include "sqlgen/search.h"

namespace sqlgen {

// Searches nested in searches (UNION parts, searches used as tables, operand searches) and
// table levels of a tables tree, at most this deep; deeper input is refused.
inline constexpr int32_t kMaxNestingDepth = 64;

// "marker + nested": the reader on the marker item; the next item must be 202, whose value
// becomes the returned reader's stream (one of the readers the thread keeps).
adt::KeptReader ReadNested(adt::TaggedReader& r);
// The number of items with the tag at the top level of a loaded stream that was not read yet,
// counted up to the first fault of the stream (a fault is left to the real reading). Readers
// size their lists from it.
uint32_t CountItems(const adt::MemoryTaggedReader& r, uint8_t tag) noexcept;
// "marker + list": the reader on the marker; the next item, of any tag, holds i32 items tag 1.
// The target is emptied first.
void ReadIntList(adt::TaggedReader& r, std::vector<int32_t>& target);
// Appends the conditions of a condition list block.
void ReadConditionList(SearchConditionList& list, adt::TaggedReader& r);
// The same, with room made for the block's conditions first.
void ReadConditionList(SearchConditionList& list, adt::MemoryTaggedReader& r);
void ReadExpressionTokens(std::vector<ExpressionToken>& tokens, adt::TaggedReader& r);
// One token attribute of a fields block (forCondition false) or of a condition expression
// (true) applied to t; false when the tag is not a token attribute.
bool ReadTokenAttribute(uint8_t tag, adt::TaggedReader& r, ExpressionToken& t, bool forCondition);
// Appends an IN-list value of the type its tag carried (SQLV_INT becomes SQLV_BOOL for a
// boolean parameter; a NULL takes the parameter's type).
SqlValue& AppendTypedParamValue(SearchParam& param, int32_t carriedType);
// A decimal number of a request text, whatever the locale: surrounding blanks allowed, empty
// text 0; anything else (hex, "nan", "inf", a comma, out of range, trailing bytes) throws.
double ParseParamNumber(const adt::String& text, int32_t paramId);
// The period codes of a parameter's type (day, month, year, quarter).
bool IsPeriodCode(int32_t type) noexcept;
// {start, end} of the period of a day number (the end of a day is the next midnight, the
// others end on their last day at 00:00). Throws for a non-finite or out-of-range day.
void PeriodBounds(int32_t type, double day, int32_t paramId, double& start, double& end);

}  // namespace sqlgen
