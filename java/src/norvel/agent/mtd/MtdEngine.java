package norvel.agent.mtd;

import java.util.HashMap;
import java.util.Map;
import norvel.agent.UpcallLog;

/** Metadata nodes for the SQL generator: tests put contents in, the native side reads them. */
public final class MtdEngine {
    private static final Map<Double, byte[]> contents = new HashMap<>();
    private static final Map<Double, Integer> placements = new HashMap<>();
    private static final Map<Double, String> names = new HashMap<>();
    private static final Map<Double, Integer> contentFetches = new HashMap<>();
    private static double throwForNode = Double.NaN;
    private static String throwInMethod;
    /** Whether the up-calls are recorded in UpcallLog (the benchmark switches it off). */
    public static volatile boolean recordUpcalls = true;

    private MtdEngine() {}

    public static synchronized void putNode(double id, int placement, String name, byte[] content) {
        placements.put(id, placement);
        names.put(id, name);
        contents.put(id, content);
    }

    /** How often the content of a node was fetched. */
    public static synchronized int fetchCount(double id) {
        return contentFetches.getOrDefault(id, 0);
    }

    /** Makes the named up-call ("placement", "content", "name") throw for one node; null switches it off. */
    public static synchronized void throwFor(double id, String method) {
        throwForNode = id;
        throwInMethod = method;
    }

    public static synchronized void reset() {
        contents.clear();
        placements.clear();
        names.clear();
        contentFetches.clear();
        throwForNode = Double.NaN;
        throwInMethod = null;
    }

    private static void maybeThrow(double id, String method) {
        if (id == throwForNode && method.equals(throwInMethod)) {
            throw new IllegalStateException("stand-in failure: " + method + " of node " + id);
        }
    }

    public static synchronized int JNI_getNodePlacement(double id) {
        if (recordUpcalls) UpcallLog.add("MtdEngine.JNI_getNodePlacement " + id);
        maybeThrow(id, "placement");
        return placements.getOrDefault(id, -1);
    }

    public static synchronized byte[] JNI_getRuntimeNodeContent(double id) {
        if (recordUpcalls) UpcallLog.add("MtdEngine.JNI_getRuntimeNodeContent " + id);
        contentFetches.merge(id, 1, Integer::sum);
        maybeThrow(id, "content");
        return contents.get(id);
    }

    public static synchronized String getNodeName(double id) {
        if (recordUpcalls) UpcallLog.add("MtdEngine.getNodeName " + id);
        maybeThrow(id, "name");
        return names.get(id);
    }
}
