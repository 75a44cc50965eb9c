#!/usr/bin/env bash
# The release as a user gets it, made from the executable already built: the Debian package
# unpacked into a temporary root answers --version with the release's version, its desktop
# entry is valid, apt would install it with what Debian 12 has, and Debian's checker (lintian,
# pedantic) finds no error or warning that the package does not override with a reason; the
# payload is the packaged executable, its signature holds, and the description names both.
#   check.sh SOURCE_DIR BUILD_DIR VERSION     the executable built there, the folder given as
#                                             the README does (relative, from its parent)
#   check.sh SOURCE_DIR --from-scratch VERSION  the release build itself, as a release maker
#                                             runs it, with a throwaway key: it builds without
#                                             a single warning
set -euo pipefail
src=$1 build=$2 version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

minisign -G -W -p "$tmp/key.pub" -s "$tmp/key.sec" >/dev/null
printf 'Faster graph.\n<b>not markup</b>\n' > "$tmp/notes.txt"
if [ "$build" = --from-scratch ]; then
  "$src/scripts/package" --release-dir "$tmp/build" --out "$tmp/out" --secret-key "$tmp/key.sec" \
    --endpoint https://updates.invalid/tessork/release.json --public-key "$tmp/key.pub" \
    --notes "$tmp/notes.txt" 2>&1 | tee "$tmp/made.txt"
  # The compiler's, CMake's and the packaging tools' warnings.
  if grep -nE 'warning:|CMake Warning' "$tmp/made.txt" >&2; then fail "the release build printed warnings"; fi
  endpoint=$(sed -n 's/^TESSORK_UPDATE_ENDPOINT:STRING=//p' "$tmp/build/CMakeCache.txt")
  [ "$endpoint" = https://updates.invalid/tessork/release.json ] || fail "the endpoint built in is '$endpoint'"
else
  (cd "$(dirname "$build")" &&
    "$src/scripts/package" --build-dir "$(basename "$build")" --out "$tmp/out" \
      --secret-key "$tmp/key.sec" --base-url https://updates.invalid/tessork/ --notes "$tmp/notes.txt")
fi

arch=$(dpkg --print-architecture)
deb="$tmp/out/tessork_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb"
dpkg-deb -x "$deb" "$tmp/root"
answer=$("$tmp/root/usr/bin/tessork" --version)
[ "$answer" = "Tessork $version" ] || fail "--version answered '$answer'"
desktop="$tmp/root/usr/share/applications/com.tessork.app.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
[ -s "$tmp/root/usr/share/icons/hicolor/scalable/apps/com.tessork.app.svg" ] || fail "no icon"
depends=$(dpkg-deb -f "$deb" Depends)
for p in libgtk-3-0 libwebkit2gtk-4.1-0 libgit2-1.5 libcurl4 git; do
  grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
# apt resolves it against this machine's Debian 12 (a simulation: nothing is installed).
apt-get install -s -q "$deb" | grep -q '^Inst tessork ' || fail "apt would not install $deb"

# Every override the package carries says why, in a comment just above it.
overrides="$tmp/root/usr/share/lintian/overrides/tessork"
if [ -f "$overrides" ]; then
  awk '/^[[:space:]]*$/ { prev = ""; next }
       !/^#/ && prev !~ /^#/ { print "override without a reason: " $0; bad = 1 }
       { prev = $0 } END { exit bad }' "$overrides" || fail "lintian overrides without a reason"
fi
# Info and pedantic tags are shown, not failed on. Lintian refuses nothing for running as root
# but says so; that line is left out.
lintian --pedantic --display-info --fail-on error,warning "$deb" > "$tmp/lintian.txt" 2>&1 \
  || { cat "$tmp/lintian.txt" >&2; fail "lintian found errors or warnings"; }
grep -v 'running with root privileges' "$tmp/lintian.txt" || true

payload="$tmp/out/tessork-${version}-linux-${arch}.gz"
gzip -dc "$payload" | cmp -s - "$tmp/root/usr/bin/tessork" || fail "the payload is not the packaged executable"
minisign -V -q -p "$tmp/key.pub" -m "$payload" -x "$payload.minisig" || fail "the payload's signature does not hold"
python3 - "$tmp/out/release.json" "$version" "$payload.minisig" <<'PY' || fail "release.json"
import json, sys
doc = json.load(open(sys.argv[1]))
version, sig = sys.argv[2], open(sys.argv[3]).read()
assert doc["version"] == version, doc["version"]
assert doc["url"] == f"https://updates.invalid/tessork/tessork-{version}-linux-amd64.gz", doc["url"]
assert doc["signature"] == sig
assert doc["notes"] == "Faster graph.\n<b>not markup</b>\n"
assert doc["date"].endswith("Z") and "T" in doc["date"]
PY
echo "package: ok"
