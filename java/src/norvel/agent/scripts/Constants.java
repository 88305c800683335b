package norvel.agent.scripts;

import java.util.HashMap;
import java.util.Map;

public class Constants {
    private final Map<Integer, Constant> items = new HashMap<>();
    /** get throws for this id (tests use it). */
    public int throwForId = Integer.MIN_VALUE;

    public void put(int id, Constant c) { items.put(id, c); }

    public Constant get(int id) {
        if (id == throwForId) {
            throw new IllegalStateException("stand-in failure in Constants.get " + id);
        }
        return items.get(id);
    }
}
