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

    public double toServerTime(double date) { return date + serverTimeShift; }
    public double toServerTimeByFormat(double date, int format) { return date + serverTimeShift; }
    public byte[] getRuntimeContent(double nodeId) { return runtimeContents.get(nodeId); }

    /** Day number of a date function: the stand-in answers 45000 plus the function number. */
    public static double calcDateFunction(int function) { return 45000.0 + function; }

    public String getExpressionFilter() { return expressionFilter; }
    public String JNI_ExpressionFilterGetDirectoriesSQL() { return expressionFilterFrom; }
    public int JNI_ExpressionFilterParametersCount() { return expressionFilterParameters.length; }
    public QueryParameter JNI_ExpressionFilterGetParameter(int i) { return expressionFilterParameters[i]; }
    public int JNI_RequiredFilterFieldCount() { return requiredFilterFields.length; }
    public int JNI_RequiredFilterField(int i) { return requiredFilterFields[i]; }
    public Constants getConstants() { return constants; }
}
