# Sourced by the benchmark scripts. On a virtual machine the host may run other guests on the
# cores this one counts as its own: the guest's processor time then stands still while its
# clock goes on ("steal" in /proc/stat). Multi-threaded runs suffer far more from it than a
# single `cat`, so a figure is only worth comparing with the steal share it was measured at.
#   mark=$(cpu_ticks); ...; steal_percent "$mark"   prints the steal share of all processor
#                                                   time since the mark (0.0 elsewhere than Linux)
cpu_ticks() {
    if [[ -r /proc/stat ]]; then
        awk '/^cpu / { total = 0; for (i = 2; i <= NF; ++i) total += $i; print total, $9; exit }' \
            /proc/stat
    else
        echo "0 0"
    fi
}
steal_percent() {
    local before=$1
    awk -v b="$before" -v a="$(cpu_ticks)" 'BEGIN {
        split(b, x, " "); split(a, y, " ")
        total = y[1] - x[1]
        printf "%.1f", (total > 0 ? 100 * (y[2] - x[2]) / total : 0)
    }'
}
