/** The floor's calls in libkorvalune_bench_floor, the benchmark's own JNI library. */
final class BenchFloor {
    private BenchFloor() {}

    /** Starts and detaches an empty std::thread. */
    static native void startThread();

    /** Reads the port file as korvalunelib does, then starts and detaches a std::thread given the port. */
    static native void readPortAndStartThread();

    /** glibc's default thread stack size in this process, in bytes; 0 when unknown. */
    static native long defaultStackBytes();
}
