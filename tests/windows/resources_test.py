#!/usr/bin/env python3
"""The resources of the built Windows programs, read back from their files:
the manifest Windows reads before it starts a program (the rights it asks for,
the Windows versions it knows, long paths), the version information
Explorer's Properties show, and the icon. An own-file package that rwpack
builds from rwflash-win.exe keeps them all.

    resources_test.py BUILD_DIR VERSION LICENSE
"""
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
# Windows 7, 8, 8.1, and 10 and 11 (which share one entry).
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures.append(what)


# ---- the PE file's resource tree ---------------------------------------------------------
def resources(path):
    """{type: {name: bytes}} of the first language of each resource."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    mapping = []
    for i in range(sections):
        _, vsize, va, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        mapping.append((va, max(vsize, raw_size), raw))

    def offset(rva):
        for va, size, raw in mapping:
            if va <= rva < va + size:
                return raw + rva - va
        raise SystemExit(f"{path}: RVA {rva:#x} in no section")

    if rsrc_rva == 0:
        return {}
    base = offset(rsrc_rva)

    def entries(at):
        named, numbered = struct.unpack_from("<12xHH", data, base + at)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            yield name & 0x7FFFFFFF if not name & 0x80000000 else f"name@{name & 0x7FFFFFFF}", target

    tree = {}
    for rtype, to_names in entries(0):
        for name, to_languages in entries(to_names & 0x7FFFFFFF):
            _, leaf = next(entries(to_languages & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            tree.setdefault(rtype, {})[name] = data[offset(rva):offset(rva) + size]
    return tree


# ---- VS_VERSIONINFO ----------------------------------------------------------------------
def version_blocks(blob, at=0):
    """One block: its key, its value bytes, its children; and where it ends."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_end = at + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = blob[value_at:value_at + value_bytes]
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        block, child_end = version_blocks(blob, child)
        children.append(block)
        child = (child_end + 3) & ~3
    return (key, value, children), end


def version_info(blob):
    (key, fixed, children), _ = version_blocks(blob)
    assert key == "VS_VERSION_INFO", key
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    assert signature == 0xFEEF04BD
    numbers = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for _, _, values in tables:
                for k, v, _ in values:
                    strings[k] = v.decode("utf-16-le").rstrip("\0")
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


# ---- the checks --------------------------------------------------------------------------
def check_program(path, level, version, copyright):
    name = os.path.basename(path)
    tree = resources(path)
    manifests = tree.get(RT_MANIFEST, {})
    check(list(manifests) == [1], f"{name}: one manifest, resource 1 (the one Windows reads for a program)")
    if manifests:
        root = ET.fromstring(manifests[1])
        levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
        check(levels == [level], f"{name}: requestedExecutionLevel {level} (found {levels})")
        ids = {e.get("Id") for e in root.iter(COMPAT + "supportedOS")}
        check(ids == SUPPORTED_OS, f"{name}: supportedOS Windows 7 to 11 (found {sorted(ids)})")
        long_paths = [e.text for e in root.iter(SETTINGS_2016 + "longPathAware")]
        check(long_paths == ["true"], f"{name}: longPathAware true (found {long_paths})")

    versions = tree.get(RT_VERSION, {})
    check(len(versions) == 1, f"{name}: one version resource")
    if versions:
        file_numbers, product_numbers, strings = version_info(next(iter(versions.values())))
        want = tuple(int(n) for n in (version + ".0.0.0").split(".")[:4])
        check(file_numbers == want and product_numbers == want,
              f"{name}: file and product version {want} (found {file_numbers}, {product_numbers})")
        expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "rwflash",
                    "LegalCopyright": copyright, "OriginalFilename": name}
        for key, value in expected.items():
            check(strings.get(key) == value, f"{name}: {key} {value!r} (found {strings.get(key)!r})")
        check(strings.get("FileDescription", "").startswith(name.split(".")[0].replace("-win", "") + ":"),
              f"{name}: FileDescription names the program (found {strings.get('FileDescription')!r})")

    groups = tree.get(RT_GROUP_ICON, {})
    check(len(groups) == 1, f"{name}: one icon")
    if groups:
        group = next(iter(groups.values()))
        _, _, count = struct.unpack_from("<HHH", group)
        sizes = []
        for i in range(count):
            width, _, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            image = tree.get(RT_ICON, {}).get(icon_id, b"")
            if len(image) == size:
                sizes.append((width or 256, bits))
        check(sorted(sizes) == [(16, 32), (32, 32)], f"{name}: icon images 16 and 32 pixels (found {sizes})")


def main():
    build, version, license_path = sys.argv[1:4]
    copyright = next(line.strip() for line in open(license_path) if line.startswith("Copyright "))
    rwflash = os.path.join(build, "rwflash-win.exe")
    check_program(rwflash, "requireAdministrator", version, copyright)
    check_program(os.path.join(build, "rwpack.exe"), "asInvoker", version, copyright)
    # What a double click starts is the package rwpack builds from the program.
    with tempfile.TemporaryDirectory() as scratch:
        firmware, package = os.path.join(scratch, "fw.bin"), os.path.join(scratch, "rwflash-win.exe")
        rwpack = os.path.join(build, "rwpack")
        subprocess.run([rwpack, "sample", "-o", firmware], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([rwpack, "build", rwflash, firmware, "-o", package], check=True, stdout=subprocess.DEVNULL)
        check_program(package, "requireAdministrator", version, copyright)
    if failures:
        print(f"\n{len(failures)} checks failed")
        sys.exit(1)


if __name__ == "__main__":
    main()
