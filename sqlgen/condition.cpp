/*
 * Turns a list of search conditions into the text of an SQL condition, with values written as
 * literals or as "?" marks backed by the search's bindValues. RenderConditionList first tries
 * RenderPlainList, which handles short lists of simple comparisons directly. Other lists are
 * flattened into tokens, parsed by ConditionParser into a tree of terms and arguments, simplified,
 * and then rendered. The parser settles types, NULLs, value lists, date ranges and booleans, so
 * rendering mostly writes what the tree says. Bind values are pushed as their marks are written,
 * so text and values must be produced in the same left-to-right order.
 */
#include "sqlgen/condition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/dates.h"
#include "base/exceptions.h"
#include "base/thread_spare.h"
#include "platform/thread_tally.h"
#include "sqlgen/condition_messages.h"
#include "sqlgen/entries.h"
#include "sqlgen/literals.h"
#include "sqlgen/messages.h"
#include "sqlgen/metadata.h"
#include "sqlgen/rendered_fragments.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

// ---------------------------------------------------------------------------------------------
// Shared helpers

namespace {

// Data type -> SqlValueType of a bind value.
int32_t BindTypeOf(int32_t dataType) { return ValueTypeOfDataType(dataType); }

// SqlValueType -> data type.
int32_t DataTypeOfValue(int32_t valueType) {
  switch (valueType) {
    case SQLV_INT: return 1;
    case SQLV_DOUBLE: return 2;
    case SQLV_STRING: return 3;
    case SQLV_TEXT: return 8;
    case SQLV_DATE: return 4;
    case SQLV_WSTRING: return 13;
    case SQLV_BOOL: return 7;
    // 0 means "no type known": ParseCondition then takes the type from the other side of the
    // comparison.
    default: return 0;
  }
}

// Mirrors an operator when its two sides change places. 3 and 4 are > and >=, 5 and 6 are < and
// <=, so "NULL > x" becomes "x < NULL". The operators that come back unchanged include = (1) and
// <> (2), which read the same both ways.
int32_t FlipOperator(int32_t op) {
  switch (op) {
    case 3: return 5;
    case 5: return 3;
    case 4: return 6;
    case 6: return 4;
    default: return op;
  }
}

// 7 and 8 compare with a pattern the user wrote, 9 and 10 with a text to be found anywhere; 8 and
// 10 are the negated forms.
bool IsLikeOperator(int32_t op) { return op >= 7 && op <= 10; }
bool IsContains(int32_t op) { return op == 9 || op == 10; }

// The whole day of a day number: the integer part, one more when the fraction reaches a day.
int32_t WholeDay(double x) {
  SplitDayNumber(x);  // refuses what has no calendar date
  const auto d = int32_t(x);
  // The fraction is rounded to whole milliseconds without its sign. 45000.9999999999 gives
  // 86400000, a full day, so the result is 45001 and the date does not slip back by one.
  const auto ms = int64_t(std::fabs(x - d) * 86400000.0 + 0.5);
  return ms >= 86400000 ? d + 1 : d;
}

// The characters that act as wildcards in LIKE. A dialect that names none, or an empty set, gets
// the two standard ones.
const char* SpecialChars(const SqlDialect& d) {
  return d.likeSpecialChars && *d.likeSpecialChars ? d.likeSpecialChars : "%_";
}

// Tried from left to right, so the order is the order of preference. There are no letters or
// digits here, since these are the likeliest to occur in the texts.
const char kEscapeCandidates[] = "\\|&#@$()-+=/:;,.?{}<>[]^!";

bool Holds(adt::StringView text, char c) {
  for (uint64_t i = 0; i < text.Length(); ++i)
    if (text[i] == c) return true;
  return false;
}

bool AnyHolds(const std::vector<adt::StringView>& texts, char c) {
  for (adt::StringView t : texts)
    if (Holds(t, c)) return true;
  return false;
}

// The texts of the operators with their lengths, taken once.
template <const char* (*Text)(int32_t) noexcept, int32_t kCount>
const std::array<adt::StringView, kCount>& TextTable() {
  // One table for each pair of Text and kCount, filled on first use; the language makes that first
  // use thread-safe. The views point at the strings Text returned, so these must live as long as
  // the program.
  static const auto texts = [] {
    std::array<adt::StringView, kCount> t;
    for (int32_t i = 0; i < kCount; ++i) t[size_t(i)] = adt::StringView(Text(i));
    return t;
  }();
  return texts;
}

// A code outside the table goes straight to Text, so an unknown code gives whatever Text answers
// for it and the table is not read out of bounds.
template <const char* (*Text)(int32_t) noexcept, int32_t kCount>
inline adt::StringView CachedText(int32_t code) {
  return code >= 0 && code < kCount ? TextTable<Text, kCount>()[size_t(code)] : adt::StringView(Text(code));
}

// The table covers operators 0 to 13. RenderPlainList indexes the same table without a range
// check, so the size must not drop below its highest operator.
adt::StringView OperatorText(int32_t op) { return CachedText<ConditionOperatorText, 14>(op); }
adt::StringView LogicalText(int32_t op) { return CachedText<LogicalOpText, 3>(op); }

void Put(StringBuilder& out, adt::StringView text) { out.Append(text.Data(), int64_t(text.Length())); }

// A text value as the dialect lets it be written: a literal, or "?" with a bind value.
void AppendTextValue(SqlSearch& s, const adt::String& text, bool inlineValue, StringBuilder& out) {
  sqlgen::AppendTextValue(s.dialect, text, inlineValue, out, s.bindValues);
}

}  // namespace

// Picks one character that can serve as the LIKE escape for all the given texts, or 0 when none is
// needed. For a contains search of "50%" with the wildcards "%_" the answer is a backslash, or "|"
// where the dialect has DF_BACKSLASH_ESCAPES.
char ChooseLikeEscape(const SqlDialect& dialect, const std::vector<adt::StringView>& texts, bool contains) {
  const char* special = SpecialChars(dialect);
  // Engines such as PostgreSQL and MySQL take a backslash as the default LIKE escape. A text that
  // holds one therefore needs another escape named, so that its backslash stands for itself.
  bool needed = AnyHolds(texts, '\\');
  // Wildcards matter only for contains, where they must be found literally. In a plain LIKE they
  // are part of the user's pattern and stay in force.
  if (contains)
    for (const char* c = special; *c && !needed; ++c) needed = AnyHolds(texts, *c);
  if (!needed) return 0;
  for (const char* c = kEscapeCandidates; *c; ++c) {
    // A character that occurs in a text would have to be escaped itself, and ContainsPattern
    // escapes only the wildcards. Such a candidate is passed over.
    if (std::strchr(special, *c) || AnyHolds(texts, *c)) continue;
    // A backslash inside the ESCAPE literal would itself be an escape there.
    if (*c == '\\' && (dialect.flags & DF_BACKSLASH_ESCAPES)) continue;
    return *c;
  }
  // Every candidate is a wildcard, occurs in a text or is barred by the dialect. The message lists
  // the texts, since no correct pattern can be written for them together.
  StringBuilder text;
  text.AppendText(msg::kLikeNoEscape);
  for (adt::StringView t : texts) text.AppendView(t).AppendChar(' ');
  throw adt::Exception(text.Data());
}

// Encloses the text in "%" and puts the escape before each wildcard inside it: "50%" with the
// escape "|" becomes "%50|%%". With escape 0 the text goes in unchanged, so the escape must come
// from ChooseLikeEscape for the same text.
adt::String ContainsPattern(const SqlDialect& dialect, adt::StringView text, char escape) {
  const char* special = SpecialChars(dialect);
  StringBuilder p;
  p.AppendChar('%');
  for (uint64_t i = 0; i < text.Length(); ++i) {
    // The test of text[i] keeps a zero character out of strchr, which would otherwise match the
    // end of the wildcard string and count as special.
    if (escape && text[i] && std::strchr(special, text[i])) p.AppendChar(escape);
    p.AppendChar(text[i]);
  }
  p.AppendChar('%');
  return adt::String(p);
}

namespace {

// Walks the brackets of a list as the parser meets them at most. Calls token(index, kind,
// condition, logicalOp) for every token the parser can reach and answers the index of the first
// condition that opens brackets beyond the limit, or -1.
template <typename TokenFn>
int32_t WalkBrackets(SearchConditionList& list, TokenFn token) {
  // A positive braceCount opens brackets before its condition and a negative one closes them after
  // it. "A and (B or C)" has the counts 0, 1, -1 and yields condition, logical, open, condition,
  // logical, condition, close.
  BracketDepth brackets;
  for (size_t k = 0; k < list.items.size(); ++k) {
    SearchCondition& c = list.items[k];
    const auto index = int32_t(k);
    if (c.logicalOp != 0) token(index, TOKEN_LOGICAL, nullptr, c.logicalOp);
    if (c.braceCount > 0) {
      // The index is returned before the open tokens of this condition are reported, though its
      // logical word already was. CountTokens throws in that case, so the partial count is not
      // used.
      if (!brackets.Open(c.braceCount)) return index;
      for (int32_t i = 0; i < c.braceCount; ++i) token(index, TOKEN_OPEN, nullptr, 0);
    }
    token(index, TOKEN_CONDITION, &c, 0);
    if (c.braceCount < 0) {
      // The number of closing tokens is what BracketDepth answers, not braceCount itself, so the
      // tokens stay in step with the brackets it tracks.
      const int64_t closes = brackets.Close(-int64_t(c.braceCount));
      for (int64_t i = 0; i < closes; ++i) token(index, TOKEN_CLOSE, nullptr, 0);
      // The walk stops here for good: later conditions give no tokens and so do not reach the SQL.
      if (brackets.Ended()) break;
    }
  }
  return -1;
}

}  // namespace

// Throws in every case. The line in the message is the condition's index in the list, counted from
// 0.
void ThrowNestingTooDeep(const char* what, int32_t line, double searchNodeId) {
  StringBuilder text;
  text.AppendText(what).AppendChar(':').AppendText(msg::kCondNestingTooDeep).AppendInt(kMaxConditionNesting);
  text.AppendText(msg::kCondLine).AppendInt(line);
  text.AppendText(msg::kCondSearch).AppendDouble(searchNodeId).AppendChar(')');
  throw adt::Exception(text.Data());
}

