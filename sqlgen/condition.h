// The condition parser: one condition list of a search turned into the text of an SQL boolean
// expression, with a "?" and a bind value for every value not written inline.
//
//   ConditionContext c{&search.params, &search, search.havingMode, "WHERE", generator};
//   adt::StringBuilder text;
//   RenderConditionList(c, search.conditions[0], text);  // empty: the list tests nothing
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "sqlgen/formula.h"
#include "sqlgen/search.h"

namespace sqlgen {

enum ConditionTokenKind : int32_t { TOKEN_OPEN = 1, TOKEN_CLOSE = 2, TOKEN_LOGICAL = 3, TOKEN_CONDITION = 4 };

struct ConditionToken {
  int32_t index = 0;  // position of the condition in its list
  int32_t kind = 0;
  SearchCondition* condition = nullptr;
  int32_t logicalOp = 0;
};

struct ConditionContext {
  std::vector<SearchParam>* params = nullptr;
  SqlSearch* search = nullptr;
  uint8_t rootFieldsAllowed = 0;
  const char* text = "";  // the caller's name of the list, first word of every error text
  OperandSearchGenerator* generator = nullptr;
};

// Positions by a small number (a table's key, a parameter's id) in a list looked up many times
// while it does not change (one pass over a condition list). Made on the first lookup of a long
// list; other lists, short lists and other numbers are walked. Last: the last item with the
// number, else the first.
template <typename T, int32_t T::*Number, bool Last>
class NumberIndex {
 public:
  int32_t Find(const std::vector<T>& items, int32_t number) {
    if (number >= 0 && number < kNumbers && items.size() >= kIndexedFrom && items.size() <= kMaxItems &&
        (!list_ || list_ == &items)) {
      if (!list_) Make(items);
      return int32_t(positions_[number]) - 1;
    }
    if (Last) {
      for (size_t i = items.size(); i-- > 0;)
        if (items[i].*Number == number) return int32_t(i);
    } else {
      for (size_t i = 0; i < items.size(); ++i)
        if (items[i].*Number == number) return int32_t(i);
    }
    return -1;
  }

 private:
  static constexpr int32_t kNumbers = 64;
  static constexpr size_t kIndexedFrom = 8;
  static constexpr size_t kMaxItems = 32766;
  void Make(const std::vector<T>& items) {
    list_ = &items;
    std::fill(std::begin(positions_), std::end(positions_), int16_t(0));
    for (size_t k = 0; k < items.size(); ++k) {
      const size_t i = Last ? k : items.size() - 1 - k;  // the one that counts is written last
      const int32_t n = items[i].*Number;
      if (n >= 0 && n < kNumbers) positions_[n] = int16_t(i + 1);
    }
  }
  const std::vector<T>* list_ = nullptr;
  int16_t positions_[kNumbers];
};
using TableKeyIndex = NumberIndex<SearchTable, &SearchTable::key, true>;
using ParamIdIndex = NumberIndex<SearchParam, &SearchParam::id, false>;

// Brackets a condition list or a formula may nest.
inline constexpr int32_t kMaxConditionNesting = 64;

// The brackets a parser meets at most, counted without a token per bracket: depth is never
// below what the parser has open, so a surplus closing bracket at depth 0 ends what it reads.
struct BracketDepth {
  int64_t depth = 0;
  // False when count more brackets nest deeper than kMaxConditionNesting.
  bool Open(int32_t count) {
    depth += count;
    return depth <= kMaxConditionNesting;
  }
  // The closing brackets of count the parser can reach: none beyond the one that closes more
  // than is open.
  int64_t Close(int64_t count) {
    const int64_t closes = std::min<int64_t>(count, depth + 1);
    depth -= closes;
    return closes;
  }
  // A bracket closed that no one opened: the parser stops there.
  bool Ended() const { return depth < 0; }
};
// Throws the error of brackets nested beyond kMaxConditionNesting: what (the caller's name of
// the list), the position of the item that opens them and the search.
[[noreturn]] void ThrowNestingTooDeep(const char* what, int32_t line, double searchNodeId);

// Empties tokens and fills them from the list: operator, opening brackets, condition, closing
// brackets. Closing brackets the parser can never reach are left out: of a run, those beyond
// the one that closes more than is open, and every token after that one. A list whose brackets
// nest deeper than kMaxConditionNesting is refused with the context's error, before any token
// is made.
void FlattenConditionList(std::vector<ConditionToken>& tokens, SearchConditionList& list,
                          const ConditionContext& context);

// Flattens, parses, simplifies and renders the list into out; frees everything on success and failure.
void RenderConditionList(ConditionContext& context, SearchConditionList& list, adt::StringBuilder& out);

// Removes the conditions that test nothing, types the operands and counts table use.
void PrepareConditions(SqlSearch& search, SearchConditionList& list, const char* contextText, bool countUse);

namespace parser {

// Bump allocation over blocks kept for the thread; pools take and give back space in nested order.
struct ItemArena {
  static constexpr size_t kBlock = 16384;
  static constexpr size_t kAlign = alignof(std::max_align_t);
  // Blocks kept once no pool is open: space for several lists of hundreds of conditions.
  static constexpr size_t kKeptBlocks = 8;
  std::vector<std::unique_ptr<char[]>> blocks;
  size_t block = 0, offset = 0;  // the next free byte
  int32_t pools = 0;
};

// The items of one condition list while it is written. They are placed one after the other in
// a per-thread arena, which goes back to where the pool began when the pool goes (pools nest:
// an operand search writes its own lists inside one), and only those that hold texts or lists
// are destroyed one by one.
class ItemPool {
 public:
  ItemPool();
  ~ItemPool();
  ItemPool(const ItemPool&) = delete;
  ItemPool& operator=(const ItemPool&) = delete;

  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    if constexpr (std::is_trivially_destructible_v<T>) {
      return new (Allocate(sizeof(T))) T(std::forward<Args>(args)...);
    } else {
      owned_.push_back({nullptr, nullptr});
      try {
        T* item = new (Allocate(sizeof(T))) T(std::forward<Args>(args)...);
        owned_.back() = {item, [](void* p) { static_cast<T*>(p)->~T(); }};
        return item;
      } catch (...) {
        owned_.pop_back();
        throw;
      }
    }
  }
  // Storage for count objects of a type without a destructor, left unset.
  template <typename T>
  T* AllocateArray(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(Allocate(sizeof(T) * (count ? count : 1)));
  }

