/*
 * Turns the tokens of a field's formula into SQL text. BuildFormulaTokens resolves parameters and
 * spells out brackets, ParseFormulaTree makes a tree, MarkNullSubtrees marks the parts known to be
 * NULL, and FlattenFormulaTree writes the tree back as a list, which Renderer then walks with a
 * single position. The lists and the tree point at the caller's expression tokens, so those must
 * stay in place until rendering is done. Rendering also appends bind values to the search, so the
 * order in which pieces are rendered has to match the order of the "?" marks in the text.
 */
#include "sqlgen/formula.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>

#include "base/exceptions.h"
#include "sqlgen/condition.h"
#include "sqlgen/condition_messages.h"
#include "sqlgen/entries.h"
#include "sqlgen/literals.h"
#include "sqlgen/messages.h"
#include "sqlgen/metadata.h"
#include "sqlgen/rendered_fragments.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

// Counts the searches above sub by following parent. A search without a parent has depth 0, and
// one with more than kMaxOperandNesting ancestors is refused. Renderer::Field calls this before it
// generates an operand search.
void CheckOperandNesting(const SqlSearch& sub) {
  int32_t depth = 0;
  for (const SqlSearch* s = sub.parent; s; s = s->parent)
    if (++depth > kMaxOperandNesting) {
      StringBuilder text;
      text.AppendText(msg::kOperandNestingTooDeep).AppendDouble(sub.nodeId);
      throw adt::Exception(text.Data());
    }
}

double ReadDecimalNumber(const char* text) {
  const char* p = text ? text : "";
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  double mantissa = 0;
  int32_t digits = 0, scale = 0;
  bool any = false;
  for (; *p >= '0' && *p <= '9'; ++p, any = true) {
    // At most 17 significant digits go into the mantissa; leading zeros are not counted because
    // the mantissa is still 0. A further digit before the point only raises the scale, and one
    // after it is dropped. "12.50" gives 1250 with scale -2, and "0.05" gives 5 with scale -2.
    if (digits < 17) {
      mantissa = mantissa * 10 + (*p - '0');
      if (mantissa != 0) ++digits;
    } else {
      ++scale;
    }
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p, any = true) {
      if (digits < 17) {
        mantissa = mantissa * 10 + (*p - '0');
        if (mantissa != 0) ++digits;
        --scale;
      }
    }
  }
  // At least one digit is needed on either side of the point: "5." and ".5" are numbers, while an
  // empty text and "." are not.
  bool ok = any;
  if (ok && (*p == 'e' || *p == 'E')) {
    ++p;
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    if (!(*p >= '0' && *p <= '9')) ok = false;
    // Digits stop being added once e has reached 100000, so it stays below 1000000 and cannot
    // overflow however long the exponent is.
    int32_t e = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (e < 100000) e = e * 10 + (*p - '0');
    scale += sign * e;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (!ok || *p) {
    StringBuilder m;
    m.AppendText(msg::kNotANumber).AppendText(text ? text : "").AppendChar('"');
    throw adt::Exception(m.Data());
  }
  // Decimal digits scaled by an exact power of ten: the same value on every platform and locale.
  double value = scale >= 0 ? mantissa * std::pow(10.0, scale) : mantissa / std::pow(10.0, -scale);
  // Too large an exponent makes the power infinite: "1e400" is refused here, and so is "0e400",
  // where zero times infinity is not a number. "1e-400" divides by infinity and gives 0.
  if (!std::isfinite(value)) {
    StringBuilder m;
    m.AppendText(msg::kNotANumber).AppendText(text).AppendChar('"');
    throw adt::Exception(m.Data());
  }
  return *start == '-' ? -value : value;
}

// ---------------------------------------------------------------------------------------------
// Formula tokens

namespace {

// Functions with these codes take a list of arguments. BuildFormulaTokens, the parser and the
// renderer rely on this one test to agree on how a function's arguments are read, except for
// functions that have a case of their own, such as 36.
bool IsListFunction(int32_t code) {
  switch (code) {
    case 15: case 21: case 28: case 29: case 30: case 31: case 34: return true;
    default: return false;
  }
}

const SearchParam* FindParam(const std::vector<SearchParam>& params, int32_t id) {
  for (const SearchParam& p : params)
    if (p.id == id) return &p;
  return nullptr;
}

// A parameter token turned into the constant of its first value.
void ResolveParamToken(ExpressionToken& t, const std::vector<SearchParam>& params, int32_t& formulaSource) {
  if (t.paramId == 0) {
    t.allNull = 1;
    return;
  }
  const SearchParam* p = FindParam(params, t.paramId);
  if (!p) {
    t.allNull = 1;
    return;
  }
  // A parameter tied to a table field has no value to put in here. The token stays a parameter,
  // Renderer::Param later writes the outer search's column for it, and formulaSource records that
  // the formula depends on a field.
  if (p->tableKey != 0 && p->fieldId != 0) {
    formulaSource = 0;
    return;
  }
  if (p->isNull || p->values.empty()) {
    t.allNull = 1;
    return;
  }
  const SqlValue& v = p->values[0];
  auto constant = [&](int32_t valueKind) {
    t.kind = 2;
    t.valueKind = valueKind;
  };
  // A value that is itself NULL becomes an explicit NULL constant, which does not set allNull and
  // so is written out. A parameter that is missing, NULL as a whole or without values sets allNull
  // instead, which lets a list function drop it as an argument.
  if (v.isNull) {
    constant(kConstNull);
    t.explicitNull = 1;
    return;
  }
  switch (v.type) {
    case SQLV_INT: constant(kConstInt); t.intValue = v.intValue; return;
    case SQLV_DOUBLE: constant(p->dataType == 5 ? kConstInterval : kConstDouble); t.value = v.doubleValue; return;
    case SQLV_STRING: constant(kConstText); t.text = v.text; return;
    case SQLV_DATE: constant(kConstDate); t.value = v.doubleValue; return;
    case SQLV_BOOL: constant(kConstInt); t.intValue = v.intValue; t.boolMark = 1; return;
    default: t.allNull = 1; return;
  }
}

}  // namespace

