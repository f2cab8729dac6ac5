"""lxsensors.__version__: the libraries' version, which the package's own
metadata (pyproject.toml) must repeat."""

import re
import unittest
from unittest import mock

import support

import lxsensors
from lxsensors import LibraryNotFoundError, _native


class VersionTest(unittest.TestCase):
    def test_the_libraries_version_is_the_package_s(self):
        pyproject = (support.PYTHON_DIR / "pyproject.toml").read_text()
        declared = re.search(r'^version = "([^"]+)"$', pyproject, re.MULTILINE).group(1)
        self.assertRegex(lxsensors.__version__, r"^\d+\.\d+\.\d+$")
        self.assertEqual(lxsensors.__version__, declared)

    def test_without_the_libraries_it_is_missing_and_says_why(self):
        with mock.patch.object(_native, "load", side_effect=LibraryNotFoundError("liblxports.so not found")):
            self.assertFalse(hasattr(lxsensors, "__version__"))
            with self.assertRaisesRegex(AttributeError, "could not be loaded: liblxports.so not found"):
                lxsensors.__version__

    def test_other_names_are_still_missing(self):
        with self.assertRaisesRegex(AttributeError, "no attribute 'no_such_name'"):
            lxsensors.no_such_name


if __name__ == "__main__":
    unittest.main()
