// Formulas of output fields and condition expressions: expression tokens rewritten into
// formula tokens, parsed with operator precedence, annotated, flattened and written as SQL.
#pragma once
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "base/strings.h"
#include "sqlgen/search.h"

namespace sqlgen {

// Generates the statement of an operand sub-search into its sql and bindValues. False means
// a failure whose text is in the search's errorText. The statement driver implements it.
class OperandSearchGenerator {
 public:
  virtual ~OperandSearchGenerator() = default;
  virtual bool Generate(SqlSearch& search) = 0;
};

// Operand searches are generated recursively while their owner is written; deeper than this
// the generation ends with a clear error.
inline constexpr int32_t kMaxOperandNesting = 64;
// Throws when sub lies more than kMaxOperandNesting searches below the top of its tree.
void CheckOperandNesting(const SqlSearch& sub);

// Reads a whole text as a plain decimal number, independent of the locale. "nan", "inf",
// hexadecimal forms and anything else that is no decimal number throw a clear error.
double ReadDecimalNumber(const char* text);

enum FormulaTokenKind : int32_t {
  FT_OPERATOR = 0,
  FT_OPERAND = 1,
  FT_FUNCTION = 2,
  FT_OPEN = 3,
  FT_CLOSE = 4,
  FT_GROUP_OPEN = 5,
  FT_GROUP_CLOSE = 6,
  FT_SQL = 7,
};
inline constexpr int32_t kNodeSqlJoin = 8;  // a tree node joining two terms around embedded SQL

struct FormulaToken {
  int32_t kind = 0;
  ExpressionToken* token = nullptr;  // null for structural tokens
  uint8_t fromLength = 0;            // made from function 16: written as the field's length
};

struct ExprTreeNode {
  FormulaToken item;
  ExprTreeNode* left = nullptr;
  ExprTreeNode* right = nullptr;
  std::vector<ExprTreeNode*> arguments;
  uint8_t allNull = 0;
};

struct FormulaContext {
  int32_t fieldId = 0;          // the output field written, 0 for a condition expression
  int32_t ownTableKey = INT_MAX;  // key of the search's first table; none for a condition expression
  int32_t resultKind = 0;       // the data type the formula is to have
  OperandSearchGenerator* generator = nullptr;
  const SearchField* field = nullptr;  // the output field written, when there is one
};

// Formula tokens of an expression token list (SQL mode: parameters resolved). The tokens are
// referred to, not copied: they must outlive the list. formulaSource is set as the field's.
// Brackets nested deeper than a condition list may nest are refused (with the search's node id)
// before their tokens are made; closing brackets the parser cannot reach are left out.
void BuildFormulaTokens(std::span<ExpressionToken> tokens, const std::vector<SearchParam>& params,
                        std::vector<FormulaToken>& out, int32_t& formulaSource, double searchNodeId = 0);
// The field's formula in SQL mode, parsed, annotated and flattened: empty when entirely NULL.
void BuildFieldFormula(SearchField& field, SqlSearch& search, std::vector<FormulaToken>& out,
                       bool nullSafeConcat);
ExprTreeNode* ParseFormulaTree(const std::vector<FormulaToken>& tokens);
void MarkNullSubtrees(ExprTreeNode* root);
void FlattenFormulaTree(ExprTreeNode* root, std::vector<FormulaToken>& out);
void FreeExprTree(ExprTreeNode*& root);

// Writes the formula of an output field.
void RenderFieldFormula(SearchField& field, SqlSearch& search, adt::StringBuilder& out,
                        OperandSearchGenerator* generator = nullptr);
// Writes a prepared formula token list (a condition expression or a field formula).
void RenderFormulaList(SqlSearch& search, const FormulaContext& context, const std::vector<FormulaToken>& tokens,
                       adt::StringBuilder& out);

// The same in transform mode: the field formula writer's twin for a query description.
void RenderTransformFormulaList(SqlSearch& search, const FormulaContext& context,
                                const std::vector<FormulaToken>& tokens, adt::StringBuilder& out);

// A plain column wrapped by a condition modifier (UPPER, date part, day truncation).
void AppendWrappedColumn(const SqlSearch& search, int32_t modifier, int32_t dataType, const char* column,
                         adt::StringBuilder& out);
// The system field id (1: the hierarchy level).
void AppendSystemField(const SqlSearch& search, int32_t id, adt::StringBuilder& out);
// The data type of a formula operand: a parameter (key -1), a system field (key -10) or a table field.
int32_t OperandDataType(const SqlSearch& search, int32_t tableKey, int32_t fieldId);

}  // namespace sqlgen
