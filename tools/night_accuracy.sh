#!/usr/bin/env bash
# The night's k from the shadow's track, on the real binaries, against the
# truth: nights of the physical shadow rendered by make_night, measured by
# eclipse-measure --penumbra with the Moon's and the Sun's radii typed:
#   tools/night_accuracy.sh BUILD_DIR FIRST_SEED LAST_SEED [equatorial|-] [flat|real|moonface]
# Seed s renders a night with its own Moon's face, exposure, seeing, glow,
# haze and tone curve, the frame turned by (47 s mod 360) - 180 degrees: for
# s mod 3 = 0 twelve photographs of 2021-11-19 from 07:30 UTC, for s mod 3 =
# 1 twelve of 2008-08-16 from 19:40 UTC (both 15 minutes apart), for s mod
# 3 = 2 ten of the shallow eclipse of 2023-10-28 from 19:36 UTC (8 minutes
# apart). With `equatorial` the frames are turned by the ephemeris and the
# track fitted straight (--mount equatorial), else as a parabola (- or
# nothing). With `flat` each night is read divided by its Moon's face
# (--flat, the night's full.jpg); with `real` the nights show the real
# Moon's face (make_night ... real), read as they are; with `moonface` the
# same nights read divided by the built-in map's face (--moon-face). Prints a
# line per night, then per eclipse the median and worst error, the share
# within 3 deviations, the median error / deviation and the median
# deviation of the track's k, and the median error of the weighted mean of
# the ok rows; last, over every night, each photograph's own k with status
# ok: how many, the median error and the share within 3 sd.
set -euo pipefail
build=$1
first=$2
last=$3
mount=""
if [ -n "${4:-}" ] && [ "$4" != "-" ]; then mount="--mount $4"; fi
face=${5:-}
shadow=physical
case "$face" in
  ""|flat) ;;
  real|moonface) shadow=real ;;
  *) echo "night_accuracy.sh: the fifth argument is flat, real or moonface, not '$face'" >&2; exit 2 ;;
esac
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for s in $(seq "$first" "$last"); do
  case $((s % 3)) in
    0) name=2021-11-19 start=2021-11-19T07:30:00Z n=12 step=15 ;;
    1) name=2008-08-16 start=2008-08-16T19:40:00Z n=12 step=15 ;;
    2) name=2023-10-28 start=2023-10-28T19:36:00Z n=10 step=8 ;;
  esac
  d="$dir/$s"
  "$build/tools/make_night" "$d" "$start" "$n" "$step" 1 $(( (s * 47) % 360 - 180 )) "$shadow" "$s" >/dev/null
  # The truth and the radii at the middle of the night.
  read -r truth a sun < <(awk -F, -v m=$((n / 2 + 2)) 'NR == 2 { k = $3 } NR == m { a = $5; s = $6 } END { print k, a, s }' "$d/truth.csv")
  # shellcheck disable=SC2086
  option=()
  if [ "$face" = flat ]; then option=(--flat "$d/full.jpg"); fi
  if [ "$face" = moonface ]; then option=(--moon-face); fi
  "$build/app/eclipse-measure" --quiet --penumbra $mount "${option[@]}" --moon-radius "$a" \
    --sun-radius "$sun" --csv "$d/rows.csv" "$d"/night-*.jpg \
    >"$d/out.txt" 2>&1 || true
  # Each photograph's own k against its truth: file's name, status, k, k's sd, true k.
  awk -F, 'NR == FNR { if (FNR > 1) truth[$1] = $3; next }
           FNR > 1 && $21 != "" { n = split($1, p, "/"); print p[n], ($2 == "ok" ? "ok" : "flagged"), $21, $22, truth[p[n]] }' \
    "$d/truth.csv" "$d/rows.csv" >>"$dir/rows.txt"
  awk -v s="$s" -v name="$name" -v t="$truth" '
    /^k +weighted mean/ { mean = $4 }
    /^k from the shadow.s track [0-9]/ { k = $6; sd = $8 }
    /^k from the shadow.s track:/ { why = $0; sub(/^k from the shadow.s track: /, "", why) }
    END {
      line = sprintf("seed %d %s: truth %.5f", s, name, t)
      if (mean != "") line = line sprintf("  mean %+.2f %%", 100 * (mean - t) / t)
      if (k != "") line = line sprintf("  track %+.3f %% sd %.3f %% pull %+.2f", 100 * (k - t) / t, 100 * sd / t, (k - t) / sd)
      else line = line "  no track: " why
      print line
    }' "$d/out.txt"
done | tee "$dir/nights.txt"
echo
awk '
  { split($3, w, ":"); night = $3; sub(/:$/, "", night) }
  / track / {
    for (i = 1; i <= NF; i++) {
      if ($i == "track") { e = $(i + 1); sd = $(i + 4); p = $(i + 7) }
    }
    n[night]++; err[night, n[night]] = (e < 0 ? -e : e); pull[night, n[night]] = (p < 0 ? -p : p); dev[night, n[night]] = sd
  }
  / mean / {
    for (i = 1; i <= NF; i++) if ($i == "mean") { e = $(i + 1); m[night]++; merr[night, m[night]] = (e < 0 ? -e : e) }
  }
  { nights[night]++ }
  function median(a, key, count,    i, j, v, t) {
    for (i = 1; i <= count; i++) v[i] = a[key, i]
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return count ? v[int((count + 1) / 2)] : 0
  }
  END {
    for (night in nights) {
      worst = 0; within = 0
      for (i = 1; i <= n[night]; i++) { if (err[night, i] > worst) worst = err[night, i]; if (pull[night, i] <= 3) within++ }
      printf "%s: %d of %d nights with a track; its k: median error %.2f %%, worst %.2f %%, %d of %d within 3 sd, median error/sd %.2f, median sd %.2f %%; weighted mean of the ok rows (%d nights): median error %.2f %%\n",
        night, n[night], nights[night], median(err, night, n[night]), worst, within, n[night], median(pull, night, n[night]),
        median(dev, night, n[night]), m[night], median(merr, night, m[night])
    }
  }' "$dir/nights.txt"
awk '$2 == "ok" && $5 > 0 {
       e = ($3 - $5) / $5; e = e < 0 ? -e : e; n++; err[n] = e; if (e * $5 <= 3 * $4) within++
     }
     END {
       for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (err[j] < err[i]) { t = err[i]; err[i] = err[j]; err[j] = t }
       if (n) printf "photographs with status ok: %d; their own k: median error %.2f %%, %d of %d within 3 sd\n", n, 100 * err[int((n + 1) / 2)], within, n
     }' "$dir/rows.txt"
