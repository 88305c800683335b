package norvel.agent.mtd;

import java.util.HashMap;
import java.util.Map;
import norvel.agent.UpcallLog;

/** Metadata nodes for the SQL generator: tests put contents in, the native side reads them. */
public final class MtdEngine {
    private static final Map<Double, byte[]> contents = new HashMap<>();
    private static final Map<Double, Integer> placements = new HashMap<>();
    private static final Map<Double, String> names = new HashMap<>();

    private MtdEngine() {}

    public static synchronized void putNode(double id, int placement, String name, byte[] content) {
        placements.put(id, placement);
        names.put(id, name);
        contents.put(id, content);
    }

    public static synchronized int JNI_getNodePlacement(double id) {
        UpcallLog.add("MtdEngine.JNI_getNodePlacement " + id);
        return placements.getOrDefault(id, -1);
    }

    public static synchronized byte[] JNI_getRuntimeNodeContent(double id) {
        UpcallLog.add("MtdEngine.JNI_getRuntimeNodeContent " + id);
        return contents.get(id);
    }

    public static synchronized String getNodeName(double id) {
        UpcallLog.add("MtdEngine.getNodeName " + id);
        return names.get(id);
    }
}
