import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.LockSupport;
import java.util.stream.Stream;

/**
 * What a report costs the calling Java thread through korvalunelib and through
 * java.net.http.HttpClient, against one stand-in companion client in this
 * process, and what bursts of reports cost the process. Prints one
 * "name value" line per figure.
 */
public final class JvmBench {
    private static final int WARM_UP_CALLS = 500;
    private static final int TIMED_CALLS = 2000;
    private static int[] burstSizes = {1, 10, 100, 1000};
    private static final int BURST_ROUNDS = 5;
    private static final String KEY = "first-win";

    /** A companion client on 127.0.0.1 that answers 200 to every request and counts them. */
    static final class StandIn implements AutoCloseable {
        private final HttpServer server;
        private final ExecutorService executor = Executors.newFixedThreadPool(4, runnable -> {
            Thread thread = new Thread(runnable, "stand-in");
            thread.setDaemon(true);
            return thread;
        });
        private final AtomicInteger arrivals = new AtomicInteger();
        private volatile long lastArrivalNanos;
        private final Path portFile;

        StandIn(Path drive) throws IOException {
            // HttpClient keeps a connection per request of a burst open; the server must not
            // close those beyond its default 200 while they wait, or POSTs are lost.
            System.setProperty("sun.net.httpserver.maxIdleConnections", "4096");
            // A deep backlog: a burst of a thousand connects at once.
            server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 4096);
            server.createContext("/", exchange -> {
                try (InputStream body = exchange.getRequestBody()) {
                    body.readAllBytes();
                }
                lastArrivalNanos = System.nanoTime();
                arrivals.incrementAndGet();
                exchange.sendResponseHeaders(200, -1);
                exchange.close();
            });
            server.setExecutor(executor);
            server.start();
            portFile = drive.resolve(Path.of("Users", "Public", "Korvalune", "infos"));
            Files.createDirectories(portFile.getParent());
            Files.writeString(portFile, Integer.toString(port()));
        }

        int port() {
            return server.getAddress().getPort();
        }

        int arrivals() {
            return arrivals.get();
        }

        long lastArrivalNanos() {
            return lastArrivalNanos;
        }

