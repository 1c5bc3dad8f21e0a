#!/usr/bin/env bash
# Unpacks the Debian package into a temporary root and checks what it installs, as a user and
# Debian's tools see it. A grep at the end of a pipe reads the whole of it (no -q): one that
# stopped at its first match would end the writer with SIGPIPE, which pipefail counts as failure,
# whenever the writer had more to write.
#   deb_check.sh DEB IMAGES ICO
# IMAGES is "test" or "supplied": which firmware images the package must say it carries. ICO is
# the program's icon, whose sizes the package's icons must have.
set -uo pipefail
deb=$1 images=$2 ico=$3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || { echo "FAIL: cannot unpack $deb" >&2; exit 1; }
usr=$root/usr
app_id=io.github.q8updater.q8updater

# Every file in its place.
for f in bin/q8updater bin/q8updater-cli bin/q8sim \
  share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
  share/man/man1/q8updater.1.gz share/man/man1/q8updater-cli.1.gz share/man/man1/q8sim.1.gz \
  share/bash-completion/completions/q8updater-cli \
  share/doc/q8updater/copyright share/doc/q8updater/changelog.gz; do
  [[ -f $usr/$f ]] || fail "the package has no /usr/$f"
done

# The icon at each size the program's icon has, as PNG of that size.
mapfile -t sizes < <(icotool -l "$ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -un)
for size in "${sizes[@]}"; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/q8updater.png
  file -b "$png" | grep "^PNG image data, $size x $size," >/dev/null || fail "no ${size}x${size} PNG icon"
done
[[ $(find "$usr/share/icons" -name '*.png' | wc -l) -eq ${#sizes[@]} ]] ||
  fail "icons at sizes the program's icon does not have"

# The libraries the programs link, as dpkg-shlibdeps found them.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libfltk1.3 librtmidi libasound2; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# The installed programs run: --version says which images they carry, and the command line
# updates its built-in simulated device.
case $images in
  test) marker="test images (updates only the device simulator)" description="TEST IMAGES" ;;
  supplied) marker="supplied firmware images" description="The supplied firmware images" ;;
  *) echo "usage: deb_check.sh DEB test|supplied ICO" >&2; exit 2 ;;
esac
for p in q8updater q8updater-cli; do
  out=$("$usr/bin/$p" --version) || fail "$p --version failed"
  [[ $out == "$p "*", $marker" ]] || fail "$p --version says: $out"
done
out=$("$usr/bin/q8sim" --version) || fail "q8sim --version failed"
[[ $out == "q8sim "[0-9]* ]] || fail "q8sim --version says: $out"
dpkg-deb -f "$deb" Description | grep "$description" >/dev/null ||
  fail "the package's description does not say that it carries $images images"
out=$("$usr/bin/q8updater-cli" --simulate --sim-flash "$root/execute.bin" execute 2>&1)
rc=$?
[[ $rc -eq 0 && $out == *"Version update completed."* ]] ||
  fail "the installed q8updater-cli --simulate execute: exit $rc: $out"
# The simulated device's flash as it starts, which nothing has written: a list touches no flash.
"$usr/bin/q8updater-cli" --simulate --sim-flash "$root/fresh.bin" list >/dev/null ||
  fail "the installed q8updater-cli --simulate list"

# The installed station updates its one simulated unit, logs it, and at the first request to
# stop (SIGTERM: a script's background job ignores SIGINT) ends after that unit.
log=$root/units.jsonl
"$usr/bin/q8updater-cli" --simulate --sim-flash "$root/station.bin" --quiet station --log "$log" \
  >"$root/station.out" 2>&1 &
station=$!
for _ in $(seq 600); do
  [[ -s $log ]] && break
  sleep 0.1
done
kill -TERM "$station"
wait "$station"
rc=$?
out=$(cat "$root/station.out")
[[ $rc -eq 0 && $out == *"station: 1 unit, 1 completed, 0 failed"* ]] ||
  fail "the installed q8updater-cli --simulate station: exit $rc: $out"
grep '"result":"completed"' "$log" >/dev/null || fail "the installed station's log: $(cat "$log")"
# Judged by the device: the station left the flash that execute leaves, and not the fresh one.
cmp -s "$root/station.bin" "$root/execute.bin" && ! cmp -s "$root/station.bin" "$root/fresh.bin" ||
  fail "the installed station's device does not hold what execute writes"

# Each manual page renders without a warning.
for page in "$usr"/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ $? -eq 0 && -z $warnings ]] || fail "man -l $(basename "$page"): $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep "^SEE ALSO" >/dev/null || fail "$(basename "$page") has no SEE ALSO"
done
for p in q8updater q8updater-cli; do
  MANWIDTH=80 man -l "$usr/share/man/man1/$p.1.gz" 2>/dev/null | grep -A2 "^FIRMWARE" |
    tr -s ' \n' ' ' | grep "$description" >/dev/null || fail "the $p page does not name the images"
done

# The desktop entry is valid, starts the installed program, and names the window's class
# (the program's name) so that desktops match the window with its launcher.
desktop=$usr/share/applications/$app_id.desktop
out=$(desktop-file-validate "$desktop" 2>&1)
[[ $? -eq 0 && -z $out ]] || fail "desktop-file-validate: $out"
grep -qx "Exec=q8updater" "$desktop" || fail "the desktop entry does not start q8updater"
grep -qx "StartupWMClass=q8updater" "$desktop" || fail "the desktop entry's StartupWMClass"
grep -qx "Icon=q8updater" "$desktop" || fail "the desktop entry's icon"

out=$(appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate: $out"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
  "$usr/share/metainfo/$app_id.metainfo.xml" || fail "the metadata's launchable"

# The installed completion, with the installed program.
bash "$(dirname "$0")/completion_check.sh" "$usr/share/bash-completion/completions/q8updater-cli" \
  "$usr/bin/q8updater-cli" || fail "the installed completion"

# Debian's own checks: no error.
out=$(lintian --fail-on error "$deb" 2>&1)
rc=$?
echo "$out" | grep -v "running with root privileges"
[[ $rc -eq 0 ]] || fail "lintian found errors"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "$deb: every check passed"
