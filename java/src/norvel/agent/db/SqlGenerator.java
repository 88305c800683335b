package norvel.agent.db;

import java.util.HashMap;
import java.util.Map;
import norvel.agent.scripts.Constants;
import norvel.agent.scripts.sql.QueryParameter;

/** The SQL generator's natives and the callbacks the native generator makes on its object. */
public class SqlGenerator {
    public static native byte[] generateSql(double tableId, double unused, double connectionId, int dbKind,
                                            SqlGenerator callbacks, byte[] request);
    public static native byte[] transformToQuery(double nodeId);
    public static native String doubleToString(double value);

    /** Server time is local time shifted by this many days in the stand-in. */
    public double serverTimeShift;
    public String expressionFilter;
    public String expressionFilterFrom;
    public QueryParameter[] expressionFilterParameters = new QueryParameter[0];
    public int[] requiredFilterFields = new int[0];
    public Constants constants = new Constants();
    public final Map<Double, byte[]> runtimeContents = new HashMap<>();
    /** The callback of this name throws (tests use it). */
    public String throwIn;
    /** The static date-function callback throws when set (tests use it). */
    public static volatile boolean throwInCalcDateFunction;

    private void maybeThrow(String method) {
        if (method.equals(throwIn)) {
            throw new IllegalStateException("stand-in failure in " + method);
        }
    }

    public double toServerTime(double date) { maybeThrow("toServerTime"); return date + serverTimeShift; }
    public double toServerTimeByFormat(double date, int format) {
        maybeThrow("toServerTimeByFormat");
        return date + serverTimeShift + format / 1000.0;
    }
    public byte[] getRuntimeContent(double nodeId) { maybeThrow("getRuntimeContent"); return runtimeContents.get(nodeId); }

    /** Day number of a date function: the stand-in answers 45000 plus the function number. */
    public static double calcDateFunction(int function) {
        if (throwInCalcDateFunction) {
            throw new IllegalStateException("stand-in failure in calcDateFunction");
        }
        return 45000.0 + function;
    }

    public String getExpressionFilter() { maybeThrow("getExpressionFilter"); return expressionFilter; }
    public String JNI_ExpressionFilterGetDirectoriesSQL() {
        maybeThrow("JNI_ExpressionFilterGetDirectoriesSQL");
        return expressionFilterFrom;
    }
    public int JNI_ExpressionFilterParametersCount() {
        maybeThrow("JNI_ExpressionFilterParametersCount");
        return expressionFilterParameters.length;
    }
    public QueryParameter JNI_ExpressionFilterGetParameter(int i) {
        maybeThrow("JNI_ExpressionFilterGetParameter");
        return expressionFilterParameters[i];
    }
    public int JNI_RequiredFilterFieldCount() { maybeThrow("JNI_RequiredFilterFieldCount"); return requiredFilterFields.length; }
    public int JNI_RequiredFilterField(int i) { maybeThrow("JNI_RequiredFilterField"); return requiredFilterFields[i]; }
    public Constants getConstants() { maybeThrow("getConstants"); return constants; }
}
