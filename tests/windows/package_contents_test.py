"""package_contents_test.py ZIP WINDOWS_MD [FOLDER]: the Windows zip holds
exactly the files that the table of windows.md lists, no more and no fewer,
and no two whose names differ only in case (Windows takes them for one);
its Python package, unpacked, finds the DLLs in the zip's bin folder under
Windows' rules with no setting (no LXSENSORS_LIB_DIR, nothing on PATH).
With FOLDER (an installed tree), FOLDER holds the same files as the zip, and
the installer's Uninstall.exe besides.

The table is the one under the header "| Folder | Content |": each row names
a folder in backticks (or "top") and its files, each in backticks."""

import os
import re
import sys
import tempfile
import zipfile
from pathlib import Path, PurePosixPath
from unittest import mock


def listed(windows_md):
    text = Path(windows_md).read_text(encoding="utf-8")
    lines = text.splitlines()
    start = lines.index("| Folder | Content |")
    files = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if len(cells) != 2:
            sys.exit(f"FAIL: a row of the table is not two cells: {line}")
        folder = "" if cells[0] == "top" else cells[0].strip("`").replace("\\", "/")
        names = re.findall(r"`([^`]+)`", cells[1])
        if not names:
            sys.exit(f"FAIL: a row names no file: {line}")
        files += [folder + name for name in names]
    return files


def in_zip(zip_path):
    with zipfile.ZipFile(zip_path) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
    # Everything lies under one folder, the zip's own name.
    top = {PurePosixPath(n).parts[0] for n in names}
    if top != {Path(zip_path).name[:-len(".zip")]}:
        sys.exit(f"FAIL: the zip's files are not all in one folder named after it: {sorted(top)}")
    return [str(PurePosixPath(*PurePosixPath(n).parts[1:])) for n in names]


def compare(what, got, expected):
    # Windows does not tell names apart by case: two such would be one file.
    folded = {}
    for name in got:
        folded.setdefault(name.lower(), []).append(name)
    for names in folded.values():
        if len(names) > 1:
            print(f"{what}: one file on Windows: {', '.join(sorted(names))}")
    clash = any(len(names) > 1 for names in folded.values())
    missing = sorted(set(expected) - set(got))
    extra = sorted(set(got) - set(expected))
    twice = sorted({n for n in expected if expected.count(n) > 1})
    for name in missing:
        print(f"{what}: missing {name}")
    for name in extra:
        print(f"{what}: not in the list {name}")
    for name in twice:
        print(f"listed twice: {name}")
    return not (missing or extra or twice or clash)


def python_finds_the_dlls(zip_path):
    """Imports the unpacked package and asks it, as on Windows, where each
    library is: the first place that holds it must be the zip's bin."""
    with tempfile.TemporaryDirectory(prefix="lx-zip-") as folder:
        with zipfile.ZipFile(zip_path) as z:
            z.extractall(folder)
        (root,) = Path(folder).iterdir()
        sys.path.insert(0, str(root / "python"))
        from lxsensors import _native  # noqa: E402 (the unpacked package)

        if Path(_native.__file__).resolve().parent != (root / "python" / "lxsensors").resolve():
            sys.exit(f"FAIL: imported {_native.__file__}, not the zip's package")
        ok = True
        with mock.patch.object(_native, "_system", return_value="nt"), \
                mock.patch.dict(os.environ, {"PATH": ""}):
            os.environ.pop(_native.ENV_LIB_DIR, None)
            for library in (_native.STATION_LIBRARY, _native.SPECTRA_LIBRARY, _native.PORTS_LIBRARY):
                found = next(((origin, path) for origin, path in _native.candidates(library)
                              if path is not None and path.is_file()), None)
                expected = root / "bin" / f"{library}.dll"
                if found is None or found[1].resolve() != expected.resolve():
                    print(f"python: {library} found at {found}, not {expected}")
                    ok = False
                else:
                    print(f"python: {library}.dll found in the {found[0]}")
        return ok


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    zip_path, windows_md = sys.argv[1], sys.argv[2]
    expected = listed(windows_md)
    files = in_zip(zip_path)
    ok = compare("zip", files, expected)
    if ok:
        print(f"the zip holds the {len(files)} files that windows.md lists")
    ok = python_finds_the_dlls(zip_path) and ok
    if len(sys.argv) == 4:
        folder = Path(sys.argv[3])
        installed = [p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()]
        if compare("installed", installed, files + ["Uninstall.exe"]):
            print(f"the installed folder holds the zip's {len(files)} files and Uninstall.exe")
        else:
            ok = False
    if not ok:
        sys.exit("FAIL")


if __name__ == "__main__":
    main()
