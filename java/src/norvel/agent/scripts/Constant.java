package norvel.agent.scripts;

/** A script constant as the SQL generator reads it. */
public class Constant {
    private final int sqlTypeId;
    private final boolean ignored;
    private final boolean isNull;
    private final double number;
    private final String text;
    private final Object array;  // int[], double[] or String[]
    private final boolean arrayHasNull;

    public Constant(int sqlTypeId, boolean ignored, boolean isNull, double number, String text,
                    Object array, boolean arrayHasNull) {
        this.sqlTypeId = sqlTypeId;
        this.ignored = ignored;
        this.isNull = isNull;
        this.number = number;
        this.text = text;
        this.array = array;
        this.arrayHasNull = arrayHasNull;
    }

    public int getSqlTypeId() { return sqlTypeId; }
    public boolean getIsIgnored() { return ignored; }
    public boolean getIsNull() { return isNull; }
    public double getAsNumber() { return number; }
    public String getAsString() { return text; }
    public boolean JNI_isArray() { return array != null; }
    public boolean JNI_hasNull() { return arrayHasNull; }
    public int[] JNI_getIntArray() { return array instanceof int[] ? (int[]) array : null; }
    public double[] JNI_getDoubleArray() { return array instanceof double[] ? (double[]) array : null; }
    public String[] JNI_getStringArray() { return array instanceof String[] ? (String[]) array : null; }
}