 private:
  void* Allocate(size_t size) {
    const size_t need = (size + ItemArena::kAlign - 1) & ~(ItemArena::kAlign - 1);
    ItemArena& a = arena_;
    if (a.block < a.blocks.size() && a.offset + need <= ItemArena::kBlock) {
      char* p = a.blocks[a.block].get() + a.offset;
      a.offset += need;
      return p;
    }
    return AllocateMore(need);
  }
  // A new block, or the heap for an item larger than a block.
  void* AllocateMore(size_t need);
  struct Owned {
    void* item;
    void (*destroy)(void*);
  };
  ItemArena& arena_;             // the thread's
  size_t block_, offset_;        // where the arena stood when the pool began
  std::vector<Owned> owned_;     // destroyed in reverse order
  std::vector<void*> large_;     // allocations larger than a block, on the heap
};

class Item {
 public:
  Item() = default;
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

 protected:
  ~Item() = default;  // items go with their pool
};

enum TermKind : int32_t { TERM_CONDITION = 1, TERM_BRACE = 2, TERM_OPERATION = 3 };
enum ArgumentKind : int32_t { ARG_CONST = 0, ARG_FIELD = 1, ARG_PARAM = 2, ARG_EXPRESSION = 3 };

class Term : public Item {
 public:
  Term(int32_t kind, int32_t position) : kind(kind), position(position) {}
  virtual Term* Simplify(int& count, bool& flag) = 0;
  virtual void Render(ConditionContext& context, adt::StringBuilder& out) = 0;
  int32_t kind;
  int32_t position;
};

class Argument : public Item {
 public:
  Argument(int32_t kind, int32_t dataType) : kind(kind), dataType(dataType) {}
  virtual bool IsNull() const { return false; }
  virtual bool IsNotNull() const { return false; }
  virtual void Render(int32_t position, ConditionContext& context, adt::StringBuilder& out, int32_t op,
                      bool inlineFlag, char& escapeChar) = 0;
  virtual bool CanSwapToLeft() const { return true; }
  virtual bool TakeModifier(int32_t) { return false; }
  int32_t kind;
  int32_t dataType;
};

class ConstArgument final : public Argument {
 public:
  explicit ConstArgument(int32_t nullType);                 // a typed NULL
  ConstArgument(int32_t value, int32_t dataType);            // 1 or 7
  ConstArgument(double value, int32_t dataType);             // 2, 4 or -1
  explicit ConstArgument(const adt::String& text);           // 3
  bool IsNull() const override { return isNull != 0; }
  bool IsNotNull() const override { return isNull == 0; }
  void Render(int32_t position, ConditionContext& context, adt::StringBuilder& out, int32_t op, bool inlineFlag,
              char& escapeChar) override;
  uint8_t isNull = 0;
  int32_t intValue = 0;
  double doubleValue = 0;
  adt::String text;
  adt::WString wide;
};

class ParamArgument final : public Argument {
 public:
  ParamArgument(SearchParam* param, int32_t dataType) : Argument(ARG_PARAM, dataType), param(param) {}
  bool IsNull() const override;
  bool IsNotNull() const override { return !IsNull(); }
  bool CanSwapToLeft() const override;
  void Render(int32_t position, ConditionContext& context, adt::StringBuilder& out, int32_t op, bool inlineFlag,
              char& escapeChar) override;
  // As Render, with a modifier's function around the value: open before it and close after it,
  // around each value of a list (an IN list of UPPER(?), not UPPER of the list); with typed, each
  // value carries its type where the dialect's markers get none (AppendTypedValue).
  void RenderWrapped(ConditionContext& context, adt::StringBuilder& out, int32_t op, bool inlineFlag,
                     char& escapeChar, adt::StringView open, adt::StringView close, bool typed = false);
  SearchParam* param;
};

class FieldArgument final : public Argument {
 public:
  explicit FieldArgument(int32_t dataType) : Argument(ARG_FIELD, dataType) {}
  bool CanSwapToLeft() const override { return subSearch == nullptr; }
  bool TakeModifier(int32_t m) override;
  void Render(int32_t position, ConditionContext& context, adt::StringBuilder& out, int32_t op, bool inlineFlag,
              char& escapeChar) override;
  SqlSearch* owner = nullptr;
  SearchTable* table = nullptr;
  SqlSearch* subSearch = nullptr;
  int32_t tableIndex = -1;
  int32_t fieldId = 0;
  int32_t fieldDataType = 0;
  const char* column = "";
  adt::StringView displayName{"", 0};
  SearchField* outputField = nullptr;
  uint8_t prior = 0;
  int32_t option = 0;
  int32_t subModifier = 0;
};

class ExpressionArgument final : public Argument {
 public:
  ExpressionArgument(int32_t dataType, const std::vector<ExpressionToken>& source)
      : Argument(ARG_EXPRESSION, dataType), tokens(source) {}
  void Render(int32_t position, ConditionContext& context, adt::StringBuilder& out, int32_t op, bool inlineFlag,
              char& escapeChar) override;
  std::vector<ExpressionToken> tokens;
};

class NVLArgument final : public Argument {
 public:
  NVLArgument() : Argument(ARG_EXPRESSION, 7) {}
  void Render(int32_t position, ConditionContext& context, adt::StringBuilder& out, int32_t op, bool inlineFlag,
              char& escapeChar) override;
  std::vector<Argument*> arguments;  // not owned
};

class Condition final : public Term {
 public:
  Condition(int32_t position, int32_t op, Argument* left, Argument* right, int32_t modifier)
      : Term(TERM_CONDITION, position), op(op), left(left), right(right), modifier(modifier) {}
  Term* Simplify(int& count, bool& flag) override;
  void Render(ConditionContext& context, adt::StringBuilder& out) override;
  int32_t op;
  Argument* left;
  Argument* right;
  int32_t modifier;

