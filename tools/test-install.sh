#!/usr/bin/env bash
# Tests what `cmake --install` and the Debian packages make of a build (default:
# build/, already built): the installed file list, the desktop entry, the
# AppStream metainfo of each package and the MIME type (with xdg-mime in a
# scratch data folder), the project's homepage and contact, the man pages,
# kdxctl's bash completion, an installation moved elsewhere that finds its own
# default.kdx; then the source package and the binary packages built three
# times from the last commit as Debian builds them (tools/build-deb.sh), in
# builds that differ in umask, time zone, locale, build path and where the
# build folder is: byte-identical .debs, split as they should be, with Debian's
# copyright and changelog, hardened, without RUNPATH, with -dbgsym packages,
# kdxctl's JSON Schema and Ansible collection with the old module name (found
# by ansible-doc where the package puts them, laid over /usr/share in a mount
# namespace of the test's own), lintian on the .changes, and the autopkgtests in a throwaway root
# (tools/autopkgtest.sh; SKIP_AUTOPKGTEST=1 leaves them out).
# Starts only kdxcfg-demo (its reader is simulated), kdxcfg --version,
# kdxctl --help, --version and show --default, none of which opens a port, and
# ansible-doc.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "test-install: $*" >&2; exit 1; }
step() { echo "test-install: $*"; }

