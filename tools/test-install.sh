#!/usr/bin/env bash
# Tests what `cmake --install` and `cpack -G DEB` make of a build (default:
# build/, already built): the installed file list, the desktop entry and the
# AppStream metainfo, the man pages, an installation moved elsewhere that
# finds its own default.kdx, and lintian on the Debian package.
# Starts only kdxcfg-demo (its reader is simulated) and kdxcfg --version.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "test-install: $*" >&2; exit 1; }
step() { echo "test-install: $*"; }

# 1. DESTDIR install into a prefix of /usr: exactly these files.
step "DESTDIR install"
DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr >/dev/null
id=io.github.kdxcfg.kdxcfg
programs=(kdxcfg kdxcfg-demo kdxctl kdxsim)
{
    for p in "${programs[@]}"; do echo "usr/bin/$p"; done
    for page in man/*.1; do echo "usr/share/man/man1/$(basename "$page").gz"; done
    echo usr/share/kdxcfg/default.kdx
    echo "usr/share/applications/$id.desktop"
    echo "usr/share/metainfo/$id.metainfo.xml"
    echo "usr/share/icons/hicolor/scalable/apps/$id.svg"
    for s in 16 22 24 32 48 64 128 256; do echo "usr/share/icons/hicolor/${s}x${s}/apps/$id.png"; done
    echo usr/share/doc/kdxcfg/README.md
    echo usr/share/doc/kdxcfg/copyright
    echo usr/share/doc/kdxcfg/changelog.Debian.gz
} | sort >"$tmp/expected"
(cd "$tmp/dest" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$tmp/installed"
diff -u "$tmp/expected" "$tmp/installed" || fail "the installed files differ from the list (- expected, + installed)"
for p in "${programs[@]}"; do
    [ -x "$tmp/dest/usr/bin/$p" ] || fail "usr/bin/$p is not executable"
done
for s in 16 22 24 32 48 64 128 256; do
    file "$tmp/dest/usr/share/icons/hicolor/${s}x${s}/apps/$id.png" | grep -q "PNG image data, $s x $s" ||
        fail "the ${s}x${s} icon is not a $s by $s PNG"
done

# 2. Desktop entry, metainfo, man pages.
step "desktop-file-validate, appstreamcli validate, man"
desktop-file-validate "$tmp/dest/usr/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net --explain "$tmp/dest/usr/share/metainfo/$id.metainfo.xml" ||
    fail "metainfo"
grep -q "^Icon=$id\$" "$tmp/dest/usr/share/applications/$id.desktop" || fail "desktop entry's icon"
for page in "$tmp"/dest/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# 3. An installation in a prefix of its own, started from a folder without
#    default.kdx: it finds the one in its data folder beside its binaries.
step "relocated install, kdxcfg-demo started from an empty folder"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
mkdir -p "$tmp/empty" "$tmp/home"
demo() {
    (cd "$tmp/empty" && env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
        QT_QPA_PLATFORM=offscreen timeout 60 "$tmp/prefix/bin/kdxcfg-demo" --quit-after-start)
}
out=$(demo 2>"$tmp/err") || fail "kdxcfg-demo did not reach its main window: $(cat "$tmp/err")"
grep -q "^kdxcfg-demo: main window shown: KDX 7704 Configuration Program - NONAME.KDX$" <<<"$out" ||
    fail "kdxcfg-demo said: $out"
"$tmp/prefix/bin/kdxcfg" --version | grep -q "^kdxcfg " || fail "kdxcfg --version"
# Without any default.kdx: the message, and the end.
rm "$tmp/prefix/share/kdxcfg/default.kdx"
if demo >/dev/null 2>"$tmp/err"; then fail "kdxcfg-demo started without any default.kdx"; fi
grep -q "message: File default.kdx not Exist!" "$tmp/err" || fail "no message: $(cat "$tmp/err")"
# The user's own, in the configuration folder.
mkdir -p "$tmp/home/.config/kdxcfg"
cp data/default.kdx "$tmp/home/.config/kdxcfg/"
demo >/dev/null 2>"$tmp/err" || fail "kdxcfg-demo missed ~/.config/kdxcfg/default.kdx: $(cat "$tmp/err")"

# 4. The Debian package.
step "cpack -G DEB, lintian"
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >/dev/null)
deb=$(ls "$tmp"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6svg6 libqt6widgets6 libqt6serialport6; do
    grep -q "$d" <<<"$depends" || fail "the package does not depend on $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Section)" = electronics ] || fail "section"
dpkg-deb -c "$deb" | grep -q "./usr/share/kdxcfg/default.kdx" || fail "package without default.kdx"
lintian --fail-on error "$deb" 2>/dev/null ||
    fail "lintian found errors"
step "all passed ($(basename "$deb"))"
