package norvel.agent.testing;

import java.net.InetSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;

/** Test helpers called through JNI. */
public final class NativeLibrary {
    private NativeLibrary() {}

    /** Loads a native library for the classes of this class loader (Core among them). */
    public static void load(String path) {
        System.load(path);
    }

    /** Accepts one connection on the channel and answers the port the peer came from. */
    public static int acceptOne(ServerSocketChannel channel) throws Exception {
        try (SocketChannel peer = channel.accept()) {
            return ((InetSocketAddress) peer.getRemoteAddress()).getPort();
        }
    }
}
