// The user-visible texts of the search SQL generator, in one place.
//
// Windows-1251 unless marked UTF-8: the UTF-8 texts carry no 07 0B marker and reach the
// reply as they are.
#pragma once

#include "base/cp1251_literal.h"

namespace sqlgen::msg {

// Dialect functions a database system lacks.
inline const char* const kRegexpSubstrRefused =
    "Функция 'Regexp подстрока' (regexpSubstr) для данного типа подключения не поддерживается."_w1251;
// A whole sentence with nothing to append. It names the function by its Russian title and, in
// parentheses, by its identifier; the refusals down to truncWeek have the same wording, so reword
// them together.
inline const char* const kAddMonthsRefused =
    "Функция 'Добавить месяцы' (addMonths) для данного типа подключения не поддерживается."_w1251;
inline const char* const kMonthsBetweenRefused =
    "Функция 'Разница в месяцах' (monthsBetween) для данного типа подключения не поддерживается."_w1251;
inline const char* const kTruncYearRefused =
    "Функция 'Начало года' (truncYear) для данного типа подключения не поддерживается."_w1251;
inline const char* const kTruncQuarterRefused =
    "Функция 'Начало квартала' (truncQuarter) для данного типа подключения не поддерживается."_w1251;
inline const char* const kTruncMonthRefused =
    "Функция 'Начало месяца' (truncMonth) для данного типа подключения не поддерживается."_w1251;
inline const char* const kTruncHourRefused =
    "Функция 'Начало часа' (truncHour) для данного типа подключения не поддерживается."_w1251;
inline const char* const kTruncWeekRefused =
    "Функция 'Начало недели' (truncWeek) для данного типа подключения не поддерживается."_w1251;
// Unlike the refusals above, this one ends in a colon and a space, ready for the unknown unit.
inline const char* const kTruncUnitUnknown = "Неизвестная единица усечения даты: "_w1251;

// Hints and literals.
inline const char* const kHintClosesComment = "Подсказка оптимизатора не может содержать \"*/\": "_w1251;
// The text ends in a colon and a space, like the other hint messages, so a detail can follow
// without a separator.
inline const char* const kHintZeroByte = "Подсказка оптимизатора не может содержать нулевой байт: "_w1251;
inline const char* const kHintNotNumber = "Параметр оптимизатора должен быть целым числом: "_w1251;
// ThrowWithNumber puts the number right after the trailing space. Finite numbers get here too: an
// interval constant of 2e14 days is 1.728e19 seconds, beyond the limit in AppendConstantLiteral,
// and is reported in days.
inline const char* const kNumberNotFinite = "Недопустимое число в SQL-литерале: "_w1251;
// SplitDayNumber reports the raw day number, as the words in parentheses say: the day after
// 9999-12-31 shows as 2958466.
inline const char* const kDateOutOfRange = "Недопустимая дата в SQL-литерале (номер дня): "_w1251;

// Metadata bridge.
inline const char* const kConnectionError = "Ошибка получения подключения к базе(узел "_w1251;
// Closes the parenthesis that kConnectionError opens before the node, so it has to come last.
inline const char* const kConnectionInBin = " в корзине)"_w1251;
// Ends with an opening quotation mark for the section name; kDbConfSectionOfNode begins with the
// closing one and then opens a parenthesis for the node.
inline const char* const kDbConfSectionMissing = "В db.conf нет секции подключения \""_w1251;
inline const char* const kDbConfSectionOfNode = "\" (узел "_w1251;
inline const char* const kStructureError = "Ошибка получения структуры"_w1251;
// The variant of kStructureError for a table in the recycle bin; both are complete without a
// detail.
inline const char* const kStructureInBin = "Ошибка получения структуры(таблица в корзине)"_w1251;
inline const char* const kNoPrimaryKey = "Отсутствует первичный ключ"_w1251;
inline const char* const kCompositeKey = "Не поддерживаются операции с составным первичным ключом"_w1251;
// Spaces on both sides let it stand between two other pieces.
inline const char* const kTableWord = " таблица "_w1251;
inline const char* const kFieldNotFound = "Поле не найдено "_w1251;
// Opens a square bracket that kFieldNotFoundField continues but does not close: the pieces read
// "[таблица: A, поле: B", and the "]" has to be added after them.
inline const char* const kFieldNotFoundTable = "[таблица: "_w1251;
inline const char* const kFieldNotFoundField = ", поле: "_w1251;

// Search model.
inline const char* const kTableNotInSearch = "Не найдена таблица в поиске("_w1251;
// A label for inside the parenthesis that kTableNotInSearch leaves open; it has no leading space,
// while kSearchNode has one in order to follow it.
inline const char* const kTableNodeOfSearch = "узел таблицы: "_w1251;
inline const char* const kRootTableNodeOfSearch = "узел таблицы поиска: "_w1251;
inline const char* const kSearchNode = " узел поиска: "_w1251;
inline const char* const kSearchNodeColons = " узел поиска: : "_w1251;
// Leaves a parenthesis open after the node label; kSearchCycleMain adds the main search, and the
// closing parenthesis comes after that.
inline const char* const kSearchCycle = "Циклическое использование поиска(узел: "_w1251;
inline const char* const kSearchCycleMain = ", основной поиск: "_w1251;
inline const char* const kFilterBadlyBuilt = "Неверно построен фильтр для таблицы ["_w1251;
// Read together with kFilterRunFor, which begins by closing this bracket and ends by opening one
// for the second table.
inline const char* const kFilterBuiltFor = "Фильтр построен для таблицы ["_w1251;
inline const char* const kFilterRunFor = "], а запускается для таблицы ["_w1251;
// The start of a parameter message, up to its id. The continuations below begin with ")" to close
// it, so the id goes between them with nothing added.
inline const char* const kParamPrefix = "Параметр (id: "_w1251;
// Closes the parameter's parenthesis and opens another for the search id, which the ")" of the
// next continuation closes in turn.
inline const char* const kParamOfSearch = ") поиска (findId: "_w1251;
inline const char* const kParamDateFunctionUnbound =
    ") с назначенной функцией даты не сопоставлен с другим парметром, полем или значением"_w1251;
inline const char* const kParamMissingConstant = ") сопоставлен с несуществующей константой ("_w1251;
// Ends with an opening quotation mark, so the value's text and a closing mark have to follow.
inline const char* const kParamNotBoolean = ") логический, а его значение не читается как логическое: \""_w1251;

// Definition and parameter readers.
inline const char* const kSearchNestingTooDeep = "Слишком глубокая вложенность поисков (более 64 уровней),"_w1251;
// The limit of 64 levels is written into this text and into kSearchNestingTooDeep; a change of the
// limit has to reach both. The final comma expects a detail after it.
inline const char* const kTableNestingTooDeep = "Слишком глубокая вложенность таблиц поиска (более 64 уровней),"_w1251;
inline const char* const kTableItemWithoutTable = "Свойство таблицы задано до первой таблицы поиска (тег "_w1251;
// Refuses a field link on the root table of a search; the table goes into the open parenthesis.
inline const char* const kLinkOnRootTable = "Условие связи по полям задано для корневой таблицы поиска (таблица: "_w1251;
inline const char* const kBadParamNumber = "Недопустимое число в значении параметра (id: "_w1251;
// Has the same open "(id: " ending as kBadParamNumber, so both can be completed in the same way.
inline const char* const kBadParamDate = "Недопустимая дата в значении параметра (id: "_w1251;

// Table entries.
inline const char* const kNoPhysicalName = "В таблице ["_w1251;
// Closes the table bracket opened by kNoPhysicalName and opens one for the search.
inline const char* const kNoPhysicalNameOf = "] не настроено физичексое имя [поиск: "_w1251;
inline const char* const kSearchTag = " [поиск: "_w1251;
// The same words as kFieldNotFound, but the details that fit it, kEntryTable and kEntryField,
// start with commas and need no closing bracket.
inline const char* const kEntryFieldNotFound = "Поле не найдено "_w1251;
inline const char* const kEntryTable = ", таблица "_w1251;
inline const char* const kEntryField = ", поле "_w1251;
// Opens its bracket within the text itself, so after kRecursiveSearch and its value a "]" is still
// due.
inline const char* const kRecursiveFieldNotFound = "Поле не найдено[ таблица "_w1251;
inline const char* const kRecursiveSearch = ", поиск "_w1251;
inline const char* const kNoSystemField = "Не найдено системное поле"_w1251;

// Host callbacks. UTF-8: the prefix of every script-bridge error.
inline const char* const kScriptBridgeErrorUtf8 = "Ошибка получения констант: ";
// Windows-1251, unlike the UTF-8 prefix above it: joining the two in one string would give a text
// in mixed encodings.
inline const char* const kFilterNotLoaded = "Не удалось получить фильтр по выражению: "_w1251;

// Statement driver.
inline const char* const kSortFieldMissing = "Поле не найдено в сортировке (элемент сортировки: "_w1251;
// Differs from kSortFieldMissing only in naming a table instead of a field; both leave the
// parenthesis of the sort item open.
inline const char* const kSortTableMissing = "Таблица не найдена в сортировке (элемент сортировки: "_w1251;
inline const char* const kSearchNodeDetail = "Узел поиска: "_w1251;
inline const char* const kTableInfoMissing = "Сведения о таблице не найдены "_w1251;
inline const char* const kVirtualTable = "Производится выбор из таблицы, которая является виртуальной"_w1251;
// Concerns a query description, which carries no binds. A text with a zero byte is one value
// without a literal: AppendUnboundConstantLiteral returns false for it.
inline const char* const kTransformValueNotLiteral =
    "Значение условия нельзя записать в описание запроса: оно не записывается литералом"_w1251;
// Opens a parenthesis for the search; kVirtualSource continues with a comma, and kVirtualReference
// brings its own pair of parentheses.
inline const char* const kVirtualSearch = " (поиск: "_w1251;
inline const char* const kVirtualSource = ", источник"_w1251;
inline const char* const kVirtualReference = "(справочник)"_w1251;
// The same text as kParamPrefix, here completed by kPeriodMappingOf, which closes the id and opens
// a parenthesis for the search node.
inline const char* const kPeriodParamMissing = "Параметр (id: "_w1251;
inline const char* const kPeriodMappingOf = ") не найден в сопоставлении периода действия (узел поиска: "_w1251;
inline const char* const kPeriodParamTypePrefix = "Не верный тип параметра (id: "_w1251;
// The partner of kPeriodParamTypePrefix. It also starts by closing the id and ends with a
// parenthesis still open for the node.
inline const char* const kPeriodMappingTypeOf = ") в сопоставлении периода действия (узел поиска: "_w1251;

// SELECT builders.
inline const char* const kUnknownDataLink = "Неизвестный тип связи данных "_w1251;
inline const char* const kSearchComma = ", поиск: "_w1251;
inline const char* const kUnknownJoin = "Неизвестный тип операции JOIN "_w1251;
inline const char* const kBadLink = "Неверно настроена связь с таблицей ["_w1251;
inline const char* const kExtendedNoSelectList = "Расширенный поиск не содержит список полей. Выборка данных невозможна"_w1251;
// Opens a square bracket for what identifies the link; the closing one has to be added.
inline const char* const kLinkContextOpen = "связь["_w1251;
inline const char* const kWhereContextPrepare = "Условие  поиска"_w1251;
inline const char* const kStartContextPrepare = "Корень иерархии  поиска"_w1251;
inline const char* const kConnectContextPrepare = "Иерархия  поиска"_w1251;
inline const char* const kPostContextPrepare = "Постусловие  поиска"_w1251;
// A bare name of a clause without punctuation, like its neighbours: it says where something
// happened and needs a message around it.
inline const char* const kWhereContext = "Условие поиска"_w1251;
inline const char* const kStartContext = "Корень иерархии"_w1251;
inline const char* const kConnectContext = "Иерархия"_w1251;
inline const char* const kLinkFieldsContext = "Связь по полям"_w1251;
inline const char* const kCondParamNotFoundIn = "Не найден параметр списка значений (id: "_w1251;
// Stored procedure calls.
inline const char* const kProcedureNameMissing = "Не задано имя сохраненной процедуры таблица:["_w1251;
// The count must be exactly one, so the wording covers a parameter with no value as well as one
// with several.
inline const char* const kProcedureParamValueCount = "Число значений параметра в сохраненной процедуре должно равняться 1"_w1251;
inline const char* const kProcedureNoColumns = "Не заданы поля результата сохраненной процедуры таблица:["_w1251;
inline const char* const kUnionSortBeforeLimit =
    "Сортировка объединения по полям не из корневой таблицы при ограничении числа строк невозможна"_w1251;
// In standard SQL the ORDER BY of a union refers to its result columns, so a field that is not
// among them cannot be sorted on there.
inline const char* const kUnionSortNotColumnBeforeLimit =
    "Сортировка объединения по полям, которых нет среди его колонок, при ограничении числа строк невозможна"_w1251;
inline const char* const kUnionPartSortBeforeLimit =
    "Сортировка части объединения с ограничением числа строк по этим полям невозможна"_w1251;
inline const char* const kUnionRequestConditionNotRoot =
    "Условия запроса к объединению по полям не из корневой таблицы невозможны"_w1251;
// The parenthesis stays open for the field, unlike in the union messages above, which are whole
// sentences.
inline const char* const kHierarchySortTypeUnknown =
    "Сортировка иерархии по выражению поля неизвестного типа невозможна (поле: "_w1251;
inline const char* const kExtendedSortNotRoot = "Сортировка по полям не из корневой таблицы в расширенном поиске невозможна"_w1251;

}  // namespace sqlgen::msg
