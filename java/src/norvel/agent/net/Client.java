package norvel.agent.net;

public class Client {
}
