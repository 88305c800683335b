package norvel.agent;

public final class ActiveDirectory {
    private ActiveDirectory() {}

    public static class Error extends Exception {
        public Error(String message) {
            super(message);
        }
    }

    public static final class Windows {
        private Windows() {}

        public static native long open(int mode);
        public static native void close(long handle);
        public static native byte[] process(long handle, byte[] token);
        public static native boolean isSuccessful(long handle);
        public static native String getUserName(long handle);
        public static native String getCompDomainName();
    }
}
