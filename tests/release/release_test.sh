#!/usr/bin/env bash
# The release as a user gets it: tools/release/dist.sh writes the release
# folder from this build; its SHA256SUMS must cover every file and verify; the
# Debian package installs into a scratch root with dpkg and removes cleanly,
# and what it installs runs (rwpack boot included, so the boot disk's programs
# are where the installed rwpack looks); lintian finds nothing beyond the
# overrides; the tarball runs wherever it is unpacked; the DOS zip holds this
# build's RWFLASH.EXE and its README.
# Usage: release_test.sh SOURCE BUILD
set -u
src=$1
build=$2
failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

check() {   # check NAME CONDITION...
    local name=$1
    shift
    if "$@"; then
        echo "ok   $name"
    else
        echo "FAIL $name"
        failures=$((failures + 1))
    fi
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
release=$tmp/release
if ! "$src/tools/release/dist.sh" "$build" "$release" >"$tmp/dist.log" 2>&1; then
    cat "$tmp/dist.log"
    echo "FAIL dist.sh writes the release folder"
    exit 1
fi
deb=$release/rwflash_${version}_amd64.deb
tarball=$release/rwflash-$version-linux-x86_64.tar.gz
zip=$release/rwflash-$version-dos.zip

# ---- the folder and its sums ----
expected="SHA256SUMS $(basename "$zip") $(basename "$tarball") $(basename "$deb")"
[ -f "$build/rwflash-win.exe" ] && expected="$expected rwflash-win.exe"
listed() { (cd "$release" && ls | sort | tr '\n' ' '); }
check "the release folder holds the package, the tarball, the DOS zip and the sums" \
    test "$(listed)" = "$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')"
summed() { (cd "$release" && awk '{print $2}' SHA256SUMS | sort | tr '\n' ' '); }
check "SHA256SUMS names every other file once" \
    test "$(summed)" = "$(cd "$release" && ls | grep -v '^SHA256SUMS$' | sort | tr '\n' ' ')"
check "SHA256SUMS verifies" sh -c "cd '$release' && sha256sum --quiet -c SHA256SUMS"

# ---- the Debian package, installed by dpkg into a scratch root ----
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root -i "$deb" >"$tmp/dpkg.log" 2>&1
code=$?
check "dpkg installs the package" test $code -eq 0 || cat "$tmp/dpkg.log"
check "the package recommends the network boot's PXELINUX packages" \
    test "$(dpkg-deb -f "$deb" Recommends)" = "pxelinux, syslinux-common"
same_version() {   # same_version INSTALLED BUILT: the same --version line, each naming itself as started
    local a b
    a=$("$1" --version 2>&1) && b=$("$2" --version 2>&1) && test -n "$a" &&
        test "${a#"$(basename "$1") "}" = "${b#"$(basename "$2") "}" && test "$a" != "${a#"$(basename "$1") "}"
}
check "the installed rwflash is this build's rwflash-linux" same_version "$root/usr/bin/rwflash" "$build/rwflash-linux"
check "the installed rwpack is this build's" same_version "$root/usr/bin/rwpack" "$build/rwpack"
"$build/rwpack" sample -o "$tmp/fw.bin" >/dev/null
(cd "$tmp" && "$root/usr/bin/rwpack" boot fw.bin -o "$tmp/deb.img" >"$tmp/boot.log" 2>&1)
check "the installed rwpack writes a boot disk" test -s "$tmp/deb.img"
check "the boot disk's README.TXT names the release" \
    grep -qsaF "Made by rwpack $version (build " "$tmp/deb.img"
for page in rwflash rwpack; do
    check "man page $page(1) installed gzipped" gzip -t "$root/usr/share/man/man1/$page.1.gz"
done
check "the copyright file is installed" grep -q '^License: Expat$' "$root/usr/share/doc/rwflash/copyright"
check "the users' documents are installed, the developers' are not" \
    test "$(cd "$root/usr/share/doc/rwflash" && ls *.md | tr '\n' ' ')" = \
    "README.md boot-disk.md dos.md install.md linux.md rwpack.md windows.md "
check "the package carries its lintian overrides" test -s "$root/usr/share/lintian/overrides/rwflash"
maintainer=$(sed -n 's/^RWFLASH_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
homepage=$(sed -n 's/^RWFLASH_HOMEPAGE:STRING=//p' "$build/CMakeCache.txt")
maintained() {   # the package's Maintainer is the configured one: a name and an address
    test "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" &&
        grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>$' <<<"$maintainer"
}
check "the package's Maintainer is the configured one, a name and an address" maintained
check "the package's Homepage is the configured one, or none" \
    test "$(dpkg-deb -f "$deb" Homepage)" = "$homepage"
completes() {   # completes FILE COMMAND WORD... EXPECTED: bash completes the last word to EXPECTED
    local file=$1 expected=${!#}
    local words=("${@:2:$#-2}")
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); complete -p "$1" >/dev/null &&
             fn=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p") && "$fn" && printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$file" "${words[@]}" | grep -qx -- "$expected"
}
completions=$root/usr/share/bash-completion/completions
check "bash completes rwflash's options" completes "$completions/rwflash" rwflash --li --list
check "bash completes rwflash's --check after -v" completes "$completions/rwflash" rwflash -v --ch --check
check "bash completes rwflash's file names" completes "$completions/rwflash" rwflash "$tmp/f" "$tmp/fw.bin"
check "bash completes rwpack's commands" completes "$completions/rwpack" rwpack bo boot
check "bash completes a command's options" completes "$completions/rwpack" rwpack build --ch --checksum
check "the changelog's latest entry is this release" \
    sh -c "zcat '$root/usr/share/doc/rwflash/changelog.gz' | head -n 1 | grep -q '^rwflash ($version) '"
stripped() {   # stripped FILE...: readelf reads each, and none has symbols or debug sections left
    local file sections
    for file; do
        sections=$(readelf -S -W "$file") || return 1
        ! grep -q -e '\.symtab' -e '\.debug_' <<<"$sections" || return 1
    done
}
check "the installed programs are stripped" stripped "$root/usr/bin/rwflash" "$root/usr/bin/rwpack"
dpkg --root="$root" --force-not-root -r rwflash >"$tmp/dpkg.log" 2>&1
code=$?
check "dpkg removes the package and every file it installed" \
    test $code -eq 0 -a -z "$(find "$root" -path "$root/var" -prune -o -type f -print)"

if command -v lintian >/dev/null; then
    lintian --pedantic --fail-on error,warning,pedantic "$deb" >"$tmp/lintian.log" 2>&1
    code=$?
    check "lintian finds nothing beyond the overrides" test $code -eq 0
    grep -v 'running with root privileges' "$tmp/lintian.log"
else
    echo "skip lintian: not installed"
fi

# ---- the static tarball, unpacked anywhere ----
mkdir "$tmp/unpacked"
tar -xzf "$tarball" -C "$tmp/unpacked"
top=$tmp/unpacked/rwflash-$version-linux-x86_64
check "the tarball's rwflash is this build's rwflash-linux" same_version "$top/bin/rwflash" "$build/rwflash-linux"
(cd "$tmp" && "$top/bin/rwpack" boot fw.bin -o "$tmp/tar.img" >/dev/null 2>&1)
check "the tarball's rwpack writes the same boot disk" cmp -s "$tmp/tar.img" "$tmp/deb.img"
static() {   # static FILE...: each an ELF executable that needs no shared library
    local file headers
    for file; do
        headers=$(readelf -h -d -W "$file" 2>&1) || return 1
        grep -q 'Type: *EXEC' <<<"$headers" && ! grep -q NEEDED <<<"$headers" || return 1
    done
}
check "the tarball's programs need no shared library" static "$top/bin/rwflash" "$top/bin/rwpack"
check "the tarball carries no lintian overrides" test -z "$(find "$top" -path '*lintian*')"
check "the tarball carries the bash completions" \
    test -s "$top/share/bash-completion/completions/rwflash" -a -s "$top/share/bash-completion/completions/rwpack"
cmake --install "$build" --prefix "$tmp/installed" >"$tmp/install.log" 2>&1
check "cmake --install installs no lintian overrides" \
    test $? -eq 0 -a -x "$tmp/installed/bin/rwflash" -a -z "$(find "$tmp/installed" -path '*lintian*')"

# ---- the DOS zip ----
check "the DOS zip holds this build's RWFLASH.EXE and README.TXT for DOS" python3 - "$zip" "$build" "$version" <<'PY'
import sys, zipfile, os
path, build, version = sys.argv[1:]
z = zipfile.ZipFile(path)
names = sorted(z.namelist())
exe = z.read("RWFLASH.EXE") if "RWFLASH.EXE" in names else b""
readme = z.read("README.TXT") if "README.TXT" in names else b""
with open(os.path.join(build, "dos", "RWFLASH.EXE"), "rb") as f:
    built = f.read()
lines = readme.split(b"\r\n")
ok = (names == ["README.TXT", "RWFLASH.EXE"] and exe == built and lines[0] == b"RWFLASH.EXE %s for DOS" % version.encode()
      and b"\n" not in b"".join(lines) and all(len(line) <= 79 for line in lines))
sys.exit(0 if ok else 1)
PY

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
