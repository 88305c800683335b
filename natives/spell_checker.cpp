// The natives of norvel/agent/spell/SpellChecker.
#include "natives/natives.h"
#include "natives/placeholder.h"

namespace natives {

namespace {

QVX_PLACEHOLDER(jint, 0, SpellChecker, hunspell_initialize)
QVX_PLACEHOLDER_VOID(SpellChecker, hunspell_uninitialize)
QVX_PLACEHOLDER(jboolean, JNI_FALSE, SpellChecker, hunspell_spell, jstring)
QVX_PLACEHOLDER(jstring, nullptr, SpellChecker, hunspell_suggest, jstring)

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