namespace {

// The number of tokens of a list; a list nested too deep is refused.
size_t CountTokens(SearchConditionList& list, const ConditionContext& context) {
  // Also serves as the nesting check, so it has to run before FillTokens, which ignores the result
  // of the walk. Its refusal is what bounds the recursion of ParseBrace later on.
  size_t count = 0;
  const int32_t deep = WalkBrackets(list, [&](int32_t, int32_t, SearchCondition*, int32_t) { ++count; });
  if (deep >= 0) ThrowNestingTooDeep(context.text, deep, context.search ? context.search->nodeId : 0);
  return count;
}

// Writes without a bounds check: out needs room for exactly what CountTokens returned, and the
// list must not change between the two calls.
void FillTokens(SearchConditionList& list, ConditionToken* out) {
  WalkBrackets(list, [&](int32_t index, int32_t kind, SearchCondition* c, int32_t logicalOp) {
    *out++ = {index, kind, c, logicalOp};
  });
}

}  // namespace

// The condition tokens hold pointers into list.items. The list must outlive the tokens and must
// not grow or shrink while they are in use.
void FlattenConditionList(std::vector<ConditionToken>& tokens, SearchConditionList& list,
                          const ConditionContext& context) {
  tokens.clear();
  tokens.resize(CountTokens(list, context));
  FillTokens(list, tokens.data());
}

namespace {

// A condition of the usual form "table field <op> parameter of one value" or "table field <op>
// constant", resolved.
struct PlainCondition {
  // The table's index plus the search's aliasBase, written after "T" in the SQL.
  int32_t alias;
  // A view of the name kept in the field record, so the table entry must stay unchanged until the
  // comparison is written.
  adt::StringView column;
  // Between 1 and 6: 12 and 13 have already been turned into 1 and 2, since there is a single
  // value.
  int32_t op;
  const SearchParam* param;          // null for a constant
  const ConditionOperand* constant;  // the right operand when it is a constant
};

// The type a constant operand gives its condition, 0 for one the parser writes its own way.
int32_t PlainConstantType(const ConditionOperand& r) noexcept {
  switch (r.kind) {
    // A boolean integer is left to the parser, because CompareBool may need to write more than one
    // comparison for it.
    case OPERAND_INT: return r.typeHint == 7 ? 0 : 1;
    case OPERAND_DOUBLE: return 2;
    case OPERAND_DATE: return 4;
    case OPERAND_STRING: return 3;
    // -1 is a real type here, a number of no closer kind. Callers must therefore test for "not 0"
    // rather than "greater than 0".
    case OPERAND_NUMBER: return -1;
    default: return 0;
  }
}

// A constant as the parser writes it: a literal with inlineValues, else "?" and its value.
void AppendPlainConstant(SqlSearch& s, const ConditionOperand& r, StringBuilder& out) {
  // Must write the same as ConstArgument::Render, or a query would change with the path taken.
  // PlainConstantType has let through only five kinds, so the default branch means a double or a
  // number.
  const bool inlineValue = s.inlineValues != 0;
  switch (r.kind) {
    case OPERAND_INT: AppendIntValue(r.value, inlineValue, out, s.bindValues); return;
    case OPERAND_DATE: AppendDoubleValue(s.dialect, r.number, SQLV_DATE, inlineValue, out, s.bindValues); return;
    case OPERAND_STRING: AppendTextValue(s, r.text, inlineValue, out); return;
    default: AppendDoubleValue(s.dialect, r.number, SQLV_DOUBLE, inlineValue, out, s.bindValues); return;
  }
}

// The condition when it has the usual form and the parser would write it as one comparison of
// the column with the value; false for any other (the parser then writes and checks it).
bool ResolvePlain(const ConditionContext& context, const SearchCondition& c, TableKeyIndex& tables,
                  ParamIdIndex& params, PlainCondition& out) {
  // Brackets and expression tokens need the tree. Leaving here costs nothing, as ResolvePlain only
  // reads the condition and fills out.
  if (c.braceCount != 0 || !c.tokens.empty()) return false;
  int32_t op = c.op;
  // The LIKE operators may need an ESCAPE clause and 11 is a bare expression, so both go to the
  // parser.
  if (!((op >= 1 && op <= 6) || op == 12 || op == 13)) return false;
  const ConditionOperand& l = c.left;
  const ConditionOperand& r = c.right;
  // Each exclusion has its own spelling in the parser: table key -1 is really a parameter, field
  // -1 is the key column, prior adds PRIOR and option 16 may add LENGTH.
  if (l.kind != OPERAND_FIELD || l.value == -1 || l.fieldId == -1 || l.prior || l.lengthOption == 16) return false;
  const int32_t constantType = r.kind == OPERAND_PARAM ? 0 : PlainConstantType(r);
  if (r.kind != OPERAND_PARAM && constantType == 0) return false;
  SqlSearch& s = *context.search;
  const int32_t index = tables.Find(s.tables, l.value);
  // In an extended search, table 0 is written as the expression of its output field and not as a
  // column, so the parser takes it. A key found only among the operand searches gives no index and
  // goes there too.
  if (index < 0 || (s.searchKind == SEARCH_EXTENDED && index == 0)) return false;
  const SearchTable& t = s.tables[size_t(index)];
  if (!t.entry) return false;
  const TableField* f = t.entry->FieldRecord(l.fieldId);
  if (!f) return false;
  out.alias = index + s.aliasBase;
  out.column = adt::StringView(s.transformMode && !f->altName.IsEmpty() ? f->altName : f->name);
  out.op = op == 12 ? 1 : op == 13 ? 2 : op;
  if (constantType != 0) {
    // The field's type decides, as it does in ParseCondition; the constant's type counts only when
    // the field has none.
    const int32_t d = f->dataType != 0 ? f->dataType : constantType;
    if (d == 7 || c.modifier != 0) return false;
    out.param = nullptr;
    out.constant = &r;
    return true;
  }
  const int32_t found = params.Find(*context.params, r.value);
  if (found < 0) return false;
  const SearchParam& p = (*context.params)[size_t(found)];
  // These parameters need more than one comparison with one value: they stand for a field, give IS
  // NULL, or expand into a list or a range.
  if ((p.tableKey != 0 && p.fieldId != 0) || p.isNull || p.hadNulls || p.values.size() != 1 || p.values[0].isNull)
    return false;
  const int32_t d = f->dataType != 0 ? f->dataType : DataTypeOfValue(p.values[0].type);
  if (d == 0 || d == 7) return false;
  // For these types the modifier changes the SQL, for instance by UPPER or a date part. For the
  // other types still possible here ParseCondition drops the modifier, so it can be ignored.
  if ((d == 3 || d == 4 || d == 13) && c.modifier != 0) return false;
  out.param = &p;
  out.constant = nullptr;
  return true;
}

// A list of usual conditions without brackets, written straight from the conditions: the
// comparisons joined by their logical words, as the parser writes them. False, with nothing
// written, when any condition is of another form.
bool RenderPlainList(ConditionContext& context, SearchConditionList& list, StringBuilder& out) {
  const std::vector<SearchCondition>& items = list.items;
  // Also the limit of this path: a list of more than 32 conditions goes to the parser. All
  // conditions are resolved into this array before the first character is written, so a refusal
  // leaves out and bindValues untouched.
  PlainCondition plain[32];
  if (!context.search || !context.params || items.empty() || items.size() > std::size(plain) ||
      items[0].logicalOp != 0)
    return false;
  TableKeyIndex tables;
  ParamIdIndex params;
  for (size_t i = 0; i < items.size(); ++i) {
    // A later condition without its logical word ends the parser's chain: the parser decides.
    if (i > 0 && items[i].logicalOp == 0) return false;
    if (!ResolvePlain(context, items[i], tables, params, plain[i])) return false;
  }
  SqlSearch& s = *context.search;
  const bool inlineValue = s.inlineValues != 0;
  // One value is expected from each condition, so the room needed is known before writing starts.
  if (!inlineValue) adt::ReserveFromSpare(s.bindValues, s.bindValues.size() + items.size());
  // The words of the plain operators are all in the tables (ResolvePlain takes no other).
  const auto& logicalTexts = TextTable<LogicalOpText, 3>();
  const auto& operatorTexts = TextTable<ConditionOperatorText, 14>();
  for (size_t i = 0; i < items.size(); ++i) {
    const PlainCondition& c = plain[i];
    adt::StringView logical;
    if (i > 0) {
      const int32_t op = items[i].logicalOp;
      // Codes 0 to 2 come from the table; another code takes the slower call, which gives the same
      // text the parser path would write.
      logical = op >= 0 && op < 3 ? logicalTexts[size_t(op)] : LogicalText(op);
    }
    // The logical word, "T<alias>.<column>", the operator (and the blank before a parameter's
    // value) in one piece.
    const adt::StringView comparison = operatorTexts[size_t(c.op)];
    // 13 is room for "T", a 32-bit number with its sign (at most 11 characters) and the dot. The
    // final 1 is the blank that goes before a parameter's value but not before a constant.
    InPlaceLine line(out, int64_t(logical.Length() + 13 + c.column.Length() + comparison.Length() + 1));
    line.View(logical).Numbered("T", c.alias, ".").View(c.column).View(comparison);
    if (c.constant) {
      line.Finish();
      AppendPlainConstant(s, *c.constant, out);
      continue;
    }
    line.Literal(" ").Finish();
    // A parameter declared with type 7 is passed on as a boolean even when its value was stored as
    // another type, as in ParamArgument::RenderWrapped.
    AppendValue(s.dialect, c.param->values[0], inlineValue, out, s.bindValues, c.param->dataType == 7 ? SQLV_BOOL : -1);
  }
  return true;
}

}  // namespace

// Appends the whole list to out, or nothing when no complete condition is left after simplifying.
// A caller that writes WHERE in front has to check for that.
void RenderConditionList(ConditionContext& context, SearchConditionList& list, StringBuilder& out) {
  if (RenderPlainList(context, list, out)) return;
  // Owns the tokens, terms and arguments, which refer to one another by plain pointers. It is
  // declared before the parser and the tree so that it outlives them.
  parser::ItemPool pool;
  const size_t length = CountTokens(list, context);
  ConditionToken* tokens = pool.AllocateArray<ConditionToken>(length);
  FillTokens(list, tokens);
  ConditionParser p(pool, context, tokens, length);
  parser::Term* root = p.ParseExpression();
  if (!root) return;
  int count = 0;
  bool flag = false;
  // Removes conditions with a missing operand and brackets around a single term, which would
  // otherwise leave stray words or empty pairs in the SQL.
  root = root->Simplify(count, flag);
  if (root) root->Render(context, out);
}

