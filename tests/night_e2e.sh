#!/usr/bin/env bash
# Two real partial eclipses end to end: photographs rendered at the true
# geometry of 2021-11-19 and 2008-08-16 with their capture times in Exif
# (make_night, through the ephemeris; the umbra's edge drawn as a ramp),
# measured by eclipse-measure --apparent-edge, summed up with defaults
# only. The night's corrected distance must lie within 0.3 % of the
# ephemeris's and within its own combined uncertainty; with the ephemeris
# off and the same radii typed, the same; the frame's rotation is found.
# Then a night of the physical shadow (no step at the umbra's edge)
# measured by the penumbra's model: the night's k from the shadow's track
# must lie within 1 % and 3 of its deviations of the truth, straight on an
# equatorial mount's frames and as a parabola without, and straight on a
# tripod's frames kept level with the horizon when the site is given.
#   night_e2e.sh EclipseMeasure MakeNight
set -uo pipefail
measure=$1
make_night=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The number after a label in a file.
after() { grep -o -- "$1 *[-+0-9.]*" "$2" | head -1 | sed "s/^$1 *//"; }

night() { # name first-utc count step-minutes utc-offset rotation
  local d="$dir/$1"
  "$make_night" "$d" "$2" "$3" "$4" "$5" "$6" || { fail "$1: make_night"; return; }
  "$measure" --quiet --apparent-edge --csv "$d/m.csv" "$d"/night-*.jpg >"$d/measure.txt" 2>&1
  "$measure" --summary "$d/m.csv" >"$d/summary.txt" 2>&1 || { fail "$1: the summary failed"; cat "$d/summary.txt"; return; }
  cat "$d/summary.txt" | grep -E 'corrected distance|ephemeris distance|turned by|^  a '
  local measured ephemeris percent sds a s turned
  measured=$(after "corrected distance" "$d/summary.txt")
  ephemeris=$(after "ephemeris distance" "$d/summary.txt")
  percent=$(grep -o 'measured - ephemeris [-+0-9.]*' "$d/summary.txt" | awk '{print $4}')
  sds=$(grep -o '[-+0-9.]* combined sd)' "$d/summary.txt" | awk '{print $1}')
  awk -v p="$percent" -v s="$sds" 'BEGIN { exit !(p <= 0.3 && p >= -0.3 && s <= 1 && s >= -1) }' ||
    fail "$1: measured $measured, ephemeris $ephemeris: $percent %, $sds combined sd"
  turned=$(grep -o 'turned by [-0-9.]*' "$d/summary.txt" | awk '{print $3}')
  awk -v t="$turned" -v r="$6" 'BEGIN { d = t - r; exit !(d < 0.5 && d > -0.5) }' ||
    fail "$1: the frame turned by $turned, not $6 degrees"
  # The ephemeris off, the radii it gave typed: the same distance (pi_s
  # then the mean 8.794").
  a=$(grep -o "^  a [0-9.]*" "$d/summary.txt" | awk '{print $2}')
  s=$(grep -o "s [0-9.]*' (from the ephemeris)" "$d/summary.txt" | awk '{print $2}' | tr -d "'")
  "$measure" --summary --no-ephemeris --moon-radius "$a" --sun-radius "$s" "$d/m.csv" >"$d/typed.txt" 2>&1 ||
    fail "$1: the summary with typed radii failed"
  awk -v x="$(after "corrected distance" "$d/typed.txt")" -v y="$measured" 'BEGIN { d = x - y; exit !(d < 0.01 && d > -0.01) }' ||
    fail "$1: typed radii give $(after "corrected distance" "$d/typed.txt"), the ephemeris $measured"
}

night 2021-11-19 2021-11-19T07:40:00Z 8 20 1 30
night 2008-08-16 2008-08-16T19:50:00Z 8 22 -3 -110

track() { # name first-utc count step-minutes seed [lat,lon: a tripod's frames there]
  local d="$dir/$1" truth a s mounts
  # shellcheck disable=SC2086
  "$make_night" "$d" "$2" "$3" "$4" 1 30 physical "$5" ${6:-} >/dev/null || { fail "$1: make_night"; return; }
  truth=$(awk -F, 'NR == 2 { print $3 }' "$d/truth.csv")
  a=$(awk -F, 'NR == 2 { print $5 }' "$d/truth.csv")
  s=$(awk -F, 'NR == 2 { print $6 }' "$d/truth.csv")
  if [ -n "${6:-}" ]; then
    # Level with the horizon, north turns by tens of degrees: without the
    # site the photographs lie on no track, and the program says so.
    "$measure" --quiet --penumbra --moon-radius "$a" --sun-radius "$s" "$d"/night-*.jpg >"$d/none.txt" 2>&1
    grep -q "k from the shadow's track: none (the [0-9]* photographs do not lie on one track" "$d/none.txt" ||
      fail "$1: a tripod's night fitted without its site: $(grep "shadow's track" "$d/none.txt")"
    mounts=("--mount altaz --site $6,1600")
  else
    mounts=("--mount equatorial" "")
  fi
  for mount in "${mounts[@]}"; do
    # shellcheck disable=SC2086
    "$measure" --quiet --penumbra $mount --moon-radius "$a" --sun-radius "$s" "$d"/night-*.jpg >"$d/track.txt" 2>&1
    grep "k from the shadow's track" "$d/track.txt"
    local k sd
    k=$(grep -o "shadow's track [0-9.]* +- [0-9.]*" "$d/track.txt" | awk '{print $3}')
    sd=$(grep -o "shadow's track [0-9.]* +- [0-9.]*" "$d/track.txt" | awk '{print $5}')
    awk -v k="$k" -v sd="$sd" -v t="$truth" 'BEGIN { d = k - t; if (d < 0) d = -d; exit !(k != "" && d <= 3 * sd && d <= 0.01 * t) }' ||
      fail "$1 ${mount:-(no mount)}: k from the track '$k +- $sd', the truth $truth"
  done
}

track 2021-11-19-physical 2021-11-19T07:30:00Z 10 18 16
track 2021-11-19-tripod-denver 2021-11-19T07:30:00Z 10 18 16 39.7,-105.0

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "both nights within 0.3 % of the ephemeris; the physical night's k from its track within 1 %"