void BuildFormulaTokens(std::span<ExpressionToken> tokens, const std::vector<SearchParam>& params,
                        std::vector<FormulaToken>& out, int32_t& formulaSource, double searchNodeId) {
  out.clear();
  // Starts as 2 and drops to 0 once a table field, the length of a field or a field-bound
  // parameter turns up.
  formulaSource = 2;
  bool oneArgBefore = false;
  bool after36 = false;
  int32_t lastKind = -1;
  // Brackets are counted before their tokens are made; past a bracket closed that no one
  // opened the parser reads nothing, so no token is made there, but every token is still resolved.
  BracketDepth brackets;
  const auto push = [&](const FormulaToken& f) {
    if (!brackets.Ended()) out.push_back(f);
  };
  for (size_t k = 0; k < tokens.size(); ++k) {
    ExpressionToken& t = tokens[k];
    t.allNull = 0;
    t.nullSafe2 = 0;
    // Opening brackets come before the operand's group and closing ones after it. For a function
    // over (a + b) the list is function, open, group, a, group end, plus, b, close.
    if (t.braceCount > 0 && !brackets.Ended()) {
      if (!brackets.Open(t.braceCount)) ThrowNestingTooDeep(msg::kFormulaError, int32_t(k), searchNodeId);
      for (int32_t i = 0; i < t.braceCount; ++i) push({FT_OPEN, nullptr});
    }
    bool groupPending = false;
    // A function outside the list functions takes the one operand behind it, so that operand is
    // wrapped in a group of its own. In ABS a + b the group holds just a, and the result is ABS(a)
    // + b. A function directly behind a function gets no group; its own operand does.
    if (oneArgBefore && t.kind != 1) {
      push({FT_GROUP_OPEN, nullptr});
      groupPending = true;
    }
    oneArgBefore = false;
    // The flag lasts for one token. Behind function 36 a parameter stays a parameter, so that
    // Renderer::Param can write its whole value list instead of the first value as a constant.
    const bool follows36 = after36;
    after36 = false;
    int32_t kind = -1;
    uint8_t fromLength = 0;
    switch (t.kind) {
      case 0: kind = FT_OPERAND; formulaSource = 0; break;
      case 1:
        switch (t.code) {
          case 1: case 2: case 3: case 4: case 17: kind = FT_OPERATOR; break;
          // Code 16 is stored as a function but behaves as an operand: it names a field whose
          // length is wanted.
          case 16: kind = FT_OPERAND; fromLength = 1; formulaSource = 0; break;
          case 18: kind = FT_SQL; break;
          case 36: kind = FT_FUNCTION; after36 = true; break;
          case 37: break;
          // Code 0 takes the kind of the token made before it. At the start of a formula there is
          // none, so the kind stays -1 and nothing is made.
          case 0: kind = lastKind; break;
          default:
            kind = FT_FUNCTION;
            if (!IsListFunction(t.code)) oneArgBefore = true;
            break;
        }
        break;
      case 2: case 5:
        kind = FT_OPERAND;
        // A NULL constant counts as absent unless it was set explicitly.
        if (t.valueKind == kConstNull && !t.explicitNull) t.allNull = 1;
        break;
      case 3:
        kind = FT_OPERAND;
        if (!follows36) ResolveParamToken(t, params, formulaSource);
        break;
      case 4: kind = FT_OPERAND; break;
      default: break;
    }
    if (kind >= 0) {
      push({kind, &t, fromLength});
      lastKind = kind;
    }
    if (groupPending) push({FT_GROUP_CLOSE, nullptr});
    if (t.braceCount < 0 && !brackets.Ended()) {
      const int64_t closes = brackets.Close(-int64_t(t.braceCount));
      // Written straight to out rather than through push, which would drop these closing brackets
      // if this very call to Close ended the reading. The count is widened before it is negated
      // above, so the lowest int32_t is no problem.
      for (int64_t i = 0; i < closes; ++i) out.push_back({FT_CLOSE, nullptr});
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

constexpr int32_t kMaxFormulaDepth = 200;

// One level more of a recursive walk of a formula: deeper than kMaxFormulaDepth the formula is refused.
struct FormulaDepth {
  // Refers to the walker's own counter, so leaving a scope lowers it again. The parser spends
  // three levels per bracket, one each in Expression, Term and Primary: 65 nested brackets put the
  // innermost Primary at level 198, and one more would need 201.
  int32_t& d;
  explicit FormulaDepth(int32_t& depth) : d(depth) {
    if (++d > kMaxFormulaDepth) throw adt::Exception(msg::kFormulaError);
  }
  ~FormulaDepth() { --d; }
};

class FormulaParser {
 public:
  explicit FormulaParser(const std::vector<FormulaToken>& tokens) : t_(tokens) {}
  ExprTreeNode* Expression();

 private:
  using Depth = FormulaDepth;
  const FormulaToken* Cur() const { return i_ < t_.size() ? &t_[i_] : nullptr; }
  bool IsOperator(std::initializer_list<int32_t> codes) const {
    const FormulaToken* c = Cur();
    if (!c || c->kind != FT_OPERATOR || !c->token) return false;
    for (int32_t code : codes)
      if (c->token->code == code) return true;
    return false;
  }
  // A node owned by the parser until the parse succeeds; a throw frees every node made.
  ExprTreeNode* NewNode() { return nodes_.emplace_back(std::make_unique<ExprTreeNode>()).get(); }
  // A node for the current token, which is stepped over.
  ExprTreeNode* Node() {
    ExprTreeNode* n = NewNode();
    n->item = t_[i_++];
    return n;
  }
  ExprTreeNode* Term();
  ExprTreeNode* Primary();

  // A reference, so the token list must outlive the parser. The nodes copy its items but still
  // point at the expression tokens behind them.
  const std::vector<FormulaToken>& t_;
  size_t i_ = 0;
  int32_t depth_ = 0;
  // Every node made; each is linked into the tree exactly once, so the tree owns them all once
  // the parse has succeeded.
  std::vector<std::unique_ptr<ExprTreeNode>> nodes_;

 public:
  // Hands the nodes over to the tree.
  void Release() noexcept {
    for (auto& n : nodes_) static_cast<void>(n.release());
  }
};

// Reads terms joined by + and -, each new operator taking the chain so far as its left side: a - b
// - c becomes (a - b) - c. A missing left side, as in a leading minus, is left null, and a missing
// right side ends the chain.
ExprTreeNode* FormulaParser::Expression() {
  Depth guard(depth_);
  ExprTreeNode* left = Term();
  while (IsOperator({1, 4})) {
    ExprTreeNode* op = Node();
    op->left = left;
    op->right = Term();
    left = op;
    if (!op->right) break;
  }
  return left;
}

ExprTreeNode* FormulaParser::Term() {
  Depth guard(depth_);
  ExprTreeNode* left = Primary();
  for (;;) {
    // The operators /, * and % bind tighter than + and -, since Expression asks for whole terms.
    // Among themselves they group from the left.
    if (IsOperator({2, 3, 17})) {
      ExprTreeNode* op = Node();
      op->left = left;
      op->right = Primary();
      left = op;
      if (!op->right) break;
    } else if (Cur() && Cur()->kind == FT_SQL && left) {
      // SQL text behind an operand has no operator token to hang the two sides on, so a node
      // without a token joins them. The text is not stepped over here; Primary reads it as the
      // start of the right side.
      ExprTreeNode* join = NewNode();
      join->item.kind = kNodeSqlJoin;
      join->left = left;
      join->right = Primary();
      left = join;
    } else {
      break;
    }
  }
  return left;
}

ExprTreeNode* FormulaParser::Primary() {
  Depth guard(depth_);
  const FormulaToken* c = Cur();
  if (!c) return nullptr;
  switch (c->kind) {
    case FT_OPERAND: return Node();
    case FT_FUNCTION: {
      ExprTreeNode* n = Node();
      if (n->item.token && IsListFunction(n->item.token->code)) {
        // The bracket node becomes the left child and its closing partner the right one, with the
        // arguments between them. No separator is needed: an expression ends where the next token
        // is not an operator or SQL text, so two operands in a row are two arguments.
        bool opened = false;
        if (Cur() && Cur()->kind == FT_OPEN) {
          n->left = Node();
          opened = true;
        }
        while (Cur() && Cur()->kind != FT_OPERATOR) {
          ExprTreeNode* arg = Expression();
          // Without an argument no token was consumed, so going on would repeat the same step
          // forever.
          if (!arg) throw adt::Exception(msg::kFormulaError);
          n->arguments.push_back(arg);
          if (opened && Cur() && Cur()->kind == FT_CLOSE) {
            n->right = Node();
            break;
          }
        }
      } else {
        // The argument is read as a whole expression, so in ABS a + b the sum hangs below the
        // function. This does no harm to the SQL: flattening restores the token order, and the
        // group around a tells the renderer where the argument ends.
        n->left = Expression();
        if (Cur() && Cur()->kind == FT_GROUP_CLOSE && n->left && !n->left->right) n->left->right = Node();
      }
      return n;
    }
    case FT_OPEN: {
      ExprTreeNode* n = Node();
      n->left = Expression();
      if (Cur() && Cur()->kind == FT_CLOSE) n->right = Node();
      return n;
    }
    case FT_GROUP_OPEN: {
      ExprTreeNode* n = Node();
      // A group encloses a single operand, so Primary is enough here, where a real bracket needs
      // Expression.
      n->left = Primary();
      if (Cur() && Cur()->kind == FT_GROUP_CLOSE) n->right = Node();
      return n;
    }
    case FT_SQL: {
      ExprTreeNode* n = Node();
      if (Cur() && Cur()->kind != FT_OPERATOR) n->left = Expression();
      if (Cur() && Cur()->kind == FT_SQL) n->right = Expression();
      return n;
    }
    // An operator or a closing token is not consumed; the caller decides what it means.
    default: return nullptr;
  }
}

}  // namespace

ExprTreeNode* ParseFormulaTree(const std::vector<FormulaToken>& tokens) {
  FormulaParser p(tokens);
  // One expression is read and whatever follows it is left out of the tree. Release must come
  // after the parse: until then the parser owns the nodes, and a throw frees them. The caller then
  // owns the root and frees it with FreeExprTree, and gets null for an empty list.
  ExprTreeNode* root = p.Expression();
  p.Release();
  return root;
}

void FreeExprTree(ExprTreeNode*& root) {
  // Uses its own stack instead of recursion, since a long sum is a left chain as deep as it has
  // operators. The children are noted before the node is deleted. A null root is accepted.
  std::vector<ExprTreeNode*> pending{root};
  root = nullptr;
  while (!pending.empty()) {
    ExprTreeNode* n = pending.back();
    pending.pop_back();
    if (!n) continue;
    pending.insert(pending.end(), n->arguments.begin(), n->arguments.end());
    pending.push_back(n->right);
    pending.push_back(n->left);
    delete n;
  }
}

namespace {

bool AllNullOrAbsent(const ExprTreeNode* n) { return !n || n->allNull; }

// A chain a+b+c... is parsed into links whose left side is the chain so far: a long formula is a
// long left spine of links. The walks below go along it without recursion per link.
bool IsChainLink(const ExprTreeNode* n) { return n->item.kind == FT_OPERATOR || n->item.kind == kNodeSqlJoin; }

// The links from top down to the first of its chain, followed by that one's left side (which
// is no link), when there is one.
std::vector<ExprTreeNode*> LeftSpine(ExprTreeNode* top) {
  std::vector<ExprTreeNode*> spine{top};
  while (IsChainLink(spine.back()) && spine.back()->left) spine.push_back(spine.back()->left);
  return spine;
}

// Marks one node whose left side, when leftMarked, is marked already.
void MarkNullNode(ExprTreeNode* n, bool leftMarked) {
  // The node is settled by its token, so its children are not visited and keep their initial
  // marks.
  if (n->item.token && n->item.token->allNull) {
    n->allNull = 1;
    return;
  }
  if (!leftMarked) MarkNullSubtrees(n->left);
  MarkNullSubtrees(n->right);
  for (ExprTreeNode* a : n->arguments) MarkNullSubtrees(a);
  // A function with listed arguments is not marked, even if all of them are NULL: the flattening
  // drops the NULL ones and the renderer decides what to write for those left.
  if (!n->arguments.empty()) {
    n->allNull = 0;
    return;
  }
  switch (n->item.kind) {
    // An operator is NULL only when neither side has a value: NULL + NULL is marked, a + NULL is
    // not. An absent side counts as NULL.
    case FT_OPERATOR: n->allNull = AllNullOrAbsent(n->left) && AllNullOrAbsent(n->right); return;
    case FT_FUNCTION: case FT_OPEN: case FT_GROUP_OPEN: n->allNull = AllNullOrAbsent(n->left); return;
    // SQL text alone is not NULL, since its meaning is unknown here. It needs a following operand
    // that is NULL, with nothing but NULL or nothing at all to its right.
    case FT_SQL: n->allNull = n->left && n->left->allNull && AllNullOrAbsent(n->right); return;
    default: n->allNull = n->item.token ? n->item.token->allNull : 0; return;
  }
}

}  // namespace

void MarkNullSubtrees(ExprTreeNode* n) {
  if (!n) return;
  // A NULL token marks its node alone: the spine ends there.
  std::vector<ExprTreeNode*> spine{n};
  for (ExprTreeNode* link = n; IsChainLink(link) && link->left && !(link->item.token && link->item.token->allNull);)
    spine.push_back(link = link->left);
  // Works from the deepest link upwards, so a link finds its left side already marked. Only the
  // deepest node has its left side marked by recursion, which keeps the call depth independent of
  // the length of the chain.
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) MarkNullNode(*it, it != spine.rbegin());
}

namespace {

// True when every non-NULL node is an operand or "+"; counts the nodes.
bool PureConcat(const ExprTreeNode* root, int32_t& count) {
  std::vector<const ExprTreeNode*> pending{root};
  while (!pending.empty()) {
    const ExprTreeNode* n = pending.back();
    pending.pop_back();
    if (!n || n->allNull) continue;
    // Operators are counted along with operands: a + b gives 3, a alone gives 1, and a + NULL
    // gives 2. A caller can therefore read a count above 1 as the presence of a plus. When the
    // result is false, the count is incomplete.
    ++count;
    if (n->item.kind == FT_OPERATOR && n->item.token && n->item.token->code == 1) {
      pending.push_back(n->right);
      pending.push_back(n->left);
    } else if (n->item.kind != FT_OPERAND || !n->arguments.empty()) {
      return false;
    }
  }
  return true;
}

// Marks the table fields of a pure concatenation (see PureConcat) to be written NULL-safe.
void MarkConcatFields(ExprTreeNode* root) {
  std::vector<ExprTreeNode*> pending{root};
  while (!pending.empty()) {
    ExprTreeNode* n = pending.back();
    pending.pop_back();
    if (!n || n->allNull) continue;
    ExpressionToken* t = n->item.token;
    // Only real table fields are marked; the keys -1 for parameters and -10 for system fields are
    // left out. Renderer::Field then writes a marked field as an empty text when it is NULL.
    if (n->item.kind == FT_OPERAND && t && t->kind == 0 && t->tableKey != -1 && t->tableKey != -10) t->nullSafe1 = 1;
    pending.push_back(n->right);
    pending.push_back(n->left);
  }
}

// The tokens a node writes before its left side and, with its right side, after it; the
// left side itself is written by the caller.
void FlattenLinkHead(const ExprTreeNode* n, std::vector<FormulaToken>& out) {
  // The remainder operator is rewritten as a function with two groups, so that a dialect can write
  // it in its own way. This opens the function and its first group; FlattenLinkTail closes that
  // group and adds the second.
  if (n->item.kind == FT_OPERATOR && n->item.token && n->item.token->code == 17) {
    out.push_back({FT_FUNCTION, n->item.token});
    out.push_back({FT_GROUP_OPEN, nullptr});
  }
}

void FlattenLinkTail(const ExprTreeNode* n, std::vector<FormulaToken>& out) {
  if (n->item.kind == FT_OPERATOR && n->item.token && n->item.token->code == 17) {
    out.push_back({FT_GROUP_CLOSE, nullptr});
    out.push_back({FT_GROUP_OPEN, nullptr});
    FlattenFormulaTree(n->right, out);
    out.push_back({FT_GROUP_CLOSE, nullptr});
    return;
  }
  // For other operators the sign comes first and then the right side. A node joining SQL text has
  // no token of its own, so it adds just its right side.
  if (n->item.kind == FT_OPERATOR) out.push_back(n->item);
  FlattenFormulaTree(n->right, out);
}

}  // namespace

void FlattenFormulaTree(ExprTreeNode* n, std::vector<FormulaToken>& out) {
  if (!n) return;
  if (IsChainLink(n)) {
    std::vector<ExprTreeNode*> spine = LeftSpine(n);
    // The heads are written from the top link down, then the innermost left side, then the tails
    // from the bottom up. For a % b % c this gives mod[mod[a][b]][c], and for a + b - c simply a,
    // plus, b, minus, c. first stays null when the lowest link has no left side.
    ExprTreeNode* first = IsChainLink(spine.back()) ? nullptr : spine.back();
    if (first) spine.pop_back();
    for (const ExprTreeNode* link : spine) FlattenLinkHead(link, out);
    FlattenFormulaTree(first, out);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) FlattenLinkTail(*it, out);
    return;
  }
  // For a list function this gives the name, the opening bracket held on the left, the arguments
  // that are not NULL and the closing bracket held on the right. NULL operands of an operator are
  // not dropped.
  out.push_back(n->item);
  FlattenFormulaTree(n->left, out);
  for (ExprTreeNode* a : n->arguments)
    if (!a->allNull) FlattenFormulaTree(a, out);
  FlattenFormulaTree(n->right, out);
}

