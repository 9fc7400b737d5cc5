#include "install/components.h"

#include "install/layout.h"
#include "install/texts.h"

const Component application_component = {
    texts::status_application_fetch,
    application_folder,
    application_temporary_file,
    "update/Linux/Vesmar/Vesmar.lin",
    texts::application_download_failed,
    texts::status_integrity_check,
    "update/Linux/Vesmar/linux.json",
    texts::application_hash_mismatch,
    application_program_file,
    texts::application_download_failed,
    "application",
};

const Component updater_component = {
    texts::status_updater_fetch,
    updater_folder,
    updater_temporary_file,
    "update/Linux/Updater/updater.lin",
    nullptr,
    nullptr,
    "update/Linux/Updater/updater.json",
    texts::updater_hash_mismatch,
    updater_program_file,
    texts::updater_download_failed,
    "updater",
};

std::filesystem::path staged_file(const std::filesystem::path& home, const Component& component) {
  return home / staging_folder / std::filesystem::path(component.temporary_file).filename();
}
