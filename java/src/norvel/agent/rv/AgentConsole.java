package norvel.agent.rv;

public final class AgentConsole {
    private AgentConsole() {}

    public static native String getHeapInfo();
}