void BuildFieldFormula(SearchField& field, SqlSearch& search, std::vector<FormulaToken>& out, bool nullSafeConcat) {
  // Rewrites the tokens of field.formula in place and fills out with pointers to them, so field
  // must stay unchanged for as long as out is used. RenderFieldFormula passes a copy for this
  // reason.
  BuildFormulaTokens(field.formula, search.params, out, field.formulaSource, search.nodeId);
  ExprTreeNode* root = ParseFormulaTree(out);
  out.clear();
  if (!root) return;
  MarkNullSubtrees(root);
  // A formula that is NULL as a whole leaves out empty, and so does one without tokens.
  if (!root->allNull) {
    if (nullSafeConcat && (search.dialect.flags & DF_NULL_SAFE_CONCAT) && (field.dataType == 3 || field.dataType == 13)) {
      int32_t count = 0;
      // A count above 1 means that there is at least one plus. A lone field needs no special form,
      // since its NULL should stay a NULL.
      if (PureConcat(root, count) && count > 1) MarkConcatFields(root);
    }
    FlattenFormulaTree(root, out);
  }
  FreeExprTree(root);
}

// ---------------------------------------------------------------------------------------------
// Rendering

namespace {

class Renderer {
 public:
  // transform: the twin of transform mode, which leaves aliases, columns and parameters to the
  // Java side and binds no value.
  Renderer(SqlSearch& s, const FormulaContext& c, const std::vector<FormulaToken>& t, bool transform = false)
      : s_(s), c_(c), t_(t), transform_(transform) {}
  void List(StringBuilder& out);
  void Term(StringBuilder& out, bool noFollow = false);
  size_t i = 0;
  int32_t depth = 0;  // of lists within lists: brackets, groups, arguments, a chain of "%"

