#!/usr/bin/python3
"""The description of the action vesmar_kiosk_report (action_plugins/), which
runs on the controller and has no module code."""

DOCUMENTATION = r"""
module: vesmar_kiosk_report
short_description: Write the fleet report, fleet.json and its page, into a folder on the controller
description:
  - Makes the folder when it is missing, then writes C(fleet.json) from C(report) and
    C(index.html) from C(page), each under a temporary name renamed into place, so that a reader
    never sees half a file. Never reports a change.
  - Fails, naming the file, when the folder cannot be made or a file cannot be written, and when
    an option is missing.
options:
  folder:
    type: path
    required: true
    description: The report's folder.
  report:
    type: dict
    required: true
    description: "The report, written as JSON: indented, keys sorted, text as it is (not escaped to ASCII)."
  page:
    type: str
    required: true
    description: The report's page, written as it is.
"""

EXAMPLES = r"""
- name: Write fleet.json and the report's page
  vesmar_kiosk_report:
    folder: "{{ vesmar_kiosk_report_dir }}"
    report: "{{ hostvars.localhost.__vesmar_kiosk_report }}"
    page: "{{ lookup('ansible.builtin.template', 'fleet-report.html.j2') }}"
  run_once: true
  delegate_to: localhost
"""

RETURN = r"""
msg:
  description: Why the report was not written.
  returned: failure
  type: str
  sample: "/srv/vesmar/vesmar-report/fleet.json: Permission denied"
"""