id=io.github.kdxcfg.kdxcfg
ctl_id=io.github.kdxcfg.kdxctl
# The documentation that lists the lintian tags the packages may show, each
# with its reason (in backquotes, as `initial-upload-closes-no-bugs`).
tags_doc=${KDX_TAGS_DOC:-$(grep -lF -- '`initial-upload-closes-no-bugs`' README.md docs/*.md 2>/dev/null | head -n 1 || true)}
mime=text/x-kdx
programs=(kdxcfg kdxcfg-demo kdxctl kdxsim)
# What each package holds, and so what an installation holds.
kdxcfg_files() {
    echo usr/bin/kdxcfg
    echo usr/bin/kdxcfg-demo
    echo usr/share/man/man1/kdxcfg.1.gz
    echo usr/share/man/man1/kdxcfg-demo.1.gz
    echo "usr/share/applications/$id.desktop"
    echo "usr/share/metainfo/$id.metainfo.xml"
    echo "usr/share/mime/packages/$id.xml"
    echo "usr/share/icons/hicolor/scalable/apps/$id.svg"
    for s in 16 22 24 32 48 64 128 256; do echo "usr/share/icons/hicolor/${s}x${s}/apps/$id.png"; done
    echo usr/share/doc/kdxcfg/README.md.gz
    for g in window settings text-setups ports installing; do echo "usr/share/doc/kdxcfg/docs/$g.md.gz"; done
}
kdxctl_files() {
    echo usr/bin/kdxctl
    echo usr/bin/kdxsim
    echo usr/share/man/man1/kdxctl.1.gz
    echo usr/share/man/man1/kdxsim.1.gz
    echo usr/share/kdxcfg/default.kdx
    echo usr/share/kdxcfg/kdxctl-output.schema.json
    echo usr/share/ansible/plugins/modules/kdx_reader.py
    local c=usr/share/ansible/collections/ansible_collections/kdxcfg/kdx7704
    for f in galaxy.yml meta/runtime.yml plugins/modules/reader.py \
        plugins/modules/reader_info.py plugins/module_utils/kdxctl.py; do echo "$c/$f"; done
    echo usr/share/bash-completion/completions/kdxctl
    echo "usr/share/metainfo/$ctl_id.metainfo.xml"
    echo usr/share/doc/kdxctl/README.md.gz
    for g in kdxctl text-setups settings ports ansible installing; do echo "usr/share/doc/kdxctl/docs/$g.md.gz"; done
}
# What debhelper adds to each package: Debian's copyright and changelog, and
# each package's lintian overrides.
debian_files() {
    echo "usr/share/doc/$1/copyright"
    echo "usr/share/doc/$1/changelog.Debian.gz"
    echo "usr/share/lintian/overrides/$1"
}
files_in() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

# 1. DESTDIR install into a prefix of /usr: exactly these files.
step "DESTDIR install"
DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr >/dev/null
dest=$tmp/dest
{ kdxcfg_files; kdxctl_files; } | sort >"$tmp/expected"
files_in "$dest" >"$tmp/installed"
diff -u "$tmp/expected" "$tmp/installed" || fail "the installed files differ from the list (- expected, + installed)"
for page in man/*.1; do
    [ -e "$dest/usr/share/man/man1/$(basename "$page").gz" ] || fail "no installed man page for $page"
done
for p in "${programs[@]}"; do
    [ -x "$dest/usr/bin/$p" ] || fail "usr/bin/$p is not executable"
    ! readelf -d "$dest/usr/bin/$p" | grep -qE 'RUNPATH|RPATH' ||
        fail "usr/bin/$p has a run path: $(readelf -d "$dest/usr/bin/$p" | grep -E 'RUNPATH|RPATH')"
done
for s in 16 22 24 32 48 64 128 256; do
    file "$dest/usr/share/icons/hicolor/${s}x${s}/apps/$id.png" | grep -q "PNG image data, $s x $s" ||
        fail "the ${s}x${s} icon is not a $s by $s PNG"
done
# Compressed as Debian's tools compress: gzip -9, no name, no time stamp.
for gz in "$dest"/usr/share/doc/*/*.gz "$dest"/usr/share/doc/*/docs/*.gz "$dest"/usr/share/man/man1/*.gz; do
    header=$(od -An -tx1 -N10 "$gz" | tr -d ' \n')
    [ "${header:0:6}" = 1f8b08 ] || fail "$gz is not gzip"
    [ "${header:6:10}" = 0000000000 ] || fail "$gz keeps a name or a time stamp (header $header)"
    [ "${header:16:2}" = 02 ] || fail "$gz is not packed with -9 (header $header)"
done
for d in kdxcfg kdxctl; do
    zcat "$dest/usr/share/doc/$d/README.md.gz" | cmp -s - README.md || fail "doc/$d/README.md.gz is not README.md"
    for gz in "$dest/usr/share/doc/$d"/docs/*.md.gz; do
        zcat "$gz" | cmp -s - "docs/$(basename "$gz" .gz)" || fail "doc/$d/docs/$(basename "$gz") is not docs/$(basename "$gz" .gz)"
    done
done

# 2. Desktop entry, metainfo, MIME type, homepage and contact, man pages.
step "desktop-file-validate, appstreamcli validate, man"
desktop="$dest/usr/share/applications/$id.desktop"
metainfo="$dest/usr/share/metainfo/$id.metainfo.xml"
ctl_metainfo="$dest/usr/share/metainfo/$ctl_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop entry"
grep -q "^Icon=$id\$" "$desktop" || fail "desktop entry's icon"
grep -qx 'Exec=kdxcfg %f' "$desktop" || fail "desktop entry's Exec: $(grep ^Exec "$desktop")"
grep -qx "MimeType=$mime;" "$desktop" || fail "desktop entry's MimeType: $(grep ^MimeType "$desktop" || true)"
# Each package's metainfo names the programs of its own package, and no other.
for m in "$metainfo" "$ctl_metainfo"; do
    appstreamcli validate --no-net --pedantic --explain "$m" || fail "$(basename "$m")"
    grep -q '<project_license>MIT</project_license>' "$m" || fail "$(basename "$m"): project licence"
    grep -q '<metadata_license>CC0-1.0</metadata_license>' "$m" || fail "$(basename "$m"): metadata licence"
done
grep -q "<component type=\"desktop-application\">" "$metainfo" || fail "$id is no desktop application"
grep -q "<component type=\"console-application\">" "$ctl_metainfo" || fail "$ctl_id is no console application"
binaries() { sed -n 's|^ *<binary>\(.*\)</binary>$|\1|p' "$1" | sort | tr '\n' ' '; }
[ "$(binaries "$metainfo")" = "kdxcfg kdxcfg-demo " ] || fail "$id provides: $(binaries "$metainfo")"
[ "$(binaries "$ctl_metainfo")" = "kdxctl kdxsim " ] || fail "$ctl_id provides: $(binaries "$ctl_metainfo")"
grep -q "<mediatype>$mime</mediatype>" "$metainfo" || fail "metainfo does not provide $mime"
mimexml="$dest/usr/share/mime/packages/$id.xml"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$mimexml" ||
    fail "the MIME XML is not well-formed"
grep -q "<sub-class-of type=\"text/plain\"/>" "$mimexml" || fail "the MIME type is no sub-class of text/plain"
# No placeholder left in what was configured.
! grep -l '@[A-Z_]*@' "$desktop" "$metainfo" "$ctl_metainfo" "$mimexml" ||
    fail "a configured file keeps a placeholder"
grep -q '^Permission is hereby granted, free of charge' LICENSE || fail "LICENSE is not the MIT licence"
grep -qr 'MIT licence' README.md docs 2>/dev/null || fail "the documentation does not name the licence"
# The homepage and the contact: the same everywhere they appear.
homepage=https://github.com/kdxcfg/kdxcfg
contact="kdxcfg developers <kdxcfg@users.noreply.github.com>"
for m in "$metainfo" "$ctl_metainfo"; do
    grep -qF "<url type=\"homepage\">$homepage</url>" "$m" || fail "$(basename "$m")'s homepage"
    grep -qF "<update_contact>kdxcfg@users.noreply.github.com</update_contact>" "$m" ||
        fail "$(basename "$m")'s contact"
done
for page in "$dest"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# 3. .KDX files open from the desktop: with the installed MIME XML and desktop
#    entry in a scratch XDG data folder, as the packages' triggers do it.
step "xdg-mime: a .KDX file is $mime, opened by $id.desktop"
xdg=$tmp/xdg
mkdir -p "$xdg/data/mime/packages" "$xdg/data/applications" "$xdg/config" "$xdg/files"
cp "$mimexml" "$xdg/data/mime/packages/"
cp "$desktop" "$xdg/data/applications/"
update-mime-database "$xdg/data/mime" >"$tmp/log" 2>&1 || fail "update-mime-database: $(cat "$tmp/log")"
update-desktop-database "$xdg/data/applications" >"$tmp/log" 2>&1 ||
    fail "update-desktop-database: $(cat "$tmp/log")"
cp data/default.kdx "$xdg/files/SHOP.KDX"
cp data/default.kdx "$xdg/files/till.kdx"
cp data/default.kdx "$xdg/files/notes.txt"
xdgenv() {
    env -i PATH="$PATH" HOME="$xdg" XDG_DATA_HOME="$xdg/data" XDG_CONFIG_HOME="$xdg/config" \
        XDG_CONFIG_DIRS="$xdg/config" XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=GNOME \
        GIO_USE_VFS=local "$@"
}
for f in SHOP.KDX till.kdx; do
    type=$(xdgenv xdg-mime query filetype "$xdg/files/$f")
    [ "$type" = "$mime" ] || fail "xdg-mime: $f is '$type', not $mime"
done
type=$(xdgenv xdg-mime query filetype "$xdg/files/notes.txt")
[ "$type" = text/plain ] || fail "xdg-mime: notes.txt (a setup's text under another name) is '$type'"
grep -qx "$mime text/plain" "$xdg/data/mime/subclasses" || fail "$mime is no sub-class of text/plain"
app=$(xdgenv xdg-mime query default "$mime")
[ "$app" = "$id.desktop" ] || fail "xdg-mime: $mime opens with '$app', not $id.desktop"

# 4. kdxctl's bash completion, loaded as bash-completion loads it.
step "bash completion"
./tools/test-completion.sh "$dest"

# 5. An installation in a prefix of its own, started from a folder without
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

# 6. The Debian packages, built three times from the last commit, as
#    reprotest varies builds: umask, time zone, locale, home, the number of
#    jobs, the build's path and where debhelper's build folder is (inside the
#    sources, deeper, outside). The same bytes, -dbgsym packages included.
step "three package builds (tools/build-deb.sh), reproducible"
jobs=$((($(nproc) + 2) / 3))
build_deb() { # NAME WORK_DIR UMASK TZ LOCALE JOBS [KDX_BUILDDIR]
    (umask "$3" && env TZ="$4" LC_ALL="$5" LANG="$5" JOBS="$6" ${7:+KDX_BUILDDIR="$7"} \
        ${home:+HOME="$home"} ./tools/build-deb.sh "$tmp/deb-$1" "$2" >"$tmp/build-$1.log" 2>&1)
}
declare -A builds
home="" build_deb a "$tmp/work-a" 022 UTC C.UTF-8 "$jobs" &
builds[a]=$!
home=/nonexistent/kdx-second-build build_deb b "$tmp/work/of/another/depth/b" 077 Pacific/Chatham C \
    $((jobs + 2)) debian/build/b/deeper &
builds[b]=$!
home="$tmp/home-c" build_deb c "$tmp/work-c" 002 America/St_Johns POSIX $((jobs > 2 ? jobs - 2 : 1)) \
    ../build-c-outside &
builds[c]=$!
for b in a b c; do
    wait "${builds[$b]}" || fail "build $b failed: $(tail -40 "$tmp/build-$b.log")"
done
arch=$(dpkg --print-architecture)
cfg=$tmp/deb-a/kdxcfg_1.0-1_${arch}.deb
ctl=$tmp/deb-a/kdxctl_1.0-1_${arch}.deb
changes=$tmp/deb-a/kdxcfg_1.0-1_${arch}.changes
made=$(cd "$tmp/deb-a" && ls | sort | tr '\n' ' ')
[ "$made" = "kdxcfg-dbgsym_1.0-1_${arch}.deb kdxcfg_1.0-1.debian.tar.xz kdxcfg_1.0-1.dsc kdxcfg_1.0-1_${arch}.buildinfo kdxcfg_1.0-1_${arch}.changes kdxcfg_1.0-1_${arch}.deb kdxcfg_1.0.orig.tar.xz kdxctl-dbgsym_1.0-1_${arch}.deb kdxctl_1.0-1_${arch}.deb " ] ||
    fail "the files made: $made"
# The .buildinfo and .changes record each build's own environment.
for f in "$tmp"/deb-a/*.deb "$tmp"/deb-a/*.dsc "$tmp"/deb-a/*.tar.xz; do
    for b in b c; do
        cmp -s "$f" "$tmp/deb-$b/${f##*/}" && continue
        if command -v diffoscope >/dev/null; then
            { diffoscope "$f" "$tmp/deb-$b/${f##*/}" 2>&1 || true; } | head -60 >&2
        fi
        fail "builds a and $b gave different ${f##*/}"
    done
done
# The orig tarball is the last commit's tree, debian/ aside.
git archive --format=tar HEAD | tar -t | grep -v '/$' | grep -v '^debian/' | sort >"$tmp/committed"
tar -tJf "$tmp/deb-a/kdxcfg_1.0.orig.tar.xz" | grep -v '/$' | sed 's|^kdxcfg-1\.0/||' | sort >"$tmp/orig"
diff -u "$tmp/committed" "$tmp/orig" || fail "the orig tarball is not HEAD's tree without debian/"
# The .dsc's checksums are its tarballs'.
sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)/\1  \2/p' \
    "$tmp/deb-a/kdxcfg_1.0-1.dsc" >"$tmp/dsc.sha256"