 private:
  const FormulaToken* Cur() const { return i < t_.size() ? &t_[i] : nullptr; }
  void Token(StringBuilder& out);
  void Function(const ExpressionToken& f, StringBuilder& out);
  bool TransformFunction(const ExpressionToken& f, StringBuilder& out);
  void TransformToken(const FormulaToken& f, StringBuilder& out);
  void TransformField(const ExpressionToken& t, bool length, StringBuilder& out);
  void Field(const ExpressionToken& t, bool length, StringBuilder& out);
  void Param(const ExpressionToken& t, StringBuilder& out);
  void Constant(const ExpressionToken& t, int32_t resultKind, StringBuilder& out);
  void Value(const SqlValue& v, StringBuilder& out);
  void ArgInto(StringBuilder& b) { Term(b); }
  // Renders the arguments of a list function, each added to pieces when given.
  void ListArgs(std::deque<StringBuilder>& args, RenderedFragments* pieces = nullptr);
  // Renders one argument and writes it through write(to, piece), which may repeat it.
  template <class Write>
  void OneArgument(StringBuilder& out, Write&& write);
  int32_t Digits(const ExpressionToken& f);
  // Records the text in the search as well, so the message is available there after the exception
  // has been handled.
  [[noreturn]] void FailText(StringBuilder& text) {
    s_.errorText.AppendBuilder(text);
    throw adt::Exception(text.Data());
  }

