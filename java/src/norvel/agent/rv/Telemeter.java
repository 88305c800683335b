package norvel.agent.rv;

import norvel.agent.UpcallLog;

public final class Telemeter {
    private static byte[] gathered;

    private Telemeter() {}

    public static synchronized void JNI_gatherTelemetry() {
        UpcallLog.add("Telemeter.JNI_gatherTelemetry");
        gathered = new byte[] {1, 4, 0, 0, 0, 0};  // one tagged item: tag 1, four bytes
    }

    public static synchronized byte[] JNI_gatheredTelemetry() {
        UpcallLog.add("Telemeter.JNI_gatheredTelemetry");
        byte[] result = gathered;
        gathered = null;
        return result;
    }

    /** The telemeter's state: 0, or the system property qvx.test.telemeterStatus (tests use it). */
    public static int JNI_status() {
        UpcallLog.add("Telemeter.JNI_status");
        return Integer.getInteger("qvx.test.telemeterStatus", 0);
    }
}