 private:
  void RenderSide(ConditionContext& context, adt::StringBuilder& out, int32_t op, Argument& argument, int32_t trunc,
                  bool inlineFlag, char& escapeChar);
};

class Brace final : public Term {
 public:
  Brace(int32_t position, Term* inner) : Term(TERM_BRACE, position), inner(inner) {}
  Term* Simplify(int& count, bool& flag) override;
  void Render(ConditionContext& context, adt::StringBuilder& out) override;
  Term* inner;
};

class Operation final : public Term {
 public:
  Operation(int32_t position, int32_t logicalOp, Term* left, Term* right)
      : Term(TERM_OPERATION, position), logicalOp(logicalOp), left(left), right(right) {}
  Term* Simplify(int& count, bool& flag) override;
  void Render(ConditionContext& context, adt::StringBuilder& out) override;
  int32_t logicalOp;
  Term* left;
  Term* right;
};

}  // namespace parser

// One side of a condition while it is built.
struct ResolvedOperand {
  ConditionOperand* operand = nullptr;  // null for an expression side
  int32_t dataType = 0;
  SearchParam* param = nullptr;
  SearchTable* table = nullptr;
  SqlSearch* subSearch = nullptr;
  int32_t fieldId = 0;
  int32_t fieldDataType = 0;
  const char* column = nullptr;
  adt::StringView displayName;
  SearchField* outputField = nullptr;
  int32_t tableIndex = -1;
  std::vector<ExpressionToken>* tokens = nullptr;
  SqlSearch* owner = nullptr;
  bool IsField() const noexcept { return column != nullptr; }
  bool IsParam() const noexcept { return param != nullptr; }
  bool IsExpression() const noexcept { return tokens != nullptr; }
};

