#include "install/components.h"

#include "install/texts.h"

const Component application_component = {
    texts::status_application_fetch,
    ".vesmar",
    ".vesmar/Vesmar.tmp",
    "update/Linux/Vesmar/Vesmar.lin",
    texts::application_download_failed,
    texts::status_integrity_check,
    "update/Linux/Vesmar/linux.json",
    texts::application_hash_mismatch,
    ".vesmar/Vesmar",
    texts::application_download_failed,
    "application",
};

const Component updater_component = {
    texts::status_updater_fetch,
    ".vesmar-updater",
    ".vesmar-updater/updater.tmp",
    "update/Linux/Updater/updater.lin",
    nullptr,
    nullptr,
    "update/Linux/Updater/updater.json",
    texts::updater_hash_mismatch,
    ".vesmar-updater/vesmar_updater",
    texts::updater_download_failed,
    "updater",
};
