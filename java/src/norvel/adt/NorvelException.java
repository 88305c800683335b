package norvel.adt;

public class NorvelException extends Exception {
    public NorvelException(String message) {
        super(message);
    }
}
