#!/usr/bin/python3
"""The description of the action vesmar_kiosk_package (action_plugins/), which
runs on the controller and has no module code."""

DOCUMENTATION = r"""
module: vesmar_kiosk_package
short_description: Choose the one .deb a run rolls out, on the controller
description:
  - "C(package) names one .deb, or a folder: then the .deb of the highest version in it, in
    dpkg's ordering, is taken. Returns its path, its package name and version, and a line saying
    which it took."
  - "With C(unpack_into), it also unpacks the package into C(unpack_into)/packages/NAME_VERSION
    (once: a later run finds it there) and returns the path of its C(vesmar-setup) as C(setup)."
  - "Fails, before any kiosk is touched, when C(package) is missing, is not a .deb, names more than
    one file (a pattern, or several names in one value) or a folder with no .deb or with .debs of
    several packages; the message lists the names it found. Never reports a change."
options:
  package:
    type: raw
    required: true
    description: "The .deb on the controller, or the folder of the builds (such as the build tree)."
  unpack_into:
    type: path
    description: The controller's cache, where the package's own vesmar-setup is unpacked.
"""

EXAMPLES = r"""
- name: Choose the package this run rolls out
  vesmar_kiosk_package:
    package: /srv/vesmar/build
  delegate_to: localhost
  run_once: true
"""

RETURN = r"""
path:
  description: The chosen .deb, an absolute path.
  returned: success
  type: str
  sample: /srv/vesmar/build/vesmar-installer_1.0.0+20261224T101500Z_amd64.deb
name:
  description: Its package name.
  returned: success
  type: str
  sample: vesmar-installer
version:
  description: Its version.
  returned: success
  type: str
  sample: 1.0.0+20261224T101500Z
setup:
  description: The unpacked package's vesmar-setup.
  returned: with unpack_into
  type: str
  sample: /srv/vesmar/.vesmar-cache/packages/vesmar-installer_1.0.0+20261224T101500Z/usr/bin/vesmar-setup
msg:
  description: Which .deb was taken, and how.
  returned: always
  type: str
  sample: "Rolling out vesmar-installer 1.0.0+20261224T101500Z: vesmar-installer_1.0.0+20261224T101500Z_amd64.deb, the newest of 2 in /srv/vesmar/build"
"""
