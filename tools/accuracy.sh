#!/usr/bin/env bash
# The accuracy of the real eclipse-measure binary on synthetic photographs:
#   tools/accuracy.sh BUILD_DIR COUNT WIDTHxHEIGHT [FIRST_SEED] [KIND] [FORMAT] [CUT]
# makes COUNT photographs with make_eclipses (KIND: physical, small, deep or
# overexposed for the physical shadow, measured by the penumbra's model;
# ramp or none: the ramp's, measured with --apparent-edge; FORMAT: jpg,
# dng, fits, fits-rgb, fits-bayer or tiff; CUT: the scenes moved so that a
# share of the Moon's diameter lies beyond an edge, left:0.15 ..., see
# make_eclipses), measures
# them with eclipse-measure --csv (each on its own: the scenes are not a
# sequence, so no second try from a neighbour's circles), and compares the CSV with the truth: median and
# worst error, and the share within 3 reported standard deviations, for the
# Moon's x, y, r (all measured photographs) and k (status ok; k_all: every
# row with a k, flagged ones too).
set -euo pipefail
build=$1
count=$2
size=$3
seed=${4:-1}
kind=${5:-}
format=${6:-jpg}
cut=${7:-}
[ "$kind" = ramp ] && kind=
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/tools/make_eclipses" "$dir" "$count" "$size" "$seed" "${kind:-ramp}" "$format" ${cut:+1 "$cut"}
# The ramp's photographs are measured by the model they were drawn for.
edge=()
[ -z "$kind" ] && edge=(--apparent-edge)
"$build/app/eclipse-measure" --quiet --no-neighbour-start "${edge[@]}" --csv "$dir/measured.csv" "$dir"/sim-* >/dev/null || true
awk -F, '
  NR == FNR { if (FNR > 1) { mx[$1] = $2; my[$1] = $3; mr[$1] = $4; k[$1] = $8 } next }
  FNR == 1 { next }
  {
    n = split($1, parts, "/"); f = parts[n]
    if ($5 == "") { missed++; next }
    print "moon_x", $5 - mx[f], $8; print "moon_y", $6 - my[f], $9; print "moon_r", $7 - mr[f], $10
    if ($21 != "") print "k_all_percent", 100 * ($21 - k[f]) / k[f], 100 * $22 / k[f]
    if ($2 == "ok") print "k_percent", 100 * ($21 - k[f]) / k[f], 100 * $22 / k[f]; else flagged++
  }
  END { printf "not measured %d, flagged %d\n", missed, flagged > "/dev/stderr" }
' "$dir/truth.csv" "$dir/measured.csv" >"$dir/errors.txt"
# The median of |error| / sd says whether the deviations are the right size
# (about 0.67 for normal errors), not only wide enough.
for q in moon_x moon_y moon_r k_percent k_all_percent; do
  pull=$(awk -v q="$q" '$1 == q { e = $2 < 0 ? -$2 : $2; print ($3 > 0 ? e / $3 : 1e9) }' "$dir/errors.txt" | sort -g |
    awk '{ p[NR] = $1 } END { if (NR) printf "%.2f", p[int((NR + 1) / 2)] }')
  awk -v q="$q" '$1 == q { e = $2 < 0 ? -$2 : $2; print e, (e <= 3 * $3) }' "$dir/errors.txt" | sort -g |
    awk -v q="$q" -v pull="$pull" '{ e[NR] = $1; w += $2 } END {
      if (NR) printf "%-10s n %3d  median %.3f  worst %.3f  within 3 sd %.1f %%  median error / sd %s\n", q, NR, e[int((NR + 1) / 2)], e[NR], 100 * w / NR, pull }'
done
