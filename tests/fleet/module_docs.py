#!/usr/bin/env python3
"""The role's modules as ansible-doc shows them, held against their code, and
the playbook's task and tag listings.

For each module of library/: ansible-doc reads its DOCUMENTATION, EXAMPLES
and RETURN; the documented options are the options its code takes (the
module's argument_spec, or the action's _VALID_ARGS for an action without
module code, and the arguments its action takes out of the task's before the
module runs), with their types, defaults, choices and required; each example
is a task of that module with documented options only; RETURN names each key
that the module or its action puts in a result. The code is read with ast,
never imported: the modules import Ansible's module_utils as a kiosk would.

Then ansible-playbook --list-tags and --list-tasks, with a throwaway
inventory, must show the fleet report's tag and tasks under every tag, and
leave them out with --skip-tags report.

Usage: module_docs.py ANSIBLE_DIR
"""

import ast
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import yaml

ROLE = "vesmar_kiosk"
# Keys Ansible itself gives every result (or an until loop, or --diff), which
# a module's RETURN leaves to Ansible's own documentation.
COMMON_RESULT_KEYS = {"changed", "failed", "attempts", "ansible_facts", "diff"}
RETURN_FIELDS = ("description", "returned", "type", "sample")
# The fields Ansible's format knows: any other is text that YAML split off a
# description (a comma or a colon in a flow mapping).
OPTION_FIELDS = {"description", "type", "required", "default", "choices", "elements", "aliases", "suboptions",
                 "no_log", "version_added"}
RETURN_ENTRY_FIELDS = {"description", "returned", "type", "sample", "elements", "contains", "version_added"}
# What an option's entry must say as the code says it.
CODED_FIELDS = ("type", "default", "choices")
# Tag selections under which the report must run, and the one that leaves it out.
TAG_SELECTIONS_WITH_REPORT = ([], ["--tags", "install"], ["--tags", "package"], ["--tags", "status"],
                              ["--tags", "report"])
TAG_SELECTION_WITHOUT_REPORT = ["--skip-tags", "report"]
TIMEOUT = 120


class Problems:
    """Every check's outcome, so that one run names every fault."""

    def __init__(self):
        self.passed = 0
        self.failed = []

    def check(self, condition, message):
        if condition:
            self.passed += 1
        else:
            self.failed.append(message)

    def check_equal(self, actual, expected, what):
        self.check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


def parsed(path):
    return ast.parse(path.read_text(), filename=str(path))


def argument_spec(module_source):
    """The literal argument_spec given to AnsibleModule, or None."""
    for node in ast.walk(module_source):
        if isinstance(node, ast.Call) and getattr(node.func, "id", None) == "AnsibleModule":
            for keyword in node.keywords:
                if keyword.arg == "argument_spec":
                    return ast.literal_eval(keyword.value)
    return None


def class_constant(source, name):
    """The literal value of `name = ...` in the source (frozenset(...) read as a set)."""
    for node in ast.walk(source):
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == name for t in node.targets):
            value = node.value
            if isinstance(value, ast.Call) and getattr(value.func, "id", None) == "frozenset":
                return set(ast.literal_eval(value.args[0]))
            return ast.literal_eval(value)
    return None


def popped_arguments(action_source):
    """The task's arguments an action takes out for itself: args.pop("name", ...)."""
    return {node.args[0].value for node in ast.walk(action_source)
            if isinstance(node, ast.Call) and getattr(node.func, "attr", None) == "pop"
            and getattr(node.func.value, "id", None) == "args"
            and node.args and isinstance(node.args[0], ast.Constant)}


def options_in_code(module_source, action_source):
    """Option name to what its code says of it (empty where only the name is known)."""
    options = argument_spec(module_source)
    if options is None and action_source is not None:
        options = {name: {} for name in class_constant(action_source, "_VALID_ARGS") or ()}
    options = options or {}
    if action_source is not None:
        options.update({name: {} for name in popped_arguments(action_source) if name not in options})
    return options


