"""The role's Python, loaded by its path as Ansible loads it: a filter or
the controller's module_utils as the controller does, and a module with the
role's module_utils under ansible.module_utils, as a kiosk's copy has them."""

import importlib.machinery
import sys
import types
from pathlib import Path

ROLE = Path(__file__).resolve().parents[3] / "deploy" / "ansible" / "roles" / "vesmar_kiosk"
# What the modules import of the role's module_utils, as ansible.module_utils.NAME.
KIOSK_UTILS = ("vesmar_kiosk_shared", "vesmar_kiosk_reading")


def loaded(name, path):
    loader = importlib.machinery.SourceFileLoader(name, str(path))
    module = types.ModuleType(name)
    module.__file__ = str(path)
    sys.modules[name] = module
    loader.exec_module(module)
    return module


def filters(plugin):
    """The filters a file of filter_plugins/ gives, by the names the tasks use."""
    return loaded(f"filter_plugin_{plugin}", ROLE / "filter_plugins" / f"{plugin}.py").FilterModule().filters()


def controller_util(name):
    return loaded(name, ROLE / "module_utils" / f"{name}.py")


def kiosk_module(name):
    for util in KIOSK_UTILS:
        loaded(f"ansible.module_utils.{util}", ROLE / "module_utils" / f"{util}.py")
    return loaded(f"library_{name}", ROLE / "library" / f"{name}.py")
