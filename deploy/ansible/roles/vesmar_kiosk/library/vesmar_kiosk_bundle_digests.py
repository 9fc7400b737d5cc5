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
  folder: {type: path, required: true, description: The bundle folder.}
  names: {type: list, elements: str, required: true, description: The bundle's file names.}
"""
