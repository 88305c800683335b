// The fixture's tables: what the engines store and the table nodes the metadata serves for them.
// Built on every platform (the generator's unit tests read the table nodes without an engine).
#include <stdexcept>

#include "base/cp1251_literal.h"
#include "base/dates.h"
#include "base/encodings.h"
#include "tests/engines/fixture.h"

namespace engines {

using namespace ids;
using V = Value;

// The buffer takes three bytes per character, the most a Windows-1251 character needs in UTF-8:
// "Ё" takes two, the euro sign three. The converter's result is the length written, and the string
// is cut to it.
std::string Utf8Of1251(std::string_view cp1251) {
  std::string out(cp1251.size() * 3, '\0');
  out.resize(size_t(adt::Cp1251ToUtf8(cp1251.data(), int64_t(cp1251.size()), out.data(), int64_t(out.size()))));
  return out;
}

// Converts first and then goes through Text, so the value is of the same kind as one given in
// UTF-8 and compares with the engines' UTF-8 output.
Value Value::Text1251(std::string_view cp1251) { return Text(Utf8Of1251(cp1251)); }

// Noon on 2023-12-31 gives 45291.5: whole days before the point, half a day after it. Dates before
// 1899-12-30 give numbers below zero.
double DayNumber(int year, int month, int day, int hour, int minute, int second, int ms) {
  adt::DateTimeParts p;
  p.year = year, p.month = month, p.day = day, p.hour = hour, p.minute = minute, p.second = second;
  p.millisecond = ms;
  return adt::EncodeDateTime(p);
}

const std::vector<Table>& FixtureTables() {
  // Built on the first call and kept for the whole process, so references into it stay valid.
  // Values stand in column order, one per column, because InsertSql writes one mark per column.
  // The initializers are positional: "doc" passes 0 as refNode to reach large, and "item" passes 0
  // as connectionNode to reach linked and periods. In price_hist, item 1 costs 10.5 in March 2024
  // and 12 in August 2024, item 2's only period ends on 2024-03-01, and item 3 has none.
  // CreateTableSql declares no foreign keys, so the rows of the cycle in tree can be inserted one
  // after the other.
  static const std::vector<Table> tables = {
      {"dept",
       {{"id", ColumnType::Int}, {"name", ColumnType::Text, kDName}},
       {
           {V::Int(10), V::Text("Отдел кадров")},
           {V::Int(20), V::Text1251("Бухгалтерия"_w1251)},
           {V::Int(30), V::Text("R&D 'lab'")},
       },
       kDept},
      {"person",
       {{"id", ColumnType::Int},
        {"dept_id", ColumnType::Int, kPDept},
        {"name", ColumnType::Text, kPName},
        {"note", ColumnType::Text, kPNote},
        {"born", ColumnType::Timestamp, kPBorn},
        {"weight", ColumnType::Double, kPWeight},
        {"flag", ColumnType::Bool}},
       {
           {V::Int(1), V::Int(10), V::Text("O'Brien"), V::Text("C:\\temp\\"), V::Timestamp(DayNumber(2024, 1, 31)),
            V::Double(72.5), V::Bool(true)},
           {V::Int(2), V::Int(10), V::Text("Иванов Пётр"), V::Text(""), V::Timestamp(DayNumber(2024, 2, 29, 23, 59, 59, 999)),
            V::Double(0.1), V::Bool(false)},
           {V::Int(3), V::Int(20), V::Text1251("Ёлкина \"Эль\""_w1251), V::Text("50%_off"),
            V::Timestamp(DayNumber(2023, 12, 31, 12)), V::Double(-1.25), V::Bool(true)},
           {V::Int(4), V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Null()},
           {V::Int(5), V::Int(30), V::Text("a''b\\'c"), V::Text("line\nbreak"), V::Timestamp(DayNumber(1899, 12, 29, 6)),
            V::Double(1e21), V::Bool(false)},
       },
       kPerson},
      // item.price is the price of the price_hist row valid at the time asked for.
      {"item",
       {{"id", ColumnType::Int}, {"name", ColumnType::Text, kIName}, {"doc", ColumnType::Text, kIDoc, 0, true}},
       {{V::Int(1), V::Text("Чайник"), V::Text("паспорт")},
        {V::Int(2), V::Text("Утюг"), V::Null()},
        {V::Int(3), V::Text("Без цены"), V::Text("x")}},
       kItem,
       0,
       {{kIPrice, "price", ColumnType::Double, kPriceHist, kHPrice}},
       {{kPriceHist, kHOwner, kHFrom, kHTo}}},
      {"price_hist",
       {{"id", ColumnType::Int},
        {"owner_id", ColumnType::Int, kHOwner},
        {"valid_from", ColumnType::Timestamp, kHFrom},
        {"valid_to", ColumnType::Timestamp, kHTo},
        {"price", ColumnType::Double, kHPrice}},
       {{V::Int(1), V::Int(1), V::Timestamp(DayNumber(2024, 1, 1)), V::Timestamp(DayNumber(2024, 7, 1)), V::Double(10.5)},
        {V::Int(2), V::Int(1), V::Timestamp(DayNumber(2024, 7, 1)), V::Timestamp(DayNumber(2100, 1, 1)), V::Double(12)},
        {V::Int(3), V::Int(2), V::Timestamp(DayNumber(2020, 1, 1)), V::Timestamp(DayNumber(2024, 3, 1)), V::Double(99)}},
       kPriceHist},
      // Roots 1 and 2 (sibling order by name: 2 before 1, by pos: 1 before 2); 1 has the
      // children 3 and 4, 4 has 5 and 6, 2 has 7; 3 has 8. Rows 20 and 21 form a cycle.
      {"tree",
       {{"id", ColumnType::Int},
        {"parent_id", ColumnType::Int, kTParent},
        {"name", ColumnType::Text, kTName},
        {"pos", ColumnType::Double, kTPos}},
       {{V::Int(1), V::Null(), V::Text("root B"), V::Double(1)},
        {V::Int(2), V::Null(), V::Text("root A"), V::Double(2)},
        {V::Int(3), V::Int(1), V::Text("b2"), V::Double(-10.5)},
        {V::Int(4), V::Int(1), V::Text("b1"), V::Double(100)},
        {V::Int(5), V::Int(4), V::Text("x"), V::Double(2)},
        {V::Int(6), V::Int(4), V::Text("c"), V::Double(11)},
        {V::Int(7), V::Int(2), V::Text("a1"), V::Null()},
        {V::Int(8), V::Int(3), V::Text("z"), V::Double(0)},
        {V::Int(20), V::Int(21), V::Text("cycle 1"), V::Double(0)},
        {V::Int(21), V::Int(20), V::Text("cycle 2"), V::Double(0)}},
       kTree},
  };
  return tables;
}

// Compares doubles for equality, which is exact here because the nodes are small whole numbers
// (100 to 600). The reference points into the static list and outlives the call.
const Table& FixtureTable(double node) {
  for (const Table& t : FixtureTables())
    if (t.node == node) return t;
  // to_string writes a double with six decimals, so node 700 is reported as "700.000000".
  throw std::invalid_argument("no fixture table of node " + std::to_string(node));
}

}  // namespace engines
