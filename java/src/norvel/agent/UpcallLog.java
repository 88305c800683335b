package norvel.agent;

import java.io.IOException;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * Records every call that the native agent makes into this stand-in, in order. System properties
 * steer it for tests that run the whole agent: qvx.test.upcallFile=<path> also appends each call
 * to that file (UTF-8, one per line); qvx.test.fault=<up-call> makes that up-call call a native of
 * the library qvx.test.faultLibrary that faults.
 */
public final class UpcallLog {
    private static final List<String> calls = new ArrayList<>();

    private UpcallLog() {}

    public static synchronized void add(String call) {
        calls.add(call);
        String file = System.getProperty("qvx.test.upcallFile");
        if (file != null) {
            try {
                Files.write(Paths.get(file), (call + "\n").getBytes(StandardCharsets.UTF_8),
                            StandardOpenOption.CREATE, StandardOpenOption.APPEND);
            } catch (IOException e) {
                throw new RuntimeException(e);
            }
        }
    }

    /** The recorded calls, one per line. */
    public static synchronized String text() {
        return String.join("\n", calls);
    }

    public static synchronized void clear() {
        calls.clear();
    }

    /**
     * Throws when the system property qvx.test.throw names this up-call (tests use it); the
     * message ends with qvx.test.throwText, URL-decoded (so that a line break can pass through
     * the runtime's options variable).
     */
    public static void maybeThrow(String call) {
        if (call.equals(System.getProperty("qvx.test.throw"))) {
            String text = System.getProperty("qvx.test.throwText", "");
            throw new IllegalStateException("stand-in failure in " + call + URLDecoder.decode(text, StandardCharsets.UTF_8));
        }
        if (call.equals(System.getProperty("qvx.test.fault"))) {
            System.load(System.getProperty("qvx.test.faultLibrary"));
            fault();
        }
    }

    /** Records every published Ini field as "Ini.<name>=<value>" (with qvx.test.upcallFile set). */
    public static void addIniFields() {
        if (System.getProperty("qvx.test.upcallFile") == null) {
            return;
        }
        for (Field f : Ini.class.getDeclaredFields()) {
            if (!Modifier.isStatic(f.getModifiers())) {
                continue;
            }
            try {
                add("Ini." + f.getName() + "=" + f.get(null));
            } catch (IllegalAccessException e) {
                throw new RuntimeException(e);
            }
        }
    }

    /** Records how many UDP sockets the process holds open (Linux; with qvx.test.upcallFile set). */
    public static void addOpenUdpSockets() {
        if (System.getProperty("qvx.test.upcallFile") == null || !Files.isDirectory(Paths.get("/proc/self/fd"))) {
            return;
        }
        Set<String> inodes = new HashSet<>();
        int open = 0;
        try {
            try (DirectoryStream<Path> fds = Files.newDirectoryStream(Paths.get("/proc/self/fd"))) {
                for (Path fd : fds) {
                    try {
                        String target = Files.readSymbolicLink(fd).toString();
                        if (target.startsWith("socket:[")) {
                            inodes.add(target.substring(8, target.length() - 1));
                        }
                    } catch (IOException e) {
                        // closed meanwhile
                    }
                }
            }
            for (String table : new String[] {"/proc/net/udp", "/proc/net/udp6"}) {
                for (String line : Files.readAllLines(Paths.get(table))) {
                    String[] columns = line.trim().split("\\s+");
                    if (columns.length > 9 && inodes.contains(columns[9])) {
                        ++open;
                    }
                }
            }
        } catch (IOException e) {
            throw new RuntimeException(e);
        }
        add("udp sockets open: " + open);
    }

    /** Dereferences a null pointer in native code (tests load the library first). */
    private static native void fault();
}