// ---------------------------------------------------------------------------------------------
// Items

namespace parser {

namespace {

void FreeArena(void* arena) { delete static_cast<ItemArena*>(arena); }

// Each thread's arena, made on its first list and freed when the thread ends.
plat::ThreadSlot gArenas(&FreeArena);

// Finds or makes this thread's arena. The unique_ptr holds it until the slot has accepted it, so a
// failed Set frees it; after release the slot owns it.
ItemArena& Arena() {
  if (auto* arena = static_cast<ItemArena*>(gArenas.Get())) return *arena;
  auto arena = std::make_unique<ItemArena>();
  if (!gArenas.Set(arena.get())) throw std::bad_alloc();
  return *arena.release();
}

}  // namespace

// Remembers where the arena stands now. A pool opened while another is in use starts at that mark,
// so pools on one thread must end in the reverse order of their making.
ItemPool::ItemPool() : arena_(Arena()), block_(arena_.block), offset_(arena_.offset) { ++arena_.pools; }

ItemPool::~ItemPool() {
  // Items are destroyed last made first, and before their memory goes back to the arena. Items
  // without a destroy function need no call.
  for (size_t i = owned_.size(); i-- > 0;)
    if (owned_[i].destroy) owned_[i].destroy(owned_[i].item);
  for (void* p : large_) ::operator delete(p);
  ItemArena& a = arena_;
  a.block = block_;
  a.offset = offset_;
  // Blocks are given up only by the outermost pool. An inner one must not do it, since items of
  // the outer pools may still lie in them.
  if (--a.pools == 0 && a.blocks.size() > ItemArena::kKeptBlocks) a.blocks.resize(ItemArena::kKeptBlocks);
}

// Gives memory from the current block, then from the next, and makes a block only when none is
// left over from earlier use. The offset moves by exactly need, so any rounding for alignment has
// to be in need already.
void* ItemPool::AllocateMore(size_t need) {
  if (need > ItemArena::kBlock) {
    // Room is made first so that push_back cannot throw once the memory is allocated; otherwise
    // the memory would be lost.
    large_.reserve(large_.size() + 1);
    void* p = ::operator new(need);
    large_.push_back(p);
    return p;
  }
  ItemArena& a = arena_;
  if (a.block < a.blocks.size() && a.offset + need > ItemArena::kBlock) {
    ++a.block;
    a.offset = 0;
  }
  if (a.block == a.blocks.size()) a.blocks.push_back(std::make_unique<char[]>(ItemArena::kBlock));
  char* p = a.blocks[a.block].get() + a.offset;
  a.offset += need;
  return p;
}

// With a single integer the argument is a type, not a value: ConstArgument(7) is a NULL of type 7,
// while ConstArgument(0, 7) is the boolean false. Calls through the pool depend on this
// difference.
ConstArgument::ConstArgument(int32_t nullType) : Argument(ARG_CONST, nullType), isNull(1) {}
ConstArgument::ConstArgument(int32_t value, int32_t dataType) : Argument(ARG_CONST, dataType), intValue(value) {}
ConstArgument::ConstArgument(double value, int32_t dataType) : Argument(ARG_CONST, dataType), doubleValue(value) {}
ConstArgument::ConstArgument(const adt::String& value) : Argument(ARG_CONST, 3), text(value) {}

// Writes the constant as a literal or as "?" with its bind value. inlineFlag forces a literal for
// this one constant, while s.inlineValues does so for the whole statement.
void ConstArgument::Render(int32_t, ConditionContext& context, StringBuilder& out, int32_t op, bool inlineFlag,
                           char& escapeChar) {
  escapeChar = 0;
  SqlSearch& s = *context.search;
  if (isNull) {
    // A NULL without a type cannot be bound, as a bind value needs one, so it is written as a word
    // in both modes.
    if (s.inlineValues || dataType == 0) {
      out.AppendText("NULL");
    } else {
      out.AppendChar('?');
      s.bindValues.push_back(SqlValue::Null(BindTypeOf(dataType)));
    }
    return;
  }
  switch (dataType) {
    case 1:
      if (s.inlineValues || inlineFlag) {
        out.AppendInt(intValue);
      } else {
        out.AppendChar('?');
        s.AppendIntBindValue(intValue, false);
      }
      return;
    // Two constants compared are written inline: some engines (Firebird) cannot type "? >= ?".
    case 2: case 5: case 6: case 10: case -1:
      if (s.inlineValues || inlineFlag) {
        AppendDoubleLiteral(doubleValue, out);
      } else {
        out.AppendChar('?');
        s.bindValues.push_back(SqlValue::Double(doubleValue));
      }
      return;
    case 3: case 12: {
      // Text looks only at s.inlineValues, not at inlineFlag. For contains the value is replaced
      // by its pattern here, and the escape is handed back so that Condition::Render can add the
      // ESCAPE clause after it.
      adt::String value = text;
      if (IsLikeOperator(op)) {
        escapeChar = ChooseLikeEscape(s.dialect, {adt::StringView(text)}, IsContains(op) && dataType == 3);
        if (IsContains(op) && dataType == 3) value = ContainsPattern(s.dialect, text, escapeChar);
      }
      AppendTextValue(s, value, s.inlineValues != 0, out);
      return;
    }
    case 4:
      if (s.inlineValues || inlineFlag) {
        AppendDateLiteral(s.dialect, doubleValue, out);
      } else {
        out.AppendChar('?');
        s.bindValues.push_back(SqlValue::Double(doubleValue, SQLV_DATE));
      }
      return;
    case 7:
      if (s.inlineValues || inlineFlag) {
        const char* word = intValue ? s.dialect.trueWord : s.dialect.falseWord;
        if (word) out.AppendText(word);
      } else {
        out.AppendChar('?');
        s.AppendIntBindValue(intValue, true);
      }
      return;
    case 13:
      // Wide text is bound whatever the inline settings are.
      out.AppendChar('?');
      s.bindValues.push_back(SqlValue::Wide(wide));
      return;
    default:
      out.AppendText("/*unknown argument*/");
      return;
  }
}

// No parameter, no values and one NULL value all count as NULL. A longer list that includes a NULL
// does not: its NULL gets a term of its own in ExpandRightOperand.
bool ParamArgument::IsNull() const {
  return !param || param->isNull || param->values.empty() || (param->values.size() == 1 && param->values[0].isNull);
}

bool ParamArgument::CanSwapToLeft() const { return param && (!param->values.empty() || param->hadNulls); }

void ParamArgument::Render(int32_t, ConditionContext& context, StringBuilder& out, int32_t op, bool inlineFlag,
                           char& escapeChar) {
  RenderWrapped(context, out, op, inlineFlag, escapeChar, {}, {});
}

// Puts open and close around each value, because a function such as UPPER cannot take a list. Two
// values give "( UPPER(?),UPPER(?))" and a single one gives " UPPER( ?)". The blank before the
// first value separates it from the text in front.
void ParamArgument::RenderWrapped(ConditionContext& context, StringBuilder& out, int32_t op, bool inlineFlag,
                                  char& escapeChar, adt::StringView open, adt::StringView close, bool typed) {
  escapeChar = 0;
  SqlSearch& s = *context.search;
  const std::vector<SqlValue>& values = param->values;
  // IN and NOT IN need the brackets even for one value; other operators get them only when several
  // values are present.
  const bool list = op == 12 || op == 13 || values.size() > 1;
  const bool contains = IsContains(op) && dataType == 3;
  if (IsLikeOperator(op)) {
    // All values share one escape, because a single ESCAPE clause follows the comparison.
    std::vector<adt::StringView> texts;
    for (const SqlValue& v : values)
      if (!v.isNull && (v.type == SQLV_STRING || v.type == SQLV_TEXT)) texts.emplace_back(v.text);
    escapeChar = ChooseLikeEscape(s.dialect, texts, contains);
  }
  const bool inlineValue = s.inlineValues || inlineFlag;
  if (list) {
    out.AppendChar('(');
    while (!open.IsEmpty() && open[0] == ' ') open.Skip(1);
  } else {
    Put(out, open);
  }
  const int32_t forcedType = !contains && param->dataType == 7 ? SQLV_BOOL : -1;
  for (size_t i = 0; i < values.size(); ++i) {
    out.AppendChar(i == 0 ? ' ' : ',');
    if (list) Put(out, open);
    if (contains && !values[i].isNull) {
      // A copy is changed, since the parameter's own values may be rendered again in another term.
      SqlValue v = values[i];
      v.text = ContainsPattern(s.dialect, v.text, escapeChar);
      v.type = SQLV_STRING;
      AppendValue(s.dialect, v, inlineValue, out, s.bindValues, forcedType);
    } else if (typed) {
      AppendTypedValue(s.dialect, values[i], inlineValue, out, s.bindValues);
    } else {
      AppendValue(s.dialect, values[i], inlineValue, out, s.bindValues, forcedType);
    }
    if (list) Put(out, close);
  }
  if (list)
    out.AppendChar(')');
  else
    Put(out, close);
}

// True tells RenderSide that the modifier has been dealt with: a sub-search applies it while
// generating its single field, and no function is to be written around the sub-search.
bool FieldArgument::TakeModifier(int32_t m) {
  if (!subSearch) return false;
  subModifier = m;
  return true;
}

// Writes one of three things: a column or output expression of a table, a "subject" name in
// transform mode, or a whole sub-search generated on the spot.
void FieldArgument::Render(int32_t position, ConditionContext& context, StringBuilder& out, int32_t, bool,
                           char& escapeChar) {
  escapeChar = 0;
  if (prior) out.AppendText("PRIOR ");
  // The option alone is not enough: LENGTH is written only for fields of type 8 or 9, and the
  // option has no effect on others.
  const bool length = option == 16 && (fieldDataType == 8 || fieldDataType == 9);
  if (length) out.AppendText("LENGTH(");
  if (!subSearch) {
    if (outputField) {
      // The output field as the select list writes it: with its aggregate (HAVING).
      owner->AppendColumnExpression(*outputField, out);
    } else if (table) {
      AppendColumnOf(out, tableIndex + owner->aliasBase, displayName);
    }
  } else if (owner->transformMode) {
    out.AppendText("subject").AppendInt(subSearch->partNumber);
  } else {
    SqlSearch& search = *context.search;
    try {
      CheckOperandNesting(*subSearch);
      if (!context.generator) throw adt::Exception("no operand search generator");
      // The same field argument can stand in several terms and be rendered each time. Without
      // this, a later run would carry the values of the earlier one as well.
      subSearch->bindValues.clear();
      subSearch->singleFieldId = fieldId;
      subSearch->singleFieldOption = subModifier;
      if (!context.generator->Generate(*subSearch)) throw adt::Exception(subSearch->errorText.Data());
      // The values of the sub-search join the outer list at this point, after those of the text
      // already written and before those of what follows, just as its "?" marks stand in the
      // statement.
      for (const SqlValue& v : subSearch->bindValues) search.bindValues.push_back(v);
      // A union is enclosed in an outer select that picks the one column by name, where a plain
      // sub-search needs only brackets.
      if (!subSearch->unionParts.empty()) {
        out.AppendText("(select T.").AppendView(displayName).AppendText(" from (").AppendBuilder(subSearch->sql)
            .AppendText(") T)");
      } else {
        out.AppendChar('(').AppendBuilder(subSearch->sql).AppendChar(')');
      }
    } catch (const adt::Exception& e) {
      // The inner error is kept as a quotation inside a message that adds the condition's index
      // and both search nodes, so a failure several levels deep can be traced back.
      StringBuilder text;
      text.AppendText(context.text).AppendChar(':').AppendText(msg::kCondSubSearchFailed);
      text.AppendDouble(subSearch->nodeId);
      text.AppendText(msg::kCondQuoteOpen).AppendText(e.what()).AppendText(msg::kCondQuoteClose).AppendInt(position);
      text.AppendText(msg::kCondSearch).AppendDouble(search.nodeId).AppendChar(')');
      throw adt::Exception(text.Data());
    }
  }
  if (length) out.AppendChar(')');
}

// Constants among the arguments are written inline even when inlineFlag is off. An escape chosen
// by an argument is dropped, as CompareBool builds this argument only for the operators 1 to 6.
void NVLArgument::Render(int32_t position, ConditionContext& context, StringBuilder& out, int32_t op, bool inlineFlag,
                         char& escapeChar) {
  out.AppendText("COALESCE(");
  bool first = true;
  for (Argument* a : arguments) {
    out.AppendChar(first ? ' ' : ',');
    first = false;
    char ignored = 0;
    a->Render(position, context, out, op, inlineFlag || a->kind == ARG_CONST, ignored);
  }
  out.AppendChar(')');
  escapeChar = 0;
}

// The tokens are built into a tree so that parts without a value can be marked as a whole, and
// then flattened again for the formula renderer. Bind values go to the same search, in step with
// the text.
void ExpressionArgument::Render(int32_t, ConditionContext& context, StringBuilder& out, int32_t, bool,
                                char& escapeChar) {
  escapeChar = 0;
  SqlSearch& s = *context.search;
  std::vector<FormulaToken> formula;
  int32_t source = 2;
  BuildFormulaTokens(tokens, s.params, formula, source, s.nodeId);
  ExprTreeNode* root = ParseFormulaTree(formula);
  // Frees the tree when the function is left, also when a later step throws.
  struct Free {
    ExprTreeNode*& root;
    ~Free() { FreeExprTree(root); }
  } release{root};
  formula.clear();
  if (root) {
    MarkNullSubtrees(root);
    if (!root->allNull) FlattenFormulaTree(root, formula);
  }
  out.AppendChar('(');
  FormulaContext fc;
  fc.resultKind = dataType;
  fc.generator = context.generator;
  if (!formula.empty()) RenderFormulaList(s, fc, formula, out);
  out.AppendChar(')');
}

// ---------------------------------------------------------------------------------------------
// Terms

Term* Condition::Simplify(int& count, bool& flag) {
  // count is the number of conditions and logical words that remain, and Brace uses it to decide
  // whether its brackets are needed. Operator 11 has only a left side; the others need both or the
  // condition disappears.
  flag = false;
  if (op == 11 ? left != nullptr : (left && right)) {
    count = 1;
    return this;
  }
  count = 0;
  return nullptr;
}

Term* Brace::Simplify(int& count, bool& flag) {
  flag = false;
  while (inner && inner->kind == TERM_BRACE) inner = static_cast<Brace*>(inner)->inner;
  // Nested brackets have just been reduced to the innermost pair, so "((A or B))" is written as
  // "(A or B)". An empty pair disappears.
  if (!inner) {
    count = 0;
    return nullptr;
  }
  inner = inner->Simplify(count, flag);
  flag = false;
  // A single condition counts 1 and loses its brackets, while "A or B" counts 3 (two conditions
  // and one word) and keeps them.
  if (count >= 2) return this;
  return inner;
}

namespace {

// A chain A op B op C ... is parsed into operations whose left side is the chain so far: the
// left spine of the chain, from the operation given down to the first, walked without recursion.
// visit(o) is called from the first operation up to top.
template <typename Visit>
void WalkLeftSpineUp(Operation* top, Visit visit) {
  // For A op1 B op2 C, top is op2 and its left side is op1; visit gets op1 first and then op2.
  // Chains of up to 32 operations need no heap memory.
  size_t length = 1;
  for (const Operation* o = top; o->left && o->left->kind == TERM_OPERATION; o = static_cast<Operation*>(o->left))
    ++length;
  Operation* local[32];
  std::vector<Operation*> large;
  Operation** spine = local;
  if (length > std::size(local)) {
    large.resize(length);
    spine = large.data();
  }
  spine[0] = top;
  // The whole spine is collected before the first visit, so visit may replace the left side of an
  // operation, as Simplify does.
  for (size_t i = 1; i < length; ++i) spine[i] = static_cast<Operation*>(spine[i - 1]->left);
  for (size_t i = length; i-- > 0;) visit(*spine[i]);
}

// The leftmost term of a chain: the left side of its first operation.
Term* FirstOfSpine(Operation* top) {
  Operation* o = top;
  while (o->left && o->left->kind == TERM_OPERATION) o = static_cast<Operation*>(o->left);
  return o->left;
}

}  // namespace

// Carries the simplified left side from one operation to the next. In "A and B or C" with B
// incomplete, the first operation drops out and the second gets A as its left side, leaving "A or
// C". With A incomplete, B takes its place and "B or C" remains.
Term* Operation::Simplify(int& count, bool& flag) {
  int lc = 0;
  Term* first = FirstOfSpine(this);
  Term* result = first ? first->Simplify(lc, flag) : nullptr;
  WalkLeftSpineUp(this, [&](Operation& o) {
    o.left = result;
    int rc = 0;
    if (o.right) o.right = o.right->Simplify(rc, flag);
    if (!o.left) {
      result = o.right;
      lc = o.right ? rc : 0;
    } else if (o.right) {
      result = &o;
      lc = lc + rc + 1;
    }
  });
  flag = false;
  count = result ? lc : 0;
  return result;
}

// Writes the first term, then a word and a right side for each operation. No brackets are added
// between operations, so AND binds more tightly than OR in the database even though the tree
// simply leans left.
void Operation::Render(ConditionContext& context, StringBuilder& out) {
  if (Term* first = FirstOfSpine(this)) first->Render(context, out);
  WalkLeftSpineUp(this, [&](Operation& o) {
    if (o.left && o.right) Put(out, LogicalText(o.logicalOp));
    if (o.right) o.right->Render(context, out);
  });
}

void Brace::Render(ConditionContext& context, StringBuilder& out) {
  if (!inner) return;
  out.AppendChar('(');
  inner->Render(context, out);
  out.AppendChar(')');
}

// Decides how NULL is to be compared before anything is written. left, right and op may be changed
// for good here, but the changed condition means the same if rendered again.
void Condition::Render(ConditionContext& context, StringBuilder& out) {
  char escape = 0;
  if (op == 11) {
    if (left) left->Render(position, context, out, op, false, escape);
    return;
  }
  if (!left || !right) return;
  const bool a = left->IsNull();
  const bool b = right->IsNull();
  // SQL answers "unknown" when NULL is compared with NULL. Zero against zero makes equality true
  // and inequality false instead.
  if (a && b) {
    Put(AppendLiteral(out, "(0"), OperatorText(op));
    AppendLiteral(out, "0)");
    return;
  }
  bool generic = false;
  if (a) {
    // IS NULL is written after the tested side, so a NULL on the left trades places with the other
    // side. LIKE cannot be turned round and is written as it stands.
    if (right->CanSwapToLeft() && !IsLikeOperator(op)) {
      op = FlipOperator(op);
      std::swap(left, right);
    } else {
      generic = true;
    }
  }
  if (!generic && (a || b) && right->IsNull()) {
    // A left side known to hold a value is never equal to NULL: one against zero makes = false and
    // <> true without asking the database.
    if (left->IsNotNull()) {
      Put(AppendLiteral(out, "(1"), OperatorText(op));
      AppendLiteral(out, "0)");
      return;
    }
    if (op == 1 || op == 7 || op == 9 || op == 12) {
      // The side is rendered as if for =, not for the real operator. Otherwise IN would bracket it
      // as a list and contains would turn it into a pattern.
      RenderSide(context, out, 1, *left, 0, false, escape);
      out.AppendText(" IS NULL");
      return;
    }
    if (op == 2 || op == 8 || op == 10 || op == 13) {
      RenderSide(context, out, 2, *left, 0, false, escape);
      out.AppendText(" IS NOT NULL");
      return;
    }
  }
  // Truncation is needed only between two fields. Against a value, the parser has already turned a
  // month, day or quarter into range comparisons, which leave the column bare.
  const int32_t trunc =
      (left->kind == ARG_FIELD && right->kind == ARG_FIELD && modifier >= 4 && modifier <= 6) ? modifier : 0;
  const bool inlineFlag = left->kind == ARG_CONST && right->kind == ARG_CONST;
  RenderSide(context, out, op, *left, trunc, inlineFlag, escape);
  Put(out, OperatorText(op));
  RenderSide(context, out, op, *right, trunc, inlineFlag, escape);
  // Each RenderSide call resets escape first, so the one that counts here comes from the right
  // side, where the pattern stands.
  if (IsLikeOperator(op) && escape) out.AppendText(" ESCAPE '").AppendChar(escape).AppendChar('\'');
}

// Writes one side together with the function its modifier asks for. A case the dialect has no form
// for falls through to the last line and is written bare.
void Condition::RenderSide(ConditionContext& context, StringBuilder& out, int32_t sideOp, Argument& argument,
                           int32_t trunc, bool inlineFlag, char& escapeChar) {
  escapeChar = 0;
  SqlSearch& s = *context.search;
  const SqlDialect& d = s.dialect;
  if (argument.TakeModifier(modifier)) {
    argument.Render(position, context, out, sideOp, inlineFlag, escapeChar);
    return;
  }
  // A function around the value: around each value of a parameter's list. With typed, each
  // value carries its type where a bare marker gets none (a date part of "?" on Firebird).
  const auto wrapped = [&](adt::StringView open, adt::StringView close, bool typed = false) {
    // A parameter may hold several values, so it applies the function to each itself; any other
    // argument is enclosed as a whole.
    if (argument.kind == ARG_PARAM) {
      static_cast<ParamArgument&>(argument).RenderWrapped(context, out, sideOp, inlineFlag, escapeChar, open, close,
                                                          typed);
      return;
    }
    Put(out, open);
    argument.Render(position, context, out, sideOp, inlineFlag, escapeChar);
    Put(out, close);
  };
  // Both sides pass through here with the same modifier, so both are put in capitals and the
  // comparison ignores case.
  if (argument.dataType == 3 && modifier == 1) {
    wrapped(" UPPER(", ")");
    return;
  }
  if (argument.dataType == 4) {
    if (modifier >= 1 && modifier <= 3) {
      static const char* const kWords[] = {"day", "month", "year"};
      const char* word = kWords[modifier - 1];
      if (argument.kind == ARG_CONST) {
        auto& c = static_cast<ConstArgument&>(argument);
        // A missing date has no part: it stays NULL, as it is against the date itself.
        if (c.isNull) {
          if (s.inlineValues) {
            out.AppendText("NULL");
          } else {
            out.AppendChar('?');
            s.bindValues.push_back(SqlValue::Null(BindTypeOf(1)));
          }
          return;
        }
        adt::DateTimeParts date;
        // The part of a constant date is computed here and written as an integer: 15 March with
        // modifier 2 gives 3. The database then needs a function only for the other side.
        adt::DecodeDate(WholeDay(c.doubleValue), &date);
        const int32_t part = modifier == 1 ? date.day : modifier == 2 ? date.month : date.year;
        if (s.inlineValues) {
          out.AppendInt(part);
        } else {
          out.AppendChar('?');
          s.AppendIntBindValue(part, false);
        }
        return;
      }
      StringBuilder open, close;
      switch (d.dateFamily) {
        case 0:
          open.AppendText("extract(").AppendText(word).AppendText(" from ");
          break;
        case 1:
          open.AppendText(word).AppendChar('(');
          break;
        case 2:
          open.AppendText("extract(").AppendText(word).AppendText(" from ");
          // The cast goes at the start of close, directly after the "?", and the bracket follows
          // it below. The marker so has a type before extract looks at it.
          if (argument.kind == ARG_PARAM && d.appendTypeCast) d.appendTypeCast(close, argument.dataType);
          break;
        default: break;
      }
      if (open.Length() > 0) {
        close.AppendChar(')');
        wrapped(open, close, true);
        return;
      }
    } else if (trunc == 4 || trunc == 6) {
      // A truncation may write its argument more than once (SQL Server): its values follow it.
      RenderedFragments pieces(s.bindValues);
      // The argument goes to a buffer of its own first, since truncDate decides where and how
      // often it is written.
      StringBuilder inner;
      argument.Render(position, context, inner, sideOp, inlineFlag, escapeChar);
      if (!d.truncDate) throw adt::Exception("truncDate");
      pieces.Add(inner);
      pieces.Write(out, [&](StringBuilder& to, const SqlPiece* p) {
        d.truncDate(to, p[0], trunc == 4 ? kTruncMonth : kTruncQuarter);
      });
      return;
    } else if (trunc == 5) {
      // Unit 5 is the day: the time is cut off so that two moments on the same date compare as
      // equal.
      switch (d.dateFamily) {
        case 0:
          out.AppendText(" CAST(TRUNC(");
          argument.Render(position, context, out, sideOp, inlineFlag, escapeChar);
          out.AppendText(") as DATE)");
          return;
        case 1:
          // The non-zero third argument makes ROUND on SQL Server cut off instead of rounding; an
          // afternoon time would otherwise move to the next day.
          out.AppendText(" CONVERT(datetime, ROUND( CONVERT(float, ");
          argument.Render(position, context, out, sideOp, inlineFlag, escapeChar);
          out.AppendText("), 0, 1))");
          return;
        case 2:
          out.AppendText("cast(");
          argument.Render(position, context, out, sideOp, inlineFlag, escapeChar);
          out.AppendText(" as date)");
          return;
        default: break;
      }
    }
  }
  argument.Render(position, context, out, sideOp, inlineFlag, escapeChar);
}

}  // namespace parser