class ConditionParser {
 public:
  ConditionParser(parser::ItemPool& pool, ConditionContext& context, const ConditionToken* tokens, size_t count)
      : pool_(pool), context_(context), cursor_(tokens), left_(int32_t(count)) {}
  ConditionParser(parser::ItemPool& pool, ConditionContext& context, const std::vector<ConditionToken>& tokens)
      : ConditionParser(pool, context, tokens.data(), tokens.size()) {}
  parser::Term* ParseExpression();
  parser::Term* ParseTerm();
  parser::Term* ParseCondition();

 private:
  using Argument = parser::Argument;
  using Term = parser::Term;
  void Step() noexcept {
    if (left_ > 0) {
      ++cursor_;
      --left_;
    }
  }
  parser::Brace* ParseBrace();
  void ResolveOperand(ConditionOperand& operand, ResolvedOperand& r);
  void ResolveParamOperand(ConditionOperand& operand, ResolvedOperand& r);
  void ResolveFieldOperand(SqlSearch* search, int32_t tableKey, int32_t fieldId, ResolvedOperand& r);
  int32_t InferExpressionType(std::vector<ExpressionToken>& tokens);
  Term* ExpandRightOperand(int32_t op, Argument* x, ResolvedOperand& r);
  void CompletePeriod(Argument*& s, Argument*& e, int32_t unit);
  // One term per range of the parameter's values ([S,E) pairs, or each value with its period
  // end), joined by the connector.
  Term* PerRange(const SearchParam& p, bool pairs, int32_t connector, const std::function<Term*(Argument*, Argument*)>& make);
  Term* CompareWithRange(int32_t op, Argument* x, Argument* s, Argument* e);
  Term* CompareRangeWith(int32_t op, Argument* s, Argument* e, Argument* y);
  Term* CompareRanges(int32_t op, Argument* s1, Argument* e1, Argument* s2, Argument* e2);
  Term* CompareBool(int32_t op, Argument* x, Argument* v);
  bool ReadBoolConstant(Argument* v, bool& isNull, int32_t& value);
  Argument* MakeArgument(ResolvedOperand& r);
  Argument* MakeParamArgument(ResolvedOperand& r);
  Argument* MakeConstArgument(const SqlValue& value, int32_t dataType);
  Argument* NullConst(int32_t dataType);
  parser::Condition* Cond(int32_t op, Argument* l, Argument* r, int32_t m);
  Term* Join(Term* left, Term* right, int32_t logicalOp);
  Term* Wrap(Term* inner);
  [[noreturn]] void Fail(const char* what, bool blankSearch = false);
  void AppendTail(adt::StringBuilder& text, bool blankSearch);

  parser::ItemPool& pool_;
  ConditionContext& context_;
  const ConditionToken* cursor_;
  int32_t left_;
  // The condition being built.
  int32_t position_ = 0;
  int32_t modifier_ = 0;
  int32_t dataType_ = 0;
  bool period_ = false;
  TableKeyIndex tableKeys_;  // of the context's search
  ParamIdIndex paramIds_;    // of the context's parameters
};

// The LIKE escape character for the values of one side: 0 when none is needed. Needed when a
// contains value holds a special character of the dialect, or any value holds a backslash
// (the default escape of several engines); the character occurs in none of the values.
char ChooseLikeEscape(const SqlDialect& dialect, const std::vector<adt::StringView>& texts, bool contains);
// "%" + text with every special character preceded by the escape + "%".
adt::String ContainsPattern(const SqlDialect& dialect, adt::StringView text, char escape);

}  // namespace sqlgen
