import com.sun.net.httpserver.HttpServer;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A stand-in for the companion client: listens on 127.0.0.1, names its port
 * in the port file under SystemDrive, prints every request it gets, and stops
 * after the given number of requests or twenty seconds, removing its port file.
 */
public class DemoCompanion {
    public static void main(String[] args) throws Exception {
        final int expected = Integer.parseInt(args[0]);
        final CountDownLatch remaining = new CountDownLatch(expected);
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
        server.createContext("/", exchange -> {
            exchange.getRequestBody().readAllBytes();
            exchange.sendResponseHeaders(200, -1);
            exchange.close();
            System.out.println("companion: " + exchange.getRequestMethod() + " " + exchange.getRequestURI());
            remaining.countDown();
        });
        server.start();

        Path portFile = Path.of(System.getenv("SystemDrive"), "Users", "Public", "Korvalune", "infos");
        Files.createDirectories(portFile.getParent());
        Files.writeString(portFile, Integer.toString(server.getAddress().getPort()));
        System.out.println("companion: listening on 127.0.0.1:" + server.getAddress().getPort());

        boolean all = remaining.await(20, TimeUnit.SECONDS);
        Files.deleteIfExists(portFile);
        server.stop(0);
        if (!all) {
            System.out.println("companion: gave up waiting, " + remaining.getCount() + " request(s) missing");
            System.exit(1);
        }
    }
}
