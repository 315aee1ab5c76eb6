#!/usr/bin/env bash
# Writes the release folder OUT from a finished build: the Debian package and
# the static Linux tarball (cpack), a zip with RWFLASH.EXE and its README for
# DOS, the Windows program when the build has one, and SHA256SUMS over them.
#   tools/release/dist.sh BUILD OUT
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
for file in "$build/rwflash-linux" "$build/dos/RWFLASH.EXE" "$build/dos/README.TXT" "$build/boot/RWFLASH.SYS"; do
    if [ ! -f "$file" ]; then
        echo "dist.sh: $file is missing: build everything first (./rwdev build)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
cp "$work/cpack/"*.deb "$work/cpack/"*.tar.gz "$out/"

mkdir "$work/dos"
cp "$build/dos/RWFLASH.EXE" "$build/dos/README.TXT" "$work/dos/"
(cd "$work/dos" && cmake -E tar cf "$out/rwflash-$version-dos.zip" --format=zip RWFLASH.EXE README.TXT)

if [ -f "$build/rwflash-win.exe" ]; then
    cp "$build/rwflash-win.exe" "$out/"
else
    echo "dist.sh: no Windows program in this build (build/rwflash-win.exe): left out" >&2
fi

(cd "$out" && sha256sum -- * >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" .)
echo "dist.sh: $out:"
ls -l "$out" | sed 1d
