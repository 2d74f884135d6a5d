# Side-by-side runs with Siril, shared by the benchmark scripts (sourced, not run): the frames
# through siril-cli's convert, register and stack (average, no rejection, no normalisation),
# timed runs, and paired runs in alternating order with the medians of their times and ratios.
# The sourcing script sets WORK (a folder for scratch files) before calling these.

SIRIL=$(command -v siril-cli || true)

# siril_usable: true when siril-cli and /usr/bin/time are there; else says why not.
siril_usable() {
    if [ -z "$SIRIL" ]; then
        echo "siril: siril-cli is not installed (apt-get install siril); no side-by-side figures"
        return 1
    fi
    if ! { [ -x /usr/bin/time ] && /usr/bin/time -f "%e" true >/dev/null 2>&1; }; then
        echo "siril: /usr/bin/time is missing; no side-by-side figures"
        return 1
    fi
}

siril_version() { "$SIRIL" --version 2>/dev/null | head -n 1; }

# timed COMMAND...: its wall seconds in T_WALL and peak resident MB in T_PEAK; its output in
# $WORK/timed.log.
timed() {
    if ! /usr/bin/time -o "$WORK/timed.stats" -f "%e %M" "$@" >"$WORK/timed.log" 2>&1; then
        echo "bench: failed: $*" >&2
        tail -n 5 "$WORK/timed.log" >&2
        return 1
    fi
    read -r T_WALL T_PEAK < "$WORK/timed.stats"
    T_PEAK=$((T_PEAK / 1024))
}

# siril_stack THREADS CONVERT_OPTION FILE...: one timed Siril run over the frames (CONVERT_OPTION
# is "" or -debayer); Siril's log stays in $WORK/siril.log.
siril_stack() {
    local threads=$1 convert=$2 dir
    shift 2
    dir="$(realpath "$WORK")/siril"
    rm -rf "$dir"
    mkdir -p "$dir"
    for f in "$@"; do ln -s "$(realpath "$f")" "$dir/"; done
    cat >"$dir/run.ssf" <<EOS
requires 1.0.0
setcpu $threads
convert frame $convert -out=seq
cd seq
register frame
stack r_frame rej n -nonorm -out=result
close
EOS
    local status=0
    timed "$SIRIL" -s "$dir/run.ssf" -d "$dir" || status=1
    cp "$WORK/timed.log" "$WORK/siril.log"
    rm -rf "$dir"
    return $status
}

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# paired_runs PAIRS OURS THEIRS: runs the two commands (each a string of a command and its
# arguments, run with eval; each must leave T_WALL and T_PEAK) PAIRS times, in alternating order.
# Sets P_OURS, P_THEIRS (median seconds), P_RATIO (median of the ratios ours / theirs),
# P_OURS_PEAK and P_THEIRS_PEAK (largest MB). Fails when a run fails.
paired_runs() {
    local pairs=$1 ours=$2 theirs=$3
    local a b pa pb k
    local times_ours=() times_theirs=() ratios=()
    P_OURS_PEAK=0 P_THEIRS_PEAK=0
    for ((k = 0; k < pairs; ++k)); do
        if ((k % 2 == 0)); then
            eval "$ours" || return 1
            a=$T_WALL pa=$T_PEAK
            eval "$theirs" || return 1
            b=$T_WALL pb=$T_PEAK
        else
            eval "$theirs" || return 1
            b=$T_WALL pb=$T_PEAK
            eval "$ours" || return 1
            a=$T_WALL pa=$T_PEAK
        fi
        times_ours+=("$a")
        times_theirs+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
        ((pa > P_OURS_PEAK)) && P_OURS_PEAK=$pa
        ((pb > P_THEIRS_PEAK)) && P_THEIRS_PEAK=$pb
    done
    P_OURS=$(printf '%s\n' "${times_ours[@]}" | median)
    P_THEIRS=$(printf '%s\n' "${times_theirs[@]}" | median)
    P_RATIO=$(printf '%s\n' "${ratios[@]}" | median)
}

# goal_word RATIO GOAL: "met" or "NOT met".
goal_word() { awk -v r="$1" -v g="$2" 'BEGIN { print r <= g ? "met" : "NOT met" }'; }
