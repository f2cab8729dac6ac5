"""Where the package looks for its libraries, under Windows' rules as well:
the file names, the order of the places, PATH, and os.add_dll_directory.
The Windows cases run here on Linux with the platform taken as Windows;
they pin the search, not the Windows loader itself."""

import os
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import support

from lxsensors import _native
from lxsensors.errors import LibraryNotFoundError


def as_platform(system):
    """The package's rules of `system` ("nt" or "posix") for a test."""
    return mock.patch.object(_native, "_system", return_value=system)


class FileNameTest(unittest.TestCase):
    def test_each_library_s_file_on_each_platform(self):
        cases = [
            ("lxstation", "nt", "lxstation.dll"),
            ("tamsel_lx5lib", "nt", "tamsel_lx5lib.dll"),
            ("lxspectra", "nt", "lxspectra.dll"),
            ("lxstation", "posix", "liblxstation.so"),
            ("tamsel_lx5lib", "posix", "libtamsel_lx5lib.so"),
        ]
        for library, system, expected in cases:
            with self.subTest(library=library, system=system):
                self.assertEqual(_native.file_name(library, system), expected)
                with as_platform(system):
                    self.assertEqual(_native.file_name(library), expected)


class WindowsSearchTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="lxsensors-loading-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.package = self.dir / "site-packages" / "lxsensors"
        self.first, self.second = self.dir / "tools", self.dir / "More Tools"
        for folder in (self.package, self.first, self.second):
            folder.mkdir(parents=True)
        # PATH as Windows writes it: ';' between folders, empty entries,
        # quotes around a folder with a blank, a folder twice.
        path = f'{self.first};;"{self.second}";{self.first};'
        patches = [as_platform("nt"), mock.patch.object(_native, "_PACKAGE_DIR", self.package),
                   mock.patch.dict(os.environ, {"PATH": path}), mock.patch.dict(_native._dll_directories, clear=True)]
        for p in patches:
            p.start()
            self.addCleanup(p.stop)
        os.environ.pop(_native.ENV_LIB_DIR, None)

    def test_the_package_s_folder_then_the_usual_places_then_path(self):
        places = _native.candidates("lxstation")
        origins = [origin for origin, _ in places]
        self.assertEqual(places[0], ("beside the package", self.package / "lxstation.dll"))
        self.assertEqual([p for o, p in places if o == "PATH"],
                         [self.first / "lxstation.dll", self.second / "lxstation.dll"])
        self.assertEqual(origins[-3:], ["PATH", "PATH", "loader path"])
        for origin, path in places[:-1]:
            self.assertEqual(path.name, "lxstation.dll", origin)
        # A folder given, or LXSENSORS_LIB_DIR, still comes first.
        with mock.patch.dict(os.environ, {_native.ENV_LIB_DIR: str(self.second)}):
            self.assertEqual(_native.candidates("lxstation", self.first)[:3],
                             [("argument", self.first / "lxstation.dll"),
                              (_native.ENV_LIB_DIR, self.second / "lxstation.dll"),
                              ("beside the package", self.package / "lxstation.dll")])

    def test_a_dll_on_path_is_loaded_by_its_path_with_its_folder_for_its_dependencies(self):
        (self.second / "lxstation.dll").write_bytes(b"MZ")
        loaded = []
        with mock.patch.object(_native.ctypes, "CDLL", side_effect=lambda name: loaded.append(name) or name), \
                mock.patch.object(_native.os, "add_dll_directory", create=True,
                                  side_effect=lambda folder: f"added {folder}") as add:
            for _ in range(2):
                self.assertEqual(_native._open("lxstation", None), str(self.second / "lxstation.dll"))
        self.assertEqual(loaded, [str(self.second / "lxstation.dll")] * 2)
        add.assert_called_once_with(str(self.second.resolve()))  # once per folder, and kept
        self.assertEqual(_native._dll_directories, {str(self.second.resolve()): f"added {self.second.resolve()}"})

    def test_beside_the_package_comes_before_path(self):
        for folder in (self.package, self.first):
            (folder / "tamsel_lx5lib.dll").write_bytes(b"MZ")
        with mock.patch.object(_native.ctypes, "CDLL", side_effect=lambda name: name), \
                mock.patch.object(_native.os, "add_dll_directory", create=True) as add:
            self.assertEqual(_native._open("tamsel_lx5lib", None), str(self.package / "tamsel_lx5lib.dll"))
        add.assert_called_once_with(str(self.package.resolve()))

    def test_the_install_folder_s_bin_after_the_package_s_folder_before_path(self):
        # The Windows zip and installer: <folder>/python/lxsensors and
        # <folder>/bin with the DLLs, which are found without any setting.
        folder = self.dir / "Program Files" / "lxsensors"
        package, bin_dir = folder / "python" / "lxsensors", folder / "bin"
        for place in (package, bin_dir):
            place.mkdir(parents=True)
        for place in (bin_dir, self.first):
            (place / "lxstation.dll").write_bytes(b"MZ")
        with mock.patch.object(_native, "_PACKAGE_DIR", package):
            origins = [origin for origin, _ in _native.candidates("lxstation")]
            self.assertEqual(origins[:2], ["beside the package", "install folder"])
            self.assertLess(origins.index("install folder"), origins.index("PATH"))
            with mock.patch.object(_native.ctypes, "CDLL", side_effect=lambda name: name), \
                    mock.patch.object(_native.os, "add_dll_directory", create=True) as add:
                self.assertEqual(_native._open("lxstation", None), str(bin_dir / "lxstation.dll"))
            add.assert_called_once_with(str(bin_dir.resolve()))
        # A package elsewhere has no such folder, and the search goes on.
        with mock.patch.object(_native.ctypes, "CDLL", side_effect=lambda name: name), \
                mock.patch.object(_native.os, "add_dll_directory", create=True):
            self.assertEqual(_native._open("lxstation", None), str(self.first / "lxstation.dll"))

    def test_without_add_dll_directory_the_dll_still_loads(self):
        # Python before 3.8 has no os.add_dll_directory (nor needs it).
        (self.first / "lxstation.dll").write_bytes(b"MZ")
        with mock.patch.object(_native.ctypes, "CDLL", side_effect=lambda name: name), \
                mock.patch.object(_native, "os", wraps=os) as wrapped:
            del wrapped.add_dll_directory
            self.assertEqual(_native._open("lxstation", None), str(self.first / "lxstation.dll"))

    def test_nowhere_names_every_place_tried(self):
        def refuse(name):
            raise OSError(f"could not find {name}")

        with mock.patch.object(_native.ctypes, "CDLL", side_effect=refuse), \
                mock.patch.object(_native.ctypes.util, "find_library", return_value=None):
            with self.assertRaises(LibraryNotFoundError) as caught:
                _native._open("lxstation", None)
        message = str(caught.exception)
        self.assertTrue(message.startswith("library lxstation.dll not found; looked in: "
                                           f"{self.package / 'lxstation.dll'} (beside the package); "), message)
        for folder in (self.first, self.second):
            self.assertIn(f"{folder / 'lxstation.dll'} (PATH)", message)
        self.assertIn("lxstation.dll on the loader path (could not find lxstation.dll)", message)


