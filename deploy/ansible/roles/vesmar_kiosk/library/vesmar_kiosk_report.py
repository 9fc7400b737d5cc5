#!/usr/bin/python3
"""Writes the fleet report's two files on the controller in one task."""

import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: vesmar_kiosk_report
short_description: Write the fleet report, fleet.json and its page, into a folder
description:
  - Makes the folder when it is missing, then writes C(fleet.json) from C(report) and
    C(index.html) from C(page), each under a temporary name renamed into place, so that a reader
    never sees half a file. Never reports a change.
options:
  folder: {type: path, required: true, description: The report's folder.}
  report: {type: dict, required: true, description: The report, written as JSON.}
  page: {type: str, required: true, description: The report's page.}
"""


def write_whole(path, text):
    """Writes text to path through a flushed temporary file in the same folder."""
    descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".report.")
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as stream:
            stream.write(text)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    module = AnsibleModule(
        argument_spec={
            "folder": {"type": "path", "required": True},
            "report": {"type": "dict", "required": True},
            "page": {"type": "str", "required": True},
        },
        supports_check_mode=True,
    )
    folder = module.params["folder"]
    try:
        os.makedirs(folder, mode=0o755, exist_ok=True)
        report = json.dumps(module.params["report"], indent=2, sort_keys=True, separators=(",", ": "),
                            ensure_ascii=False)
        write_whole(os.path.join(folder, "fleet.json"), report + "\n")
        write_whole(os.path.join(folder, "index.html"), module.params["page"])
    except OSError as failure:
        module.fail_json(msg=f"{failure.filename or folder}: {failure.strerror}")
    module.exit_json(changed=False)


if __name__ == "__main__":
    main()