  SqlSearch& s_;
  const FormulaContext& c_;
  const std::vector<FormulaToken>& t_;
  const bool transform_;
};

template <class Write>
void Renderer::OneArgument(StringBuilder& out, Write&& write) {
  // Made before the argument is rendered, and the argument is added right after, so the values
  // bound in between are known to belong to it. If write repeats the piece, the values have to be
  // repeated with it.
  RenderedFragments pieces(s_.bindValues);
  StringBuilder arg;
  Term(arg);
  pieces.Add(arg);
  pieces.Write(out, [&](StringBuilder& to, const SqlPiece* p) { write(to, p[0]); });
}

void Renderer::List(StringBuilder& out) {
  // Adds one level per list, so brackets and arguments nested deeper than kMaxFormulaDepth are
  // refused. The counter is raised for the duration of this call.
  FormulaDepth guard(depth);
  Term(out);
  while (Cur()) {
    if (Cur()->kind == FT_OPERATOR) {
      // Token does not step over an operator, so the position is moved here. SQL text needs no
      // operator before it and goes straight to Term.
      Token(out);
      ++i;
    } else if (Cur()->kind != FT_SQL) {
      break;
    }
    if (out.Length() > 0 && out.Data()[out.Length() - 1] == '-') {
      // A negative number right behind a minus would make "--", which starts a comment.
      StringBuilder next;
      // Rendered apart so that its first character can be checked: for 5 minus the constant -3 the
      // result is "5- -3". The term is appended directly afterwards, so bind values keep the order
      // of the text.
      Term(next);
      if (next.Data()[0] == '-') out.AppendChar(' ');
      out.AppendBuilder(next);
    } else {
      Term(out);
    }
  }
}

void Renderer::Term(StringBuilder& out, bool noFollow) {
  const FormulaToken* c = Cur();
  if (!c) return;
  switch (c->kind) {
    case FT_OPERAND: Token(out); ++i; return;
    case FT_FUNCTION:
      if (!c->token) {
        ++i;
        return;
      }
      // Token moves past a function name itself and Function past the arguments, so there is no
      // step here as there is for an operand.
      Token(out);
      return;
    case FT_OPEN:
      out.AppendChar('(');
      ++i;
      List(out);
      // The closing bracket is written even if its token is missing, so the SQL stays balanced.
      out.AppendChar(')');
      if (Cur() && Cur()->kind == FT_CLOSE) ++i;
      return;
    case FT_GROUP_OPEN:
      // A group only marks where an argument ends; nothing is written for it.
      ++i;
      List(out);
      if (Cur() && Cur()->kind == FT_GROUP_CLOSE) ++i;
      return;
    case FT_SQL:
      Token(out);
      ++i;
      // The terms after SQL text are read by the loop below and told not to follow on themselves.
      // A long run is thus handled by one loop instead of one nested call per piece.
      if (noFollow) return;
      while (Cur() && Cur()->kind != FT_OPERATOR &&
             (transform_ || (Cur()->kind != FT_CLOSE && Cur()->kind != FT_GROUP_CLOSE))) {
        const size_t before = i;
        Term(out, true);
        // Stops when a term has consumed nothing, which would otherwise repeat forever.
        if (i == before) break;
      }
      return;
    // Steps over a token that starts no term, such as a stray closing one, so that callers move
    // forward.
    default: ++i; return;
  }
}

// Writes the current token. The position moves for functions alone; for operands, operators and
// SQL text the caller steps on. The token pointer is read without a check, so this must not be
// called for brackets or groups, which carry none.
void Renderer::Token(StringBuilder& out) {
  const FormulaToken& f = *Cur();
  const ExpressionToken& t = *f.token;
  if (f.kind == FT_SQL) {
    out.AppendChar(' ').AppendString(t.text).AppendChar(' ');
    return;
  }
  if (f.kind == FT_OPERATOR) {
    if (transform_ && (t.code < 1 || t.code > 4) && t.code != 17) return;
    switch (t.code) {
      // The same token adds numbers or joins texts: with result kind 3 the dialect's own
      // concatenation operator is used if it has one, and otherwise "+".
      case 1: out.AppendText(c_.resultKind == 3 && s_.dialect.concatOperator ? s_.dialect.concatOperator : "+"); return;
      case 2: out.AppendChar('/'); return;
      case 3: out.AppendChar('*'); return;
      case 4: out.AppendChar('-'); return;
      default: out.AppendText(" % "); return;
    }
  }
  if (f.kind == FT_FUNCTION) {
    ++i;
    if (!transform_ || !TransformFunction(t, out)) Function(t, out);
    return;
  }
  if (transform_) {
    TransformToken(f, out);
    return;
  }
  switch (t.kind) {
    case 0: Field(t, false, out); return;
    case 1: Field(t, true, out); return;  // function 16: the field's length
    case 2: Constant(t, c_.resultKind, out); return;
    case 3: Param(t, out); return;
    case 4: AppendSystemField(s_, t.fieldId, out); return;
    case 5: {
      // Tested before the switch, which would replace the NULL kind by the declared one and make a
      // value out of it.
      if (t.valueKind == kConstNull) {
        Constant(t, t.declaredType, out);
        return;
      }
      // A copy is changed because the token belongs to the caller's formula. The declared type
      // decides how the value is read and also serves as the result kind; type 7 becomes an
      // integer marked as boolean.
      ExpressionToken typed(t);
      switch (t.declaredType) {
        case 1: typed.valueKind = kConstInt; break;
        case 2: typed.valueKind = kConstDouble; break;
        case 3: typed.valueKind = kConstText; break;
        case 4: typed.valueKind = kConstDate; break;
        case 5: typed.valueKind = kConstInterval; break;
        case 7: typed.valueKind = kConstInt; typed.boolMark = 1; break;
        default: break;
      }
      Constant(typed, t.declaredType, out);
      return;
    }
    default: return;
  }
}

void Renderer::Constant(const ExpressionToken& t, int32_t resultKind, StringBuilder& out) {
  if (transform_) {
    // A query description carries no values: every constant is a literal, or the formula is refused.
    if (!AppendUnboundConstantLiteral(s_.dialect, s_.quoteConstants != 0, resultKind, t, out))
      throw adt::Exception(msg::kFormulaError);
    return;
  }
  // The mark and its value are added together, which keeps the n-th "?" in step with the n-th bind
  // value.
  if (t.valueKind == kConstText && TextNeedsBinding(s_.dialect, t.text)) {
    out.AppendChar('?');
    s_.AppendStringBindValue(t.text);
    return;
  }
  AppendConstantLiteral(s_.dialect, s_.quoteConstants != 0, resultKind, t, out);
}

void Renderer::Value(const SqlValue& v, StringBuilder& out) {
  // Values are written into the text when the search asks for it, except wide strings, which are
  // passed on as not to be inlined whatever the setting.
  AppendTypedValue(s_.dialect, v, s_.inlineValues && v.type != SQLV_WSTRING, out, s_.bindValues);
}

void Renderer::Param(const ExpressionToken& t, StringBuilder& out) {
  if (t.paramId == 0) {
    out.AppendText("null");
    return;
  }
  SearchParam* p = nullptr;
  for (SearchParam& q : s_.params)
    if (q.id == t.paramId) p = &q;
  if (!p) {
    out.AppendText("null");
    return;
  }
  // Not tied to a field: the values themselves are written, separated by commas, so three integers
  // give a list such as 1,2,3. Without values the text is "null".
  if (p->tableKey == 0 || p->fieldId == 0) {
    if (p->values.empty() || p->isNull) {
      out.AppendText("null");
      return;
    }
    for (size_t k = 0; k < p->values.size(); ++k) {
      if (k) out.AppendChar(',');
      Value(p->values[k], out);
    }
    return;
  }
  // A tied parameter refers to a column of the enclosing search, taken from origin if that is set
  // and from parent otherwise. With fieldFromParent the search may lie further up and is looked
  // for by mappedId. If neither it nor its table is found, "null" is written.
  SqlSearch* outer = s_.origin ? s_.origin : s_.parent;
  if (outer && p->fieldFromParent && outer->parent) outer = SqlSearch::ResolveParamSearch(outer, p->mappedId);
  const int32_t index = outer ? outer->FindTableByKey(p->tableKey) : -1;
  if (index < 0 || !outer->tables[size_t(index)].entry) {
    out.AppendText("null");
    return;
  }
  SqlEntry& entry = *outer->tables[size_t(index)].entry;
  const char* column = nullptr;
  if (p->fieldId == -1) {
    // Id -1 asks for the key column, which needs a key of a single field. A table whose key has
    // two fields is refused here, while kind 0 goes on to the fixed name "ID".
    if (entry.KeyKind() != 0 && !entry.HasField(-1)) {
      StringBuilder text;
      text.AppendText(msg::kFormulaNoKey).AppendInt(p->tableKey).AppendText(msg::kCondField).AppendInt(p->fieldId);
      text.AppendText(msg::kCondSearchBlank).AppendDouble(s_.nodeId).AppendChar(')');
      throw adt::Exception(text.Data());
    }
    int32_t keyType = 2;
    column = entry.KeyKind() == 0 ? "ID" : entry.KeyColumnName(keyType, outer->nodeId);
  } else {
    const TableField* f = entry.FieldRecord(p->fieldId);
    if (!f) {
      const TableNodeInterpretator* ti = entry.Interpretator();
      StringBuilder text;
      text.AppendText(msg::kFormulaFieldNotFound).AppendInt(p->fieldId).AppendText(msg::kCondTable);
      if (ti) text.AppendView(ti->displayName);
      text.AppendChar('[');
      if (ti) text.AppendView(ti->sqlName);
      text.AppendText(msg::kCondNode).AppendDouble(entry.TableNodeId());
      text.AppendText(msg::kCondSearch).AppendDouble(s_.nodeId).AppendChar(')');
      throw adt::Exception(text.Data());
    }
    column = f->name.Text();
  }
  // An alias is the table's position plus the search's aliasBase: position 1 with base 4 is T5.
  // The index and the base must come from the same search, here the outer one.
  AppendDecimal(out.AppendChar('T'), index + outer->aliasBase).AppendChar('.').AppendText(column);
}

void Renderer::Field(const ExpressionToken& t, bool length, StringBuilder& out) {
  if (t.tableKey == -10 && !s_.tables.empty()) {
    if (auto* rec = dynamic_cast<SqlRecursiveWithEntry*>(s_.tables[0].entry.get())) {
      // The level and the path of a recursive expression are read from the last table of the
      // search: with two tables and aliasBase 0 that is T1. AppendSystemField counts the alias in
      // the same way. When the first table is no such expression, the ordinary lookup below goes
      // on.
      AppendDecimal(out.AppendChar('T'), int32_t(s_.tables.size()) - 1 + s_.aliasBase).AppendChar('.');
      out.AppendText(rec->SystemFieldName(t.fieldId, s_.nodeId));
      return;
    }
  }
  int32_t index = -1;
  // Searches from the end, so of several tables with the same key the last one is used.
  // OperandDataType does the same, which keeps the type and the column in agreement.
  for (int32_t k = int32_t(s_.tables.size()) - 1; k >= 0; --k)
    if (s_.tables[size_t(k)].key == t.tableKey) {
      index = k;
      break;
    }
  StringBuilder text;
  if (index >= 0 && s_.tables[size_t(index)].entry) {
    SearchTable& table = s_.tables[size_t(index)];
    s_.MarkTableUsed(index);
    const char* column = table.entry->ColumnName(t.fieldId, s_.transformMode != 0, s_.nodeId, nullptr);
    const TableField* record = t.fieldId == -1 ? nullptr : table.entry->FieldRecord(t.fieldId);
    // -1 stands for the key column, whose record is not looked up, and 0 for a field without a
    // record.
    const int32_t type = record ? record->dataType : (t.fieldId == -1 ? -1 : 0);
    if (table.fromSearch && !table.fromSearch->tables.empty()) {
      // The table is read from another search, so the field is noted as used by that search's
      // first table. The result of Insert keeps usedFieldIds free of repeats while preserving the
      // order of first use.
      SearchTable& first = table.fromSearch->tables[0];
      if (first.usedFields.Insert(t.fieldId)) first.usedFieldIds.push_back(t.fieldId);
    }
    AppendDecimal(text.AppendChar('T'), index + s_.aliasBase).AppendChar('.').AppendText(column);
    StringBuilder form;
    if (length) {
      out.AppendText(" Length(").AppendBuilder(text).AppendChar(')');
      return;
    }
    // A number is turned into the dialect's boolean words: NULL stays NULL, 0 becomes false and
    // other values true. The form further down does the reverse for boolean columns and gives 0 or
    // 1. The column text holds no bind marks, so it can be repeated freely.
    if (t.boolMark == 1 && (type == -1 || type == 1 || type == 2 || type == 6)) {
      form.AppendText("(case when ").AppendBuilder(text).AppendText(" is null then null when ").AppendBuilder(text);
      form.AppendText(" = 0 then ").AppendText(s_.dialect.falseWord ? s_.dialect.falseWord : "0");
      form.AppendText(" else ").AppendText(s_.dialect.trueWord ? s_.dialect.trueWord : "1").AppendText(" end)");
    } else if (t.boolMark == 2 && type == 7) {
      form.AppendText("(case when ").AppendBuilder(text).AppendText(" is null then null when ").AppendBuilder(text);
      form.AppendText(" = ").AppendText(s_.dialect.falseWord ? s_.dialect.falseWord : "0").AppendText(" then 0 else 1 end)");
    } else if (c_.resultKind == 12) {
      form.AppendText("CAST(").AppendBuilder(text).AppendText(" as varchar(100))");
    } else {
      form.AppendBuilder(text);
    }
    // NULL becomes an empty text, so one missing field does not turn the whole concatenation into
    // NULL. The prefix ''|| makes the other branch a text as well.
    if (t.nullSafe1) {
      out.AppendText("(case when ").AppendBuilder(form).AppendText(" is null then '' else ''||").AppendBuilder(form);
      out.AppendText(" end)");
    } else {
      out.AppendBuilder(form);
    }
    return;
  }
  // No table has this key, so it may name a search used as an operand, which is then written as a
  // subquery. Its generated SQL returns the single field t.fieldId.
  for (auto& o : s_.operandSearches) {
    if (o->searchKey != t.tableKey || o->tables.empty()) continue;
    SqlSearch& sub = *o;
    try {
      const char* column = sub.tables[0].entry ? sub.tables[0].entry->ColumnName(t.fieldId, false, sub.nodeId, nullptr) : "";
      CheckOperandNesting(sub);
      if (!c_.generator) throw adt::Exception("no operand search generator");
      // The sub-search may have been generated before; values left over from then would be
      // appended a second time.
      sub.bindValues.clear();
      sub.singleFieldId = t.fieldId;
      sub.singleFieldOption = 0;
      if (!c_.generator->Generate(sub)) throw adt::Exception(sub.errorText.Data());
      // Taken over at the moment its text is written, so the values fall between those of the
      // pieces before and after it.
      for (const SqlValue& v : sub.bindValues) s_.bindValues.push_back(v);
      // A union or a recursive expression is wrapped as a derived table, from which the one column
      // is selected by name. Other statements just get brackets.
      if (!sub.unionParts.empty() || (sub.hierarchical && (sub.dialect.flags & DF_WITH_RECURSIVE))) {
        out.AppendText("(select ").AppendText(column).AppendText(" from (").AppendBuilder(sub.sql).AppendText(") Txxx)");
      } else {
        out.AppendChar('(').AppendBuilder(sub.sql).AppendChar(')');
      }
    } catch (const adt::Exception& e) {
      // Wraps the inner message with the nodes of both searches, so an error several levels down
      // shows the path to it.
      StringBuilder m;
      m.AppendText(msg::kFormulaSubSearch).AppendDouble(sub.nodeId).AppendText(msg::kFormulaSubQuoteOpen);
      m.AppendText(e.what()).AppendText(msg::kFormulaSubMain).AppendDouble(s_.nodeId).AppendChar(')');
      throw adt::Exception(m.Data());
    }
    return;
  }
  // Picks the message by cause: a parameter reference that was not resolved, a search that lacks
  // the formula's own table, or else a key that matches neither a table nor an operand search.
  if (t.tableKey == -1) {
    text.AppendText(msg::kFormulaNoParam).AppendText(msg::kSearchNode).AppendDouble(s_.nodeId);
  } else if (c_.ownTableKey != INT_MAX && s_.FindTableByKey(c_.ownTableKey) < 0) {
    text.AppendText(msg::kFormulaNoOwnTable).AppendText(msg::kSearchNode).AppendDouble(s_.nodeId);
  } else {
    text.AppendText(msg::kFormulaNoTable);
    if (c_.field) text.AppendInt(c_.field->fieldId);
    else text.AppendInt(c_.fieldId);
    text.AppendText(msg::kFormulaTable).AppendDouble(s_.rootTableId).AppendText(msg::kFormulaSource);
    text.AppendInt(t.tableKey).AppendChar(')').AppendText(msg::kSearchNode).AppendDouble(s_.nodeId);
  }
  FailText(text);
}

int32_t Renderer::Digits(const ExpressionToken& f) {
  // The number stored in the function is the fallback; a parameter with a value replaces it.
  int32_t digits = f.digits;
  if (f.paramId == 0) return digits;
  const SearchParam* p = FindParam(s_.params, f.paramId);
  if (!p || p->isNull || p->values.empty() || p->values[0].isNull) return digits;
  const SqlValue& v = p->values[0];
  auto clamp = [](double x) {
    // Written as a negation so that a value that is not a number ends here too. Both limits fit
    // into int32_t, so the conversion at the end cannot overflow.
    if (!(x > -1e9)) return int32_t(-1000000000);
    if (x > 1e9) return int32_t(1000000000);
    return int32_t(x);
  };
  switch (v.type) {
    case SQLV_INT: case SQLV_BOOL: return v.intValue;
    // Adding one half before cutting off rounds a positive number: 2.4 gives 2 and 2.5 gives 3. A
    // text is cut off without rounding, so "2.7" gives 2.
    case SQLV_DOUBLE: return clamp(v.doubleValue + 0.5);
    case SQLV_STRING: return clamp(ReadDecimalNumber(v.text.Text()));
    case SQLV_WSTRING: {
      adt::StringBuilder narrow;
      for (int32_t k = 0; k < v.wideText.Length(); ++k) {
        const auto u = v.wideText.Text()[k];
        // A character beyond ASCII becomes "?", which ReadDecimalNumber refuses, so the text fails
        // instead of being read in part.
        narrow.AppendChar(u < 128 ? char(u) : '?');
      }
      return clamp(ReadDecimalNumber(narrow.Data()));
    }
    default: return 0;
  }
}

void Renderer::ListArgs(std::deque<StringBuilder>& args, RenderedFragments* pieces) {
  // The bracket around the arguments is optional and is not written, since the callers add their
  // own. Each pass renders one argument, which ends where neither an operator nor SQL text
  // follows.
  if (Cur() && Cur()->kind == FT_OPEN) ++i;
  while (Cur() && Cur()->kind != FT_OPERATOR && Cur()->kind != FT_CLOSE && Cur()->kind != FT_GROUP_CLOSE) {
    const size_t before = i;
    // A deque does not move its elements when it grows at the end, so pieces made from earlier
    // arguments can go on referring to them.
    args.emplace_back();
    List(args.back());
    // Nothing was consumed: the empty argument is taken back and the loop left, as it could not
    // advance.
    if (i == before) {
      args.pop_back();
      break;
    }
    if (pieces) pieces->Add(args.back());
  }
  if (Cur() && Cur()->kind == FT_CLOSE) ++i;
}

// Called with the position just behind the function's name. Each case renders its own arguments
// and thereby moves the position past them. Arguments that are written once and in order go
// through arg; where a dialect callback may repeat or reorder them, RenderedFragments is used.
void Renderer::Function(const ExpressionToken& f, StringBuilder& out) {
  const SqlDialect& d = s_.dialect;
  const int32_t family = d.dateFamily;
  // A dialect that leaves a callback null does not support the function, and the formula is
  // refused before the null pointer can be called.
  auto need = [](const void* slot) {
    if (!slot) throw adt::Exception(msg::kFormulaError);
  };
  StringBuilder arg;
  switch (f.code) {
    case 5: case 6: case 7: {
      const char* part = f.code == 5 ? "day" : f.code == 6 ? "month" : "year";
      Term(arg);
      if (family == 1) out.AppendText(part).AppendChar('(').AppendBuilder(arg).AppendChar(')');
      else out.AppendText("EXTRACT(").AppendText(part).AppendText(" from ").AppendBuilder(arg).AppendChar(')');
      return;
    }
    case 8:
      Term(arg);
      out.AppendText(" ROUND(");
      // Some dialects round to a number of places only for NUMERIC values, so the argument is cast
      // first where the flag asks for it.
      if (d.flags & DF_ROUND_NUMERIC_ONLY) out.AppendText("CAST(").AppendBuilder(arg).AppendText(" AS NUMERIC)");
      else out.AppendBuilder(arg);
      out.AppendText(", ").AppendInt(Digits(f)).AppendChar(')');
      return;
    case 9: {
      // The function token itself carries the default value. A copy is changed because the
      // parameter's value, when there is one, replaces it for this rendering only.
      ExpressionToken def(f);
      const SearchParam* p = f.paramId ? FindParam(s_.params, f.paramId) : nullptr;
      if (p && !p->isNull && !p->values.empty() && !p->values[0].isNull) {
        const SqlValue& v = p->values[0];
        switch (v.type) {
          case SQLV_INT: def.valueKind = kConstInt; def.intValue = v.intValue; break;
          case SQLV_DOUBLE: def.valueKind = kConstDouble; def.value = v.doubleValue; break;
          case SQLV_STRING: def.valueKind = kConstText; def.text = v.text; break;
          case SQLV_DATE: def.valueKind = kConstDate; def.value = v.doubleValue; break;
          case SQLV_BOOL: def.valueKind = kConstInt; def.intValue = v.intValue; def.boolMark = 1; break;
          default: break;
        }
      }
      const int32_t rk = c_.resultKind;
      // A default given as text is turned into a number when the result is numeric, so COALESCE
      // does not mix types. For result kind 1 it is cut to an integer if it fits: "7.9" gives 7,
      // while "3000000000" exceeds the int32_t range and stays a double.
      if (def.valueKind == kConstText && (rk == -1 || rk == 2 || rk == 6 || rk == 10 || rk == 1)) {
        const double x = ReadDecimalNumber(def.text.Text());
        if (rk == 1 && std::fabs(x) < 2147483648.0) {
          def.valueKind = kConstInt;
          def.intValue = int32_t(x);
        } else {
          def.valueKind = kConstDouble;
          def.value = x;
        }
      }
      if (const FormulaToken* next = Cur(); next && next->token && next->kind == FT_OPERAND && next->token->kind == 0 &&
                                            OperandDataType(s_, next->token->tableKey, next->token->fieldId) == 7)
        def.boolMark = 1;
      // Rendered before the default, because both may bind values and the argument comes first in
      // the text.
      Term(arg);
      out.AppendText(" COALESCE(").AppendBuilder(arg).AppendText(", ");
      Constant(def, rk, out);
      out.AppendChar(')');
      return;
    }
    case 10: Term(arg); out.AppendText("ABS(").AppendBuilder(arg).AppendChar(')'); return;
    case 11: case 12: case 13: {
      const char* part = f.code == 11 ? "hour" : f.code == 12 ? "minute" : "second";
      Term(arg);
      switch (family) {
        case 0: out.AppendText("EXTRACT(").AppendText(part).AppendText(" from CAST(").AppendBuilder(arg).AppendText(" as TIMESTAMP))"); return;
        case 1: out.AppendText(" datepart(").AppendText(part).AppendText(", ").AppendBuilder(arg).AppendChar(')'); return;
        case 2: out.AppendText("extract(").AppendText(part).AppendText(" from ").AppendBuilder(arg).AppendChar(')'); return;
        default: out.AppendBuilder(arg); return;
      }
    }
    case 14:
      Term(arg);
      // Modifier 5 with data type 4 cuts a date and time down to its day, in the form that fits
      // the dialect.
      AppendWrappedColumn(s_, 5, 4, arg.Data(), out);
      return;
    case 15: {
      std::deque<StringBuilder> args;  // written once each, in their order
      ListArgs(args);
      // With one argument left (the others were NULL) the argument alone: Firebird refuses
      // COALESCE of one argument. With none left the operand is NULL, written as a NULL
      // constant of the formula is.
      if (args.empty()) {
        Constant(ExpressionToken(), c_.resultKind, out);
        return;
      }
      if (args.size() == 1) {
        out.AppendChar('(').AppendBuilder(args[0]).AppendChar(')');
        return;
      }
      out.AppendText("COALESCE(");
      for (size_t k = 0; k < args.size(); ++k) out.AppendChar(k ? ',' : ' ').AppendBuilder(args[k]);
      out.AppendChar(')');
      return;
    }
    case 17: {
      // Reads the two groups that the flattening made of the remainder operator. The dialect's
      // callback gets both pieces and may arrange them freely; without one they are joined by %.
      RenderedFragments pieces(s_.bindValues);
      StringBuilder a, b;
      Term(a);
      pieces.Add(a);
      Term(b);
      pieces.Add(b);
      pieces.Write(out, [&](StringBuilder& to, const SqlPiece* p) {
        if (d.mod) d.mod(to, p[0], p[1]);
        else to.AppendView(p[0]).AppendText(" % ").AppendView(p[1]);
      });
      return;
    }
    case 19: {
      Term(arg);
      out.AppendText(" (CASE ");
      if (family == 1) out.AppendText("month(").AppendBuilder(arg).AppendChar(')');
      else out.AppendText("EXTRACT(month from ").AppendBuilder(arg).AppendChar(')');
      // Maps the month to its quarter, so May, month 5, gives 2. A NULL date matches no branch and
      // gives null.
      out.AppendText(" WHEN  1 THEN 1 WHEN  2 THEN 1 WHEN  3 THEN 1 WHEN  4 THEN 2 WHEN  5 THEN 2 WHEN  6 THEN 2"
                     " WHEN  7 THEN 3 WHEN  8 THEN 3 WHEN  9 THEN 3 WHEN 10 THEN 4 WHEN 11 THEN 4 WHEN 12 THEN 4"
                     " ELSE null END)");
      return;
    }
    case 20: {
      Term(arg);
      const int32_t digits = Digits(f);
      out.AppendText("TRUNC(").AppendBuilder(arg);
      // Zero digits is what TRUNC does without a second argument, so it is left out.
      if (digits) out.AppendText(", ").AppendInt(digits);
      out.AppendChar(')');
      return;
    }
    case 21: case 28: case 29: case 31: case 34: {
      // The first two arguments; the others are dropped with their values.
      std::deque<StringBuilder> args;
      RenderedFragments pieces(s_.bindValues);
      ListArgs(args, &pieces);
      auto fn = f.code == 21 ? d.monthsBetween : f.code == 28 ? d.addMonths : f.code == 29 ? d.regexpSubstr
              : f.code == 31 ? d.daysBetween : d.addDays;
      // Checked before anything is written. The callbacks chosen above share one signature: the
      // output and two pieces.
      need(reinterpret_cast<const void*>(fn));
      const size_t count = pieces.Size();
      pieces.Write(out, [&](StringBuilder& to, const SqlPiece* p) {
        // An argument that is missing is passed as an empty piece, so the callback receives two in
        // any case.
        fn(to, count > 0 ? p[0] : SqlPiece(""), count > 1 ? p[1] : SqlPiece(""));
      });
      return;
    }
    case 22: case 23: case 24: case 25: case 33: {
      const int32_t unit = f.code == 22 ? kTruncYear : f.code == 23 ? kTruncMonth : f.code == 24 ? kTruncQuarter
                         : f.code == 25 ? kTruncHour : kTruncWeek;
      OneArgument(out, [&](StringBuilder& to, SqlPiece a) {
        need(reinterpret_cast<const void*>(d.truncDate));
        d.truncDate(to, a, unit);
      });
      return;
    }
    case 26: {
      // The text to be parsed as a date may be put together with "+", which must be written as
      // concatenation here whatever the result kind of the whole formula is. A second renderer
      // with result kind 3 starts at the same position and depth, and its end position is taken
      // back.
      FormulaContext textContext = c_;
      textContext.resultKind = 3;
      Renderer inner(s_, textContext, t_);
      inner.i = i;
      inner.depth = depth;
      inner.Term(arg);
      i = inner.i;
      if (family == 1) out.AppendText("CONVERT(datetime, ").AppendBuilder(arg).AppendText(", 103)");
      else out.AppendText("TO_DATE(").AppendBuilder(arg).AppendText(", 'DD MM YYYY HH24:MI:SS')");
      return;
    }
    case 27:
      OneArgument(out, [&](StringBuilder& to, SqlPiece a) {
        need(reinterpret_cast<const void*>(d.toNumber));
        d.toNumber(to, a);
      });
      return;
    case 30: {
      // Each text and the separator after it, joined where a later text is not NULL: a text is
      // written once for its test and again for its value.
      std::deque<StringBuilder> args;
      RenderedFragments pieces(s_.bindValues);
      ListArgs(args, &pieces);
      const size_t count = pieces.Size();
      pieces.Write(out, [&](StringBuilder& to, const SqlPiece* p) {
        // Even positions are texts and odd ones separators. For a, ',', b the first round writes a
        // with the comma if b is not NULL and a alone otherwise; the last round writes b or an
        // empty text. If a is NULL its separator goes with it, so no separator is left at the
        // start.
        for (size_t k = 0; k < count; k += 2) {
          if (k) to.AppendText(" || ");
          to.AppendText("case when ").AppendView(p[k]).AppendText(" is not null then ");
          if (k + 1 >= count || k + 2 >= count) {
            to.AppendText(" ''||").AppendView(p[k]).AppendText(" else '' end");
            continue;
          }
          to.AppendText("case when ");
          for (size_t later = k + 2; later < count; later += 2) {
            if (later > k + 2) to.AppendText(" or ");
            to.AppendView(p[later]).AppendText(" is not null");
          }
          to.AppendText(" then ''||").AppendView(p[k]).AppendText(" || ").AppendView(p[k + 1]);
          to.AppendText(" else ''||").AppendView(p[k]).AppendText(" end else '' end");
        }
      });
      return;
    }
    case 32:
      OneArgument(out, [&](StringBuilder& to, SqlPiece a) {
        need(reinterpret_cast<const void*>(d.toText));
        d.toText(to, a);
      });
      return;
    case 35:
      OneArgument(out, [&](StringBuilder& to, SqlPiece a) {
        need(reinterpret_cast<const void*>(d.dateToNumber));
        d.dateToNumber(to, a, d);
      });
      return;
    case 36:
      // Its operand, the parameter as it is, is written in its place: inside another
      // function's argument too.
      if (const FormulaToken* next = Cur();
          next && next->kind != FT_OPERATOR && next->kind != FT_CLOSE && next->kind != FT_GROUP_CLOSE)
        Term(out);
      return;
    case 38:
      // The month's last day: its first day, a month on, a day back.
      OneArgument(out, [&](StringBuilder& to, SqlPiece a) {
        need(reinterpret_cast<const void*>(d.truncDate));
        StringBuilder month, plus;
        // For 10 February of a leap year the steps are 1 February, 1 March and 29 February. Going
        // through the first of the month avoids having to know its length.
        d.truncDate(month, a, kTruncMonth);
        d.addMonths(plus, SqlPiece(month), SqlPiece("1"));
        d.addDays(to, SqlPiece(plus), SqlPiece("-1"));
      });
      return;
    default:
      // A function without a case of its own writes its argument unchanged.
      Term(arg);
      out.AppendBuilder(arg);
      return;
  }
}

// Operands in transform mode: table fields by alias and alternative column name, constants as
// literals, the system field; parameters are left to the Java side and write nothing.
void Renderer::TransformToken(const FormulaToken& f, StringBuilder& out) {
  const ExpressionToken& t = *f.token;
  switch (t.kind) {
    case 0: TransformField(t, f.fromLength != 0, out); return;
    case 1: TransformField(t, true, out); return;
    case 2:
    case 5: Constant(t, c_.resultKind, out); return;
    case 4: AppendSystemField(s_, t.fieldId, out); return;
    default: return;
  }
}

void Renderer::TransformField(const ExpressionToken& t, bool length, StringBuilder& out) {
  int32_t index = -1;
  for (int32_t k = int32_t(s_.tables.size()) - 1; k >= 0; --k)
    if (s_.tables[size_t(k)].key == t.tableKey) {
      index = k;
      break;
    }
  // Unlike Field, operand searches are not tried here: a key that names no table of the search is
  // refused.
  if (index < 0 || !s_.tables[size_t(index)].entry) throw adt::Exception(msg::kFormulaNoOwnTable);
  SearchTable& table = s_.tables[size_t(index)];
  s_.MarkTableUsed(index);
  StringBuilder column;
  AppendDecimal(column.AppendChar('T'), index + s_.aliasBase).AppendChar('.');
  column.AppendText(table.entry->ColumnName(t.fieldId, true, s_.nodeId, nullptr));
  const TableField* record = t.fieldId == -1 ? nullptr : table.entry->FieldRecord(t.fieldId);
  // The cast for data type 12 takes precedence over the length form.
  if (record && record->dataType == 12)
    out.AppendText("CAST(").AppendBuilder(column).AppendText(" as varchar(100))");
  else if (length)
    out.AppendText(" Length(").AppendBuilder(column).AppendChar(')');
  else
    out.AppendBuilder(column);
}

// The functions whose transform text differs from the SQL twin's; false for the others.
bool Renderer::TransformFunction(const ExpressionToken& f, StringBuilder& out) {
  StringBuilder arg;
  switch (f.code) {
    case 8: {
      Term(arg);
      out.AppendText(" CAST(").AppendBuilder(arg).AppendText(" AS NUMERIC(18,");
      // The number of digits may come from a parameter that has no value yet. Its name is then
      // written inside an inline expression, to be filled in later; otherwise the function's own
      // number is used.
      const SearchParam* p = f.paramId ? FindParam(s_.params, f.paramId) : nullptr;
      if (p)
        out.AppendText("#inline(parameters.").AppendString(p->name).AppendChar(')');
      else
        out.AppendInt(f.digits);
      out.AppendText("))");
      return true;
    }
    case 20:
      Term(arg);
      out.AppendText("TRUNC(").AppendBuilder(arg).AppendChar(')');
      return true;
    case 26:
      Term(arg);
      out.AppendText("TO_DATE(").AppendBuilder(arg).AppendText(", 'DD MM YYYY HH24:MI:SS')");
      return true;
    // Returns before the position has moved or anything has been written, so Function can render
    // the same call from its start.
    default: return false;
  }
}

void RenderAll(SqlSearch& search, const FormulaContext& context, const std::vector<FormulaToken>& tokens,
               StringBuilder& out, bool transform) {
  // Every piece binds its values as it is written, in text order; a function that repeats,
  // drops or reorders its arguments writes them through RenderedFragments.
  Renderer r(search, context, tokens, transform);
  // One list may end before the tokens do, for example at a stray closing bracket, so lists are
  // rendered until the end is reached. The extra step guarantees progress.
  while (r.i < tokens.size()) {
    const size_t before = r.i;
    r.List(out);
    if (r.i == before) ++r.i;  // a token no term starts with
  }
}

}  // namespace

