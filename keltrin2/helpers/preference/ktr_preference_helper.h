#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace ktr {

// What the operator typed when setting the reader up: kept across a reset of the reader's data,
// so a reset reader comes back to setup with its server already filled in.
struct ReaderSetupData {
  QString ipAddress;   // "ip_address": host name or IP address
  QString httpPort;    // "http_port"
  QString httpsPort;   // "https_port"
  bool useSsl = false;        // "use_ssl"
  bool ktrDemoMode = false;   // "ktr_demo_mode": carried across resets, read by nothing else

  friend bool operator==(const ReaderSetupData&, const ReaderSetupData&) = default;
};

// The application's own preference entries, over PreferenceHelper.
class KTRPreferenceHelper {
 public:
  KTRPreferenceHelper() = delete;

  // The Bluetooth LE badge reader the reader last connected to (preference "CorvitagBLE"); the
  // empty text when none.
  static QString getBleConnectedPref();

  // The setup entries; missing ones read empty and false.
  static ReaderSetupData getReaderSetupData();
  // Writes the five entries, then switches demo mode off. Completes with whether every entry
  // reached permanent storage.
  static QCoro::Task<bool> setReaderSetupData(ReaderSetupData data);
  // Empties the whole preference store (reader profile, server settings, door and zone choices,
  // layouts, language and the rest) except the setup entries, which are written back.
  static QCoro::Task<bool> resetData();
};

}  // namespace ktr
