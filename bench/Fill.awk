# Fills the report's Markdown template with figures:
#
#   awk -f bench/Fill.awk FIGURES TEMPLATE > REPORT
#
# FIGURES holds "name value" lines (bench/Figures.awk writes them). In TEMPLATE:
#
#   {{name}}          the figure's value
#   {{name?A|B}}      A if the figure is above 0, else B
#   {{name?A|B|C}}    A if it is above 0, B if below, C if 0
#   {{if name}}       on lines of their own: the lines up to {{else}} or {{end}}
#   {{else}}          only if the figure is above 0, those after {{else}} only
#   {{end}}           if not; blocks nest
#   {{each name}}     on lines of their own: the lines up to {{end}} once for
#   {{end}}           each word of the figure, every @ in them standing for it
#
# A placeholder whose figure is missing is an error, in a kept block or not,
# so that the template can name only figures that the runs give. Nothing is
# written then.

function fail(message) {
    printf "Fill.awk: %s:%d: %s\n", template, line_number, message > "/dev/stderr"
    exit 1
}

function figure(name) {
    if (!(name in figures)) {
        fail("no figure named '" name "'")
    }
    return figures[name]
}

# The line with its placeholders replaced.
function fill(line,    out, body, name, choices, n, value) {
    out = ""
    while (match(line, /\{\{[^{}]*\}\}/)) {
        body = substr(line, RSTART + 2, RLENGTH - 4)
        out = out substr(line, 1, RSTART - 1)
        line = substr(line, RSTART + RLENGTH)
        if (index(body, "?") == 0) {
            out = out figure(body)
            continue
        }
        name = substr(body, 1, index(body, "?") - 1)
        n = split(substr(body, index(body, "?") + 1), choices, "|")
        if (n != 2 && n != 3) {
            fail("two or three choices wanted in {{" body "}}")
        }
        value = figure(name) + 0
        out = out (value > 0 ? choices[1] : (n == 2 || value < 0) ? choices[2] : choices[3])
    }
    if (index(line, "{{") || index(line, "}}")) {
        fail("a stray {{ or }}")
    }
    return out line
}

function emit(line) {
    line = fill(line)
    if (kept[depth]) {
        report[++lines] = line
    }
}

NR == FNR {
    figures[$1] = substr($0, length($1) + 2)
    next
}

{ text[FNR] = $0 }

END {
    template = FILENAME
    depth = 0
    kept[0] = 1
    for (line_number = 1; line_number in text; line_number++) {
        line = text[line_number]
        if (line ~ /^\{\{if [^{}]+\}\}$/) {
            holds[++depth] = figure(substr(line, 6, length(line) - 7)) + 0 > 0
            kept[depth] = kept[depth - 1] && holds[depth]
        } else if (line == "{{else}}") {
            if (depth == 0) {
                fail("{{else}} outside {{if}}")
            }
            kept[depth] = kept[depth - 1] && !holds[depth]
        } else if (line == "{{end}}") {
            if (depth == 0) {
                fail("{{end}} with nothing to end")
            }
            depth--
        } else if (line ~ /^\{\{each [^{}]+\}\}$/) {
            words = split(figure(substr(line, 8, length(line) - 9)), word, " ")
            start = line_number
            while ((line_number + 1) in text && text[line_number + 1] != "{{end}}") {
                if (text[++line_number] ~ /^\{\{(if|each) |^\{\{else\}\}$/) {
                    fail("blocks within {{each}}")
                }
            }
            if (!((++line_number) in text)) {
                fail("{{each}} without {{end}}")
            }
            for (w = 1; w <= words; w++) {
                for (i = start + 1; i < line_number; i++) {
                    row = text[i]
                    gsub(/@/, word[w], row)
                    emit(row)
                }
            }
        } else {
            emit(line)
        }
    }
    if (depth != 0) {
        fail("{{if}} without {{end}}")
    }
    for (i = 1; i <= lines; i++) {
        print report[i]
    }
}
