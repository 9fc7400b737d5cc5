#pragma once

// What the installation stages say in the window: status lines while they
// work, and the texts they raise when they fail.
namespace texts {

inline constexpr char status_cleanup[] = "Eski kurulum kontrol ediliyor...";
inline constexpr char status_application_fetch[] = "Vesmar indiriliyor...";
inline constexpr char status_integrity_check[] = "Bütünlük kontrolü yapılıyor...";
inline constexpr char status_updater_fetch[] = "Updater indiriliyor...";
inline constexpr char status_services[] = "systemd servisleri oluşturuluyor...";
inline constexpr char status_uninstaller[] = "Uninstaller oluşturuluyor...";

inline constexpr char application_download_failed[] = "Vesmar indirilemedi";
inline constexpr char application_hash_mismatch[] = "Vesmar hash uyuşmuyor";
inline constexpr char updater_hash_mismatch[] = "Updater hash uyuşmuyor";
inline constexpr char updater_download_failed[] = "Updater indirilemedi";
inline constexpr char home_invalid[] = "HOME ortam değişkeni geçerli değil";
inline constexpr char service_write_failed[] = "Servis dosyası yazılamadı: ";
inline constexpr char uninstaller_write_failed[] = "Uninstaller oluşturulamadı";
inline constexpr char installation_running[] = "Başka bir kurulum zaten sürüyor";

}  // namespace texts