def keywords_of_calls(source, names):
    return {keyword.arg for node in ast.walk(source)
            if isinstance(node, ast.Call) and getattr(node.func, "attr", None) in names
            for keyword in node.keywords if keyword.arg}


def keywords_of_results(source):
    """The keywords of dict(...) calls that an action returns or assigns: its
    results, not the arguments it hands a module."""
    values = [node.value for node in ast.walk(source) if isinstance(node, (ast.Return, ast.Assign))]
    return {keyword.arg for value in values
            if isinstance(value, ast.Call) and getattr(value.func, "id", None) == "dict"
            for keyword in value.keywords if keyword.arg}


def result_keys(module_source, action_source):
    """What the module's exit_json and fail_json calls name, and what its
    action sets on a result: result["key"] = ..., dict(result, key=...), and
    the module's keys it keeps (KEPT)."""
    keys = keywords_of_calls(module_source, {"exit_json", "fail_json"})
    if action_source is not None:
        keys |= keywords_of_results(action_source)
        keys |= {node.slice.value for node in ast.walk(action_source)
                 if isinstance(node, ast.Subscript) and isinstance(node.ctx, ast.Store)
                 and isinstance(node.slice, ast.Constant) and isinstance(node.slice.value, str)}
        keys |= set(class_constant(action_source, "KEPT") or ())
    return keys - COMMON_RESULT_KEYS


def environment(ansible_dir, home):
    role = ansible_dir / "roles" / ROLE
    return dict(os.environ, HOME=str(home), ANSIBLE_CONFIG=str(ansible_dir / "ansible.cfg"),
                ANSIBLE_LIBRARY=str(role / "library"), ANSIBLE_MODULE_UTILS=str(role / "module_utils"),
                ANSIBLE_ACTION_PLUGINS=str(role / "action_plugins"), ANSIBLE_NOCOLOR="1")


def run(argv, env):
    shown = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=TIMEOUT, check=False)
    if shown.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} exited with {shown.returncode}: {shown.stderr.strip()}")
    return shown.stdout


def described(text):
    items = text if isinstance(text, list) else [text]
    return bool(items) and all(isinstance(item, str) and item.strip() for item in items)


def check_options(problems, module, documented, in_code):
    problems.check_equal(sorted(documented), sorted(in_code), f"{module}: documented options")
    for name in sorted(set(documented) & set(in_code)):
        entry, coded = documented[name], in_code[name]
        what = f"{module}: option {name}"
        problems.check(described(entry.get("description")), f"{what} has no description")
        problems.check(entry.get("type"), f"{what} has no type")
        problems.check(set(entry) <= OPTION_FIELDS, f"{what}: stray fields {sorted(set(entry) - OPTION_FIELDS)}")
        for field in CODED_FIELDS:
            if field in coded:
                problems.check_equal(entry.get(field), coded[field], f"{what}: {field}")
            elif coded:
                problems.check(field not in entry, f"{what}: {field} {entry.get(field)!r}, which the code lacks")
        if coded:
            problems.check_equal(bool(entry.get("required")), bool(coded.get("required")), f"{what}: required")


def check_examples(problems, module, text, documented):
    try:
        tasks = yaml.safe_load(text or "")
    except yaml.YAMLError as failure:
        problems.check(False, f"{module}: EXAMPLES is not YAML: {failure}")
        return
    problems.check(isinstance(tasks, list) and tasks, f"{module}: EXAMPLES is no list of tasks")
    for task in tasks if isinstance(tasks, list) else []:
        arguments = task.get(module) if isinstance(task, dict) else None
        problems.check(isinstance(arguments, dict), f"{module}: an example is not a task of {module}: {task!r}")
        if isinstance(arguments, dict):
            problems.check(set(arguments) <= set(documented),
                           f"{module}: an example gives undocumented options {sorted(set(arguments) - set(documented))}")