[ "$(wc -l <"$tmp/dsc.sha256")" -eq 2 ] || fail "the .dsc lists: $(cat "$tmp/dsc.sha256")"
(cd "$tmp/deb-a" && sha256sum --quiet -c "$tmp/dsc.sha256") || fail "the .dsc's checksums"
grep -qx 'Format: 3.0 (quilt)' "$tmp/deb-a/kdxcfg_1.0-1.dsc" || fail "the source package is not 3.0 (quilt)"
build_depends=$(sed -n '/^Build-Depends:/,/^[^ ]/p' "$tmp/deb-a/kdxcfg_1.0-1.dsc" | sed '$d' |
    sed 's/^Build-Depends://' | tr -d ' \n')
[ "$build_depends" = "debhelper-compat(=13),cmake,qt6-base-dev,qt6-serialport-dev,qt6-svg-dev" ] ||
    fail "Build-Depends: $build_depends"

step "the packages' contents and fields"
for p in kdxcfg kdxctl; do
    deb=$tmp/deb-a/${p}_1.0-1_${arch}.deb
    mkdir -p "$tmp/x-$p"
    dpkg-deb -x "$deb" "$tmp/x-$p"
    { "${p}_files"; debian_files "$p"; } | sort >"$tmp/expected-$p"
    files_in "$tmp/x-$p" >"$tmp/packed-$p"
    diff -u "$tmp/expected-$p" "$tmp/packed-$p" || fail "$p holds other files (- expected, + packed)"
    # Whatever the umask of the build, each folder is drwxr-xr-x, each file
    # -rw-r--r-- or, a program, -rwxr-xr-x, each link lrwxrwxrwx, all root's.
    dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ || $2 != "root/root"' >"$tmp/modes"
    [ ! -s "$tmp/modes" ] || fail "$p: files of other modes or owners: $(cat "$tmp/modes")"
    dpkg-deb -c "$deb" | awk '$1 == "-rwxr-xr-x" { print $6 }' | sort >"$tmp/programs-$p"
    ls "$tmp/x-$p/usr/bin" | sed 's|^|./usr/bin/|' | sort | diff -u - "$tmp/programs-$p" ||
        fail "$p: other files than its programs are executable"
    source=$(dpkg-deb -f "$deb" Source)
    [ "${source:-$(dpkg-deb -f "$deb" Package)}" = kdxcfg ] || fail "$p: source $source"
    [ "$(dpkg-deb -f "$deb" Section)" = comm ] || fail "$p: section $(dpkg-deb -f "$deb" Section)"
    [ "$(dpkg-deb -f "$deb" Homepage)" = "$homepage" ] || fail "$p: homepage"
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "$contact" ] || fail "$p: maintainer"
    [ "$(dpkg-deb -f "$deb" Version)" = 1.0-1 ] || fail "$p: version"
    description=$(dpkg-deb -f "$deb" Description)
    for program in "${programs[@]}"; do
        grep -qw -- "$program" <<<"$description" || fail "$p's description does not name $program"
    done
    # Hardened as dpkg-buildflags builds, stripped, no run path.
    for elf in "$tmp/x-$p"/usr/bin/*; do
        name=$p:${elf##*/}
        dyn=$(readelf -dW "$elf")
        grep -qE '\(FLAGS_1\).*\bNOW\b' <<<"$dyn" || fail "$name: not linked with -z now"
        grep -qE '\(FLAGS_1\).*\bPIE\b' <<<"$dyn" || fail "$name: not a PIE"
        ! grep -qE 'RUNPATH|RPATH' <<<"$dyn" || fail "$name: has a run path"
        readelf -lW "$elf" | grep -q GNU_RELRO || fail "$name: no relro"
        syms=$(readelf --dyn-syms -W "$elf")
        grep -q '__stack_chk_fail' <<<"$syms" || fail "$name: no stack protector"
        grep -qE '__[a-z]+_chk@' <<<"$syms" || fail "$name: not built with _FORTIFY_SOURCE"
        ! readelf -SW "$elf" | grep -qE '\.(symtab|debug_[a-z]+|comment)\b' || fail "$name: not stripped"
        ! grep -qaF -e "$tmp" -e "$PWD" "$elf" || fail "$name: holds the build's or the sources' folder"
    done
