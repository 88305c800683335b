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
