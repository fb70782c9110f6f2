# Writes docs/benchmarks.md from the "name value" lines that scripts/bench
# gathers (build/bench/results/figures.txt). Times are in µs unless a name
# ends in _ms.

{ v[$1] = substr($0, length($1) + 2) }

# A time, µs or ms alike: three significant figures or so.
function fig(x) { return x < 10 ? sprintf("%.2f", x) : sprintf("%.1f", x) }
function ratio(x, y) { return y > 0 ? sprintf("%.2f", x / y) : "-" }
function spaced(s) { gsub("/", " ", s); return s }

# One row of median, p90 and p99 for the figures under `prefix`.
function percentiles(label, prefix) {
    printf "| %s | %s | %s | %s |\n", label, fig(v[prefix "median_us"]), fig(v[prefix "p90_us"]),
        fig(v[prefix "p99_us"])
}

# How far a kind's median moved between the two halves of the run.
function halves(prefix,    d) {
    d = v[prefix "first_half_median_us"] - v[prefix "second_half_median_us"]
    return d < 0 ? -d : d
}

function after(label, prefix) {
    printf "| %s | %s | %s | %s |\n", label, fig(v[prefix "after_request_median_us"]),
        fig(v[prefix "after_none_median_us"]),
        ratio(v[prefix "after_request_median_us"], v[prefix "after_none_median_us"])
}

function ratios(label, a, b) {
    printf "| %s | %s | %s | %s |\n", label, ratio(v[a "median_us"], v[b "median_us"]),
        ratio(v[a "p90_us"], v[b "p90_us"]), ratio(v[a "p99_us"], v[b "p99_us"])
}

