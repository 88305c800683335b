package norvel.agent.net;

import norvel.agent.UpcallLog;

public final class ClientSession {
    private ClientSession() {}

    public static int JNI_getClientCount() {
        UpcallLog.add("ClientSession.JNI_getClientCount");
        return 0;
    }
}
