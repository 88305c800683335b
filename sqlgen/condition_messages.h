// Texts of the condition parser, condition building and the formula renderer.
#pragma once

#include "base/cp1251_literal.h"

namespace sqlgen::msg {

// These texts are fragments, not whole messages: several begin with a space or a comma because
// something is put in front of them, and many end inside an open bracket or quote that a later
// piece must close. Changing punctuation here changes how the joined message reads.
inline const char* const kCondUnknownArgument = " низвестный тип аргумента(строка: "_w1251;
inline const char* const kCondSearch = ", поиск:"_w1251;
// Differs from kCondSearch only by the trailing space, so swapping the two changes the finished
// text.
inline const char* const kCondSearchBlank = ", поиск: "_w1251;
inline const char* const kCondLine = ", строка: "_w1251;
inline const char* const kCondParamNotFound = " не найден параметр(id: "_w1251;
inline const char* const kCondTableNotFound = " не найдена таблица(uid: "_w1251;
inline const char* const kCondField = ", поле:"_w1251;
inline const char* const kCondNoKey = " нет первичного ключа у источника(uid: "_w1251;
inline const char* const kCondFieldNotFound = " не найдено поле(поле:"_w1251;
inline const char* const kCondTable = ", таблица "_w1251;
// Begins with a closing square bracket, so it reads correctly only after a piece that opened one,
// as kSearchBracket does.
inline const char* const kCondNode = "], узел: "_w1251;
// Ends with an open quote for a name; kCondSearchBlank-style separators do not close it,
// kCondFieldClose does.
inline const char* const kCondRootField = " используется поле из корневого источника поиска \""_w1251;
inline const char* const kCondFieldClose = "\"(поле:"_w1251;
inline const char* const kCondNoFormula = " не задано выражение для поля \""_w1251;
// FieldMissing puts its context in front and appends the id and the closing bracket: context "X"
// and field 7 give "X: поле не найдено(id поля: 7)", followed by the search node.
inline const char* const kCondOutputFieldMissing = ": поле не найдено(id поля: "_w1251;
inline const char* const kCondBadArgument = " недопустимый аргумент (строка: "_w1251;
inline const char* const kCondSubSearchFailed = " ошибка генерации подчиненного поиска("_w1251;
// Closes the round bracket left open by a text such as kCondSubSearchFailed and opens a quote,
// which kCondQuoteClose ends.
inline const char* const kCondQuoteOpen = "): \""_w1251;
inline const char* const kCondQuoteClose = "\", строка: "_w1251;
// Brackets of a condition list nested beyond the limit; the limit and the position follow.
inline const char* const kCondNestingTooDeep = " слишком глубокая вложенность скобок (больше "_w1251;
// Operand searches nested beyond the limit.
inline const char* const kOperandNestingTooDeep = "Слишком глубокая вложенность подчиненных поисков (больше 64), поиск:"_w1251;
// Every escape candidate occurs in the LIKE values.
inline const char* const kLikeNoEscape = "Не удалось подобрать символ экранирования для LIKE: "_w1251;
// A text read as a number that is no plain decimal number.
inline const char* const kNotANumber = "Недопустимое число в выражении: \""_w1251;

// Formulas.
inline const char* const kFormulaError = "Ошибка в выражении для поля"_w1251;
inline const char* const kFormulaNoParam = "Не найден параметр для условия или для выражения поля "_w1251;
inline const char* const kFormulaNoOwnTable = "Не найдена таблица для выражения поля"_w1251;
// The same words as kFormulaNoOwnTable, but the trailing space leaves room for a value to follow.
inline const char* const kFormulaNoTable = "Не найдена таблица для выражения поля "_w1251;
inline const char* const kFormulaTable = "(таблица: "_w1251;
inline const char* const kFormulaSource = ", источник: "_w1251;
inline const char* const kFormulaFieldNotFound = "Выражение поля:  не найдено поле(поле:"_w1251;
inline const char* const kFormulaNoKey = "Выражение поля:  нет первичного ключа у источника(uid: "_w1251;
inline const char* const kFormulaSubSearch = "Выражение поля: ошибка формирования подчиненного поиска("_w1251;
inline const char* const kFormulaSubQuoteOpen = "): \r\n\""_w1251;
// Closes the quote opened by kFormulaSubQuoteOpen and leaves a round bracket open in turn.
inline const char* const kFormulaSubMain = "\"\r\n(основной поиск: "_w1251;
inline const char* const kSystemFieldMissing = "Не найдено системное поле"_w1251;
inline const char* const kSearchBracket = " [поиск: "_w1251;

}  // namespace sqlgen::msg
