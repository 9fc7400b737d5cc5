#!/usr/bin/python3
"""The description of the action vesmar_kiosk_published (action_plugins/),
which runs on the controller and has no module code."""

DOCUMENTATION = r"""
module: vesmar_kiosk_published
short_description: Read the builds the endpoint publishes now, on the controller
description:
  - "Runs C(setup status --json) on the controller and returns, as C(builds), each component's
    published SHA-256: null where the endpoint cannot be reached within 20 seconds or the status
    cannot be read. Never fails and never reports a change."
options:
  setup:
    type: path
    required: true
    description: The vesmar-setup whose download host and key are read.
"""

EXAMPLES = r"""
- name: Read the latest published build, beside the pinned one
  vesmar_kiosk_published:
    setup: /srv/vesmar/.vesmar-cache/packages/vesmar-installer_1.0.0+20261224T101500Z/usr/bin/vesmar-setup
  delegate_to: localhost
  run_once: true
"""

RETURN = r"""
builds:
  description: Component to its published SHA-256, or null.
  returned: always
  type: dict
  sample: {application: 5f2b0c7e9d1a4b3c8e6f7a2d9c0b1e4f3a5d6c7b8e9f0a1b2c3d4e5f6a7b8c9d, updater: null}
"""
