package norvel.agent.rv;

import norvel.agent.UpcallLog;

public final class RVRequest {
    private RVRequest() {}

    /** Answers a request with its own bytes; an empty request gets null. */
    public static byte[] JNI_execute(byte[] request) {
        UpcallLog.add("RVRequest.JNI_execute " + request.length);
        UpcallLog.maybeThrow("RVRequest.JNI_execute");
        return request.length == 0 ? null : request.clone();
    }
}