END {
    lib = "jvm.call.library."; http = "jvm.call.http."; jfloor = "jvm.call.floor."
    jthread = "jvm.call.thread."; unlock = "native.unlock_"; floor = "native.floor_"
    print "# Benchmarks"
    print ""
    printf "One run of `bash scripts/bench` on %s: %s cores (nproc), load average %s at\n",
        v["machine.date"], v["machine.nproc"], spaced(v["machine.load_start"])
    printf "the start and %s at the end; Linux %s, glibc %s, Java %s, stack limit %s KiB,\n",
        spaced(v["machine.load_end"]), v["machine.kernel"], v["machine.glibc"], v["machine.java"],
        v["machine.stack_limit_kib"]
    printf "transparent huge pages `%s`. On a shared machine take the ratios rather than the\n", v["machine.thp"]
    print "lone times: what a ratio sets side by side was measured in one loop or, for the cold"
    print "starts and the raised stack cache, in processes run in turn."
    print ""
    print "## How it is measured"
    print ""
    print "- **Order.** All the kinds of calls of a table are measured in one loop: the same"
    print "  number of calls of each kind (1,500 natively; in the JVM 500 of warm-up, then 2,000),"
    print "  all shuffled together from a fixed seed (`std::mt19937` seeded 1 natively,"
    print "  `java.util.Random` seeded 1 in the JVM). Every kind meets the same load and follows"
    print "  each kind, itself included, as often, and a run repeats the order of the last."
    print "  Rounds of one call of each kind would not do: within a round no kind follows itself,"
    print "  so natively 5 in 16 of the floor's calls would come right after a request against"
    print "  1 in 16 of the library's, and a call right after a request costs more (see below)."
    print "- **Awaiting.** Outside its time, each call is awaited to its end: its request arrived"
    print "  at the stand-in (for HttpClient, its answer came back too) and the process's thread"
    print "  count (`/proc/self/task`) is back where it was before the call. Then 1 ms of idling,"
    print "  the same after every kind, so that no call runs beside the threads of the one before."
    print "- **Floors.** What one thread per report cannot go under: the port file read as the"
    print "  library reads it (`AchievementClient::getPort`, `std::ifstream >> int`), then one"
    print "  `std::thread` given the port, started and detached; and, below it, an empty"
    print "  `std::thread`. Natively the benchmark calls that code itself. In the JVM the same"
    print "  code (`bench/Floor.h`) sits behind JNI functions of the benchmark's own"
    print "  (`libkorvalune_bench_floor.so`, class `BenchFloor`, never part of korvalunelib), so"
    print "  the library's Java call is set against the same work behind the same JNI transition."
    print "  The call adds to the floor only the key's copy out of the Java string and the flag."
    print "- **Percentiles.** Nearest rank over every timed call of a kind. The stand-in is"
    print "  `bench/LoopbackCompanion.h` natively and `com.sun.net.httpserver` in the JVM, both on"
    print "  127.0.0.1."
    print ""
    print "## The caller's cost of one report through the JVM"
    print ""
    print "| Call | median µs | p90 µs | p99 µs |"
    print "|---|---:|---:|---:|"
    percentiles("`KorvaluneSDKJNI.unlockAchievement`", lib)
    percentiles("`HttpClient.sendAsync`, the same empty POST (HTTP/1.1, request built once)", http)
    percentiles("in-JVM floor: port-file read + `std::thread` started (JNI)", jfloor)
    percentiles("empty `std::thread` started and detached (JNI)", jthread)
    unsettled = v[lib "unsettled"] + v[http "unsettled"] + v[jfloor "unsettled"] + v[jthread "unsettled"]
    if (unsettled > 0) {
        print ""
        printf "After %d of the timed calls the thread count stayed above its count before the call\n", unsettled
        print "for more than 200 ms: a thread that the JVM or HttpClient started meanwhile and kept."
    }
    print ""
    print "## The caller's cost of one report, native"
    print ""
    print "| Call | median µs | p90 µs | p99 µs |"
    print "|---|---:|---:|---:|"
    percentiles("`AchievementClient::unlockAchievement`", unlock)
    percentiles("floor: port-file read + `std::thread` started", floor)
    percentiles("floor + flag + copy of the key", "native.floor_with_key_")
    percentiles("empty `std::thread` started and detached", "native.thread_")
    print ""
    print "## Ratios"
    print ""
    print "| | median | p90 | p99 |"
    print "|---|---:|---:|---:|"
    ratios("Java call of the library ÷ in-JVM floor", lib, jfloor)
    ratios("Java call of the library ÷ `HttpClient.sendAsync`", lib, http)
    ratios("native call ÷ native floor", unlock, floor)
    print ""
    if (v[floor "median_us"] > v[unlock "median_us"]) {
        drift = halves(unlock); if (halves(floor) > drift) drift = halves(floor)
        printf "Natively the floor's median came out %s µs above the call's in this run, though the\n",
            fig(v[floor "median_us"] - v[unlock "median_us"])
        printf "call does all the floor does and more. Between the run's first and second halves the\n"
        printf "two medians moved by up to %s µs (call %s → %s, floor %s → %s),\n%s.\n", fig(drift),
            fig(v[unlock "first_half_median_us"]), fig(v[unlock "second_half_median_us"]),
            fig(v[floor "first_half_median_us"]), fig(v[floor "second_half_median_us"]),
            v[floor "median_us"] - v[unlock "median_us"] <= drift \
                ? "so the difference is within what the load did to them" \
                : "less than the difference: its cause is not known"
        print ""
    }
    print "## What the call before leaves behind"
    print ""
    print "Medians of the same calls as above, split by whether the call before sent a request"
    print "(whose thread had ended, and 1 ms idled, before this one began)."
    print ""
    print "| Call | after a request µs | after a call that sent none µs | × |"
    print "|---|---:|---:|---:|"
    after("`KorvaluneSDKJNI.unlockAchievement`", lib)
    after("`HttpClient.sendAsync`", http)
    after("in-JVM floor", jfloor)
    after("empty `std::thread` (JNI)", jthread)
    after("`AchievementClient::unlockAchievement` (native)", unlock)
    after("native floor", floor)
    after("empty `std::thread` (native)", "native.thread_")
    print ""
    print "## Parts, no thread started (median of 7 repetitions)"
    print ""
    print "| Part | µs | × native floor |"
    print "|---|---:|---:|"
    n = split("BM_GetPort|`getPort()`;BM_PortFilePath|port-file path from SystemDrive;" \
              "BM_PortFileOpen|opening and closing the port file (`std::ifstream`);" \
              "BM_EncodeKey/key:0|`encodeKey`, 9 bytes, none escaped;" \
              "BM_EncodeKey/key:1|`encodeKey`, 22 bytes, 11 escaped;" \
              "BM_EncodeKey/key:2|`encodeKey`, 64 bytes, none escaped;" \
              "BM_EncodeKey/key:3|`encodeKey`, 64 bytes, all escaped;" \
              "BM_SetSimul|`setSimul`, trace to /dev/null;" \
              "BM_SendRequest|a whole request as its thread makes it", parts, ";")
    for (i = 1; i <= n; i++) {
        split(parts[i], p, "|")
        x = v["native." p[1]]
        printf "| %s | %s | %s |\n", p[2], (x < 1 ? sprintf("%.3f", x) : fig(x)), ratio(x, v[floor "median_us"])
    }
    print ""
    print "`encodeKey` and the request run on the request thread, not the caller's. These parts"
    print "run back to back with warm caches, so they add up to less than a single call costs"
    print "after an idle gap."
    print ""
    print "## Cold start"
    print ""
    printf "The first report of a fresh JVM: %d JVMs of each kind, started in turn, median of each\n", v["jvm.cold.runs"]
    print "step. The stand-in runs in a JVM of its own, so that a fresh JVM has loaded nothing of"
    print "`java.net` for it. HttpClient's request is built from the port read before the timing;"
    print "the library's first call reads the port file itself."
    print ""
    print "| Step | median ms |"
    print "|---|---:|"
    c = "jvm.cold."
    lcold = v[c "library.load_us"] + v[c "library.first_call_us"]
    hcold = v[c "http.create_us"] + v[c "http.first_request_us"] + v[c "http.first_call_us"]
    printf "| `System.loadLibrary(\"korvalunelib\")` | %s |\n", fig(v[c "library.load_us"] / 1000)
    printf "| first `KorvaluneSDKJNI.unlockAchievement` | %s |\n", fig(v[c "library.first_call_us"] / 1000)
    printf "| **korvalunelib, both** | **%s** |\n", fig(lcold / 1000)
    printf "| `HttpClient.newHttpClient()` | %s |\n", fig(v[c "http.create_us"] / 1000)
    printf "| first `HttpRequest` built | %s |\n", fig(v[c "http.first_request_us"] / 1000)
    printf "| first `sendAsync` | %s |\n", fig(v[c "http.first_call_us"] / 1000)
    printf "| **HttpClient, all three** | **%s** |\n", fig(hcold / 1000)
    print ""
    arrived = v["jvm.companion.arrivals"]
    printf "korvalunelib's first report costs %s× HttpClient's (the medians' sums). The stand-in\n", ratio(lcold, hcold)
    printf "received %d of the %d first reports.\n", arrived, 2 * v["jvm.cold.runs"]
    print ""
    print "## Bursts through the JVM"
    print ""
    print "N calls at once from one Java thread, then waiting for all to arrive at the stand-in;"
    print "median of 5 rounds, the library's and HttpClient's in turn. Issued: the calls' time on"
    print "the calling thread, the game's own cost. Threads: peak of /proc/self/task above the count"
    print "before the burst (sampled every 0.5 ms). Memory: VmHWM above VmRSS before the burst (the"
    print "peak reset through /proc/self/clear_refs). HttpClient reuses its pooled threads."
    print ""
    print "| N | issued ms (lib / HttpClient) | all arrived ms (lib / HttpClient) | arrived × HttpClient | threads + (lib / HttpClient) | peak RSS + KiB (lib / HttpClient) | lost (lib / HttpClient) |"
    print "|---:|---:|---:|---:|---:|---:|---:|"
    split("1 10 100 1000", sizes, " ")
    for (i = 1; i <= 4; i++) {
        s = sizes[i]; j = "jvm.burst.library." s; h = "jvm.burst.http." s
        printf "| %s | %s / %s | %s / %s | %s | %d / %d | %d / %d | %d / %d |\n", s,
            fig(v[j ".issued_us"] / 1000), fig(v[h ".issued_us"] / 1000),
            fig(v[j ".arrived_us"] / 1000), fig(v[h ".arrived_us"] / 1000),
            ratio(v[j ".arrived_us"], v[h ".arrived_us"]),
            v[j ".threads"], v[h ".threads"], v[j ".rss_kib"], v[h ".rss_kib"], v[j ".lost"], v[h ".lost"]
    }
    if (v["jvm.burst.rss_from_vmhwm"] != 1) {
        print ""
        print "VmHWM could not be reset here: memory is the sampled VmRSS peak instead."
    }
    print ""
    print "## What the default stack size costs a burst"
    print ""
    d = "native.default_stack_"; k = "native.small_stack_"
    rd = "native.cache_raised.default_stack_"; rk = "native.cache_raised.small_stack_"
    printf "Each of the library's reports is a `std::thread` with glibc's default stack: %s KiB in\n", v["jvm.stack.default_kib"]
    printf "the JVM's process (the stack limit here is %s KiB). glibc keeps the stacks of ended\n", v["machine.stack_limit_kib"]
    print "threads for reuse only up to 40 MiB in all (`glibc.pthread.stack_cache_size`): four of"
    print "8 MiB against about 150 of 256 KiB. In a burst, then, nearly every new thread of the"
    print "default size maps a fresh stack and every ended one unmaps one."
    print ""
    print "Natively: 1,000 threads, each sleeping 200 µs (about a request's time), started at once"
    print "from one thread with `pthread_create` (`std::thread` takes no stack size); the two stack"
    print "sizes in a shuffled order, median of 7 bursts each. Then the same in a second process"
    print "with glibc's stack cache raised to 16 GiB, so that every stack is reused."
    print ""
    print "| Stack | all started ms | all ended ms | cache raised: all started ms | cache raised: all ended ms |"
    print "|---|---:|---:|---:|---:|"
    printf "| default (%s KiB) | %s | %s | %s | %s |\n", v["native.default_stack_kib"],
        fig(v[d "issued_ms"]), fig(v[d "ended_ms"]), fig(v[rd "issued_ms"]), fig(v[rd "ended_ms"])
    printf "| 256 KiB | %s | %s | %s | %s |\n",
        fig(v[k "issued_ms"]), fig(v[k "ended_ms"]), fig(v[rk "issued_ms"]), fig(v[rk "ended_ms"])
    print ""
    printf "The default stack made this burst %s ms longer to start than 256 KiB stacks did (%s× as\n",
        fig(v[d "issued_ms"] - v[k "issued_ms"]), ratio(v[d "issued_ms"], v[k "issued_ms"])
    printf "long); with the cache raised so that every stack is reused, the two stood at %s×. The\n",
        ratio(v[rd "issued_ms"], v[rk "issued_ms"])
    print "design keeps one `std::thread` per report, so this is reported here, not changed."
    print ""
    print "## In short"
    print ""
    printf "The library's Java call costs %s× the in-JVM floor at the median (%s× at p90, %s× at\n",
        ratio(v[lib "median_us"], v[jfloor "median_us"]), ratio(v[lib "p90_us"], v[jfloor "p90_us"]),
        ratio(v[lib "p99_us"], v[jfloor "p99_us"])
    printf "p99) and %s× `HttpClient.sendAsync` (%s× at p90, %s× at p99). Natively the call costs\n",
        ratio(v[lib "median_us"], v[http "median_us"]), ratio(v[lib "p90_us"], v[http "p90_us"]),
        ratio(v[lib "p99_us"], v[http "p99_us"])
    printf "%s× its floor at the median. A fresh JVM's first report costs %s× HttpClient's; a\n",
        ratio(v[unlock "median_us"], v[floor "median_us"]), ratio(lcold, hcold)
    printf "burst of 1,000 costs the calling thread %s× what HttpClient's does, and natively the\n",
        ratio(v["jvm.burst.library.1000.issued_us"], v["jvm.burst.http.1000.issued_us"])
    printf "default stack makes 1,000 short threads %s× as long to start as 256 KiB stacks.\n",
        ratio(v["native.default_stack_issued_ms"], v["native.small_stack_issued_ms"])
}
