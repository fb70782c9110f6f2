import com.sun.net.httpserver.HttpServer;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.lang.management.ManagementFactory;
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
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.Random;
import java.util.concurrent.Callable;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.LongAdder;
import java.util.concurrent.locks.LockSupport;
import java.util.function.BooleanSupplier;
import java.util.stream.IntStream;
import java.util.stream.Stream;

/**
 * What a report costs the calling Java thread through korvalunelib, through
 * java.net.http.HttpClient and through the floor's JNI functions (BenchFloor),
 * against one stand-in companion client; what bursts of reports cost the
 * process; and what the first report costs a fresh JVM. Prints one
 * "name value" line per figure.
 *
 * <p>Modes: none (caller's cost and bursts, stand-in in this process),
 * {@code under-load} (the caller's cost alone, while a spinner in another
 * process keeps every core busy), {@code bursts N...} (those burst sizes
 * only), {@code companion} (a stand-in until standard input ends, for the cold
 * runs), {@code cold-library} and {@code cold-http} (the first report of a
 * fresh JVM to that stand-in), {@code spin N} (the spinner: N busy threads
 * until standard input ends).
 */
public final class JvmBench {
    // Calls of each kind, untimed and then timed.
    private static final int WARM_UP_CALLS = 500;
    private static final int TIMED_CALLS = 1000;
    // A fixed seed: every run orders its calls as the one before did.
    private static final long SHUFFLE_SEED = 1;
    private static final long IDLE_GAP_NANOS = 1_000_000;
    // How long a call's thread count may take to come back before the call counts as unsettled.
    private static final long SETTLE_WAIT_MILLIS = 200;
    private static final int[] BURST_SIZES = {1, 10, 100, 1000};
    private static final int BURST_ROUNDS = 5;
    private static final long SAMPLER_PERIOD_NANOS = 500_000;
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
            portFile = portFile(drive);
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
                LockSupport.parkNanos(SAMPLER_PERIOD_NANOS);
            }
        }
    }

    /**
     * Every core kept busy by another process while this one measures: a JVM of the benchmark's
     * own (mode {@code spin}) with one spinning thread a core. It ends when its standard input
     * does, so also when this process dies, and within the watchdog's time whatever happens.
     */
    static final class Spinner {
        private final Process process;
        private final BufferedReader output;

        Spinner(int threads) throws IOException {
            String java = ProcessHandle.current().info().command()
                    .orElse(Path.of(System.getProperty("java.home"), "bin", "java").toString());
            process = new ProcessBuilder(java, "-Xmx64m", "-XX:+UseSerialGC",
                    "-cp", System.getProperty("java.class.path"), "JvmBench", "spin", Integer.toString(threads))
                    .redirectError(ProcessBuilder.Redirect.INHERIT)
                    .start();
            output = process.inputReader();
            // Its first line comes once every thread spins.
            String first = output.readLine();
            if (first == null) {
                throw new IllegalStateException("the spinner did not start");
            }
            print("spinner." + first);
        }

        /** Stops it, and passes on what it measured. */
        void stop() throws IOException {
            process.getOutputStream().close();
            for (String line; (line = output.readLine()) != null;) {
                print("spinner." + line);
            }
            try {
                if (!process.waitFor(10, TimeUnit.SECONDS)) {
                    process.destroyForcibly();
                }
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }

    private static volatile boolean spinning = true;

    /**
     * The spinner's side: `threads` threads that spin until standard input ends, then how many
     * cores they kept busy on average (their CPU time over the time they were meant to spin).
     */
    static void spin(int threads) throws Exception {
        LongAdder cpuNanos = new LongAdder();
        List<Thread> spinners = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            Thread thread = new Thread(() -> {
                while (spinning) {
                    // Busy, as a game's own threads are.
                }
                cpuNanos.add(ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime());
            }, "spinner");
            thread.setDaemon(true);
            thread.start();
            spinners.add(thread);
        }
        long start = System.nanoTime();
        print("threads", threads);
        System.out.flush();
        while (System.in.read() != -1) {
            // Only the end of the input counts.
        }
        spinning = false;
        long wall = System.nanoTime() - start;
        for (Thread thread : spinners) {
            thread.join();
        }
        System.out.println("busy_cores " + String.format(Locale.ROOT, "%.2f", (double) cpuNanos.sum() / wall));
    }

    /** One kind of call whose cost to the caller is timed; the future, if any, ends with it. */
    record Kind(String name, boolean reports, Callable<Future<?>> call) {}

    static Path portFile(Path drive) {
        return drive.resolve(Path.of("Users", "Public", "Korvalune", "infos"));
    }

    static HttpRequest reportRequest(int port) {
        return HttpRequest.newBuilder(
                        URI.create("http://127.0.0.1:" + port + "/achievement?achievementKey=" + KEY + "&isSimul=0"))
                .POST(HttpRequest.BodyPublishers.noBody())
                .build();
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
    static boolean await(BooleanSupplier condition, long timeoutMillis) {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMillis);
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() - deadline > 0) {
                return false;
            }
            LockSupport.parkNanos(20_000);
        }
        return true;
    }

    /**
     * The nearest-rank percentile of sorted values, as the native benchmark and the report take
     * it: the ceil(n * percent / 100)-th smallest, in integers so that no rounding moves the rank.
     */
    static long percentile(long[] sorted, int percent) {
        if (sorted.length == 0) {
            return 0;
        }
        long rank = ((long) sorted.length * percent + 99) / 100;
        return sorted[(int) Math.max(rank, 1) - 1];
    }

    static long median(long[] values) {
        long[] sorted = values.clone();
        Arrays.sort(sorted);
        return percentile(sorted, 50);
    }

    static void print(String name, long value) {
        System.out.println(name + " " + value);
    }

    static void print(String name, String value) {
        System.out.println(name + " " + value);
    }

    static void print(String line) {
        System.out.println(line);
    }

    public static void main(String[] args) throws Exception {
        String mode = args.length > 0 ? args[0] : "";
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

        switch (mode) {
            case "" -> warm(Path.of(drive), BURST_SIZES, true);
            case "under-load" -> {
                Spinner spinner = new Spinner(Runtime.getRuntime().availableProcessors());
                try {
                    warm(Path.of(drive), new int[0], true);
                } finally {
                    spinner.stop();
                }
            }
            case "spin" -> spin(Integer.parseInt(args[1]));
            case "bursts" -> warm(Path.of(drive),
                    Arrays.stream(args, 1, args.length).mapToInt(Integer::parseInt).toArray(), false);
            case "companion" -> companion(Path.of(drive));
            case "cold-library" -> coldLibrary();
            case "cold-http" -> coldHttp(Path.of(drive));
            default -> throw new IllegalArgumentException(
                    "usage: JvmBench [under-load | bursts N... | companion | cold-library | cold-http | spin N]");
        }
    }

    static void warm(Path drive, int[] burstSizes, boolean withCallerCost) throws Exception {
        System.loadLibrary("korvalunelib");
        System.loadLibrary("korvalune_bench_floor");
        print("stack.default_kib", BenchFloor.defaultStackBytes() / 1024);
        try (StandIn standIn = new StandIn(drive)) {
            HttpClient client = HttpClient.newBuilder()
                    .version(HttpClient.Version.HTTP_1_1)
                    .proxy(HttpClient.Builder.NO_PROXY)
                    .build();
            HttpRequest request = reportRequest(standIn.port());
            if (withCallerCost) {
                callerCost(standIn, client, request);
            }
            if (burstSizes.length > 0) {
                bursts(standIn, client, request, burstSizes);
            }
        }
    }

    /**
     * `perKind` calls of each kind, all shuffled together from `random`: every kind meets the
     * same load and follows each kind, itself included, as often. (In rounds of one call of
     * each kind, a kind would follow itself only across rounds, and the floors would come
     * right after a request far more often than the library's call does.)
     */
    static List<Integer> shuffledCalls(int kinds, int perKind, Random random) {
        List<Integer> calls = new ArrayList<>(IntStream.range(0, kinds * perKind).map(i -> i % kinds).boxed().toList());
        Collections.shuffle(calls, random);
        return calls;
    }

    /**
     * The calls of every kind in one shuffled order, from a fixed seed. Each call is awaited to
     * its end (its request arrived and answered, the thread count back where it was before the
     * call) and followed by the same idle gap, so that no call runs beside another's threads.
     */
    static void callerCost(StandIn standIn, HttpClient client, HttpRequest request) throws Exception {
        List<Kind> kinds = List.of(
                new Kind("library", true, () -> {
                    KorvaluneSDKJNI.unlockAchievement(KEY);
                    return null;
                }),
                new Kind("http", true, () -> client.sendAsync(request, HttpResponse.BodyHandlers.discarding())),
                new Kind("thread", false, () -> {
                    BenchFloor.startThread();
                    return null;
                }),
                new Kind("floor", false, () -> {
                    BenchFloor.readPortAndStartThread();
                    return null;
                }));
        print("call.kinds", kinds.size());
        print("call.warm_up_calls", WARM_UP_CALLS);
        print("call.timed_calls", TIMED_CALLS);
        print("call.shuffle_seed", SHUFFLE_SEED);
        print("call.idle_gap_us", IDLE_GAP_NANOS / 1000);
        print("call.settle_wait_ms", SETTLE_WAIT_MILLIS);
        print("call.http_version", client.version().toString());
        Random random = new Random(SHUFFLE_SEED);
        List<List<Long>> times = new ArrayList<>();
        List<List<Long>> afterRequest = new ArrayList<>();
        List<List<Long>> afterNone = new ArrayList<>();
        for (int k = 0; k < kinds.size(); k++) {
            times.add(new ArrayList<>());
            afterRequest.add(new ArrayList<>());
            afterNone.add(new ArrayList<>());
        }
        int[] unsettled = new int[kinds.size()];
        boolean previousReported = false;
        for (boolean timed : new boolean[] {false, true}) {
            for (int k : shuffledCalls(kinds.size(), timed ? TIMED_CALLS : WARM_UP_CALLS, random)) {
                Kind kind = kinds.get(k);
                int threadsBefore = threadCount();
                int expected = standIn.arrivals() + (kind.reports() ? 1 : 0);
                long start = System.nanoTime();
                Future<?> answer = kind.call().call();
                long time = System.nanoTime() - start;
                if (answer != null) {
                    answer.get(10, TimeUnit.SECONDS);
                }
                if (!await(() -> standIn.arrivals() >= expected, 10_000)) {
                    throw new IllegalStateException("a report did not reach the stand-in");
                }
                // The virtual machine may start a thread of its own meanwhile: wait a little only.
                boolean settled = await(() -> threadCount() <= threadsBefore, SETTLE_WAIT_MILLIS);
                LockSupport.parkNanos(IDLE_GAP_NANOS);
                if (timed) {
                    unsettled[k] += settled ? 0 : 1;
                    times.get(k).add(time);
                    (previousReported ? afterRequest : afterNone).get(k).add(time);
                }
                previousReported = kind.reports();
            }
        }
        for (int k = 0; k < kinds.size(); k++) {
            long[] sorted = sorted(times.get(k));
            String prefix = "call." + kinds.get(k).name();
            print(prefix + ".median_ns", percentile(sorted, 50));
            print(prefix + ".p90_ns", percentile(sorted, 90));
            print(prefix + ".p99_ns", percentile(sorted, 99));
            print(prefix + ".after_request_median_ns", percentile(sorted(afterRequest.get(k)), 50));
            print(prefix + ".after_none_median_ns", percentile(sorted(afterNone.get(k)), 50));
            print(prefix + ".unsettled", unsettled[k]);
        }
    }

    static long[] sorted(List<Long> values) {
        return values.stream().mapToLong(Long::longValue).sorted().toArray();
    }

    static void bursts(StandIn standIn, HttpClient client, HttpRequest request, int[] burstSizes)
            throws Exception {
        Sampler sampler = new Sampler();
        sampler.restart();
        sampler.start();
        boolean hwm = resetPeakRss();
        print("burst.rss_from_vmhwm", hwm ? 1 : 0);
        print("burst.sizes", String.join(" ", Arrays.stream(burstSizes).mapToObj(Integer::toString).toList()));
        print("burst.rounds", BURST_ROUNDS);
        print("burst.sampler_period_us", SAMPLER_PERIOD_NANOS / 1000);
        // One untimed round of each size first.
        for (int size : burstSizes) {
            burst(standIn, client, request, sampler, size, true, hwm);
            burst(standIn, client, request, sampler, size, false, hwm);
        }
        for (int size : burstSizes) {
            List<long[]> library = new ArrayList<>();
            List<long[]> http = new ArrayList<>();
            for (int round = 0; round < BURST_ROUNDS; round++) {
                library.add(burst(standIn, client, request, sampler, size, true, hwm));
                http.add(burst(standIn, client, request, sampler, size, false, hwm));
            }
            report("burst.library." + size, library);
            report("burst.http." + size, http);
        }
        sampler.interrupt();
    }

    static void report(String prefix, List<long[]> rounds) {
        String[] names = {"issued_us", "arrived_us", "threads", "peak_threads", "rss_kib", "peak_rss_kib", "lost"};
        for (int field = 0; field < names.length; field++) {
            final int f = field;
            print(prefix + "." + names[field], median(rounds.stream().mapToLong(r -> r[f]).toArray()));
        }
    }

    /**
     * Starts `size` reports at once and, once all have ended, returns the time the calls
     * took the calling thread, the time until all arrived, the peak thread count above the
     * one before and that peak itself, the peak resident size above the one before and that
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
        long issued = System.nanoTime();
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
            (issued - start) / 1000,
            (standIn.lastArrivalNanos() - start) / 1000,
            peakThreads - baseThreads,
            peakThreads,
            Math.max(0, peakRss - baseRss),
            peakRss,
            expected - standIn.arrivals(),
        };
    }

    /** A stand-in for the cold runs, in a process of its own, until standard input ends. */
    static void companion(Path drive) throws IOException {
        try (StandIn standIn = new StandIn(drive)) {
            print("companion.port", standIn.port());
            while (System.in.read() != -1) {
                // Nothing is read from the script; only the end of its input counts.
            }
            print("companion.arrivals", standIn.arrivals());
        }
    }

    /**
     * A fresh JVM's first report through the library: loading it, then the first call.
     * Both cold modes list the process's threads once before the timing, so that each
     * starts with the same classes loaded.
     */
    static void coldLibrary() {
        int threadsBefore = threadCount();
        long start = System.nanoTime();
        System.loadLibrary("korvalunelib");
        long loaded = System.nanoTime();
        KorvaluneSDKJNI.unlockAchievement(KEY);
        long called = System.nanoTime();
        print("cold.library.load_ns", loaded - start);
        print("cold.library.first_call_ns", called - loaded);
        // The request ends before the process does.
        if (!await(() -> threadCount() <= threadsBefore, 2_000)) {
            System.err.println("JvmBench: the first report's thread did not end");
        }
    }

    /**
     * A fresh JVM's first report through HttpClient: the client, the first request built
     * (the port read before the timing; the library's call reads it itself) and the first sendAsync.
     */
    static void coldHttp(Path drive) throws Exception {
        threadCount();
        int port = Integer.parseInt(Files.readString(portFile(drive)).trim());
        long start = System.nanoTime();
        HttpClient client = HttpClient.newHttpClient();
        long created = System.nanoTime();
        HttpRequest request = reportRequest(port);
        long built = System.nanoTime();
        CompletableFuture<HttpResponse<Void>> answer =
                client.sendAsync(request, HttpResponse.BodyHandlers.discarding());
        long sent = System.nanoTime();
        print("cold.http.create_ns", created - start);
        print("cold.http.first_request_ns", built - created);
        print("cold.http.first_call_ns", sent - built);
        answer.get(10, TimeUnit.SECONDS);
    }
}