void RenderFormulaList(SqlSearch& search, const FormulaContext& context, const std::vector<FormulaToken>& tokens,
                       StringBuilder& out) {
  RenderAll(search, context, tokens, out, false);
}

void RenderTransformFormulaList(SqlSearch& search, const FormulaContext& context,
                                const std::vector<FormulaToken>& tokens, StringBuilder& out) {
  RenderAll(search, context, tokens, out, true);
}

void RenderFieldFormula(SearchField& field, SqlSearch& search, StringBuilder& out, OperandSearchGenerator* generator) {
  // Must outlive list, whose tokens point into copy.formula.
  SearchField copy;
  copy.fieldId = field.fieldId;
  copy.dataType = field.dataType;
  copy.formula = field.formula;  // resolution rewrites tokens: the definition stays
  std::vector<FormulaToken> list;
  BuildFieldFormula(copy, search, list, true);
  // Found out while the copy was resolved; the caller's field receives it, whereas its formula
  // stays as it was.
  field.formulaSource = copy.formulaSource;
  FormulaContext c;
  c.fieldId = field.fieldId;
  // INT_MAX means that the search has no table of its own and switches off the corresponding
  // message in Renderer::Field.
  c.ownTableKey = search.tables.empty() ? INT_MAX : search.tables[0].key;
  c.resultKind = field.dataType;
  c.generator = generator;
  c.field = &field;
  // Division, multiplication or subtraction in a text field shows that the formula calculates, so
  // the result kind becomes numeric and "+" adds: a + b * c is not written as a concatenation. The
  // remainder operator does not count, as it is a function in the list by now.
  if (c.resultKind == 3)
    for (const FormulaToken& t : list)
      if (t.kind == FT_OPERATOR && t.token && (t.token->code == 2 || t.token->code == 3 || t.token->code == 4))
        c.resultKind = 2;
  if (search.transformMode)
    RenderTransformFormulaList(search, c, list, out);
  else
    RenderFormulaList(search, c, list, out);
}

