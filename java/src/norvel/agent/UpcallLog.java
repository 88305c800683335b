package norvel.agent;

import java.util.ArrayList;
import java.util.List;

/** Records every call that the native agent makes into this stand-in, in order. */
public final class UpcallLog {
    private static final List<String> calls = new ArrayList<>();

    private UpcallLog() {}

    public static synchronized void add(String call) {
        calls.add(call);
    }

    /** The recorded calls, one per line. */
    public static synchronized String text() {
        return String.join("\n", calls);
    }

    public static synchronized void clear() {
        calls.clear();
    }

    /** Throws when the system property qvx.test.throw names this up-call (tests use it). */
    public static void maybeThrow(String call) {
        if (call.equals(System.getProperty("qvx.test.throw"))) {
            throw new IllegalStateException("stand-in failure in " + call);
        }
    }
}
