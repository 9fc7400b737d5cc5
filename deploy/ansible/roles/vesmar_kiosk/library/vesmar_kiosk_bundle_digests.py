#!/usr/bin/python3
"""The description of the action vesmar_kiosk_bundle_digests (action_plugins/),
which runs on the controller and has no module code."""

DOCUMENTATION = r"""
module: vesmar_kiosk_bundle_digests
short_description: Read the SHA-256 of each file of a bundle folder on the controller
description:
  - Returns C(files), each of C(names) to the SHA-256 of that file in C(folder). Fails when one is
    missing or anything but a regular file (a symbolic link is not followed), so that no file from
    elsewhere can pass for the bundle's. Never reports a change.
options:
  folder:
    type: path
    required: true
    description: The bundle folder.
  names:
    type: list
    elements: str
    required: true
    description: The bundle's file names.
"""

EXAMPLES = r"""
- name: Read the bundle's digests
  vesmar_kiosk_bundle_digests:
    folder: /srv/vesmar/.vesmar-cache/20261224T101500Z
    names: [Vesmar.lin, linux.json, linux.json.sig, updater.lin, updater.json, updater.json.sig, bundle.json]
  delegate_to: localhost
  run_once: true
  register: __vesmar_kiosk_bundle_read
"""

RETURN = r"""
files:
  description: Each of C(names) to the SHA-256 of its file, in hexadecimal.
  returned: success
  type: dict
  sample:
    Vesmar.lin: 5f1d0c2a8e9b4d7f0a1c3e5b7d9f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0e2b4d6f
    bundle.json: 0b7e2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a6c8e1a
msg:
  description: Which file is missing or not a regular file.
  returned: failure
  type: str
  sample: "/srv/vesmar/bundle is not a whole bundle: [Errno 40] Too many levels of symbolic links: '/srv/vesmar/bundle/Vesmar.lin'"
"""