void AppendWrappedColumn(const SqlSearch& search, int32_t modifier, int32_t dataType, const char* column,
                         StringBuilder& out) {
  const int32_t family = search.dialect.dateFamily;
  // The meaning of a modifier depends on the data type: 1 is upper case for a text but the day for
  // a date. A pair without a rule falls through to the plain column at the end.
  if (dataType == 3 && modifier == 1) {
    out.AppendText(" UPPER(").AppendText(column).AppendChar(')');
    return;
  }
  if (dataType == 4 && modifier >= 1 && modifier <= 3) {
    const char* part = modifier == 1 ? "day" : modifier == 2 ? "month" : "year";
    if (family == 0 || family == 2) out.AppendText("extract(").AppendText(part).AppendText(" from ").AppendText(column).AppendChar(')');
    else if (family == 1) out.AppendText(part).AppendChar('(').AppendText(column).AppendChar(')');
    else out.AppendText(column);
    return;
  }
  if (dataType == 4 && modifier == 5) {
    switch (family) {
      case 0: out.AppendText(" CAST(TRUNC(").AppendText(column).AppendText(") as DATE)"); return;
      // As a float, a datetime has its days before the point and the time of day behind it. The
      // last argument of ROUND makes it cut off instead of round, so 45000.75 becomes 45000 and an
      // afternoon does not move to the next day.
      case 1: out.AppendText(" CONVERT(datetime, ROUND( CONVERT(float, ").AppendText(column).AppendText("), 0, 1))"); return;
      case 2: out.AppendText("cast(").AppendText(column).AppendText(" as date)"); return;
      default: out.AppendText(column); return;
    }
  }
  out.AppendText(column);
}