done
cfg_depends=$(dpkg-deb -f "$cfg" Depends)
for d in libqt6svg6 libqt6widgets6 libqt6serialport6 'kdxctl (= 1.0-1)'; do
    grep -qF "$d" <<<"$cfg_depends" || fail "kdxcfg does not depend on $d: $cfg_depends"
done
# A headless till: kdxctl depends on QtCore, QtSerialPort and the C/C++
# libraries alone.
ctl_depends=$(dpkg-deb -f "$ctl" Depends)
for d in $(tr ',' '\n' <<<"$ctl_depends" | sed 's/(.*//; s/|.*//' | tr -d ' '); do
    case $d in
        libc6 | libgcc-s1 | libstdc++6 | libqt6core6 | libqt6serialport6) ;;
        *) fail "kdxctl depends on $d: $ctl_depends" ;;
    esac
done
for d in libqt6core6 libqt6serialport6; do
    grep -q "$d" <<<"$ctl_depends" || fail "kdxctl does not depend on $d: $ctl_depends"
done
! readelf -d "$tmp/x-kdxctl/usr/bin/kdxctl" | grep -qE 'libQt6(Gui|Widgets|Svg)' ||
    fail "kdxctl links QtGui, QtWidgets or QtSvg"
# The completion where Debian's bash-completion looks.
[ -f "$tmp/x-kdxctl$(pkg-config --variable=completionsdir bash-completion)/kdxctl" ] ||
    fail "kdxctl's completion is not in $(pkg-config --variable=completionsdir bash-completion)"