def check_returns(problems, module, returned, keys):
    problems.check(isinstance(returned, dict), f"{module}: RETURN is no mapping: {returned!r}")
    returned = returned if isinstance(returned, dict) else {}
    problems.check(keys <= set(returned), f"{module}: RETURN lacks {sorted(keys - set(returned))}")
    for key, entry in returned.items():
        missing = [field for field in RETURN_FIELDS if field not in (entry or {})]
        problems.check(not missing, f"{module}: return value {key} lacks {missing}")
        stray = sorted(set(entry or {}) - RETURN_ENTRY_FIELDS)
        problems.check(not stray, f"{module}: return value {key}: stray fields {stray}")
        problems.check(described((entry or {}).get("description")), f"{module}: return value {key} has no description")


def check_module(problems, role, module, env):
    module_source = parsed(role / "library" / f"{module}.py")
    action_path = role / "action_plugins" / f"{module}.py"
    action_source = parsed(action_path) if action_path.exists() else None
    try:
        shown = json.loads(run(["ansible-doc", "--json", "-t", "module", "-M", str(role / "library"), module], env))
    except (RuntimeError, ValueError) as failure:
        problems.check(False, f"{module}: ansible-doc cannot read it: {failure}")
        return
    entry = shown.get(module) or {}
    doc = entry.get("doc") or {}
    problems.check(described(doc.get("short_description")), f"{module}: no short_description")
    problems.check(described(doc.get("description")), f"{module}: no description")
    documented = doc.get("options") or {}
    check_options(problems, module, documented, options_in_code(module_source, action_source))
    check_examples(problems, module, entry.get("examples"), documented)
    check_returns(problems, module, entry.get("return"), result_keys(module_source, action_source))


def listed(ansible_dir, env, work, *arguments):
    inventory = work / "inventory.ini"
    inventory.write_text("[vesmar_kiosks]\nkiosk-listed ansible_host=127.0.0.1\n")
    return run(["ansible-playbook", "-i", str(inventory), str(ansible_dir / "site.yml"), *arguments], env)


def report_task_names(role):
    """The names of the report's own tasks, from tasks/report.yml."""
    names = []
    for task in yaml.safe_load((role / "tasks" / "report.yml").read_text()):
        names += [inner["name"] for inner in task.get("block", [])]
    return names


def check_listings(problems, ansible_dir, env, work):
    role = ansible_dir / "roles" / ROLE
    names = report_task_names(role)
    problems.check(names, "tasks/report.yml has no named tasks in its block")
    tags = set()
    for line in re.findall(r"TASK TAGS: \[(.*)\]", listed(ansible_dir, env, work, "--list-tags")):
        tags |= {tag.strip() for tag in line.split(",") if tag.strip()}
    problems.check("report" in tags, f"--list-tags shows no tag report: {sorted(tags)}")
    for selection in TAG_SELECTIONS_WITH_REPORT:
        shown = listed(ansible_dir, env, work, "--list-tasks", *selection)
        for name in names:
            problems.check(f"{ROLE} : {name}\t" in shown,
                           f"--list-tasks {' '.join(selection)} does not show {name!r}:\n{shown}")
    shown = listed(ansible_dir, env, work, "--list-tasks", *TAG_SELECTION_WITHOUT_REPORT)
    for name in names:
        problems.check(f"{ROLE} : {name}\t" not in shown,
                       f"--list-tasks {' '.join(TAG_SELECTION_WITHOUT_REPORT)} shows {name!r}")


def main():
    ansible_dir = Path(sys.argv[1]).resolve()
    role = ansible_dir / "roles" / ROLE
    problems = Problems()
    with tempfile.TemporaryDirectory(prefix="vesmar-module-docs.") as scratch:
        work = Path(scratch)
        env = environment(ansible_dir, work)
        for module in sorted(path.stem for path in (role / "library").glob("*.py")):
            check_module(problems, role, module, env)
        check_listings(problems, ansible_dir, env, work)
    for message in problems.failed:
        print(f"FAILED: {message}")
    print(f"{problems.passed} passed, {len(problems.failed)} failed")
    sys.exit(1 if problems.failed else 0)


if __name__ == "__main__":
    main()
