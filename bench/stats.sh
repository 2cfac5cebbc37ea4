# Sourced by the bench scripts: how a figure is made of runs, and how far to trust it.
#
# Each figure is the median of its runs. Beside it stands the interval that holds the true
# median with about 95% confidence, whatever the runs' distribution: the runs of ranks k and
# n+1-k in order, k = floor((n - 1.96 sqrt(n)) / 2), at least 1 (for 5 to 8 runs that is the
# smallest and the largest run; for 15 runs the 3rd and the 13th). A ratio is the median of
# the ratios of runs made side by side (at the same time, or one right after the other), so
# that a change of the machine's load falls on both programs of a pair alike.
# A ratio against a goal is
#   met        when the whole interval is at or below the goal,
#   NOT met    when the whole interval is above it,
#   undecided  otherwise: the runs are too spread to tell; run again on a quieter machine,
# and it is trusted when the interval is narrower than half the goal's margin (for a goal of
# 1.1, narrower than 0.05), which is what lets three runs of the bench agree within 0.05.

bench_calc() { awk "BEGIN { printf \"%.3f\", $* }"; }

# bench_summary < VALUES: "MEDIAN LOW HIGH" of the numbers read, one a line ("-" ignored);
# nothing when there are none.
bench_summary() {
  grep -E '^-?[0-9.]+([eE][-+]?[0-9]+)?$' | sort -g | awk '
    { a[++n] = $1 }
    END {
      if (n == 0) exit
      median = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      k = int((n - 1.96 * sqrt(n)) / 2)
      if (k < 1) k = 1
      printf "%g %g %g\n", median, a[k], a[n + 1 - k]
    }'
}

# bench_column FILE N: column N of a file of runs, one run a line.
bench_column() { cut -d' ' -f"$2" "$1"; }

# bench_ratios FILE_A N FILE_B M: the ratio of column N of FILE_A to column M of FILE_B,
# line by line (the runs made side by side); a line with either missing or zero is left out.
bench_ratios() {
  paste -d' ' <(cut -d' ' -f"$2" "$1") <(cut -d' ' -f"$4" "$3") |
    awk '$1 ~ /^[0-9.]+$/ && $2 ~ /^[0-9.]+$/ && $2 > 0 { printf "%.4f\n", $1 / $2 }'
}

# bench_show FORMAT < VALUES: "MEDIAN (LOW-HIGH)" with each number printed in FORMAT.
bench_show() {
  local median low high
  read -r median low high < <(bench_summary) || { echo "-"; return; }
  awk -v f="$1" -v m="$median" -v lo="$low" -v hi="$high" 'BEGIN { printf f " (" f "-" f ")", m, lo, hi }'
}

# bench_verdict GOAL < RATIOS: "ratio MEDIAN (LOW-HIGH), goal GOAL: met|NOT met|undecided,
# trusted|too spread to trust".
bench_verdict() {
  local goal=$1 median low high
  read -r median low high < <(bench_summary) || { echo "no runs"; return; }
  awk -v m="$median" -v lo="$low" -v hi="$high" -v g="$goal" 'BEGIN {
    verdict = hi <= g ? "met" : lo > g ? "NOT met" : "undecided"
    trust = hi - lo < (g - 1) / 2 ? "trusted" : "too spread to trust"
    printf "ratio %.3f (%.3f-%.3f), goal %s: %s, %s (interval %.3f wide)", m, lo, hi, g,
      verdict, trust, hi - lo
  }'
}
