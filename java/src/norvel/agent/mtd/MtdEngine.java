package norvel.agent.mtd;

import java.util.concurrent.atomic.AtomicInteger;
import norvel.agent.UpcallLog;

/**
 * Metadata nodes for the SQL generator: tests put contents in, the native side reads them.
 *
 * The up-calls are the generator's hot path (several per table of every request): they look a
 * node up in an open-addressed table keyed by the bits of its id, so a call boxes nothing, takes
 * no lock and allocates nothing unless recording is on. Writers (putNode, reset, a content fetch
 * of a node never put) hold the class lock and publish a new table or change a node's fields.
 */
public final class MtdEngine {
    private static final class Node {
        final long key;
        volatile boolean present;
        volatile int placement;
        volatile String name;
        volatile byte[] content;
        final AtomicInteger fetches = new AtomicInteger();

        Node(long key) {
            this.key = key;
        }
    }

    /** Open addressing with linear probing; never more than half full. */
    private static final class Table {
        final Node[] slots;
        final int count;

        Table(int capacity, int count) {
            slots = new Node[capacity];
            this.count = count;
        }

        Node find(long key) {
            final int mask = slots.length - 1;
            for (int i = hash(key) & mask;; i = (i + 1) & mask) {
                Node n = slots[i];
                if (n == null || n.key == key) return n;
            }
        }

        /** A copy with room for one more node, holding n. */
        Table with(Node n) {
            int capacity = slots.length;
            while ((count + 1) * 2 > capacity) capacity *= 2;
            Table t = new Table(capacity, count + 1);
            for (Node old : slots) {
                if (old != null) t.insert(old);
            }
            t.insert(n);
            return t;
        }

        private void insert(Node n) {
            final int mask = slots.length - 1;
            int i = hash(n.key) & mask;
            while (slots[i] != null) i = (i + 1) & mask;
            slots[i] = n;
        }

        private static int hash(long key) {
            long h = key * 0x9E3779B97F4A7C15L;
            return (int) (h ^ (h >>> 32));
        }
    }

    private static volatile Table table = new Table(64, 0);
    private static volatile double throwForNode = Double.NaN;
    private static volatile String throwInMethod;
    /** Whether the up-calls are recorded in UpcallLog (the benchmark switches it off). */
    public static volatile boolean recordUpcalls = true;

    private MtdEngine() {}

    /** Ids are compared as Double.equals compares them. */
    private static long key(double id) {
        return Double.doubleToLongBits(id);
    }

    /** The node of this id, added (as absent) when it is not there yet. */
    private static synchronized Node nodeFor(long key) {
        Node n = table.find(key);
        if (n == null) {
            n = new Node(key);
            table = table.with(n);
        }
        return n;
    }

    public static synchronized void putNode(double id, int placement, String name, byte[] content) {
        Node n = nodeFor(key(id));
        n.placement = placement;
        n.name = name;
        n.content = content;
        n.present = true;
    }

    /** How often the content of a node was fetched. */
    public static int fetchCount(double id) {
        Node n = table.find(key(id));
        return n == null ? 0 : n.fetches.get();
    }

    /** Makes the named up-call ("placement", "content", "name") throw for one node; null switches it off. */
    public static synchronized void throwFor(double id, String method) {
        throwForNode = id;
        throwInMethod = method;
    }

    public static synchronized void reset() {
        table = new Table(64, 0);
        throwForNode = Double.NaN;
        throwInMethod = null;
    }

    private static void maybeThrow(double id, String method) {
        if (id == throwForNode && method.equals(throwInMethod)) {
            throw new IllegalStateException("stand-in failure: " + method + " of node " + id);
        }
    }

    public static int JNI_getNodePlacement(double id) {
        if (recordUpcalls) UpcallLog.add("MtdEngine.JNI_getNodePlacement " + id);
        maybeThrow(id, "placement");
        Node n = table.find(key(id));
        return n != null && n.present ? n.placement : -1;
    }

    public static byte[] JNI_getRuntimeNodeContent(double id) {
        if (recordUpcalls) UpcallLog.add("MtdEngine.JNI_getRuntimeNodeContent " + id);
        final long key = key(id);
        Node n = table.find(key);
        if (n == null) n = nodeFor(key);
        n.fetches.incrementAndGet();
        maybeThrow(id, "content");
        return n.present ? n.content : null;
    }

    public static String getNodeName(double id) {
        if (recordUpcalls) UpcallLog.add("MtdEngine.getNodeName " + id);
        maybeThrow(id, "name");
        Node n = table.find(key(id));
        return n != null && n.present ? n.name : null;
    }
}
