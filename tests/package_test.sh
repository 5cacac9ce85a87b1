#!/usr/bin/env bash
# The Debian package: builds it (make package), checks it with lintian (no
# errors allowed), installs it with apt-get, checks the installed programs,
# their title pages, the desktop entry and the AppStream metadata, and
# removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

bash scripts/install-deps.sh dpkg-dev lintian appstream
make package
deb=$(ls eclipse_*_amd64.deb | head -1)
[ -n "$deb" ] || fail "no package built"
version=$(dpkg-deb -f "$deb" Version)

# Errors fail; the warnings left are listed in the README.
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
trap '$sudo apt-get remove -y -qq eclipse >/dev/null 2>&1 || true' EXIT
[ "$(dpkg-query -W -f='${Version}' eclipse)" = "$version" ] || fail "the package is not installed"

[ "$(/usr/bin/eclipse --version)" = "eclipse $version" ] || fail "eclipse --version: $(/usr/bin/eclipse --version)"
[ "$(/usr/bin/eclipse-measure --version)" = "eclipse-measure $version" ] || fail "eclipse-measure --version"
# The program looks for its title pages beside itself: the link on the PATH
# leads to /usr/lib/eclipse/eclipse.
program_dir=$(dirname "$(readlink -f /usr/bin/eclipse)")
for letter in d e; do
  [ -s "$program_dir/eclipse-$letter.txt" ] || fail "title page eclipse-$letter.txt not beside the program"
done
desktop-file-validate /usr/share/applications/lunar-eclipse.desktop || fail "desktop entry"
grep -qx 'Exec=/usr/bin/eclipse %f' /usr/share/applications/lunar-eclipse.desktop || fail "Exec is not /usr/bin/eclipse %f"
grep -qx 'Exec=/usr/bin/eclipse --assist %f' /usr/share/applications/lunar-eclipse.desktop ||
  fail "no action for --assist"
appstreamcli validate --no-net /usr/share/metainfo/io.github.lunareclipse.LunarEclipse.metainfo.xml >/dev/null ||
  fail "AppStream metadata"
# The dependencies were computed from the binaries, and the fonts added.
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libjpeg62-turbo libexiv2-27 fonts-urw-base35 fonts-dejavu-core; do
  [[ "$depends" == *"$p"* ]] || fail "Depends lacks $p: $depends"
done
echo "package $deb: lintian without errors, installed, programs and files in place"
