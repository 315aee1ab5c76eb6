"""The Wine root the Windows guest suite runs rwflash-win.exe in: Debian's
wine64 and its dependencies unpacked (nothing is installed on the host), a
prefix made once on the host, packed as an ext4 image the guest mounts from a
virtio disk. Built once under the cache folder and kept while what it is
built from (the packages, the prefix, the CD letters) stays the same.

    wine_root.py CACHE_DIR      builds CACHE_DIR/wine.img unless it is there
"""
import os
import re
import shutil
import subprocess
import sys

PACKAGES = ["wine64", "busybox-static"]
PREFIX = "/wine"
# Drive letters the guest may map to its CD nodes; Wine tells a program a
# letter is a CD-ROM only when the registry says so.
CD_LETTERS = "def"
IMAGE_SIZE = "640M"
# Wine hands a program its command line whole only in a UTF-8 locale; the
# build machine's C.UTF-8 is copied in (the guest runs with LANG=C.UTF-8).
LOCALE = "/usr/lib/locale/C.utf8"


def fail(message):
    print(f"wine_root: {message}", file=sys.stderr)
    sys.exit(1)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def package_list(cache):
    """The dependency closure of PACKAGES without recommends, as name=version,
    resolved as for a machine that has nothing installed."""
    empty = os.path.join(cache, "empty-status")
    open(empty, "w").close()
    out = subprocess.run(["apt-get", "-s", "-o", f"Dir::State::status={empty}", "install",
                          "--no-install-recommends"] + PACKAGES, capture_output=True, text=True)
    found = re.findall(r"^Inst (\S+) \((\S+) ", out.stdout, re.M)
    if out.returncode != 0 or not found:
        fail(f"apt-get cannot resolve {PACKAGES}:\n{out.stderr}")
    return [f"{name}={version}" for name, version in found]


def download(names, debs):
    cmd = ["apt-get", "-o", "APT::Sandbox::User=root", "download"] + names
    if subprocess.run(cmd, cwd=debs, stdout=subprocess.DEVNULL).returncode != 0:
        # Lists older than the archive name versions it no longer holds.
        run(["apt-get", "update", "-qq"])
        run(cmd, cwd=debs, stdout=subprocess.DEVNULL)


def mark_builtin(source, target):
    """What libwine's install script does: zlib1.dll from the MinGW package,
    marked as a Wine builtin DLL (16 bytes at offset 64, 16 zero bytes after)."""
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(data[:64] + b"Wine builtin DLL" + bytes(16) + data[96:])


def unpack(debs, root):
    for deb in sorted(os.listdir(debs)):
        run(["dpkg", "-x", os.path.join(debs, deb), root])
    windows = os.path.join(root, "usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
    mark_builtin(os.path.join(root, "usr/x86_64-w64-mingw32/lib/zlib1.dll"), os.path.join(windows, "zlib1.dll"))
    # Debug sections are three quarters of the DLLs' bytes; the builtin mark stays.
    dlls = [os.path.join(windows, f) for f in os.listdir(windows) if f.endswith((".dll", ".exe", ".drv", ".sys"))]
    run(["x86_64-w64-mingw32-strip", "--strip-debug"] + dlls)
    for doc in ("usr/share/doc", "usr/share/man", "usr/share/locale", "usr/lib/x86_64-linux-gnu/wine/i386-windows"):
        shutil.rmtree(os.path.join(root, doc), ignore_errors=True)
    for applet in ("sh", "env"):
        os.symlink("busybox", os.path.join(root, "bin", applet))
    with open(os.path.join(root, "etc/passwd"), "w") as f:
        f.write("root:x:0:0::/root:/bin/sh\ndrive:x:1000:1000::/tmp:/bin/sh\n")
    with open(os.path.join(root, "etc/group"), "w") as f:
        f.write("root:x:0:\ncdrom:x:24:\n")
    shutil.copytree(LOCALE, os.path.join(root, LOCALE.lstrip("/")))
    for d in ("root", "proc", "sys", "dev", "tmp", "win", "fw", "mnt/cd"):
        os.makedirs(os.path.join(root, d), exist_ok=True)


def make_prefix(root):
    """wineboot in the root, in a mount namespace of its own; no Mono, no Gecko."""
    chroot = shutil.which("chroot")
    script = f"""
set -e
for d in proc sys dev; do mount --bind /$d {root}/$d; done
mount -t tmpfs tmpfs {root}/tmp
export WINEPREFIX={PREFIX} WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all HOME=/root PATH=/usr/lib/wine:/usr/bin:/bin
{chroot} {root} wine64 wineboot -i
for x in {' '.join(CD_LETTERS)}; do
    {chroot} {root} wine64 reg add 'HKLM\\Software\\Wine\\Drives' /v $x: /d cdrom /f
done
{chroot} {root} wineserver -w
"""
    run(["unshare", "-m", "sh", "-c", script], stdout=subprocess.DEVNULL)
    # CD letters are mapped by each guest run; C: and Z: (the root, where
    # Windows programs started by a Unix path find their own file) stay.
    dosdevices = os.path.join(root, PREFIX.lstrip("/"), "dosdevices")
    for entry in os.listdir(dosdevices):
        if entry not in ("c:", "z:"):
            os.remove(os.path.join(dosdevices, entry))


def build(cache):
    image = os.path.join(cache, "wine.img")
    stamp = os.path.join(cache, "wine.ready")
    want = repr((PACKAGES, PREFIX, CD_LETTERS, IMAGE_SIZE, LOCALE))
    if os.path.exists(stamp) and os.path.exists(image):
        with open(stamp) as f:
            if f.read() == want:
                return image
    if os.geteuid() != 0:
        fail("the Wine root is built as root (chroot and a mount namespace)")
    if not os.path.isdir(LOCALE):
        fail(f"{LOCALE} is missing (Debian package libc-bin)")
    for tool in ("apt-get", "dpkg", "unshare", "chroot", "mke2fs", "x86_64-w64-mingw32-strip"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (./rwdev test installs what the suite needs)")
    os.makedirs(cache, exist_ok=True)
    work = os.path.join(cache, "wine-build")
    debs, root = os.path.join(work, "debs"), os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    # The packages of a build that failed later are taken again as they are.
    if not os.path.isdir(debs) or not os.listdir(debs):
        os.makedirs(debs, exist_ok=True)
        download(package_list(cache), debs)
    unpack(debs, root)
    make_prefix(root)
    tmp = image + ".tmp"
    run(["mke2fs", "-q", "-F", "-t", "ext4", "-O", "^has_journal", "-d", root, tmp, IMAGE_SIZE])
    os.rename(tmp, image)
    shutil.rmtree(work)
    with open(stamp, "w") as f:
        f.write(want)
    return image


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: wine_root.py CACHE_DIR")
    print(build(os.path.abspath(sys.argv[1])))
