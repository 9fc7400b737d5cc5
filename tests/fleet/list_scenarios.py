#!/usr/bin/env python3
"""Lists the fleet scenarios for CMake, one CTest entry each: every name in
the SCENARIOS list of a module of FOLDER, with the kiosks its @starts_from
declares, as "NAME KIOSKS" lines. Reads the modules' source only: importing
them needs a running fleet. A scenario without a declaration is an error.

Usage: list_scenarios.py FOLDER
"""

import ast
import sys
from pathlib import Path

DEFAULT_KIOSKS = 6


def declared_kiosks(function):
    """The kiosks of the function's @starts_from, or None when it has none."""
    for decorator in function.decorator_list:
        if isinstance(decorator, ast.Call) and getattr(decorator.func, "id", None) == "starts_from":
            given = {keyword.arg: keyword.value for keyword in decorator.keywords}
            if len(decorator.args) > 1:
                given["kiosks"] = decorator.args[1]
            return ast.literal_eval(given["kiosks"]) if "kiosks" in given else DEFAULT_KIOSKS
    return None


def scenarios_of(path):
    tree = ast.parse(path.read_text(), str(path))
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "SCENARIOS" for t in node.targets):
            for item in node.value.elts:
                if not isinstance(item, ast.Name) or item.id not in functions:
                    sys.exit(f"{path}: SCENARIOS holds {ast.unparse(item)}, not a scenario of its own")
                kiosks = declared_kiosks(functions[item.id])
                if kiosks is None:
                    sys.exit(f"{path}: {item.id} declares no starting state (@starts_from)")
                yield item.id, kiosks


def main():
    for path in sorted(Path(sys.argv[1]).glob("*.py")):
        for name, kiosks in scenarios_of(path):
            print(name, kiosks)


if __name__ == "__main__":
    main()
