#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "vane/event_stream.h"

namespace gt {

// Scanned texts from the host's credential readers (badge reader, keyboard wedge, scanner sled).
using ScanTextStream = vane::EventStream<QString>;

// The host's settings for the package's screens and scanning. Immutable: the host builds a new
// one whenever its page rebuilds. A config without a user id (nobody logged in) is valid; the
// screens and hooks decide what to refuse.
struct GuardTourConfig {
  // NFC polling of tags is wanted (the reader profile's smart-card setting).
  bool nfcEnabled = false;
  // Camera QR scanning is offered (the reader profile's barcode setting).
  bool qrEnabled = false;
  // The logged-in operator; none when nobody is logged in.
  std::optional<qint64> userId;
  // Texts of the host's reads that carry data, error reads left out. May be null: no reads.
  std::shared_ptr<ScanTextStream> scanStream;
  // Switches the host's barcode scanner off before a camera screen opens.
  std::function<QCoro::Task<void>()> barcodeOff;
  // Restarts the host's barcode scanner after a camera screen closed.
  std::function<QCoro::Task<void>()> barcodeRestart;
  // The language of the package's texts: a lower-case code such as "en".
  QString languageCode = QStringLiteral("en");
};

}  // namespace gt
