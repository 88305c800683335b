package norvel.agent.scripts;

import java.util.HashMap;
import java.util.Map;

public class Constants {
    private final Map<Integer, Constant> items = new HashMap<>();

    public void put(int id, Constant c) { items.put(id, c); }

    public Constant get(int id) { return items.get(id); }
}
