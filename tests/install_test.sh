#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there:
# the binary with its title pages beside it, the link on the PATH, a valid
# desktop entry and the icon; and the command line of the installed program.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/eclipse/eclipse lib/eclipse/eclipse-d.txt lib/eclipse/eclipse-e.txt bin/eclipse bin/eclipse-measure \
         share/applications/lunar-eclipse.desktop share/icons/hicolor/scalable/apps/lunar-eclipse.svg; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
[ "$(readlink -f "$prefix/bin/eclipse")" = "$(readlink -f "$prefix/lib/eclipse/eclipse")" ] || fail "bin/eclipse is no link to the program"

desktop="$prefix/share/applications/lunar-eclipse.desktop"
desktop-file-validate "$desktop" || fail "desktop entry not valid"
grep -qx "Exec=$prefix/bin/eclipse %f" "$desktop" || fail "Exec does not name the installed binary with %f"
grep -qx 'MimeType=image/jpeg;image/bmp;' "$desktop" || fail "no MimeType"
grep -qx "Exec=$prefix/bin/eclipse --assist %f" "$desktop" || fail "no action for --assist"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "desktop-file-validate"; fi
grep -qx 'Categories=Education;Science;Astronomy;' "$desktop" || fail "categories"
grep -q '^Comment\[de\]=' "$desktop" || fail "no German comment"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/lunar-eclipse.svg" || fail "icon is no SVG"

"$prefix/bin/eclipse" --version | grep -Eq '^eclipse [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"
"$prefix/bin/eclipse" --help | grep -q 'Ergebnis01.bmp' || fail "--help"
"$prefix/bin/eclipse" --assist --apparent-edge --help | grep -q -- '--apparent-edge with --assist' || fail "--help after other options"
set +e
"$prefix/bin/eclipse" --bogus 2>/dev/null
code=$?
set -e
[ "$code" -eq 2 ] || fail "an unknown argument gave exit code $code"
# The umbra's model belongs to --assist, and one of the two only.
for arguments in "--apparent-edge" "--assist --penumbra --apparent-edge"; do
  set +e
  # shellcheck disable=SC2086
  message=$("$prefix/bin/eclipse" $arguments 2>&1 >/dev/null)
  code=$?
  set -e
  [ "$code" -eq 2 ] && [ -n "$message" ] || fail "eclipse $arguments gave exit code $code: $message"
done
"$prefix/bin/eclipse-measure" --version | grep -Eq '^eclipse-measure [0-9]+\.[0-9]+\.[0-9]+$' || fail "eclipse-measure --version"
echo "installed into a temporary prefix: files, desktop entry and command line as expected"
