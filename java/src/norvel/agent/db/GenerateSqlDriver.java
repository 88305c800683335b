package norvel.agent.db;

/**
 * Calls the generateSql native from Java, as the server's Java side does: the stand-in's
 * entry for the tests, the demo and the benchmark.
 */
public final class GenerateSqlDriver {
    private GenerateSqlDriver() {}

    public static byte[] call(double tableId, double connectionId, int dbKind, SqlGenerator callbacks, byte[] request) {
        return SqlGenerator.generateSql(tableId, 0, connectionId, dbKind, callbacks, request);
    }

    /**
     * Calls generateSql on a new Java thread with the given stack size (0: the default), as a
     * server thread does; answers its reply.
     */
    public static byte[] callOnThread(double tableId, double connectionId, int dbKind, SqlGenerator callbacks,
                                      byte[] request, long stackSize) throws InterruptedException {
        final byte[][] reply = new byte[1][];
        final Throwable[] failure = new Throwable[1];
        Thread t = new Thread(null, () -> {
            try {
                reply[0] = SqlGenerator.generateSql(tableId, 0, connectionId, dbKind, callbacks, request);
            } catch (Throwable e) {
                failure[0] = e;
            }
        }, "generateSql", stackSize);
        t.start();
        t.join();
        if (failure[0] != null) throw new IllegalStateException(failure[0]);
        return reply[0];
    }

    /** Calls transformToQuery from Java, as the server's Java side does. */
    public static byte[] transform(double nodeId) {
        return SqlGenerator.transformToQuery(nodeId);
    }

    /** Calls generateSql count times with the same request; answers the last reply. */
    public static byte[] repeat(double tableId, double connectionId, int dbKind, SqlGenerator callbacks, byte[] request,
                                int count) {
        byte[] reply = null;
        for (int i = 0; i < count; ++i) {
            reply = SqlGenerator.generateSql(tableId, 0, connectionId, dbKind, callbacks, request);
        }
        return reply;
    }
}
