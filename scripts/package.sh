#!/usr/bin/env bash
# Builds the Debian package and checks it: lintian without errors, the
# desktop entry, the AppStream metainfo, every man page (and that it names
# every option its program's help prints), then the package unpacked into
# a scratch root: its programs run, and the window class the program gives
# its windows is the one the desktop entry names.
#   scripts/package.sh            uses build/ (configured if need be)
#   KVX_BUILD_DIR=dir scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${KVX_BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvex korvex-mcs korvex-replay korvex-rlport kvx_data
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
out=$PWD/$build/pkg
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$out/korvex_${version}_amd64.deb
[ -f "$deb" ] || { echo "package: no $deb" >&2; exit 1; }
echo "package: $deb"

fail=0
check() {  # check NAME COMMAND...: runs it, reports it
  if "$@"; then echo "ok: $*"; else echo "FAILED: $*" >&2; fail=1; fi
}

check lintian --fail-on error "$deb"

root=$out/root
dpkg -x "$deb" "$root"
check desktop-file-validate "$root/usr/share/applications/org.korvex.Korvex.desktop"
check appstreamcli validate --no-net "$root/usr/share/metainfo/org.korvex.Korvex.metainfo.xml"

# groff -ww says nothing on a clean page.
quiet_groff() { local msgs; msgs=$(zcat "$1" | groff -ww -z -man 2>&1); [ -z "$msgs" ] || { echo "$msgs" >&2; return 1; }; }
# Every option the program's help prints is in its page.
options_in_page() {
  local page=$1; shift
  local help text missing=()
  help=$("$@" --help 2>&1 || true)
  text=$(zcat "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g')
  for opt in $(grep -oE '(^|[][ |])(--?[A-Za-z][A-Za-z-]*|/[A-Z][A-Za-z]*)' <<<"$help" | sed 's/^[][ |]//' | sort -u); do
    grep -qE -- "(^|[^A-Za-z-])${opt}([^A-Za-z-]|$)" <<<"$text" || missing+=("$opt")
  done
  [ ${#missing[@]} -eq 0 ] || { echo "$(basename "$page"): missing ${missing[*]}" >&2; return 1; }
}
# The page's synopsis offers the forms the help's usage lines offer: the
# same options, none the program no longer shows there.
opts_of() { grep -oE '(^|[][ |])(--?[A-Za-z][A-Za-z-]*|/[A-Z][A-Za-z]*)' | sed 's/^[][ |]//' | sort -u; }
synopsis_as_usage() {
  local page=$1; shift
  local usage synopsis
  usage=$("$@" --help 2>&1 | sed -n '/^usage:/,/^$/p' | opts_of)
  synopsis=$(zcat -f "$page" | sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\c$//' | opts_of)
  [ "$usage" = "$synopsis" ] || { echo "$(basename "$page"): synopsis and usage differ:" >&2; diff <(echo "$usage") <(echo "$synopsis") >&2; return 1; }
}
export QT_QPA_PLATFORM=offscreen
for prog in korvex korvex-mcs korvex-replay zendra-sim; do
  page=$root/usr/share/man/man1/$prog.1.gz
  check quiet_groff "$page"
  check options_in_page "$page" "$root/usr/bin/$prog"
done
check synopsis_as_usage "$root/usr/share/man/man1/korvex.1.gz" "$root/usr/bin/korvex"

said=$("$root/usr/bin/korvex" --version)
check test "$said" = "korvex $version"
runs() { "$@" >/dev/null; }
check runs "$root/usr/bin/zendra-sim" --help
check runs "$root/usr/bin/korvex-mcs" compress </dev/null
check test -x "$root/usr/libexec/korvex/korvex-rlport"
# The postinst, pointed at the unpacked tree, gives the helper its capability.
postinst_sets_capability() {
  dpkg-deb -e "$deb" "$out/control"
  sed "s|/usr/libexec/|$root/usr/libexec/|" "$out/control/postinst" | sh -s configure
  getcap "$root/usr/libexec/korvex/korvex-rlport" | grep -q cap_net_bind_service
}
check postinst_sets_capability
check runs env TERMINFO="$root/usr/share/terminfo" infocmp korvex

# The window class against the desktop entry's StartupWMClass, and the
# window's icon, on Xvfb.
window_class_and_icon() {
  local want dir display xvfb prog got="" w="" icon=""
  want=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/org.korvex.Korvex.desktop")
  dir=$(mktemp -d)
  printf '[Options]\nSplash=0\nPort=0\n' > "$dir/korvex.ini"
  Xvfb -displayfd 3 -screen 0 800x600x24 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -s "$dir/display" ] && break; sleep 0.1; done
  display=:$(cat "$dir/display")
  KORVEX=$dir DISPLAY=$display QT_QPA_PLATFORM=xcb "$root/usr/bin/korvex" >/dev/null 2>&1 &
  prog=$!
  for _ in $(seq 100); do
    w=$(DISPLAY=$display xdotool search --pid "$prog" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && got=$(DISPLAY=$display xprop -id "$w" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"/\1/p')
    [ -n "$got" ] && break
    sleep 0.1
  done
  [ -n "$w" ] && icon=$(DISPLAY=$display xprop -id "$w" _NET_WM_ICON | head -2)
  kill "$prog" "$xvfb" 2>/dev/null || true
  wait "$prog" "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
  [ "$got" = "$want" ] || { echo "window class '$got', desktop entry '$want'" >&2; return 1; }
  grep -q "Icon (" <<<"$icon" || { echo "the window has no icon" >&2; return 1; }
}
check window_class_and_icon

[ $fail -eq 0 ] && echo "package: all checks passed"
exit $fail
