import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * A companion client on 127.0.0.1 and a port of its own: it answers 200 to
 * every request, records it, and names its port in the port file under the
 * folder that SystemDrive names.
 */
final class CompanionStandIn implements AutoCloseable {
    /** A request as it arrived, its target still percent-encoded. */
    record Received(String method, String target, int bodyLength) {}

    private final HttpServer server;
    private final ExecutorService executor = Executors.newCachedThreadPool();
    private final BlockingQueue<Received> received = new LinkedBlockingQueue<>();

    CompanionStandIn() throws IOException {
        server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
        server.createContext("/", exchange -> {
            int bodyLength;
            try (InputStream body = exchange.getRequestBody()) {
                bodyLength = body.readAllBytes().length;
            }
            exchange.sendResponseHeaders(200, -1);
            exchange.close();
            // Recorded once answered, so that a test may stop the server as soon as it sees it.
            received.add(new Received(exchange.getRequestMethod(), exchange.getRequestURI().toString(),
                    bodyLength));
        });
        server.setExecutor(executor);
        server.start();
        writePortFile(Integer.toString(server.getAddress().getPort()));
    }

    static Path portFile() {
        String drive = System.getenv("SystemDrive");
        if (drive == null) {
            throw new IllegalStateException("the tests need SystemDrive set to a folder of their own");
        }
        return Path.of(drive, "Users", "Public", "Korvalune", "infos");
    }

    static void writePortFile(String content) throws IOException {
        Files.createDirectories(portFile().getParent());
        Files.writeString(portFile(), content);
    }

    /** The next request, or null when none arrives within ten seconds. */
    Received next() throws InterruptedException {
        return received.poll(10, TimeUnit.SECONDS);
    }

    /** Requests that have arrived and were not taken yet. */
    int pending() {
        return received.size();
    }

    @Override
    public void close() throws IOException {
        server.stop(0);
        executor.shutdownNow();
        Files.deleteIfExists(portFile());
    }
}