class LinuxSearchTest(unittest.TestCase):
    def test_path_and_the_package_s_folder_are_windows_only(self):
        with tempfile.TemporaryDirectory() as folder:
            Path(folder, "liblxstation.so").write_bytes(b"")
            with as_platform("posix"), mock.patch.dict(os.environ, {"PATH": folder}), \
                    mock.patch.object(_native.os, "add_dll_directory", create=True) as add:
                places = _native.candidates("lxstation")
                self.assertNotIn("PATH", [o for o, _ in places])
                self.assertNotIn("beside the package", [o for o, _ in places])
                self.assertNotIn("install folder", [o for o, _ in places])
                self.assertTrue(all(p is None or p.name == "liblxstation.so" for o, p in places
                                    if o != "system libraries"))
                self.assertIn(("installed prefix", Path("/usr/local/lib/liblxstation.so")), places)
                # The real library loads, and no DLL folder is added.
                api = _native.load(_native.STATION_LIBRARY)
                self.assertGreater(api.LXStationGetVersion(), 0)
                add.assert_not_called()


class SystemLibrariesTest(unittest.TestCase):
    """Where a distribution's packages put the libraries: the multiarch
    folder, under the SONAME alone (no unversioned name without the
    development files)."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="lxsensors-system-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.system = self.dir / "usr" / "lib" / "x86_64-linux-gnu"
        prefixes = [self.dir / "venv", self.dir / "usr" / "local"]
        for folder in [self.system, self.dir / "checkout"] + [p / "lib" for p in prefixes]:
            folder.mkdir(parents=True)
        patches = [as_platform("posix"), mock.patch.object(_native, "_multiarch_dir", return_value=self.system),
                   mock.patch.object(_native, "_SOURCE_TREE", self.dir / "checkout"),
                   mock.patch.object(_native, "_PREFIXES", tuple(str(p) for p in prefixes)),
                   mock.patch.dict(_native._loaded, clear=True)]
        for p in patches:
            p.start()
            self.addCleanup(p.stop)
        # This build's libraries, as the tests are given them.
        self.built = Path(os.environ.get(_native.ENV_LIB_DIR) or support.REPO / "build" / "lib")
        environment = mock.patch.dict(os.environ)
        environment.start()
        self.addCleanup(environment.stop)
        os.environ.pop(_native.ENV_LIB_DIR, None)

    def test_after_the_prefixes_before_the_loader_path_under_the_soname(self):
        places = _native.candidates("lxstation")
        self.assertEqual(places[-2:], [("system libraries", self.system / f"liblxstation.so.{_native.ABI}"),
                                       ("loader path", None)])
        self.assertEqual([o for o, _ in places[:-2]], ["installed prefix"] * 2)

    def test_the_libraries_load_from_there_without_any_setting(self):
        built = self.built
        for library in (_native.STATION_LIBRARY, _native.SPECTRA_LIBRARY, _native.PORTS_LIBRARY):
            soname = f"lib{library}.so.{_native.ABI}"
            if not (built / soname).is_file():
                self.skipTest(f"{built / soname} is not built")
            shutil.copy(built / soname, self.system / soname)
        self.assertGreater(_native.load(_native.STATION_LIBRARY).LXStationGetVersion(), 0)
        self.assertEqual(_native.version(), ".".join(str(n) for n in _project_version()))
        for key in _native._loaded:
            self.assertIsNone(key[1])

    def test_the_abi_is_the_soname_the_build_gives(self):
        # CMakeLists.txt: SOVERSION is the project's major version.
        self.assertEqual(_native.ABI, _project_version()[0])


def _project_version():
    text = (support.REPO / "CMakeLists.txt").read_text()
    found = re.search(r"project\(lxsensors VERSION (\d+)\.(\d+)\.(\d+)", text)
    return tuple(int(n) for n in found.groups())


if __name__ == "__main__":
    unittest.main()
