package norvel.agent.net;

import java.nio.charset.StandardCharsets;
import norvel.agent.UpcallLog;

public final class AlertingEngine {
    private AlertingEngine() {}

    public static void sendBroadcastMessage(Client client, byte[] message) {
        UpcallLog.add("AlertingEngine.sendBroadcastMessage " + new String(message, StandardCharsets.ISO_8859_1));
    }
}
