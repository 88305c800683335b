package norvel.agent.scripts.sql;

public class QueryParameter {
    private final int sqlTypeId;
    private final boolean isNull;
    private final double number;
    private final boolean bool;
    private final String text;

    public QueryParameter(int sqlTypeId, boolean isNull, double number, boolean bool, String text) {
        this.sqlTypeId = sqlTypeId;
        this.isNull = isNull;
        this.number = number;
        this.bool = bool;
        this.text = text;
    }

    public int getSqlTypeID() { return sqlTypeId; }
    public boolean getIsNull() { return isNull; }
    public double getNumberValue() { return number; }
    public boolean getBooleanValue() { return bool; }
    public String getStringValue() { return text; }
}
