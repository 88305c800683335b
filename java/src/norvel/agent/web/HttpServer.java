package norvel.agent.web;

import norvel.agent.UpcallLog;

public final class HttpServer {
    private HttpServer() {}

    public static void JNI_startMaster(int port, boolean https) {
        UpcallLog.add("HttpServer.JNI_startMaster " + port + " " + https);
        UpcallLog.maybeThrow("HttpServer.JNI_startMaster");
    }

    public static void JNI_startSlave(int socket, int port, boolean https) {
        UpcallLog.add("HttpServer.JNI_startSlave " + socket + " " + port + " " + https);
    }

    public static void JNI_stop() {
        UpcallLog.add("HttpServer.JNI_stop");
        UpcallLog.maybeThrow("HttpServer.JNI_stop");
    }
}