# Debian's copyright file: machine-readable, Expat, with the text of LICENSE.
for p in kdxcfg kdxctl; do
    copyright="$tmp/x-$p/usr/share/doc/$p/copyright"
    cmp "$copyright" debian/copyright || fail "$p's copyright is not debian/copyright"
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "doc/$p/copyright is not in the machine-readable format"
    grep -qx 'License: Expat' "$copyright" || fail "doc/$p/copyright does not say License: Expat"
    grep -qx 'Copyright: 2026 kdxcfg developers' "$copyright" || fail "doc/$p/copyright: holder"
    grep -qx "Source: $homepage" "$copyright" || fail "doc/$p/copyright: homepage"
    grep -qx "Upstream-Contact: $contact" "$copyright" || fail "doc/$p/copyright: contact"
    # The licence paragraph's text, unfolded, is LICENSE's text after its copyright line.
    awk '/^License: Expat$/ { text = ""; on = 1; next }
         on && /^ / { text = text $0 "\n"; next }
         { on = 0 }
         END { printf "%s", text }' "$copyright" | sed 's/^ //; s/^\.$//' >"$tmp/licence.$p"
    sed '1,/^Copyright (c) /d' LICENSE | sed '1{/^$/d}' >"$tmp/licence.source"
    diff -u "$tmp/licence.source" "$tmp/licence.$p" || fail "doc/$p/copyright's licence text is not LICENSE's"
    changelog="$tmp/x-$p/usr/share/doc/$p/changelog.Debian.gz"
    zcat "$changelog" | cmp -s - debian/changelog || fail "$p's changelog.Debian.gz is not debian/changelog"
    zcat "$changelog" | head -1 | grep -q '^kdxcfg (1\.0-1) ' || fail "$p's changelog: $(zcat "$changelog" | head -1)"
    zcat "$changelog" | grep -qF -- " -- $contact  " || fail "$p's changelog: maintainer"
    for program in "${programs[@]}"; do
        zcat "$changelog" | grep -qw -- "$program" || fail "$p's changelog does not name $program"
    done
