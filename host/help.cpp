/*
 * Assembles the text of the print-and-exit command line forms and writes it to standard output.
 * PrintInfoSwitches drives it: BuildInfoText picks the form from the first argument, and the
 * second and third only choose a help page. Both help tables go through the same row functions,
 * where switchMode selects the spelling of a switch or of a configuration key. The changelog takes
 * its own path: it stays apart from the built text and is turned into UTF-16 just before it is
 * written.
 */
#include "host/help.h"

#include <algorithm>
#include <cstring>

#include "base/cp1251_literal.h"
#include "base/encodings.h"
#include "base/log.h"
#include "agentlib/settings.h"
#include "host/version.h"
#include "platform/process.h"

namespace host {

namespace {

constexpr const char kProductTitle[] = "Vexa agent (Server Edition)";

// Letter case is ignored, so -V and --HELP select the same forms as -v and --help.
bool Is(const char* arg, const char* name) { return adt::StringView(arg).EqualsNoCase(name); }

// Linear search without regard to case; of two rows with the same name the first wins. The result
// points into the table and is null when no row matches.
const ParameterHelpEntry* FindRow(const ParameterHelpEntry* table, size_t size, const char* name) {
  for (size_t i = 0; i < size; ++i)
    if (adt::StringView(table[i].name).EqualsNoCase(name)) return &table[i];
  return nullptr;
}

void AppendRowList(adt::StringBuilder& out, const ParameterHelpEntry* table, size_t size, bool switchMode) {
  for (size_t i = 0; i < size; ++i) {
    out.AppendText("\n  ");
    table[i].AppendSyntax(out, switchMode);
    out.AppendText("\t- ").AppendText(table[i].shortHelp);
  }
}

void AppendRowDetails(adt::StringBuilder& out, const ParameterHelpEntry* table, size_t size, bool switchMode,
                      const char* name) {
  // A name without a row is answered with a message on the page; the form still counts as handled,
  // so the process does not go on to a normal start.
  if (const ParameterHelpEntry* row = FindRow(table, size, name)) {
    row->AppendDetails(out, switchMode);
    return;
  }
  // The name comes from the command line: its control bytes must not reach the console raw.
  out.AppendText("\n !справка по ключу "_w1251);
  adt::AppendQuotedLogValue(out, adt::StringView(name), adt::kLogValueVerboseLimit);
  out.AppendText(" не найдена"_w1251);
}

// The executable's file name: the full path of the first argument from the character after
// its last "\" (or, when none, after its last "/").
void AppendExecutableName(adt::StringBuilder& out, const char* arg0) {
  char path[adt::kMaxPath + 1];
  adt::CopyPath(path, arg0 ? arg0 : "");
  MakeFullPath(path);
  const char* name = std::strrchr(path, '\\');
  if (!name) name = std::strrchr(path, '/');
  out.AppendText(name ? name + 1 : path);
}

bool LoadChangelog(adt::String& text) {
  const void* data = nullptr;
  uint32_t size = 0;
  // When the resource is missing, text stays as it was and the caller gets false.
  if (!plat::LoadResource("CHANGELOG", &data, &size)) return false;
  text.Assign(static_cast<const char*>(data), int64_t(size));
  return true;
}

}  // namespace

void AppendBanner(adt::StringBuilder& out) {
  out.AppendText(kProductTitle).AppendText(", v");
  out.AppendInt(kVersionMajor).AppendChar('.').AppendInt(kVersionMinor).AppendChar('.').AppendInt(kVersionBuild);
  out.AppendChar(kVersionChannel).AppendInt(kVersionUpdate).AppendText(" x64").AppendText(" $Revision$");
}

// A row with its own syntax text shows exactly that in both modes. Otherwise a row "Port" with one
// value "n" gives "--Port <n> " as a switch and "Port=<n> " as a key; a key without values gets a
// blank in place of "=".
void ParameterHelpEntry::AppendSyntax(adt::StringBuilder& out, bool switchMode) const {
  if (syntax) {
    out.AppendText(syntax);
    return;
  }
  if (switchMode) out.AppendText("--").AppendText(name).AppendChar(' ');
  else out.AppendText(name).AppendChar(valueCount ? '=' : ' ');
  for (uint64_t i = 0; i < valueCount; ++i) out.AppendChar('<').AppendText(values[i].name).AppendText("> ");
}

void ParameterHelpEntry::AppendDetails(adt::StringBuilder& out, bool switchMode) const {
  out.AppendText("\n ключ "_w1251).AppendChar('"').AppendText(name).AppendChar('"').AppendText(": ").AppendText(shortHelp);
  if (longHelp) out.AppendText("\n ").AppendText(longHelp);
  // A row without values ends here, so its page has no format line.
  if (valueCount == 0) return;
  out.AppendText("\n формат:\n  "_w1251);
  AppendSyntax(out, switchMode);
  out.AppendText("\n где:"_w1251);
  // Names are padded to the longest one so that the dashes line up: with "on" and "auto" the width
  // is 4 and "on" gets two blanks. Names of values left out below count towards the width too.
  size_t width = 0;
  for (uint64_t i = 0; i < valueCount; ++i) width = std::max(width, std::strlen(values[i].name));
  for (uint64_t i = 0; i < valueCount; ++i) {
    const ParameterValueHelp& v = values[i];
    // A value without a description is left out together with its choices.
    if (!v.description) continue;
    out.AppendText("\n   ").AppendText(v.name);
    for (size_t n = std::strlen(v.name); n < width; ++n) out.AppendChar(' ');
    out.AppendText(" - ").AppendText(v.description);
    for (uint64_t c = 0; c < v.choiceCount; ++c)
      out.AppendText("\n     ").AppendText(v.choices[c].name).AppendText(":\t").AppendText(v.choices[c].text);
  }
}

bool BuildInfoText(int argc, const char* const* argv, adt::StringBuilder& out, adt::String& changelog) {
  if (argc <= 1) {
    AppendBanner(out);
    out.AppendText("\n для получения справки используйте ключ '-?'"_w1251).AppendChar('\n');
    return true;
  }
  const char* first = argv[1];
  if (Is(first, "-v")) {
    AppendBanner(out);
    out.AppendChar('\n');
    return true;
  }
  // A failed load returns false with out still empty, so the switch is then treated like an
  // argument of a normal start.
  if (Is(first, "--changelog")) return LoadChangelog(changelog);
  if (!(Is(first, "-?") || Is(first, "/?") || Is(first, "-h") || Is(first, "--help"))) return false;

  AppendBanner(out);
  // The pages by argument count: "-?" alone lists the switches, "-? name" details one switch, "-?
  // ini" lists the file keys and "-? ini name" details one key. Further arguments are ignored.
  if (argc == 2) {
    out.AppendText("\n запуск:\n  "_w1251);
    AppendExecutableName(out, argv[0]);
    out.AppendText(" [ini_file.ini] [switches]");
    out.AppendText("\n параметры командной строки:"_w1251);
    AppendRowList(out, SwitchHelpTable, SwitchHelpTableSize, true);
  } else if (!Is(argv[2], "ini") && !Is(argv[2], "conf")) {
    AppendRowDetails(out, SwitchHelpTable, SwitchHelpTableSize, true, argv[2]);
  } else if (argc == 3) {
    out.AppendText("\n параметры ."_w1251).AppendText(argv[2]).AppendText(" файла:"_w1251);
    AppendRowList(out, ConfKeyHelpTable, ConfKeyHelpTableSize, false);
  } else {
    AppendRowDetails(out, ConfKeyHelpTable, ConfKeyHelpTableSize, false, argv[3]);
  }
  out.AppendChar('\n');
  return true;
}

bool PrintInfoSwitches(int argc, const char* const* argv) {
  adt::StringBuilder out;
  adt::String changelog;
  if (!BuildInfoText(argc, argv, out, changelog)) return false;
  // An empty changelog resource leaves both texts empty; the second condition sends that case here
  // too, and a lone line feed is written.
  if (!changelog.IsEmpty() || out.Length() == 0) {
    adt::WString wide;
    adt::TextToWString(changelog, wide);
    adt::WString line;
    // One unit more than the text, for the line feed that BuildInfoText does not add to a
    // changelog.
    char16_t* units = line.Allocate(int64_t(wide.Length()) + 1);
    std::memcpy(units, wide.Text(), size_t(wide.Length()) * sizeof(char16_t));
    units[wide.Length()] = u'\n';
    plat::WriteStdoutWide(line.Text(), size_t(line.Length()));
    return true;
  }
  plat::WriteStdout(out.Data(), size_t(out.Length()));
  return true;
}

}  // namespace host
