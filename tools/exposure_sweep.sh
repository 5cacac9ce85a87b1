#!/usr/bin/env bash
# Does k stay where it is when only the exposure changes? The real
# eclipse-measure binary on the same physical scenes at x0.5, x1, x2 and x4:
#   tools/exposure_sweep.sh BUILD_DIR COUNT WIDTHxHEIGHT [FIRST_SEED] [KIND]
# makes the scenes with make_eclipses (KIND physical, small, deep or
# overexposed; JPEG, one in five BMP), measures each exposure with
# --penumbra --csv (each photograph on its own), and prints per scene the k
# of each exposure that was measured (any status), the spread of those k in
# units of their median standard deviation, and whether the scene holds:
# measured at three exposures or more, the spread within 3 median sd.
set -euo pipefail
build=$1
count=$2
size=$3
seed=${4:-1}
kind=${5:-physical}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for times in 0.5 1 2 4; do
  "$build/tools/make_eclipses" "$dir/x$times" "$count" "$size" "$seed" "$kind" jpg "$times"
  "$build/app/eclipse-measure" --quiet --no-neighbour-start --penumbra --csv "$dir/x$times/measured.csv" \
    "$dir/x$times"/sim-* >/dev/null || true
  # times, scene's file name, status, k, k's sd (k empty where not measured)
  awk -F, -v t="$times" 'FNR > 1 { n = split($1, p, "/"); print t, p[n], ($2 == "ok" ? "ok" : "flagged"), $21, $22 }' \
    "$dir/x$times/measured.csv" >>"$dir/rows.txt"
done
awk '
  NR == FNR { if (FNR > 1) { split($0, col, ","); truth[col[1]] = col[8] } next }
  $4 != "" { n[$2]++; k[$2, n[$2]] = $4; sd[$2, n[$2]] = $5; line[$2] = line[$2] sprintf("  x%s %.4f +- %.4f (%s)", $1, $4, $5, $3) }
  END {
    held = 0; scenes = 0
    for (f in truth) {
      scenes++
      m = n[f] + 0
      if (m == 0) { printf "%s: measured at no exposure\n", f; continue }
      # the median of the sds (insertion sort: four values at most)
      for (i = 1; i <= m; i++) s[i] = sd[f, i]
      for (i = 2; i <= m; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { x = s[j]; s[j] = s[j - 1]; s[j - 1] = x }
      med = m % 2 ? s[(m + 1) / 2] : (s[m / 2] + s[m / 2 + 1]) / 2
      lo = hi = k[f, 1]
      for (i = 2; i <= m; i++) { if (k[f, i] < lo) lo = k[f, i]; if (k[f, i] > hi) hi = k[f, i] }
      spread = med > 0 ? (hi - lo) / med : 0
      ok = m >= 3 && spread <= 3
      held += ok
      printf "%s (k %.4f):%s; spread %.2f median sd: %s\n", f, truth[f], line[f], spread, ok ? "holds" : "does not hold"
    }
    printf "%d of %d scenes measured at 3 exposures or more with k within 3 median sd\n", held, scenes >summary
  }
' summary="$dir/summary.txt" "$dir/x1/truth.csv" "$dir/rows.txt" | sort -V
cat "$dir/summary.txt"