done
# The debugging data of each program, by its build-id, in its -dbgsym package.
for p in kdxcfg kdxctl; do
    dbg=$tmp/deb-a/$p-dbgsym_1.0-1_${arch}.deb
    [ "$(dpkg-deb -f "$dbg" Depends)" = "$p (= 1.0-1)" ] || fail "$p-dbgsym depends on $(dpkg-deb -f "$dbg" Depends)"
    mkdir -p "$tmp/dbg-$p"
    dpkg-deb -x "$dbg" "$tmp/dbg-$p"
    for elf in "$tmp/x-$p"/usr/bin/*; do
        build_id=$(readelf -nW "$elf" | sed -n 's/.*Build ID: //p')
        [ -n "$build_id" ] || fail "$p:${elf##*/} has no build-id"
        debug=$tmp/dbg-$p/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
        [ -f "$debug" ] || fail "$p-dbgsym has no debugging data for ${elf##*/} ($build_id)"
        readelf -SW "$debug" 2>/dev/null | grep -q '\.debug_info' || fail "$p-dbgsym: ${elf##*/}'s has no .debug_info"
    done
done
# The default setup's folder is readable by everyone: kdxctl show --default,
# as nobody, from the package as unpacked.
chmod go+x "$tmp"
setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent \
    "$tmp/x-kdxctl/usr/bin/kdxctl" show --default >"$tmp/show" 2>"$tmp/err" ||
    fail "kdxctl show --default as nobody: $(cat "$tmp/err")"
grep -q "Buzzer Volume" "$tmp/show" || fail "kdxctl show --default as nobody: $(head -3 "$tmp/show")"
# kdxctl unpacked alone: its --default is the packaged default setup.
(cd "$tmp/empty" && env HOME="$tmp/empty" XDG_CONFIG_HOME="$tmp/empty/.config" \
    "$tmp/x-kdxctl/usr/bin/kdxctl" show --default >"$tmp/show" 2>"$tmp/err") ||
    fail "kdxctl show --default from the kdxctl package alone: $(cat "$tmp/err")"
