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
options:
  folder: {type: path, required: true, description: The report's folder.}
  report: {type: dict, required: true, description: The report, written as JSON.}
  page: {type: str, required: true, description: The report's page.}
"""
