# Turns what the benchmark programs printed, run by run, into the figures
# that the report's template names (bench/Report.md.in):
#
#   awk -f bench/Figures.awk RUNS > FIGURES
#
# RUNS holds "run name value" lines: run 0 for what is taken once (the
# machine, the script's own counts), 1, 2, ... for each run of a program, the
# cold starts numbered on their own. Out come "name value" lines, formatted:
#
# - each figure as its median over the runs, and NAME.range its lowest and
#   highest ("lowest–highest"). Times in ns (_ns) become µs (_us), and every
#   time in µs is given in ms (_ms) too.
# - each ratio below, taken run by run: its median, .range, .spread
#   ("median (lowest–highest)"), .sign (1, 0 or -1 as its median, as shown,
#   is above, at or below 1) and .agree (1 if every run, as shown, lies on
#   the same side of 1 as the median, or at 1 with it).
# - what the conditional notes go by (note.*).
#
# Medians are nearest rank, as the programs take them: of n values the
# ceil(n/2)-th smallest.

function numeric(x) { return x ~ /^-?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$/ }

function grouped(x,    s, out, sign) {
    s = sprintf("%.0f", x)
    sign = ""
    if (s ~ /^-/) { sign = "-"; s = substr(s, 2) }
    out = ""
    while (length(s) > 3) {
        out = "," substr(s, length(s) - 2) out
        s = substr(s, 1, length(s) - 3)
    }
    return sign s out
}

# Three significant figures or so; whole numbers as they are.
function time(x) {
    if (x == int(x) || x >= 1000) return grouped(x)
    return x < 1 ? sprintf("%.3f", x) : x < 10 ? sprintf("%.2f", x) : sprintf("%.1f", x)
}

function bytes(x,    unit) {
    for (unit = 3; unit > 0; unit--) {
        if (x % (1024 ^ unit) == 0) {
            return grouped(x / 1024 ^ unit) " " (unit == 3 ? "GiB" : unit == 2 ? "MiB" : "KiB")
        }
    }
    return grouped(x) " bytes"
}

function formatted(name, x) {
    if (!numeric(x)) return x
    if (name ~ /_(us|ms)$/) return time(x)
    if (name ~ /_bytes$/) return bytes(x)
    return x == int(x) ? grouped(x) : sprintf("%.2f", x)
}

function out(name, value) { printf "%s %s\n", name, value }

# A value of `name` for `run`, kept in the order the runs came; a time in µs
# also in ms.
function keep(run, name, value) {
    if (!((name, run) in value_of)) {
        runs_of[name] = runs_of[name] " " run
        if (!(name in seen)) { seen[name] = 1; names[++name_count] = name }
    }
    value_of[name, run] = value
    if (name ~ /_us$/ && numeric(value)) {
        sub(/_us$/, "_ms", name)
        keep(run, name, value / 1000)
    }
}

# The median of the numbers in `list` (space-separated); their lowest and
# highest in `low` and `high`.
function spread(list,    v, n, i, j, x) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++) {
        x = v[i] + 0
        for (j = i - 1; j >= 1 && v[j] + 0 > x; j--) v[j + 1] = v[j]
        v[j + 1] = x
    }
    low = v[1] + 0; high = v[n] + 0
    return v[int((n + 1) / 2)] + 0
}

function values(name,    list, r, n, i) {
    list = ""
    n = split(runs_of[name], r, " ")
    for (i = 1; i <= n; i++) list = list " " value_of[name, r[i]]
    return list
}

