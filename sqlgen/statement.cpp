// The statement driver: one search into one SQL statement.
#include "base/cp1251_literal.h"
#include "sqlgen/search.h"

namespace sqlgen {

// The driver has not landed yet: every search fails with a clear text.
bool SqlSearch::Generate() {
  errorText.AppendText("Построение SQL-запроса ещё не реализовано"_w1251);
  return false;
}

}  // namespace sqlgen