void AppendSystemField(const SqlSearch& search, int32_t id, StringBuilder& out) {
  // The level is the one system field known here. Another id writes a name that no table is
  // expected to have instead of throwing.
  if (id != 1) {
    out.AppendText("__UNKNOWN_SYS_FIELD__");
    return;
  }
  // These dialects write hierarchies with their own syntax, in which LEVEL is a built-in column.
  if (!(search.dialect.flags & DF_HIERARCHY_AS_WITH)) {
    out.AppendText("LEVEL");
    return;
  }
  const auto* rec = search.tables.empty() ? nullptr : dynamic_cast<const SqlRecursiveWithEntry*>(search.tables[0].entry.get());
  // In the recursive member the level is one more than that of the parent row, which is read from
  // the last table: aliasBase 3 and two tables give T4. The column must have been added by
  // AddLevelColumn beforehand, otherwise this throws.
  if (search.recursiveMember && rec) {
    const TableField* level = rec->LevelColumn();
    if (!level) {
      StringBuilder text;
      text.AppendText(msg::kSystemFieldMissing).AppendText(msg::kSearchBracket).AppendDouble(search.nodeId).AppendChar(']');
      throw adt::Exception(text.Data());
    }
    out.AppendText("(1+T").AppendInt(search.aliasBase + int32_t(search.tables.size()) - 1).AppendChar('.');
    out.AppendView(level->name).AppendChar(')');
    return;
  }
  // Outside the recursive member, rows are at the first level.
  out.AppendChar('1');
}

// Returns the type number of an operand, or 0 when it cannot be told. For the key -1 the field id
// is a parameter's id, and the type is that of its first value.
int32_t OperandDataType(const SqlSearch& search, int32_t tableKey, int32_t fieldId) {
  if (tableKey == -1) {
    const SearchParam* p = FindParam(search.params, fieldId);
    if (!p || p->values.empty() || (p->values.size() == 1 && p->values[0].isNull)) return 0;
    switch (p->values[0].type) {
      case SQLV_INT: return 1;
      case SQLV_DOUBLE: return 2;
      case SQLV_STRING: return 3;
      case SQLV_DATE: return 4;
      case SQLV_WSTRING: return 13;
      case SQLV_BOOL: return 7;
      default: return 0;
    }
  }
  // Matches the integer type that AddLevelColumn gives the level column.
  if (tableKey == -10) return fieldId == 1 ? 1 : 0;
  for (int32_t k = int32_t(search.tables.size()) - 1; k >= 0; --k) {
    const SearchTable& t = search.tables[size_t(k)];
    if (t.key != tableKey) continue;
    if (!t.entry) return 0;
    const TableField* f = t.entry->FieldRecord(fieldId);
    // The first table found from the end settles the answer; a field it does not know gives 0 and
    // no other table is tried.
    return f ? f->dataType : 0;
  }
  return 0;
}

}  // namespace sqlgen