# `name` as numerator ÷ denominator, run by run; kept as a figure of its own
# so that a ratio can be taken of ratios.
function ratio(name, numerator, denominator,    r, n, i, list, taken, above, below, m, shown, sign) {
    if (!(numerator in seen) || !(denominator in seen)) {
        printf "Figures.awk: no figure %s or %s for %s\n", numerator, denominator, name > "/dev/stderr"
        exit 1
    }
    n = split(runs_of[numerator], r, " ")
    list = ""; taken = 0; above = 0; below = 0
    for (i = 1; i <= n; i++) {
        if ((denominator, r[i]) in value_of && value_of[denominator, r[i]] > 0) {
            keep(r[i], name, value_of[numerator, r[i]] / value_of[denominator, r[i]])
            list = list " " value_of[name, r[i]]
            taken++
            above += sprintf("%.2f", value_of[name, r[i]]) + 0 > 1
            below += sprintf("%.2f", value_of[name, r[i]]) + 0 < 1
        }
    }
    if (list == "") {
        printf "Figures.awk: no run gives both %s and %s for %s\n", numerator, denominator, name > "/dev/stderr"
        exit 1
    }
    m = spread(list)
    shown = sprintf("%.2f", m) + 0
    ratios[name] = 1
    out(name, sprintf("%.2f", m))
    out(name ".range", sprintf("%.2f–%.2f", low, high))
    out(name ".spread", sprintf("%.2f (%.2f–%.2f)", m, low, high))
    sign = shown > 1 ? 1 : shown < 1 ? -1 : 0
    out(name ".sign", sign)
    out(name ".agree", sign > 0 ? above == taken : sign < 0 ? below == taken : above + below == 0)
}

# A per-run figure, the sum of others (space-separated) in that run.
function total(name, parts,    part, count, r, n, i, j, sum) {
    count = split(parts, part, " ")
    n = split(runs_of[part[1]], r, " ")
    for (i = 1; i <= n; i++) {
        sum = 0
        for (j = 1; j <= count; j++) sum += value_of[part[j], r[i]]
        keep(r[i], name, sum)
    }
}

{
    value = substr($0, length($1 " " $2) + 2)
    name = $2
    if (name ~ /_ns$/ && numeric(value)) {
        sub(/_ns$/, "_us", name)
        value /= 1000
    }
    keep($1, name, value)
}

