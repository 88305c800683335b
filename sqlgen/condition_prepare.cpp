// Condition list preparation: operand types, table use, IN against operand searches, and the
// removal of conditions that test nothing.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/exceptions.h"
#include "sqlgen/condition.h"
#include "sqlgen/condition_messages.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"

namespace sqlgen {

namespace {

// The parameters and tables of one pass, looked up by id and key.
struct Lookups {
  ParamIdIndex params;
  TableKeyIndex tables;
};

SearchParam* FindParam(SqlSearch& s, int32_t id, Lookups& lookups) {
  const int32_t i = lookups.params.Find(s.params, id);
  return i < 0 ? nullptr : &s.params[size_t(i)];
}

int32_t FindTableFromLast(const SqlSearch& s, int32_t key, Lookups& lookups) {
  return lookups.tables.Find(s.tables, key);
}

// Another search's table.
int32_t FindTableFromLast(const SqlSearch& s, int32_t key) {
  for (int32_t i = int32_t(s.tables.size()) - 1; i >= 0; --i)
    if (s.tables[size_t(i)].key == key) return i;
  return -1;
}

// A UNION part names its parent's first table by the parent's key: it means its own.
void Rebase(SqlSearch& s, ConditionOperand& o) {
  if (s.unionPart && s.parent && !s.parent->tables.empty() && !s.tables.empty() && s.parent->tables[0].key == o.value)
    o.value = s.tables[0].key;
}

[[noreturn]] void FieldMissing(SqlSearch& s, const char* context, int32_t fieldId) {
  s.errorText.AppendText(context).AppendText(msg::kCondOutputFieldMissing).AppendInt(fieldId).AppendChar(')');
  s.errorText.AppendText(msg::kSearchNode).AppendDouble(s.nodeId);
  FailGeneration();
}

// Bracket counts add up without overflow: counts beyond any nesting the parser accepts stay
// beyond it.
void AddBrackets(int32_t& to, int32_t add) {
  to = int32_t(std::clamp<int64_t>(int64_t(to) + add, INT32_MIN, INT32_MAX));
}

bool IsTableField(const ConditionOperand& o) { return o.kind == OPERAND_FIELD && o.value != -10; }

// True when the expression is entirely NULL.
bool ExpressionIsNull(SqlSearch& s, const std::vector<ExpressionToken>& source) {
  if (s.transformMode) return false;  // parameters stay unresolved there
  std::vector<ExpressionToken> tokens = source;
  std::vector<FormulaToken> list;
  int32_t formulaSource = 2;
  BuildFormulaTokens(tokens, s.params, list, formulaSource, s.nodeId);
  ExprTreeNode* root = ParseFormulaTree(list);
  list.clear();
  if (root) {
    MarkNullSubtrees(root);
    if (!root->allNull) FlattenFormulaTree(root, list);
    FreeExprTree(root);
  }
  return list.empty();
}

}  // namespace

void PrepareConditions(SqlSearch& s, SearchConditionList& list, const char* context, bool countUse) {
  std::vector<SearchCondition>& items = list.items;
  if (items.empty()) return;
  Lookups lookups;
  // Conditions are marked here and removed together at the end; next is the first kept
  // condition after the one visited.
  uint8_t few[64] = {};
  std::vector<uint8_t> many(items.size() > std::size(few) ? items.size() : 0);
  uint8_t* const dropped = many.empty() ? few : many.data();
  struct Compact {
    std::vector<SearchCondition>& items;
    uint8_t* dropped;
    bool any = false;  // a condition was marked
    ~Compact() {
      if (any) {
        size_t kept = 0;
        for (size_t i = 0; i < items.size(); ++i)
          if (!dropped[i]) {
            if (kept != i) items[kept] = std::move(items[i]);
            ++kept;
          }
        items.erase(items.begin() + std::ptrdiff_t(kept), items.end());
      }
      if (!items.empty()) items[0].logicalOp = 0;
    }
  } compact{items, dropped};  // also when the pass fails half way
  size_t next = items.size();
  for (int32_t k = int32_t(items.size()) - 1; k >= 0; --k) {
    SearchCondition& c = items[size_t(k)];
    ConditionOperand& left = c.left;
    ConditionOperand& right = c.right;
    // A condition marked to drop before this pass (its table was pruned) stays marked.
    const bool markedBefore = c.dropMark != 0;

    if (left.kind == OPERAND_PARAM && !c.dropMark) {
      if (SearchParam* p = FindParam(s, left.value, lookups)) {
        left.typeHint = p->dataType;
        c.dropMark = p->isNull;
      }
    } else if (IsTableField(left)) {
      Rebase(s, left);
      if (left.value == -1) {
        SearchParam* p = FindParam(s, left.fieldId, lookups);
        if (p && !p->isNull) {
          left.kind = OPERAND_PARAM;
          left.value = left.fieldId;
        } else {
          c.dropMark = 1;
        }
      } else {
        const int32_t index = FindTableFromLast(s, left.value, lookups);
        s.CheckTableFound(index, context);
        if (left.fieldId == -1) {
          left.typeHint = -1;
        } else {
          SearchTable& t = s.tables[size_t(index)];
          const TableField* f = t.entry ? t.entry->FieldRecord(left.fieldId) : nullptr;
          if (!f) FieldMissing(s, context, left.fieldId);
          left.typeHint = f->dataType;
        }
        if (countUse) s.MarkTableUsed(index);
      }
    }

    if (c.tokens.empty()) {
      if (c.op == 11) c.dropMark = 1;
      if (IsTableField(right)) {
        Rebase(s, right);
        SqlSearch* sub = nullptr;
        for (auto& o : s.operandSearches)
          if (o->searchKey == right.value && !o->tables.empty()) {
            sub = o.get();
            break;
          }
        if (sub) {
          if (c.op == 1) c.op = 12;
          else if (c.op == 2) c.op = 13;
          SqlEntry* e = sub->tables[0].entry.get();
          if (right.fieldId == -1) {
            right.typeHint = -1;
          } else if (e) {
            right.typeHint = e->RequireField(right.fieldId, sub->nodeId).dataType;
          }
        } else if (right.value != -1) {
          const int32_t index = FindTableFromLast(s, right.value, lookups);
          s.CheckTableFound(index, context);
          if (right.fieldId == -1) {
            right.typeHint = -1;
          } else {
            SearchTable& t = s.tables[size_t(index)];
            if (const TableField* f = t.entry ? t.entry->FieldRecord(right.fieldId) : nullptr) right.typeHint = f->dataType;
          }
          if (countUse) s.MarkTableUsed(index);
        }
      }
    } else {
      c.dropMark = (markedBefore || ExpressionIsNull(s, c.tokens)) ? 1 : 0;
    }
    if (right.kind == OPERAND_PARAM) {
      if (SearchParam* p = FindParam(s, right.value, lookups)) {
        right.typeHint = p->dataType;
        if (p->isNull) c.dropMark = 1;
      }
    }

    const bool leftTyped = left.kind == OPERAND_FIELD || left.kind == OPERAND_PARAM;
    const bool rightTyped = right.kind == OPERAND_FIELD || right.kind == OPERAND_PARAM;
    if (leftTyped && right.kind == OPERAND_INT) {
      right.typeHint = left.typeHint;
      if (right.typeHint == 2) {
        right.kind = OPERAND_DOUBLE;
        right.number = right.value;
      }
    } else if (rightTyped && left.kind == OPERAND_INT) {
      left.typeHint = right.typeHint;
      if (left.typeHint == 2) {
        left.kind = OPERAND_DOUBLE;
        left.number = left.value;
      }
    }

    if (!c.dropMark) {
      if (countUse && s.singleColumn && right.kind == OPERAND_PARAM) {
        SearchParam* p = FindParam(s, right.value, lookups);
        SqlSearch* outer = s.origin ? s.origin : s.parent;
        if (p && p->tableKey != 0 && outer) {
          const int32_t index = FindTableFromLast(*outer, p->tableKey);
          if (index >= 0) outer->MarkTableUsed(index);
        }
      }
      next = size_t(k);
      continue;
    }

    if (IsTableField(left) && left.value != -1) {
      const int32_t index = FindTableFromLast(s, left.value, lookups);
      if (index >= 0) {
        if (countUse) s.UnmarkTableUsed(index);
        s.tables[size_t(index)].prunable = 1;
      }
    }
    // A condition that opens brackets hands them, with its logical operator, to the next
    // condition, which takes its place inside the group; closing brackets go to the one before.
    const bool hasNext = next < items.size();
    if (c.braceCount > 0 && hasNext) {
      AddBrackets(items[next].braceCount, c.braceCount);
      items[next].logicalOp = c.logicalOp;
    } else if (k > 0) {
      AddBrackets(items[size_t(k) - 1].braceCount, c.braceCount);
    } else if (hasNext) {
      AddBrackets(items[next].braceCount, c.braceCount);
    }
    dropped[size_t(k)] = 1;
    compact.any = true;
  }
}

}  // namespace sqlgen