        @Override
        public void close() throws IOException {
            server.stop(0);
            executor.shutdownNow();
            Files.deleteIfExists(portFile);
        }
    }

    /** Samples the thread count and the resident size while a burst runs. */
    static final class Sampler extends Thread {
        private volatile int peakThreads;
        private volatile long peakRssKib;

        Sampler() {
            super("sampler");
            setDaemon(true);
        }

        void restart() {
            peakThreads = threadCount();
            peakRssKib = statusKib("VmRSS:");
        }

        @Override
        public void run() {
            while (!isInterrupted()) {
                peakThreads = Math.max(peakThreads, threadCount());
                peakRssKib = Math.max(peakRssKib, statusKib("VmRSS:"));
                LockSupport.parkNanos(500_000);
            }
        }
    }

    static int threadCount() {
        try (Stream<Path> tasks = Files.list(Path.of("/proc/self/task"))) {
            return (int) tasks.count();
        } catch (IOException e) {
            // A task that ends while listed: try again on the next sample.
            return 0;
        }
    }

    static long statusKib(String field) {
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                if (line.startsWith(field)) {
                    return Long.parseLong(line.substring(field.length()).trim().split("\\s+")[0]);
                }
            }
        } catch (IOException e) {
            return 0;
        }
        return 0;
    }

    /** Sets VmHWM back to the present VmRSS; false where the kernel does not allow it. */
    static boolean resetPeakRss() {
        try {
            Files.writeString(Path.of("/proc/self/clear_refs"), "5");
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    /** Waits, at most `timeoutMillis`, until `condition` holds; false when it never did. */
    static boolean await(java.util.function.BooleanSupplier condition, long timeoutMillis) {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMillis);
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() - deadline > 0) {
                return false;
            }
            LockSupport.parkNanos(20_000);
        }
        return true;
    }

    static long percentile(long[] sorted, double fraction) {
        return sorted[(int) Math.min(sorted.length - 1, Math.round(fraction * (sorted.length - 1)))];
    }

    static long median(long[] values) {
        long[] sorted = values.clone();
        Arrays.sort(sorted);
        return percentile(sorted, 0.5);
    }

    static void print(String name, long value) {
        System.out.println(name + " " + value);
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0) {
            // Burst sizes to run instead of the usual ones, for a quick look.
            burstSizes = Arrays.stream(args).mapToInt(Integer::parseInt).toArray();
        }
        String drive = System.getenv("SystemDrive");
        if (drive == null) {
            throw new IllegalStateException("SystemDrive must name a folder of the benchmark's own");
        }
        // Whatever happens, the process and its stand-in end within ten minutes.
        Thread watchdog = new Thread(() -> {
            LockSupport.parkNanos(TimeUnit.MINUTES.toNanos(10));
            System.err.println("JvmBench: ten minutes passed, stopping");
            Runtime.getRuntime().halt(2);
        }, "watchdog");
        watchdog.setDaemon(true);
        watchdog.start();

        System.loadLibrary("korvalunelib");
        try (StandIn standIn = new StandIn(Path.of(drive))) {
            HttpClient client = HttpClient.newBuilder()
                    .version(HttpClient.Version.HTTP_1_1)
                    .proxy(HttpClient.Builder.NO_PROXY)
                    .build();
            HttpRequest request = HttpRequest.newBuilder(
                            URI.create("http://127.0.0.1:" + standIn.port() + "/achievement?achievementKey="
                                    + KEY + "&isSimul=0"))
                    .POST(HttpRequest.BodyPublishers.noBody())
                    .build();
            if (args.length == 0) {
                callerCost(standIn, client, request);
            }
            bursts(standIn, client, request);
        }
    }

    /**
     * One call of each kind in turn, each awaited to its end before the next,
     * so that neither runs beside the other's request.
     */
    static void callerCost(StandIn standIn, HttpClient client, HttpRequest request) throws Exception {
        long[] jni = new long[TIMED_CALLS];
        long[] http = new long[TIMED_CALLS];
        int lateThreads = 0;
        for (int i = -WARM_UP_CALLS; i < TIMED_CALLS; i++) {
            int threadsBefore = threadCount();
            int expected = standIn.arrivals() + 1;
            // The same idle gap before each call, as in the native benchmark.
            LockSupport.parkNanos(1_000_000);
            long t0 = System.nanoTime();
            KorvaluneSDKJNI.unlockAchievement(KEY);
            long t1 = System.nanoTime();
            if (!await(() -> standIn.arrivals() >= expected, 10_000)) {
                throw new IllegalStateException("a report did not reach the stand-in");
            }
            // The virtual machine may start a thread of its own meanwhile: wait a little only.
            if (!await(() -> threadCount() <= threadsBefore, 200)) {
                lateThreads++;
            }

            LockSupport.parkNanos(1_000_000);
            long t2 = System.nanoTime();
            CompletableFuture<HttpResponse<Void>> answer =
                    client.sendAsync(request, HttpResponse.BodyHandlers.discarding());
            long t3 = System.nanoTime();
            answer.get(10, TimeUnit.SECONDS);
            if (i >= 0) {
                jni[i] = t1 - t0;
                http[i] = t3 - t2;
            }
        }
        Arrays.sort(jni);
        Arrays.sort(http);
        print("call.jni.median_ns", percentile(jni, 0.5));
        print("call.jni.p99_ns", percentile(jni, 0.99));
        print("call.http.median_ns", percentile(http, 0.5));
        print("call.http.p99_ns", percentile(http, 0.99));
        print("call.jni.unsettled", lateThreads);
    }

    static void bursts(StandIn standIn, HttpClient client, HttpRequest request) throws Exception {
        Sampler sampler = new Sampler();
        sampler.restart();
        sampler.start();
        boolean hwm = resetPeakRss();
        print("burst.rss_from_vmhwm", hwm ? 1 : 0);
        // One untimed round of each size first.
        for (int size : burstSizes) {
            burst(standIn, client, request, sampler, size, true, hwm);
            burst(standIn, client, request, sampler, size, false, hwm);
        }
        for (int size : burstSizes) {
            List<long[]> jni = new ArrayList<>();
            List<long[]> http = new ArrayList<>();
            for (int round = 0; round < BURST_ROUNDS; round++) {
                jni.add(burst(standIn, client, request, sampler, size, true, hwm));
                http.add(burst(standIn, client, request, sampler, size, false, hwm));
            }
            report("burst.jni." + size, jni);
            report("burst.http." + size, http);
        }
        sampler.interrupt();
    }

    static void report(String prefix, List<long[]> rounds) {
        String[] names = {"arrived_us", "threads", "peak_threads", "rss_kib", "peak_rss_kib", "lost"};
        for (int field = 0; field < names.length; field++) {
            final int f = field;
            print(prefix + "." + names[field], median(rounds.stream().mapToLong(r -> r[f]).toArray()));
        }
    }

    /**
     * Starts `size` reports at once and, once all have ended, returns the time
     * until all arrived, the peak thread count above the one before and
     * that peak itself, the peak resident size above the one before and that
     * peak itself, and how many never arrived.
     */
    static long[] burst(StandIn standIn, HttpClient client, HttpRequest request, Sampler sampler, int size,
            boolean throughLibrary, boolean hwm) throws Exception {
        int baseThreads = threadCount();
        if (hwm) {
            resetPeakRss();
        }
        long baseRss = statusKib("VmRSS:");
        sampler.restart();
        int expected = standIn.arrivals() + size;

        long start = System.nanoTime();
        List<CompletableFuture<HttpResponse<Void>>> answers = new ArrayList<>(size);
        for (int i = 0; i < size; i++) {
            if (throughLibrary) {
                KorvaluneSDKJNI.unlockAchievement(KEY);
            } else {
                answers.add(client.sendAsync(request, HttpResponse.BodyHandlers.discarding()));
            }
        }
        if (throughLibrary) {
            // A report that fails ends its thread without arriving, and the virtual machine may
            // start threads of its own meanwhile: both waits are bounded.
            await(() -> standIn.arrivals() >= expected, 60_000);
            await(() -> threadCount() <= baseThreads, 2_000);
        } else {
            try {
                CompletableFuture.allOf(answers.toArray(new CompletableFuture<?>[0])).get(60, TimeUnit.SECONDS);
            } catch (java.util.concurrent.ExecutionException e) {
                // Counted below as requests that never arrived.
            }
        }
        long peakRss = hwm ? statusKib("VmHWM:") : sampler.peakRssKib;
        int peakThreads = Math.max(sampler.peakThreads, baseThreads);
        return new long[] {
            (standIn.lastArrivalNanos() - start) / 1000,
            peakThreads - baseThreads,
            peakThreads,
            Math.max(0, peakRss - baseRss),
            peakRss,
            expected - standIn.arrivals(),
        };
    }
}
