"""The package's modules import each other without a cycle: every import
between them, at the top of a module or inside a function, follows one
direction, so a module can be read (and loaded) without the ones above it."""

import ast
import pathlib
import unittest

PACKAGE = pathlib.Path(__file__).resolve().parent.parent / "lxsensors"


def imports_of(path):
    """The package's modules that `path` imports, by module name."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.ImportFrom) and node.level == 1:
            if node.module:
                found.add(node.module.split(".")[0])
            else:
                found.update(alias.name for alias in node.names)
    return {name for name in found if (PACKAGE / f"{name}.py").exists()}


def first_cycle(graph):
    """One cycle of `graph` as a list of names, or None."""
    state = {}

    def visit(name, trail):
        state[name] = "open"
        for other in sorted(graph.get(name, ())):
            if state.get(other) == "open":
                return trail[trail.index(other):] + [other]
            if other not in state:
                cycle = visit(other, trail + [other])
                if cycle:
                    return cycle
        state[name] = "done"
        return None

    for name in sorted(graph):
        if name not in state:
            cycle = visit(name, [name])
            if cycle:
                return cycle
    return None


class ImportCycleTest(unittest.TestCase):
    def test_no_module_imports_itself_back(self):
        graph = {path.stem: imports_of(path) for path in PACKAGE.glob("*.py")}
        self.assertIsNone(first_cycle(graph))

    def test_a_cycle_is_found(self):
        self.assertEqual(first_cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a", "b", "c", "a"])
        self.assertIsNone(first_cycle({"a": {"b"}, "b": set()}))


if __name__ == "__main__":
    unittest.main()