// ---------------------------------------------------------------------------------------------
// Parsing

using namespace parser;

// Steps over the opening token, parses up to the matching close and steps over that. Each level of
// brackets is one recursion, bounded by the nesting check made while the tokens were counted.
parser::Brace* ConditionParser::ParseBrace() {
  Step();
  auto* b = pool_.Make<parser::Brace>(left_ > 0 ? cursor_->index : 0, nullptr);
  b->inner = ParseExpression();
  Step();
  return b;
}

// Builds a chain that leans left in the order of the tokens, with no regard to the precedence of
// AND and OR. The result is written back flat, so the tree serves to simplify and render, not to
// evaluate.
Term* ConditionParser::ParseExpression() {
  Term* result = nullptr;
  if (left_ > 0 && cursor_->kind == TOKEN_OPEN) {
    result = ParseBrace();
  } else if (left_ > 0 && cursor_->kind == TOKEN_CONDITION) {
    result = ParseCondition();
    Step();
  }
  // The chain ends at the first token that is not a logical word, such as a closing bracket, which
  // is left for ParseBrace.
  while (left_ > 0 && cursor_->kind == TOKEN_LOGICAL) {
    auto* op = pool_.Make<Operation>(cursor_->index, cursor_->logicalOp, result, nullptr);
    Step();
    op->right = ParseTerm();
    result = op;
  }
  return result;
}

