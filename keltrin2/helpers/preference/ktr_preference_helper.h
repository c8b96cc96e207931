#pragma once

#include <QString>

namespace ktr {

// The application's own preference entries, over PreferenceHelper.
class KTRPreferenceHelper {
 public:
  KTRPreferenceHelper() = delete;

  // The Bluetooth LE badge reader the reader last connected to (preference "CorvitagBLE"); the
  // empty text when none.
  static QString getBleConnectedPref();
};

}  // namespace ktr
