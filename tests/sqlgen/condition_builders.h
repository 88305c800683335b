// Conditions, operands and formula tokens written out for tests, as the readers would fill them.
#pragma once
#include <utility>

#include "sqlgen/search.h"

namespace sqlgen::test {

// The key names a table of the search or the searchKey of an operand search: Field(5, 1) can
// render as a nested select.
inline ConditionOperand Field(int32_t key, int32_t id) {
  ConditionOperand o;
  o.kind = OPERAND_FIELD;
  o.value = key;
  o.fieldId = id;
  return o;
}
// A typeHint of 7 binds the integer as a boolean, even against an integer field.
inline ConditionOperand Int(int32_t v, int32_t typeHint = 0) {
  ConditionOperand o;
  o.kind = OPERAND_INT;
  o.value = v;
  o.typeHint = typeHint;
  return o;
}
// The kind must be one that reads number, such as OPERAND_DOUBLE, OPERAND_NUMBER or OPERAND_DATE.
inline ConditionOperand Num(int32_t kind, double v) {
  ConditionOperand o;
  o.kind = kind;
  o.number = v;
  return o;
}
inline ConditionOperand Text(const char* v) {
  ConditionOperand o;
  o.kind = OPERAND_STRING;
  o.text = v;
  return o;
}
// Relies on a default-constructed operand meaning NULL.
inline ConditionOperand Null() { return ConditionOperand(); }
inline ConditionOperand Param(int32_t id) {
  ConditionOperand o;
  o.kind = OPERAND_PARAM;
  o.value = id;
  return o;
}
// logical joins to the condition before: 1 is AND, 2 is OR, and 0 after the first ends the chain.
// Positive braces open, negative close: logical 0, 1, 2 with braces 0, 1, -1 gives a AND (b OR c).
inline SearchCondition Cond(ConditionOperand l, int32_t op, ConditionOperand r, int32_t logical = 0, int32_t braces = 0,
                            int32_t modifier = 0) {
  SearchCondition c;
  c.left = std::move(l);
  c.op = op;
  c.right = std::move(r);
  c.logicalOp = logical;
  c.braceCount = braces;
  c.modifier = modifier;
  return c;
}

// Formula tokens: a field of table key 0, an operator or function, constants, a parameter.
inline ExpressionToken Fld(int32_t id, int32_t braces = 0) {
  // Leaves kind at its default, which has to mean a field.
  ExpressionToken t;
  t.fieldId = id;
  t.braceCount = braces;
  return t;
}
inline ExpressionToken Op(int32_t code, int32_t braces = 0) {
  ExpressionToken t;
  t.kind = 1;
  t.code = code;
  t.braceCount = braces;
  return t;
}
inline ExpressionToken IntC(int32_t v, int32_t braces = 0) {
  ExpressionToken t;
  t.kind = 2;
  t.valueKind = kConstInt;
  t.intValue = v;
  t.braceCount = braces;
  return t;
}
inline ExpressionToken TextC(const char* v) {
  ExpressionToken t;
  t.kind = 2;
  t.valueKind = kConstText;
  t.text = v;
  return t;
}
// Preparation drops a condition whose token names an id absent from the search's params.
inline ExpressionToken ParamT(int32_t id, int32_t braces = 0) {
  ExpressionToken t;
  t.kind = 3;
  t.paramId = id;
  t.braceCount = braces;
  return t;
}

}  // namespace sqlgen::test