grep -q "Buzzer Volume" "$tmp/show" || fail "kdxctl show --default: $(head -3 "$tmp/show")"
"$tmp/x-kdxctl/usr/bin/kdxctl" --version | grep -q '^kdxctl 1.0$' || fail "packaged kdxctl --version"

# The JSON Schema of kdxctl --json: the tree's own file, a valid JSON Schema.
step "kdxctl's package: the JSON Schema and the Ansible module"
schema=$tmp/x-kdxctl/usr/share/kdxcfg/kdxctl-output.schema.json
[ -f "$schema" ] || fail "kdxctl does not install usr/share/kdxcfg/kdxctl-output.schema.json"
python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$schema" 2>"$tmp/err" ||
    fail "the installed schema is not valid JSON: $(tail -1 "$tmp/err")"
python3 -c 'import json, sys, jsonschema
schema = json.load(open(sys.argv[1], encoding="utf-8"))
jsonschema.validators.validator_for(schema).check_schema(schema)' "$schema" 2>"$tmp/err" ||
    fail "the installed schema is not a valid JSON Schema: $(tail -1 "$tmp/err")"
cmp "$schema" schema/kdxctl-output.schema.json || fail "the installed schema is not schema/kdxctl-output.schema.json"
# The Ansible collection, as the repository has it, where Ansible looks for
# collections by itself, and the module's old name, a link to the collection's
# module in the folder of Ansible's own default module path; kdxctl only
# suggests Ansible.
collection=usr/share/ansible/collections/ansible_collections/kdxcfg/kdx7704
for f in galaxy.yml meta/runtime.yml plugins/modules/reader.py plugins/modules/reader_info.py \
    plugins/module_utils/kdxctl.py; do
    cmp "$tmp/x-kdxctl/$collection/$f" "contrib/ansible/ansible_collections/kdxcfg/kdx7704/$f" ||
        fail "$collection/$f is not the repository's"
done
module=usr/share/ansible/plugins/modules/kdx_reader.py
[ -L "$tmp/x-kdxctl/$module" ] || fail "kdxctl does not install $module as a link"
[ "$(readlink -f "$tmp/x-kdxctl/$module")" = "$(readlink -f "$tmp/x-kdxctl/$collection/plugins/modules/reader.py")" ] ||
    fail "$module leads to $(readlink "$tmp/x-kdxctl/$module"), not the collection's reader.py"
[ "$(dpkg-deb -f "$ctl" Suggests)" = ansible-core ] || fail "kdxctl's Suggests: $(dpkg-deb -f "$ctl" Suggests)"
# ansible-doc finds the collection's modules and the old name there with
# Ansible's defaults alone: no ANSIBLE_LIBRARY or ANSIBLE_COLLECTIONS_PATH, no
# configuration file, a scratch home, started from an empty folder. The
# package's files are laid over /usr/share in a mount namespace of the test's
# own (as root), so that the machine's /usr/share is not touched.
mkdir -p "$tmp/ansible-home" "$tmp/ansible-cwd"
: >"$tmp/ansible.cfg"
# ansible_doc with|without ARG...: ansible-doc -t module ARG...
ansible_doc() {
    local over=()
    [ "$1" = without ] ||
        over=(unshare -m --propagation private sh -c
            'mount -t overlay kdxctl -o "lowerdir=$0/usr/share:/usr/share" /usr/share && exec "$@"'
            "$tmp/x-kdxctl")
    shift
    (cd "$tmp/ansible-cwd" && "${over[@]}" env -i PATH="$PATH" HOME="$tmp/ansible-home" LC_ALL=C.UTF-8 \
        ANSIBLE_CONFIG="$tmp/ansible.cfg" ansible-doc -t module "$@")
}
unshare -m --propagation private true 2>"$tmp/err" ||
    fail "no mount namespace of its own (run as root): $(cat "$tmp/err")"
if [ ! -e "/$collection" ]; then
    # Not installed on this machine: ansible-doc, which ends with 0 all the
    # same, warns that it finds nothing.
    ansible_doc without kdxcfg.kdx7704.reader >"$tmp/doc" 2>&1 || true
    ! grep -q 'KDX 7704' "$tmp/doc" || fail "ansible-doc found the collection without the package: $(head -1 "$tmp/doc")"
    grep -q 'kdxcfg.kdx7704.reader was not found' "$tmp/doc" || fail "ansible-doc without the package: $(head -3 "$tmp/doc")"
