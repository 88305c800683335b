// A stored procedure search: the call of the procedure in the dialect's style, with the
// search's parameters as its arguments, selecting the columns of the procedure's result table.
#include <cstring>

#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "sqlgen/literals.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

namespace {

// Call styles of SqlDialect::procedureCallStyle.
enum : int32_t { kCallSelect = 0, kCallTableFunction = 1, kCallExec = 2 };

}  // namespace

void SqlSearch::BuildProcedureCall() {
  distinctResult = 1;
  hasOutput = 1;
  auto fail = [this](const char* message, bool withTable) {
    errorText.AppendText(message);
    if (withTable) {
      adt::FormatDouble(errorText, rootTableId);
      errorText.AppendChar(']');
    }
    errorText.AppendText(msg::kSearchNode);
    adt::FormatDouble(errorText, nodeId);
    FailGeneration();
  };
  if (procedureName.IsEmpty()) fail(msg::kProcedureNameMissing, true);

  // The arguments, each behind a comma; the first comma becomes a blank.
  StringBuilder args;
  for (SearchParam& p : params) {
    if (p.isNull) {
      args.AppendText(", null");
      continue;
    }
    args.AppendChar(',');
    if (p.isPeriod) {
      // A range passes its start.
      p.values.resize(p.values.size() / 2);
      p.isPeriod = 0;
    }
    if (p.values.size() != 1) fail(msg::kProcedureParamValueCount, false);
    SqlValue value = p.values[0];
    if (p.dataType == 7) value.type = SQLV_BOOL;
    if (inlineValues && !ValueNeedsBinding(dialect, value)) {
      AppendParamLiteral(dialect, value, args);
      continue;
    }
    if (value.type == SQLV_NONE) {
      // A value without a type has no value either: it is bound as a NULL of the parameter's
      // type, as its literal is "null".
      value.type = ValueTypeOfDataType(p.dataType);
      value.isNull = 1;
    }
    bindValues.push_back(std::move(value));
    args.AppendChar('?');
  }
  SetFirstChar(args, ' ');

  // The name, completed by the schema and the database link of the result table's connection.
  SqlEntry* root = tables.empty() ? nullptr : tables[0].entry.get();
  TableNodeInterpretator* structure = root ? root->Interpretator() : nullptr;
  StringBuilder call;
  if (structure && !structure->scheme.IsEmpty() && !std::strchr(procedureName.Text(), '.'))
    call.AppendString(structure->scheme).AppendChar('.');
  call.AppendString(procedureName);
  if (structure && !structure->dbLink.IsEmpty() && !std::strchr(procedureName.Text(), '@'))
    call.AppendChar('@').AppendString(structure->dbLink);

  sql.Clear();
  if (dialect.procedureCallStyle == kCallExec) {
    sql.AppendText("EXEC ").AppendBuilder(call).AppendChar(' ').AppendBuilder(args);
    // EXEC is no query another select could read from: a row limit is left to the reader.
    rowLimitWritten = 1;
    return;
  }
  if (args.Length() > 0)
    call.AppendChar('(').AppendBuilder(args).AppendChar(')');
  else if (!(dialect.flags & DF_PROCEDURE_BARE_NAME))
    call.AppendText("()");

  StringBuilder columns;
  if (singleColumn) {
    if (root) columns.AppendText(root->ColumnName(singleFieldId, transformMode != 0, nodeId, nullptr));
  } else if (structure) {
    if (structure->keyKind == 0) columns.AppendText(" ID");
    for (const TableField& f : structure->fields) {
      if (f.dataType == 11 || f.dataType == 8 || f.dataType == 9 || f.virtualFlag || f.hasLink) continue;
      const FieldText& name = transformMode && !f.altName.IsEmpty() ? f.altName : f.name;
      columns.AppendChar(',').AppendView(name);
    }
    SetFirstChar(columns, ' ');
  }
  // A select list without a column is no statement: the search does not say what to read.
  if (columns.Length() == 0) fail(msg::kProcedureNoColumns, true);

  sql.AppendText("SELECT ").AppendBuilder(columns).AppendText(" FROM ");
  if (dialect.procedureCallStyle == kCallTableFunction)
    sql.AppendText("Table(").AppendBuilder(call).AppendChar(')');
  else
    sql.AppendBuilder(call);
}

}  // namespace sqlgen
