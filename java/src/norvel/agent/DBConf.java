package norvel.agent;

/** One db.conf section as the native loadDBConf fills it. */
public class DBConf {
    public boolean isValid;
    public int dbType = -1;
    public String name;
    public String type;
    public String server;
    public String login;
    public String password;
    public String scheme;
    public String auditScheme;
    public String detailAuditScheme;
    public String oracleInstance;
    public boolean auditEnabled;
    public String jdbcDriver;
    public String jdbcUrl;
    public String firebirdDatapath;
    public String metabaseScheme;
    public String metabaseLogScheme;
}
