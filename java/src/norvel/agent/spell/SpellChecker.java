package norvel.agent.spell;

public final class SpellChecker {
    private SpellChecker() {}

    public static native int hunspell_initialize();
    public static native void hunspell_uninitialize();
    public static native boolean hunspell_spell(String word);
    public static native String hunspell_suggest(String word);
}
