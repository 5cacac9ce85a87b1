#!/usr/bin/env bash
# Fails when an include runs against the layers. Each library may include
# its own headers and those of the libraries listed for it below, nothing
# above; numeric and fitting include no Qt at all, and only console, eclipse
# and app (the interactive program) may include Qt Widgets.
#
#   app, tools, bench, fuzz, tests   programs on top: anything
#   eclipse    the interactive program    console photo record fitting numeric base
#   measure    eclipse-measure            sky photo record fitting numeric base
#   console    the graphics console       base numeric
#   record     a measurement as written   fitting numeric base
#   photo      photographs as pictures    base
#   base       Qt Core basics             -
#   fitting    the fitting engine, no Qt  numeric
#   sky        the ephemeris, no Qt       -
#   numeric    numbers, no Qt             -
#
# Usage: check-layers.sh [source folder]; prints each offending include.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A allowed=(
  [numeric]=""
  [fitting]="numeric"
  [sky]=""
  [base]=""
  [photo]="base"
  [record]="fitting numeric base"
  [console]="base numeric"
  [eclipse]="console photo record fitting numeric base"
  [measure]="sky photo record fitting numeric base"
)
noQt=" numeric fitting sky "
widgets=" console eclipse "

# Which library each project header belongs to; a header name must be
# unique, since includes name headers without their folder.
declare -A owner=()
for lib in "${!allowed[@]}" app tools tests bench fuzz; do
  [ -d "$lib" ] || continue
  while IFS= read -r h; do
    name=$(basename "$h")
    if [ -n "${owner[$name]:-}" ] && [ "${owner[$name]}" != "$lib" ]; then
      echo "header $name exists in ${owner[$name]}/ and $lib/" >&2
      failed=1
    fi
    owner[$name]=$lib
  done < <(find "$lib" -name '*.h')
done

# The Qt Widgets headers, from the installed module (Qt6::Widgets is needed
# to build at all, so it is there).
declare -A widgetHeader=()
for dir in /usr/include/x86_64-linux-gnu/qt6/QtWidgets /usr/include/qt6/QtWidgets; do
  [ -d "$dir" ] || continue
  for h in "$dir"/Q*; do widgetHeader[$(basename "$h")]=1; done
done

failed=${failed:-0}
for lib in "${!allowed[@]}"; do
  while IFS= read -r file; do
    while IFS= read -r line; do
      if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        name=$(basename "${BASH_REMATCH[1]}")
        from=${owner[$name]:-}
        [ -z "$from" ] || [ "$from" = "$lib" ] && continue
        if [[ " ${allowed[$lib]} " != *" $from "* ]]; then
          echo "$file: includes $name from $from/, above or beside $lib/" >&2
          failed=1
        fi
      elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*)([/>]) ]]; then
        name=${BASH_REMATCH[1]}
        if [[ $noQt == *" $lib "* ]]; then
          echo "$file: includes <$name>, but $lib/ has no Qt" >&2
          failed=1
        elif [[ $widgets != *" $lib "* ]] && { [ -n "${widgetHeader[$name]:-}" ] || [ "$name" = QtWidgets ]; }; then
          echo "$file: includes <$name>, but only console/ and eclipse/ know widgets" >&2
          failed=1
        fi
      fi
    done < "$file"
  done < <(find "$lib" -name '*.h' -o -name '*.cpp')
done

if [ "$failed" != 0 ]; then
  echo "includes run against the layers (see README, Layout)" >&2
  exit 1
fi
echo "layers: every include stays within its layer or below"
