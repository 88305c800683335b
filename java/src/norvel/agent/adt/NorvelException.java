package norvel.agent.adt;

public class NorvelException extends Exception {
    public NorvelException(String message) {
        super(message);
    }
}
