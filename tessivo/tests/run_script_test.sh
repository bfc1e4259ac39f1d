#!/usr/bin/env bash
# scripts/run tessivo: the transmitter simulator starts beside the program, its
# port is printed, and it is gone when the program ends, by Ctrl+C (SIGINT to
# the whole group, as a terminal sends it) or when the program alone is ended.
#   run_script_test.sh <checkout> <build folder>
set -uo pipefail
# Job control: each started script gets a process group of its own, and does
# not start with SIGINT ignored as background commands otherwise do.
set -m
checkout=$1
export FIELDTOOLS_RUN_BUILD_DIR=$2 FIELDTOOLS_RUN_NO_BUILD=1 QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Starts scripts/run in a process group of its own; sets run_pid and port.
start() {
    mkfifo "$work/out.$1"
    "$checkout/scripts/run" tessivo --value 12.5 >"$work/out.$1" 2>&1 &
    run_pid=$!
    exec 3<"$work/out.$1"
    port=""
    local line
    while read -r -t 30 line <&3; do
        echo "scripts/run: $line"
        if [[ $line =~ (/dev/pts/[0-9]+) ]]; then
            port=${BASH_REMATCH[1]}
            break
        fi
    done
    # Drain the rest in the background so the script never blocks on its output.
    cat <&3 >/dev/null &
    exec 3<&-
}

# Waits at most 20 s for the script to end; its exit status in run_status.
finish() {
    touch "$work/waiting"
    ( sleep 20; [ -e "$work/waiting" ] && kill -KILL -- "-$run_pid" 2>/dev/null ) &
    local guard=$!
    wait "$run_pid"
    run_status=$?
    rm -f "$work/waiting"
    if [ "$run_status" -eq 137 ]; then
        fail "scripts/run did not end within 20 s"
    fi
    kill "$guard" 2>/dev/null
    wait "$guard" 2>/dev/null
}

for how in ctrl-c program-ends; do
    echo "--- $how"
    start "$how"
    if [ -z "$port" ]; then
        fail "$how: no port printed"
        kill -KILL -- "-$run_pid" 2>/dev/null
        continue
    fi
    [ -e "$port" ] || fail "$how: the simulator's port $port is not there"
    # The port is printed just before the program starts: give a loaded
    # machine up to 20 s to start it.
    program=""
    for _ in $(seq 200); do
        program=$(pgrep -g "$run_pid" -x tessivo) && break
        sleep 0.1
    done
    [ -n "$program" ] || fail "$how: the program is not running"
    if [ "$how" = ctrl-c ]; then
        kill -INT -- "-$run_pid"
    else
        kill -TERM "$program"
    fi
    finish
    echo "scripts/run ended with $run_status"
    [ ! -e "$port" ] || fail "$how: the simulator's port $port is still there"
    if pgrep -g "$run_pid" >/dev/null; then
        fail "$how: processes left: $(pgrep -a -g "$run_pid")"
        kill -KILL -- "-$run_pid" 2>/dev/null
    fi
done

# --no-sim starts no simulator.
"$checkout/scripts/run" tessivo --no-sim >"$work/real" 2>&1 &
run_pid=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do
    program=$(pgrep -g "$run_pid" -x tessivo) && break
    sleep 0.2
done
[ -n "${program:-}" ] || fail "real port: the program is not running"
pgrep -g "$run_pid" -f transmitter-sim >/dev/null && fail "real port: a simulator runs"
kill -INT -- "-$run_pid" 2>/dev/null
finish

[ "$failures" -eq 0 ] && echo "passed"
exit "$failures"