END {
    # The caller's cost: each call against its floor and HttpClient, quiet and
    # under load, and what the load did to each kind.
    split("median p90 p99", stats, " ")
    split("library http floor thread", kinds, " ")
    for (s = 1; s <= 3; s++) {
        p = stats[s]
        ratio("ratio.native.unlock_floor." p, "native.unlock_" p "_us", "native.floor_" p "_us")
        for (set = 1; set <= 2; set++) {
            from = set == 1 ? "jvm" : "jvm_load"
            to = set == 1 ? "ratio.jvm." : "ratio.load."
            ratio(to "library_floor." p, from ".call.library." p "_us", from ".call.floor." p "_us")
            ratio(to "library_http." p, from ".call.library." p "_us", from ".call.http." p "_us")
        }
        for (k = 1; k <= 4; k++) {
            ratio("ratio.growth." kinds[k] "." p, "jvm_load.call." kinds[k] "." p "_us", "jvm.call." kinds[k] "." p "_us")
        }
        # How many times as much as HttpClient's the library's call grew.
        ratio("ratio.growth.library_http." p, "ratio.growth.library." p, "ratio.growth.http." p)
    }
    for (k = 1; k <= 4; k++) {
        c = "jvm.call." kinds[k] "."
        ratio("ratio.after.jvm." kinds[k], c "after_request_median_us", c "after_none_median_us")
    }
    split("unlock floor thread", native_kinds, " ")
    for (k = 1; k <= 3; k++) {
        c = "native." native_kinds[k] "_"
        ratio("ratio.after.native." native_kinds[k], c "after_request_median_us", c "after_none_median_us")
    }

    # The parts, each against the native floor; encodeKey's keys as a list.
    for (i = 1; i <= name_count; i++) {
        if (names[i] ~ /^native\.BM_[^.]*\.time_us$/) {
            part = substr(names[i], length("native.") + 1, length(names[i]) - length("native..time_us"))
            ratio("ratio.part." part, names[i], "native.floor_median_us")
            if (part ~ /^BM_EncodeKey\/key:/) {
                keys = keys (keys == "" ? "" : " ") substr(part, length("BM_EncodeKey/key:") + 1)
            }
        }
    }
    keep(0, "native.encode_keys", keys)

    # Cold starts: each JVM's steps summed, then the library's total against
    # HttpClient's, JVM by JVM (they ran in turn).
    total("jvm.cold.library.total_us", "jvm.cold.library.load_us jvm.cold.library.first_call_us")
    total("jvm.cold.http.total_us", "jvm.cold.http.create_us jvm.cold.http.first_request_us jvm.cold.http.first_call_us")
    ratio("ratio.cold", "jvm.cold.library.total_us", "jvm.cold.http.total_us")

    # Bursts: the library's against HttpClient's at each size, and the largest.
    n = split(value_of["jvm.burst.sizes", 1], sizes, " ")
    largest = 0
    for (i = 1; i <= n; i++) {
        ratio("ratio.burst." sizes[i] ".issued", "jvm.burst.library." sizes[i] ".issued_us",
              "jvm.burst.http." sizes[i] ".issued_us")
        ratio("ratio.burst." sizes[i] ".arrived", "jvm.burst.library." sizes[i] ".arrived_us",
              "jvm.burst.http." sizes[i] ".arrived_us")
        if (sizes[i] + 0 > largest + 0) largest = sizes[i]
    }
    keep(0, "jvm.burst.largest", largest)
    ratio("ratio.burst.largest.issued", "jvm.burst.library." largest ".issued_us",
          "jvm.burst.http." largest ".issued_us")

    # The stack's cost to a burst, with glibc's stack cache as it is and raised.
    ratio("ratio.stack.issued", "native.default_stack_issued_ms", "native.small_stack_issued_ms")
    ratio("ratio.stack_raised.issued", "native.cache_raised.default_stack_issued_ms",
          "native.cache_raised.small_stack_issued_ms")

    # Rounds of one call of each kind, shuffled within the round: how often a
    # call would come right after a request, out of k² (k kinds, m reporting).
    k = value_of["native.kinds", 1]; m = value_of["native.reporting_kinds", 1]
    keep(0, "order.rounds.not_reporting", m * (k + 1) " in " k * k)
    keep(0, "order.rounds.reporting", ((m - 1) * k + m) " in " k * k)

    # Note: the native floor's median above the call's, in how many runs, by
    # how much at most, and whether that stays within how far the two medians
    # moved between the halves of those runs.
    n = split(runs_of["native.unlock_median_us"], r, " ")
    above = 0; by = 0; drift = 0; within = 1
    for (i = 1; i <= n; i++) {
        d = value_of["native.floor_median_us", r[i]] - value_of["native.unlock_median_us", r[i]]
        if (d <= 0) continue
        moved = 0
        for (k = 1; k <= 2; k++) {
            c = "native." (k == 1 ? "unlock" : "floor")
            x = value_of[c "_first_half_median_us", r[i]] - value_of[c "_second_half_median_us", r[i]]
            if (x < 0) x = -x
            if (x > moved) moved = x
        }
        above++
        if (d > by) by = d
        if (moved > drift) drift = moved
        if (d > moved) within = 0
    }
    keep(0, "note.floor_above.runs", above)
    keep(0, "note.floor_above.by_us", by)
    keep(0, "note.floor_above.drift_us", drift)
    keep(0, "note.floor_above.within", above > 0 && within)

    # Note: calls after which the thread count did not come back in time.
    for (i = 1; i <= name_count; i++) {
        if (names[i] ~ /^jvm(_load)?\.call\.[^.]+\.unsettled$/) {
            n = split(values(names[i]), v, " ")
            for (j = 1; j <= n; j++) unsettled[substr(names[i], 1, index(names[i], ".") - 1)] += v[j]
        }
    }
    keep(0, "note.unsettled.jvm", unsettled["jvm"] + 0)
    keep(0, "note.unsettled.jvm_load", unsettled["jvm_load"] + 0)
    keep(0, "note.rss_sampled", value_of["jvm.burst.rss_from_vmhwm", 1] != 1)

    # Every other figure: its median over the runs, lowest and highest.
    for (i = 1; i <= name_count; i++) {
        name = names[i]
        if (name in ratios) continue
        list = values(name)
        if (split(list, v, " ") != split(runs_of[name], r, " ") || !numeric(v[1])) {
            # Words, the same in every run: the first run's.
            split(runs_of[name], r, " ")
            out(name, value_of[name, r[1]])
            continue
        }
        m = spread(list)
        out(name, formatted(name, m))
        out(name ".range", formatted(name, low) "–" formatted(name, high))
    }
}
