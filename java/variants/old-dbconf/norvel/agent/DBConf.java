package norvel.agent;

/** An older DBConf: no oracleInstance field, and dbType of another type. */
public class DBConf {
    public boolean isValid;
    public long dbType = -7;
    public String name;
    public String type;
    public String server;
    public String login;
    public String password;
    public String scheme;
    public String auditScheme;
    public String detailAuditScheme;
    public boolean auditEnabled;
    public String jdbcDriver;
    public String jdbcUrl;
    public String firebirdDatapath;
    public String metabaseScheme;
    public String metabaseLogScheme;
}