// Gives null when no condition or bracket follows the logical word. The operation then has an
// empty right side and Simplify removes it with its word.
Term* ConditionParser::ParseTerm() {
  if (left_ <= 0) return nullptr;
  if (cursor_->kind == TOKEN_OPEN) return ParseBrace();
  if (cursor_->kind == TOKEN_CONDITION) {
    Term* t = ParseCondition();
    Step();
    return t;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Errors

void ConditionParser::AppendTail(StringBuilder& text, bool blankSearch) {
  text.AppendText(msg::kCondLine).AppendInt(position_);
  text.AppendText(blankSearch ? msg::kCondSearchBlank : msg::kCondSearch).AppendDouble(context_.search->nodeId);
  text.AppendChar(')');
}

// Throws in every case. Callers such as the default branch of MakeArgument rely on that and return
// nothing after the call.
void ConditionParser::Fail(const char* what, bool) {
  // Texts that end in "(строка: ": the position and the search follow.
  StringBuilder text;
  text.AppendText(context_.text).AppendChar(':').AppendText(what).AppendInt(position_);
  text.AppendText(msg::kCondSearch).AppendDouble(context_.search->nodeId).AppendChar(')');
  throw adt::Exception(text.Data());
}

// ---------------------------------------------------------------------------------------------
// Operands

void ConditionParser::ResolveOperand(ConditionOperand& o, ResolvedOperand& r) {
  r.operand = &o;
  // Table key -1 marks a parameter whose id is kept in fieldId. The operand is rewritten in place,
  // so later passes over it see a parameter.
  if (o.kind == OPERAND_FIELD && o.value == -1) {
    o.kind = OPERAND_PARAM;
    o.value = o.fieldId;
  }
  switch (o.kind) {
    case OPERAND_NULL: r.dataType = 0; return;
    case OPERAND_INT: r.dataType = o.typeHint == 7 ? 7 : 1; return;
    case OPERAND_DOUBLE: r.dataType = 2; return;
    case OPERAND_DATE: r.dataType = 4; return;
    case OPERAND_STRING: r.dataType = 3; return;
    case OPERAND_FIELD: ResolveFieldOperand(context_.search, o.value, o.fieldId, r); return;
    case OPERAND_PARAM: ResolveParamOperand(o, r); return;
    case OPERAND_NUMBER: r.dataType = -1; return;
    default: Fail(msg::kCondUnknownArgument);
  }
}

void ConditionParser::ResolveParamOperand(ConditionOperand& o, ResolvedOperand& r) {
  const int32_t found = paramIds_.Find(*context_.params, o.value);
  SearchParam* p = found < 0 ? nullptr : &(*context_.params)[size_t(found)];
  if (!p) {
    StringBuilder text;
    text.AppendText(context_.text).AppendChar(':').AppendText(msg::kCondParamNotFound).AppendInt(o.value);
    AppendTail(text, false);
    throw adt::Exception(text.Data());
  }
  // Such a parameter stands for a field of another search, usually an enclosing one, and has no
  // value of its own here.
  if (p->tableKey != 0 && p->fieldId != 0) {
    SqlSearch* own = context_.search;
    SqlSearch* search = own->origin ? own->origin : own->parent;
    if (p->fieldFromParent && search && search->parent) {
      // The parameter named by mappedId tells how far out the field lies. If that one is itself
      // taken from its parent, ResolveParamSearch follows the chain; otherwise the field belongs
      // to the parent of this search.
      const SearchParam* mapped = nullptr;
      for (const SearchParam& q : search->params)
        if (q.id == p->mappedId) {
          mapped = &q;
          break;
        }
      search = mapped && mapped->fieldFromParent ? SqlSearch::ResolveParamSearch(search, p->mappedId) : search->parent;
    }
    ResolveFieldOperand(search, p->tableKey, p->fieldId, r);
    // Without a parameter the operand counts as a field from here on, so no list or range handling
    // applies to it.
    r.param = nullptr;
    return;
  }
  r.param = p;
  // The first value that is not NULL gives the type. If there is none, 0 remains and the other
  // side of the condition decides.
  r.dataType = 0;
  for (const SqlValue& v : p->values)
    if (!v.isNull) {
      r.dataType = DataTypeOfValue(v.type);
      break;
    }
}

void ConditionParser::ResolveFieldOperand(SqlSearch* s, int32_t key, int32_t fieldId, ResolvedOperand& r) {
  SearchTable* table = nullptr;
  SqlSearch* sub = nullptr;
  int32_t index = -1;
  if (s) {
    index = tableKeys_.Find(s->tables, key);
    if (index >= 0) table = &s->tables[size_t(index)];
    // A key that is not among the tables may name an operand search. Its first table then supplies
    // the field, index stays -1, and the argument is rendered as a sub-select.
    if (!table)
      for (auto& o : s->operandSearches)
        if (o->searchKey == key && !o->tables.empty()) {
          sub = o.get();
          table = &o->tables[0];
          break;
        }
  }
  if (!table || !table->entry) {
    StringBuilder text;
    text.AppendText(context_.text).AppendChar(':').AppendText(msg::kCondTableNotFound).AppendInt(key);
    text.AppendText(msg::kCondField).AppendInt(fieldId);
    AppendTail(text, false);
    throw adt::Exception(text.Data());
  }
  // A table can only have been found through s, so s is not null from here on.
  SqlEntry& entry = *table->entry;
  r.owner = s;
  r.table = table;
  r.subSearch = sub;
  r.tableIndex = index;
  r.fieldId = fieldId;
  // Field -1 is the key of the table. For key kind 0 it is the column "ID" with type -1; for other
  // kinds the entry supplies name and type, provided it has such a field.
  if (fieldId == -1) {
    if (entry.KeyKind() != 0) {
      if (!entry.HasField(-1)) {
        StringBuilder text;
        text.AppendText(context_.text).AppendChar(':').AppendText(msg::kCondNoKey).AppendInt(key);
        text.AppendText(msg::kCondField).AppendText("-1");
        AppendTail(text, true);
        throw adt::Exception(text.Data());
      }
      int32_t keyType = 2;
      r.displayName = entry.KeyColumn(keyType, s->nodeId);
      r.column = r.displayName.Data();
      r.fieldDataType = keyType;
    } else {
      r.displayName = adt::StringView("ID", 2);
      r.column = r.displayName.Data();
      r.fieldDataType = -1;
    }
  } else {
    const TableField* f = entry.FieldRecord(fieldId);
    if (!f) {
      const TableNodeInterpretator* t = entry.Interpretator();
      StringBuilder text;
      text.AppendText(context_.text).AppendChar(':').AppendText(msg::kCondFieldNotFound).AppendInt(fieldId);
      text.AppendText(msg::kCondTable);
      if (t) text.AppendView(t->displayName);
      text.AppendChar('[');
      if (t) text.AppendView(t->sqlName);
      text.AppendText(msg::kCondNode).AppendDouble(entry.TableNodeId());
      AppendTail(text, false);
      throw adt::Exception(text.Data());
    }
    // column keeps the plain name for messages, while displayName is what goes into the SQL and
    // may be the alternative name in transform mode.
    r.column = f->name.Text();
    r.displayName = adt::StringView(s->transformMode && !f->altName.IsEmpty() ? f->altName : f->name);
    r.fieldDataType = f->dataType;
  }
  r.dataType = r.fieldDataType;
  // Table 0 of an extended search is reached only through its output fields. The field must be in
  // the select list and have a formula, because the formula is what gets written in place of a
  // column.
  if (s->searchKind == SEARCH_EXTENDED && index == 0 && !sub) {
    if (!context_.rootFieldsAllowed) {
      StringBuilder text;
      text.AppendText(context_.text).AppendChar(':').AppendText(msg::kCondRootField).AppendText(r.column);
      text.AppendText(msg::kCondFieldClose).AppendInt(fieldId);
      AppendTail(text, false);
      throw adt::Exception(text.Data());
    }
    SearchField* field = nullptr;
    for (SearchField& f : s->fields)
      if (f.fieldId == fieldId) {
        field = &f;
        break;
      }
    if (!field) {
      // Unlike the errors around it, this one is reported through the search's errorText.
      // FailGeneration ends the work, as field is null past this point.
      s->errorText.AppendText(context_.text).AppendText(msg::kCondOutputFieldMissing).AppendInt(fieldId).AppendChar(')');
      s->errorText.AppendText(msg::kSearchNode).AppendDouble(s->nodeId);
      FailGeneration();
    }
    if (field->formula.empty()) {
      StringBuilder text;
      text.AppendText(context_.text).AppendChar(':').AppendText(msg::kCondNoFormula).AppendText(r.column);
      text.AppendText(msg::kCondFieldClose).AppendInt(fieldId);
      AppendTail(text, false);
      throw adt::Exception(text.Data());
    }
    r.outputField = field;
  }
}

// The first token with a definite type decides for the whole expression. A declared type (kind 5)
// is only provisional: followed by an integer constant, the result is 1.
int32_t ConditionParser::InferExpressionType(std::vector<ExpressionToken>& tokens) {
  int32_t type = 0;
  SqlSearch& s = *context_.search;
  for (const ExpressionToken& t : tokens) {
    switch (t.kind) {
      case 0:
        type = OperandDataType(s, t.tableKey, t.fieldId);
        if (type != 0) return type;
        break;
      case 2:
        switch (t.valueKind) {
          case kConstInt: return 1;
          case kConstDouble: return 2;
          case kConstDate: return 4;
          case kConstText: return 3;
          case kConstNumber: return -1;
          default: break;
        }
        break;
      case 3:
        // Key -1 with a parameter id follows the same convention as in ResolveOperand.
        type = OperandDataType(s, -1, t.paramId);
        if (type != 0) return type;
        break;
      case 4:
        if (t.fieldId == 1) return 1;
        type = 0;
        break;
      case 5: type = t.declaredType; break;
      default: break;
    }
  }
  return type;
}

// ---------------------------------------------------------------------------------------------
// Building

namespace {

// True when the value is known to be NULL while the SQL is being built. Fields and expressions
// give false, as only the database knows their values.
bool NullValued(const ResolvedOperand& r) {
  if (r.IsField()) return false;
  if (r.IsParam()) {
    const SearchParam& p = *r.param;
    return p.isNull || p.values.empty() || (p.values.size() == 1 && p.values[0].isNull);
  }
  return !r.IsExpression() && r.operand && r.operand->kind == OPERAND_NULL;
}

// Narrower than NullValued: a NULL written in the condition itself, not a parameter that happens
// to be empty.
bool IsNullConstant(const ResolvedOperand& r) {
  return !r.IsField() && !r.IsParam() && !r.IsExpression() && r.operand && r.operand->kind == OPERAND_NULL;
}

bool MultiValued(const ResolvedOperand& r) {
  if (!r.IsParam()) return false;
  const SearchParam& p = *r.param;
  // In a period two values form one range, so it takes more than two to make a list. A removed
  // NULL also counts, because it needs a term of its own beside the values.
  return p.values.size() > (p.isPeriod ? 2u : 1u) || p.hadNulls;
}

bool IsRange(const ResolvedOperand& r) { return r.IsParam() && r.param->isPeriod && r.param->values.size() > 1; }

// The word that joins the terms made for several values: 2 is OR, 1 is AND. Equality is met by one
// match, while <>, > and < must hold against all values. For >= and <= it is OR only when values
// stand for periods.
int32_t ValueConnector(int32_t op, bool period) {
  switch (op) {
    case 1: case 7: case 9: case 12: return 2;
    case 4: case 6: return period ? 2 : 1;
    case 2: case 3: case 5: case 8: case 10: case 13: return 1;
    default: return 0;
  }
}

}  // namespace

parser::Condition* ConditionParser::Cond(int32_t op, Argument* l, Argument* r, int32_t m) {
  return pool_.Make<parser::Condition>(position_, op, l, r, m);
}

// An empty side yields the other one, so loops can start from a null chain and the first term gets
// no logical word.
Term* ConditionParser::Join(Term* left, Term* right, int32_t logicalOp) {
  if (!left) return right;
  if (!right) return left;
  return pool_.Make<Operation>(position_, logicalOp, left, right);
}

Term* ConditionParser::Wrap(Term* inner) { return pool_.Make<parser::Brace>(position_, inner); }

Argument* ConditionParser::NullConst(int32_t dataType) { return pool_.Make<ConstArgument>(dataType); }

// Resolves both operands, settles one common type and operator, then expands parameters on the
// left. ExpandRightOperand does the same for the right side, so the result may be many comparisons
// for one condition.
Term* ConditionParser::ParseCondition() {
  SearchCondition& c = *cursor_->condition;
  position_ = cursor_->index;
  int32_t op = c.op;
  if (op == 11) {
    auto* e = pool_.Make<ExpressionArgument>(0, c.tokens);
    return Cond(11, e, nullptr, 0);
  }
  ResolvedOperand L, R;
  ResolveOperand(c.left, L);
  if (!c.tokens.empty()) {
    R = ResolvedOperand();
    R.tokens = &c.tokens;
    R.dataType = InferExpressionType(c.tokens);
  } else {
    ResolveOperand(c.right, R);
  }
  // An integer constant against a boolean is the boolean it says, whether or not the statement's
  // preparing pass marked it so (the transformation keeps its conditions as they were written).
  const auto intConstant = [](const ResolvedOperand& o) {
    return !o.IsField() && !o.IsParam() && !o.IsExpression() && o.operand && o.operand->kind == OPERAND_INT;
  };
  if (L.dataType == 7 && intConstant(R)) R.dataType = 7;
  if (R.dataType == 7 && intConstant(L)) L.dataType = 7;
  int32_t d;
  // The left type has priority and is not checked against the right one. Whichever side has no
  // type takes that of the other, so that even a NULL can be bound with a type.
  if (L.dataType != 0) {
    d = L.dataType;
    if (R.dataType == 0) R.dataType = d;
  } else {
    d = R.dataType;
    L.dataType = d;
  }
  dataType_ = d;
  // With no type at all, or NULL on both sides, the condition becomes 0 compared with 0. (0, 1) is
  // the integer zero, and both constants are written inline.
  if (d == 0 || (!L.IsField() && NullValued(L) && NullValued(R)))
    return Cond(op, pool_.Make<ConstArgument>(0, 1), pool_.Make<ConstArgument>(0, 1), 0);
  // A NULL is moved to the right, where the code below looks for it. LIKE keeps its order, and a
  // sub-search stays on the right.
  if (!L.IsField() && NullValued(L) && !(R.IsField() && R.subSearch) && !IsLikeOperator(op)) {
    std::swap(L, R);
    op = FlipOperator(op);
  }
  const int32_t m = (d == 3 || d == 4 || d == 7 || d == 13) ? c.modifier : 0;
  modifier_ = m;
  // Brings = and IN into line with the number of values: a list of one, "x in (5)", becomes "x =
  // 5", and = against several values or a sub-search becomes IN.
  if (MultiValued(R) || (R.IsField() && R.subSearch)) {
    if (op == 1) op = 12;
    else if (op == 2) op = 13;
  } else {
    if (op == 12) op = 1;
    else if (op == 13) op = 2;
  }
  const bool lrange = IsRange(L);
  const bool rrange = IsRange(R);
  // Month, day and quarter (4, 5, 6) turn a date into a half-open range, so even a single value is
  // compared as a range.
  period_ = d == 4 && m >= 4 && m <= 6;
  const int32_t connector = ValueConnector(op, period_);

  if (L.IsParam() && (lrange || period_) && !IsNullConstant(R)) {
    // The ranges of the left side are joined by OR whatever the operator is, so one fitting range
    // is enough. Within each, the right side is taken as NULL, as ranges, as separate values or as
    // one argument.
    return Wrap(PerRange(*L.param, lrange, 2, [&](Argument* S, Argument* E) -> Term* {
      if (R.IsParam() && NullValued(R)) return CompareRangeWith(op, S, E, NullConst(d));
      if (R.IsParam() && (rrange || period_))
        return Wrap(PerRange(*R.param, rrange, connector,
                             [&](Argument* S2, Argument* E2) { return CompareRanges(op, S, E, S2, E2); }));
      if (R.IsParam()) {
        Term* chain = nullptr;
        for (const SqlValue& v : R.param->values) chain = Join(chain, CompareRangeWith(op, S, E, MakeConstArgument(v, d)), connector);
        if (R.param->hadNulls) chain = Join(chain, CompareRangeWith(op, S, E, NullConst(d)), connector);
        return Wrap(chain);
      }
      return CompareRangeWith(op, S, E, MakeArgument(R));
    }));
  }
  if (L.IsParam()) {
    const std::vector<SqlValue>& lv = L.param->values;
    // Range values lie in pairs. Against a NULL constant only the start of each pair is tested,
    // hence the step of 2.
    const bool firstOfPairs = lrange && IsNullConstant(R);
    Term* chain = nullptr;
    for (size_t i = 0; i < lv.size(); i += firstOfPairs ? 2 : 1) {
      Argument* A = MakeConstArgument(lv[i], d);
      Term* term = ExpandRightOperand(op, A, R);
      // Here "A >= list" is written as "A in list" or "A >= list", so equality with one of the
      // values is enough.
      if ((op == 4 || op == 6) && !period_) term = Wrap(Join(ExpandRightOperand(12, A, R), ExpandRightOperand(op, A, R), 2));
      chain = Join(chain, term, connector);
    }
    // NULLs are not kept among the values but only noted in hadNulls, so they are added as one
    // more term.
    if (L.param->hadNulls) chain = Join(chain, ExpandRightOperand(op, NullConst(d), R), connector);
    return Wrap(chain);
  }
  return ExpandRightOperand(op, MakeArgument(L), R);
}

// Compares one left argument with the right operand. X is put into several conditions at once,
// which works because the pool owns it and a condition changes only its own pointers.
Term* ConditionParser::ExpandRightOperand(int32_t op, Argument* X, ResolvedOperand& R) {
  const int32_t d = dataType_;
  const int32_t m = modifier_;
  if (NullValued(R)) {
    if (d == 7) return CompareBool(op, X, NullConst(7));
    return Cond(op, X, NullConst(d), m);
  }
  const bool rrange = IsRange(R);
  if (R.IsParam() && (rrange || period_)) {
    int32_t connector = 0, pairOp = op;
    switch (op) {
      case 1: case 4: case 6: case 7: case 9: connector = 2; break;
      case 2: case 3: case 5: case 8: case 10: connector = 1; break;
      // IN against ranges means lying in one of them: each range is tested as = and the tests are
      // joined by OR. NOT IN is the mirror case, with <> and AND.
      case 12: connector = 2; pairOp = 1; break;
      case 13: connector = 1; pairOp = 2; break;
      default: break;
    }
    return Wrap(PerRange(*R.param, rrange, connector,
                         [&](Argument* S, Argument* E) { return CompareWithRange(pairOp, X, S, E); }));
  }
  const bool multi = MultiValued(R);
  if (d == 7) {
    // A boolean list is not written as IN, because each value may need its own treatment of NULL
    // in CompareBool.
    if (!multi) return CompareBool(op, X, MakeArgument(R));
    Term* chain = nullptr;
    const int32_t connector = ValueConnector(op, period_);
    for (const SqlValue& v : R.param->values) chain = Join(chain, CompareBool(op, X, MakeConstArgument(v, 7)), connector);
    if (R.param->hadNulls) chain = Join(chain, CompareBool(op, X, NullConst(7)), connector);
    return Wrap(chain);
  }
  if (!multi) return Cond(op, X, MakeArgument(R), m);
  const std::vector<SqlValue>& rv = R.param->values;
  auto perValue = [&](int32_t valueOp, int32_t connector, bool nullTerm) {
    Term* chain = nullptr;
    for (const SqlValue& v : rv) chain = Join(chain, Cond(valueOp, X, MakeConstArgument(v, d), m), connector);
    if (nullTerm && R.param->hadNulls) chain = Join(chain, Cond(valueOp, X, NullConst(d), m), connector);
    return Wrap(chain);
  };
  switch (op) {
    case 1: case 2: case 12: case 13: {
      const int32_t valueOp = (op == 1 || op == 12) ? 1 : 2;
      const int32_t connector = (op == 1 || op == 12) ? 2 : 1;
      // The compact form: values 1 and 2 with a NULL give "(X in (1,2) or X IS NULL)", and the
      // negated form joins with AND and IS NOT NULL. A modifier or a NULL on the left requires one
      // comparison per value.
      if (m == 0 && !X->IsNull()) {
        Term* list = Cond(op, X, MakeArgument(R), 0);
        if (R.param->hadNulls) return Wrap(Join(list, Cond(valueOp, X, NullConst(d), 0), connector));
        return list;
      }
      return perValue(valueOp, connector, true);
    }
    case 3: case 5: case 8: case 10: return perValue(op, 1, true);
    case 7: case 9: return perValue(op, 2, true);
    case 4: case 6: {
      if (period_) return perValue(op, 2, true);
      // "X >= 1, 5" becomes "((X in (1,5)) or (X > 1 and X > 5))": X is one of the values or lies
      // beyond all of them.
      Term* first = Cond(12, X, MakeParamArgument(R), m);
      if (R.param->hadNulls) first = Join(first, Cond(1, X, NullConst(d), m), 2);
      Term* chain = nullptr;
      for (const SqlValue& v : rv) chain = Join(chain, Cond(op == 4 ? 3 : 5, X, MakeConstArgument(v, d), m), 1);
      return Wrap(Join(Wrap(first), Wrap(chain), 2));
    }
    default: return perValue(op, 0, false);
  }
}

// Makes a term for each range and joins them. Without pairs, each value is a start whose end
// CompletePeriod works out. The bounds are final when make sees them.
Term* ConditionParser::PerRange(const SearchParam& p, bool pairs, int32_t connector,
                                const std::function<Term*(Argument*, Argument*)>& make) {
  const size_t step = pairs ? 2 : 1;
  Term* chain = nullptr;
  // Four values with pairs give two ranges. An odd value at the end has no partner and is left
  // out.
  for (size_t i = 0; i + step <= p.values.size(); i += step) {
    Argument* S = MakeConstArgument(p.values[i], dataType_);
    Argument* E = pairs ? MakeConstArgument(p.values[i + 1], dataType_) : nullptr;
    CompletePeriod(S, E, modifier_);
    chain = Join(chain, make(S, E), connector);
  }
  return chain;
}

// Turns the bounds into a half-open range [S, E) by changing the arguments in place. They must be
// freshly made constants, not arguments already used elsewhere.
void ConditionParser::CompletePeriod(Argument*& S, Argument*& E, int32_t unit) {
  if (dataType_ != 4) return;
  if (!E) {
    if (unit < 4 || unit > 6) return;
    // The missing end begins as a copy of the start. It has to be a separate object, since the two
    // get different values below.
    if (S && S->kind == ARG_CONST) {
      auto* src = static_cast<ConstArgument*>(S);
      auto* copy = src->isNull ? pool_.Make<ConstArgument>(src->dataType)
                               : pool_.Make<ConstArgument>(src->doubleValue, src->dataType);
      copy->intValue = src->intValue;
      copy->text = src->text;
      copy->wide = src->wide;
      E = copy;
    }
  }
  if (!S || !E || S->kind != ARG_CONST || E->kind != ARG_CONST) Fail(msg::kCondBadArgument);
  auto& s = *static_cast<ConstArgument*>(S);
  auto& e = *static_cast<ConstArgument*>(E);
  if (s.isNull || e.isNull) return;  // a NULL bound has no calendar
  const int32_t sd = WholeDay(s.doubleValue);
  const int32_t ed = WholeDay(e.doubleValue);
  adt::DateTimeParts date;
  switch (unit) {
    // The whole month of the start, whatever the end was: a day in February 2024 gives 1 February
    // and, 29 days on, 1 March.
    case 4: {
      adt::DecodeDate(sd, &date);
      date.day = 1;
      const int32_t first = adt::EncodeDate(date);
      s.doubleValue = first;
      e.doubleValue = first + adt::DaysInMonth(date.month, date.year);
      return;
    }
    case 5:
      // Exactly one day apart is already the range wanted. Otherwise the day of the start is used:
      // 45000.6 gives 45000 to 45001.
      if (ed - sd == 1) return;
      s.doubleValue = sd;
      e.doubleValue = sd + 1;
      return;
    case 6: {
      adt::DecodeDate(sd, &date);
      date.day = 1;
      // The integer division finds the first month of the quarter: May gives (5 - 1) / 3 * 3 + 1 =
      // 4, April.
      date.month = (date.month - 1) / 3 * 3 + 1;
      s.doubleValue = adt::EncodeDate(date);
      // The last quarter ends on 1 January of the next year; month 13 would not be a date.
      if (date.month == 10) {
        date.month = 1;
        ++date.year;
      } else {
        date.month += 3;
      }
      e.doubleValue = adt::EncodeDate(date);
      return;
    }
    default:
      // Without a unit the end is given as the last day included, so one is added: 1 May to 3 May
      // ends at 4 May. A span of a day or less is taken as half-open already.
      if (e.doubleValue - s.doubleValue <= 1.0) return;
      e.doubleValue += 1.0;
      return;
  }
}

// Half-open ranges [S, E): a range is greater than a value when it starts after it, smaller
// when it ends at or before it; one range is greater than another when it starts where the
// other ends or later.
Term* ConditionParser::CompareWithRange(int32_t op, Argument* X, Argument* S, Argument* E) {
  const int32_t m = modifier_;
  // For a day, month or year number the range has no meaning, so only its start is compared. The
  // same holds in the two methods below.
  if (m >= 1 && m <= 3) return Cond(op, X, S, m);
  switch (op) {
    // S <= X and X < E. The start is written first and the end is excluded, so X at midnight after
    // the last day does not match.
    case 1: case 7: case 9: case 12: return Wrap(Join(Cond(6, S, X, m), Cond(5, X, E, m), 1));
    case 2: case 8: case 10: case 13: return Wrap(Join(Cond(5, X, S, m), Cond(4, X, E, m), 2));
    // X > May means X >= 1 June, as E is the first moment past the range. In the same way "<="
    // below becomes X < E.
    case 3: return Cond(4, X, E, m);
    case 4: return Cond(4, X, S, m);
    case 5: return Cond(5, X, S, m);
    case 6: return Cond(5, X, E, m);
    default: return nullptr;
  }
}

// The counterpart of CompareWithRange for a range on the left. The bounds stay on the left in the
// ordering operators, so their comparisons are the reverse of those above.
Term* ConditionParser::CompareRangeWith(int32_t op, Argument* S, Argument* E, Argument* Y) {
  const int32_t m = modifier_;
  if (m >= 1 && m <= 3) return Cond(op, S, Y, m);
  switch (op) {
    case 1: case 7: case 9: case 12: return Wrap(Join(Cond(6, S, Y, m), Cond(5, Y, E, m), 1));
    case 2: case 8: case 10: case 13: return Wrap(Join(Cond(5, Y, S, m), Cond(4, Y, E, m), 2));
    case 3: return Cond(3, S, Y, m);  // [S,E) > Y  <=>  Y < S
    case 4: return Cond(3, E, Y, m);  // [S,E) >= Y <=>  Y < E
    case 5: return Cond(6, E, Y, m);  // [S,E) < Y  <=>  E <= Y
    case 6: return Cond(6, S, Y, m);  // [S,E) <= Y <=>  S <= Y
    default: return nullptr;
  }
}

Term* ConditionParser::CompareRanges(int32_t op, Argument* S1, Argument* E1, Argument* S2, Argument* E2) {
  const int32_t m = modifier_;
  if (m >= 1 && m <= 3) return Cond(op, S1, S2, m);
  switch (op) {
    // Two ranges count as equal when one lies inside the other, so 10 May matches the whole of
    // May.
    case 1: case 7: case 9: case 12:
      return Wrap(Join(Wrap(Join(Cond(6, S2, S1, m), Cond(6, E1, E2, m), 1)),
                       Wrap(Join(Cond(6, S1, S2, m), Cond(6, E2, E1, m), 1)), 2));
    // Different means that they do not overlap at all. Ranges that overlap only in part are
    // therefore neither equal nor different.
    case 2: case 8: case 10: case 13: return Wrap(Join(Cond(6, E1, S2, m), Cond(4, S1, E2, m), 2));
    case 3: return Cond(4, S1, E2, m);
    case 4: return Cond(4, S1, S2, m);
    case 5: return Cond(6, E1, S2, m);
    case 6: return Cond(6, E1, E2, m);
    default: return nullptr;
  }
}

// Tells whether V is known while the SQL is built, which lets CompareBool choose a simpler form.
// For a parameter only the first value is read; lists are split up before they get here.
bool ConditionParser::ReadBoolConstant(Argument* v, bool& isNull, int32_t& value) {
  if (v->kind == ARG_CONST) {
    auto* c = static_cast<ConstArgument*>(v);
    if (c->isNull) {
      isNull = true;
      return true;
    }
    if (c->dataType == 1 || c->dataType == 7) {
      isNull = false;
      value = c->intValue;
      return true;
    }
    return false;
  }
  if (v->kind == ARG_PARAM) {
    auto* p = static_cast<ParamArgument*>(v);
    if (p->IsNull()) {
      isNull = true;
      return true;
    }
    const SqlValue& first = p->param->values[0];
    if (first.type == SQLV_INT || first.type == SQLV_BOOL) {
      isNull = false;
      value = first.intValue;
      return true;
    }
  }
  return false;
}

// Rewrites a boolean comparison so that NULL in the data behaves as the modifier asks: 1 treats it
// as false on both sides, 2 makes "= true" mean "not false". Operators outside 1 to 6 are first
// reduced to = or <>.
Term* ConditionParser::CompareBool(int32_t op, Argument* X, Argument* V) {
  const int32_t m = modifier_;
  if (!(op >= 1 && op <= 6)) op = (op == 8 || op == 10 || op == 13) ? 2 : 1;
  bool isNull = false;
  int32_t value = 0;
  const bool known = ReadBoolConstant(V, isNull, value);
  Argument* f = pool_.Make<ConstArgument>(0, 7);
  if (m == 1) {
    // COALESCE with false on both sides, so the comparison always has two known values and NULL
    // equals false.
    auto* nx = pool_.Make<NVLArgument>();
    nx->arguments = {X, f};
    auto* nv = pool_.Make<NVLArgument>();
    nv->arguments = {V, f};
    return Cond(op, nx, nv, 0);
  }
  if (m == 2 && known && op == 1) {
    if (isNull) return Cond(1, X, NullConst(7), m);
    // "= true" is written as "X <> false" and "= false" as "X = false".
    return value ? Cond(2, X, f, m) : Cond(1, X, f, m);
  }
  if (m == 2 && known && op == 2) {
    if (isNull) return Cond(2, X, NullConst(7), m);
    // The negation of "= true" must also find rows where X is NULL, which "X <> true" would pass
    // over, so IS NULL is added by OR.
    if (value) return Wrap(Join(Cond(1, X, f, m), Cond(1, X, NullConst(7), m), 2));
    return Cond(2, X, f, m);
  }
  // Without modifier 1 or 2, "<> true" likewise includes the rows with NULL. "<> false" goes
  // through the last line and leaves them out.
  if (op == 2 && known && !isNull && value) return Wrap(Join(Cond(1, X, f, m), Cond(1, X, NullConst(7), m), 2));
  return Cond(op, X, V, m);
}

Argument* ConditionParser::MakeArgument(ResolvedOperand& r) {
  if (r.IsField()) {
    auto* a = pool_.Make<FieldArgument>(r.dataType);
    a->owner = r.owner;
    a->table = r.table;
    a->subSearch = r.subSearch;
    a->tableIndex = r.tableIndex;
    a->fieldId = r.fieldId;
    a->fieldDataType = r.fieldDataType;
    a->column = r.column;
    a->displayName = r.displayName;
    a->outputField = r.outputField;
    // prior and the length option belong to the operand as written in the condition, not to the
    // field it was resolved to.
    if (r.operand) {
      a->prior = r.operand->prior;
      a->option = r.operand->lengthOption;
    }
    return a;
  }
  if (r.IsParam()) return MakeParamArgument(r);
  if (r.IsExpression()) return pool_.Make<ExpressionArgument>(r.dataType, *r.tokens);
  const ConditionOperand& o = *r.operand;
  switch (o.kind) {
    case OPERAND_NULL: return NullConst(r.dataType);
    // The resolved type decides, not the operand's hint: ParseCondition sets 7 when the other side
    // is boolean.
    case OPERAND_INT: return pool_.Make<ConstArgument>(o.value, r.dataType == 7 ? 7 : 1);
    case OPERAND_DOUBLE: return pool_.Make<ConstArgument>(o.number, 2);
    case OPERAND_DATE: return pool_.Make<ConstArgument>(o.number, 4);
    case OPERAND_STRING: return pool_.Make<ConstArgument>(o.text);
    case OPERAND_NUMBER: return pool_.Make<ConstArgument>(o.number, -1);
    default: Fail(msg::kCondUnknownArgument);
  }
}

// A parameter without a value becomes a typed NULL constant, so that Condition::Render can write
// IS NULL. Otherwise the first value stands for the type of the whole list.
Argument* ConditionParser::MakeParamArgument(ResolvedOperand& r) {
  SearchParam* p = r.param;
  if (!p || p->isNull || p->values.empty()) return NullConst(r.dataType);
  return pool_.Make<ParamArgument>(p, DataTypeOfValue(p->values[0].type));
}

// The constant takes the type of the value itself; d is used only for a NULL, which has none of
// its own.
Argument* ConditionParser::MakeConstArgument(const SqlValue& v, int32_t d) {
  if (v.isNull) return NullConst(d);
  switch (v.type) {
    case SQLV_INT: return pool_.Make<ConstArgument>(v.intValue, 1);
    case SQLV_DOUBLE: return pool_.Make<ConstArgument>(v.doubleValue, 2);
    case SQLV_STRING: return pool_.Make<ConstArgument>(v.text);
    case SQLV_DATE: return pool_.Make<ConstArgument>(v.doubleValue, 4);
    case SQLV_WSTRING: {
      // The zero only serves to set type 13 through the integer constructor; the text is filled in
      // on the next line.
      auto* c = pool_.Make<ConstArgument>(0, 13);
      c->wide = v.wideText;
      return c;
    }
    case SQLV_BOOL: return pool_.Make<ConstArgument>(v.intValue, 7);
    default: return NullConst(d);
  }
}

}  // namespace sqlgen
