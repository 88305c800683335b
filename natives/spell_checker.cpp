// The natives of norvel/agent/spell/SpellChecker: the process-wide dictionary set
// (natives/spell_dictionaries.h) behind four calls. No C++ exception reaches the JVM: a
// failure is logged and the native answers 0.
#include <exception>
#include <string>

#include "base/exceptions.h"
#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "natives/natives.h"
#include "natives/placeholder.h"
#include "natives/spell_dictionaries.h"

namespace natives {

namespace {

// Null e means the exception had no std::exception type, so only a fixed text is logged. The
// function runs inside the natives' catch handlers, where a second throw would escape towards the
// JVM; hence its own try.
void LogFailure(const char* native, const std::exception* e) noexcept {
  try {
    adt::LogLine line(adt::kLogError);
    line.text.AppendText(native).AppendText(": ");
    if (e)
      adt::AppendExceptionText(*e, line.text);
    else
      line.text.AppendText("exception ...");
    line.Write();
  } catch (...) {
  }
}

// No try block here or in the next native: both calls are noexcept and handle their own failures.
jint JNICALL SpellChecker_hunspell_initialize(JNIEnv*, jclass) { return spell::Initialize(); }

void JNICALL SpellChecker_hunspell_uninitialize(JNIEnv*, jclass) { spell::Uninitialize(); }

jboolean JNICALL SpellChecker_hunspell_spell(JNIEnv* env, jclass, jstring word) {
  // A null word counts as correct, just as spell::Spell treats an empty one.
  if (!word) return JNI_TRUE;
  try {
    const adt::WString text = host::JavaStringToWide(env, word);
    return spell::Spell(text.Text(), size_t(text.Length())) ? JNI_TRUE : JNI_FALSE;
  } catch (const std::exception& e) {
    LogFailure("hunspell_spell", &e);
  } catch (...) {
    LogFailure("hunspell_spell", nullptr);
  }
  // Reached only after a logged exception, so a failed check reads as a misspelled word.
  return JNI_FALSE;
}

jstring JNICALL SpellChecker_hunspell_suggest(JNIEnv* env, jclass, jstring word) {
  if (!word) return nullptr;
  try {
    const adt::WString text = host::JavaStringToWide(env, word);
    std::u16string list;
    if (!spell::Suggest(text.Text(), size_t(text.Length()), list)) return nullptr;
    // NewString takes a length in UTF-16 units, so no terminator is needed; each suggestion
    // already ends in a line feed.
    return env->NewString(reinterpret_cast<const jchar*>(list.data()), jsize(list.size()));
  } catch (const std::exception& e) {
    LogFailure("hunspell_suggest", &e);
  } catch (...) {
    LogFailure("hunspell_suggest", nullptr);
  }
  return nullptr;
}

// The casts in QVX_ROW hide type mismatches from the compiler: change a signature string and its
// function's parameters together.
const JNINativeMethod kRows[] = {
    QVX_ROW(SpellChecker, hunspell_initialize, "()I"),
    QVX_ROW(SpellChecker, hunspell_uninitialize, "()V"),
    QVX_ROW(SpellChecker, hunspell_spell, "(Ljava/lang/String;)Z"),
    QVX_ROW(SpellChecker, hunspell_suggest, "(Ljava/lang/String;)Ljava/lang/String;"),
};

}  // namespace

const host::NativeClassTable& SpellCheckerNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/spell/SpellChecker", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
