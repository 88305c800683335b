package norvel.agent;

public final class EdDsa {
    private EdDsa() {}

    public static native byte[] createSign(String key, byte[] data, int length);
    public static native void openSign(byte[] sign, int signLength, String key, byte[] data, int length);
    public static native boolean verifyAuthorizedKey(String keys, byte[] key, int keyLength, byte[] sign, int signLength);
}
