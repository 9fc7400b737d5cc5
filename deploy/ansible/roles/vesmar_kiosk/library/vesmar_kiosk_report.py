#!/usr/bin/python3
"""The description of the action vesmar_kiosk_report (action_plugins/), which
runs on the controller and has no module code."""

DOCUMENTATION = r"""
module: vesmar_kiosk_report
short_description: Keep the fleet report, fleet.json and its page, in a folder on the controller
description:
  - Adds the kiosks of C(entries) to the report, one file per kiosk in the folder's
    C(entries/kiosks/), named after it, holding its entry of C(fleet.json), the time of this write
    and the run it belongs to. A batch's cost does not depend on the fleet's size. An
    C(unreachable) entry never replaces one of the same run, so a kiosk keeps the time of the
    batch it dropped out in.
  - With entries and an empty C(run), first starts a new run, the one the report is assembled
    from until the next starts, and keeps C(check_mode) and C(builds) for it in
    C(entries/run.json); the run is returned as the fact C(__vesmar_kiosk_report_run), for the
    play's later batches.
  - With C(assemble), then writes C(fleet.json) and C(index.html) from the last run's entries,
    every kiosk of C(kiosks) in their order, C(not-run) where the run has no entry, and no entry of
    a kiosk not in C(kiosks). The page is the role's C(templates/fleet-report.html.j2), given every
    value marked unsafe, so none is evaluated as a template. Before any run it writes nothing.
  - Every file is written under a temporary name and renamed into place, so that a reader never
    sees half a file. Never reports a change.
  - Fails, naming the file, when the folder cannot be made or a file cannot be read or written,
    and when C(folder) is missing.
options:
  folder:
    type: path
    required: true
    description: The report's folder.
  entries:
    type: list
    elements: dict
    default: []
    description: "The kiosks to add, C([{status_known: ..., kiosk: {name: ..., outcome: ..., ...}}]), as
      C(templates/fleet-entries.json.j2) makes them."
  run:
    type: str
    default: ""
    description: The run the entries belong to; empty to start one.
  check_mode:
    type: bool
    default: false
    description: Whether a run started here is a dry run, kept for the report.
  builds:
    type: dict
    default: {}
    description: "For a run started here: the builds it wants and the latest published,
      C({wanted: {application: ..., updater: ...}, latest: {...}}), shown for its kiosks not reached."
  assemble:
    type: bool
    default: false
    description: Write C(fleet.json) and C(index.html) after adding the entries.
  kiosks:
    type: list
    elements: str
    default: []
    description: With C(assemble), the kiosks of the group vesmar_kiosks, in the inventory's order.
"""

EXAMPLES = r"""
- name: Add this batch's kiosks to the fleet report, and assemble it at the end of the play
  vesmar_kiosk_report:
    folder: "{{ vesmar_kiosk_report_dir }}"
    entries: "{{ lookup('ansible.builtin.template', 'fleet-entries.json.j2', convert_data=false) | from_json }}"
    run: "{{ hostvars.localhost.__vesmar_kiosk_report_run | default('') }}"
    check_mode: "{{ ansible_check_mode }}"
    assemble: "{{ ansible_play_hosts_all | last in ansible_play_batch }}"
    kiosks: "{{ groups['vesmar_kiosks'] }}"
  run_once: true
  delegate_to: localhost
  delegate_facts: true

- name: Assemble fleet.json and the report's page
  vesmar_kiosk_report:
    folder: "{{ vesmar_kiosk_report_dir }}"
    assemble: true
    kiosks: "{{ groups['vesmar_kiosks'] }}"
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
