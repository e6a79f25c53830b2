# Sourced by the benchmark scripts. On a virtual machine the host may run other guests on the
# cores this one counts as its own: a thread that is ready to run then waits while the clock
# goes on ("steal" in /proc/stat). Multi-threaded runs suffer far more from it than a single
# `cat`, so a figure is only worth comparing with the steal share it was measured at.
#   mark=$(cpu_ticks); ...; steal_percent "$mark"
# prints the share of the processor time asked for since the mark (busy time and stolen time
# together) that the host kept; 0.0 elsewhere than Linux.
cpu_ticks() {
    if [[ -r /proc/stat ]]; then
        # user nice system idle iowait irq softirq steal: all but idle and iowait was asked for
        awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $9; exit }' /proc/stat
    else
        echo "0 0"
    fi
}
steal_percent() {
    local before=$1
    awk -v b="$before" -v a="$(cpu_ticks)" 'BEGIN {
        split(b, x, " "); split(a, y, " ")
        asked = y[1] - x[1]
        printf "%.1f", (asked > 0 ? 100 * (y[2] - x[2]) / asked : 0)
    }'
}
