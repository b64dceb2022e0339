"""What a wheel of the kal package must hold; also run on its own by the
python check step on the wheels of the builds:

    python3 wheel_contents.py WHEEL PLATFORM SOURCE_FOLDER KEY_FILE
"""

import base64
import hashlib
import pathlib
import sys
import zipfile

# The first bytes of the library for each platform tag: an ELF file for
# x86-64 Linux; a PE file for 64-bit Windows (its machine checked below).
_ELF_X86_64 = b"\x7fELF\x02\x01\x01"
_PE_MACHINE_AMD64 = 0x8664


def _library_kind(data):
    if data.startswith(_ELF_X86_64) and int.from_bytes(data[18:20], "little") == 62:
        return "linux_x86_64"
    if data.startswith(b"MZ"):
        pe = int.from_bytes(data[0x3C:0x40], "little")
        if data[pe:pe + 4] == b"PE\0\0" and int.from_bytes(data[pe + 4:pe + 6], "little") == _PE_MACHINE_AMD64:
            return "win_amd64"
    return "unknown"


def problems(wheel, platform, source, key):
    """Every way `wheel` falls short of a kal wheel for `platform` (None: the
    pure wheel) made from the package in `source` and the key file `key`."""
    wheel, source = pathlib.Path(wheel), pathlib.Path(source)
    found = []
    tag = f"py3-none-{platform or 'any'}"
    version = next(line.split('"')[1] for line in (source / "kal" / "_version.py").read_text().splitlines()
                   if line.startswith("__version__"))
    if wheel.name != f"kal-{version}-{tag}.whl":
        found.append(f"named {wheel.name}, not kal-{version}-{tag}.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        info = f"kal-{version}.dist-info"
        text = {n: archive.read(n) for n in names}
    wheel_file = text.get(f"{info}/WHEEL", b"").decode()
    for line in (f"Tag: {tag}", f"Root-Is-Purelib: {'false' if platform else 'true'}"):
        if line not in wheel_file.splitlines():
            found.append(f"WHEEL has no line '{line}'")
    metadata = text.get(f"{info}/METADATA", b"").decode()
    if f"Name: kal\n" not in metadata or f"Version: {version}\n" not in metadata:
        found.append("METADATA does not name kal " + version)
    # RECORD: every member but itself, each with its size and hash.
    recorded = {}
    for line in text.get(f"{info}/RECORD", b"").decode().splitlines():
        name, digest, size = line.rsplit(",", 2)
        recorded[name] = (digest, size)
    for name in names - {f"{info}/RECORD"}:
        data = text[name]
        want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        if recorded.get(name) != (want, str(len(data))):
            found.append(f"RECORD has no right line for {name}")
    # The package's modules as they are in the source.
    for module in sorted((source / "kal").glob("*.py")) + [source / "kal" / "py.typed"]:
        if text.get(f"kal/{module.name}") != module.read_bytes():
            found.append(f"kal/{module.name} is not the source's")
    extra = {n for n in names if n.startswith("kal/") and not n.endswith(".py") and n != "kal/py.typed"}
    if platform is None:
        if extra:
            found.append(f"the pure wheel holds {sorted(extra)}")
        return found
    library = "kal/kal.dll" if platform.startswith("win") else "kal/libkal.so.1"
    if extra != {library, "kal/kal.key"}:
        found.append(f"the files beside the modules are {sorted(extra)}, not {library} and kal/kal.key")
    if text.get("kal/kal.key") != pathlib.Path(key).read_bytes():
        found.append("kal/kal.key is not the key file")
    if library in text and _library_kind(text[library]) != platform:
        found.append(f"{library} is a {_library_kind(text[library])} library, not {platform}")
    return found


if __name__ == "__main__":
    wrong = problems(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4])
    for line in wrong:
        print(f"{sys.argv[1]}: {line}", file=sys.stderr)
    sys.exit(1 if wrong else 0)
