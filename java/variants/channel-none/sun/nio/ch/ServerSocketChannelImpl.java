package sun.nio.ch;

import java.io.FileDescriptor;
import java.net.ServerSocket;
import java.net.SocketAddress;
import java.net.SocketOption;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.channels.spi.SelectorProvider;
import java.util.Set;

/** Test stand-in patched into java.base: none of the constructors that take a descriptor. */
public class ServerSocketChannelImpl extends ServerSocketChannel {
    public static final String VARIANT = "none";
    public FileDescriptor fd;

    ServerSocketChannelImpl(SelectorProvider sp) {
        super(sp);
    }

    public ServerSocketChannel bind(SocketAddress local, int backlog) { throw new UnsupportedOperationException(); }
    public <T> ServerSocketChannel setOption(SocketOption<T> name, T value) { throw new UnsupportedOperationException(); }
    public <T> T getOption(SocketOption<T> name) { throw new UnsupportedOperationException(); }
    public Set<SocketOption<?>> supportedOptions() { return Set.of(); }
    public ServerSocket socket() { throw new UnsupportedOperationException(); }
    public SocketChannel accept() { throw new UnsupportedOperationException(); }
    public SocketAddress getLocalAddress() { return null; }
    protected void implCloseSelectableChannel() {}
    protected void implConfigureBlocking(boolean block) {}
}