fi
# The old name's page is headed by the module's own name (the link's target).
for doc in "kdxcfg.kdx7704.reader kdxcfg\.kdx7704\.reader /$collection/plugins/modules/reader.py" \
    "kdxcfg.kdx7704.reader_info kdxcfg\.kdx7704\.reader_info /$collection/plugins/modules/reader_info.py" \
    "kdx_reader (kdx_)?reader /$module"; do
    read -r name head path <<<"$doc"
    ansible_doc with "$name" >"$tmp/doc" 2>"$tmp/err" || fail "ansible-doc $name: $(cat "$tmp/err")"
    head -1 "$tmp/doc" | grep -qiE "^> (MODULE )?$head +\($path\) *\$" ||
        fail "ansible-doc does not show $name from $path: $(head -1 "$tmp/doc") $(cat "$tmp/err")"
done
grep -q 'Puts a setup into the KDX 7704 readers' "$tmp/doc" ||
    fail "ansible-doc does not show kdx_reader's description"
ansible_doc with --json kdxcfg.kdx7704.reader kdxcfg.kdx7704.reader_info kdx_reader >"$tmp/doc.json" 2>"$tmp/err" ||
    fail "ansible-doc --json: $(cat "$tmp/err")"
python3 - "$tmp/doc.json" "/$collection/plugins/modules" "/$module" <<'PYTHON' || fail "ansible-doc --json"
import json, sys
docs = json.load(open(sys.argv[1], encoding="utf-8"))
def check(what, found, expected):
    if found != expected:
        sys.exit(f"{what}: {found!r}, not {expected!r}")
reader = docs["kdxcfg.kdx7704.reader"]["doc"]
check("reader's file", reader["filename"], sys.argv[2] + "/reader.py")
check("short_description", reader["short_description"], "Keep the setup of KDX 7704 card readers as a setup says")
check("reader's options", sorted(reader["options"]), ["all", "backup", "backup_dir", "content", "kdxctl", "port",
                                                      "readers", "settings", "src"])
info = docs["kdxcfg.kdx7704.reader_info"]["doc"]
check("reader_info's file", info["filename"], sys.argv[2] + "/reader_info.py")
check("reader_info's options", sorted(info["options"]), ["interface", "kdxctl", "probe", "setup"])
old = docs["kdx_reader"]["doc"]
check("kdx_reader's file", old["filename"], sys.argv[3])
check("kdx_reader's options", sorted(old["options"]), sorted(reader["options"]))
PYTHON

# 7. lintian on the .changes (the source package and the binary ones),
#    pedantic and with informational tags: nothing but the first upload's tag,
#    which the documentation lists with its reason; the program's caption
#    "Devide" is an override with its reason in debian/.
step "lintian -I --pedantic on the .changes"
lintian -I --pedantic --fail-on none "$changes" >"$tmp/lintian" 2>"$tmp/lintian.err" ||
    fail "lintian did not run: $(cat "$tmp/lintian.err")"
cat "$tmp/lintian"
grep -vE '^(N:|$)' "$tmp/lintian" |
    grep -vE '^W: (kdxcfg|kdxctl): initial-upload-closes-no-bugs \[usr/share/doc/(kdxcfg|kdxctl)/changelog.Debian.gz:1\]$' >"$tmp/unlisted" || true
[ ! -s "$tmp/unlisted" ] || fail "lintian tags that are not allowed: $(cat "$tmp/unlisted")"
[ -n "$tags_doc" ] || fail "no README.md or docs/*.md lists the lintian tags"
for tag in $(grep -vE '^(N:|$)' "$tmp/lintian" | awk '{ print $3 }' | sort -u); do
    grep -qF -- "\`$tag\`" "$tags_doc" || fail "$tags_doc does not list the lintian tag $tag"
done

# 8. The autopkgtests of the packages just built, in a throwaway root.
if [ "${SKIP_AUTOPKGTEST:-}" != 1 ]; then
    step "autopkgtest (tools/autopkgtest.sh)"
    ./tools/autopkgtest.sh "$changes"
fi
step "all passed ($(basename "$cfg"), $(basename "$ctl"))"
