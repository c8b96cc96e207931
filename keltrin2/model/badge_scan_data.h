#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace ktr {

// One credential read, as every input source publishes it on the badge-scan stream. Made by its
// producer and never changed afterwards. Every member has an initializer, so a producer names
// only what it sets: `{.badgeType = ..., .badgeData = ...}`.
struct BadgeScanData {
  QString badgeType{};  // the source kind, such as "raw_keyboard_input"
  QString badgeData{};  // the credential text the validators decode
  bool isError = false;
  QString errorText{};
  QString rawData{};  // the scanner sled's raw data
  // The fields of an identity document (firstName, lastName, licenseNumber, ...).
  std::optional<QMap<QString, QString>> extraData{};

  friend bool operator==(const BadgeScanData&, const BadgeScanData&) = default;
};

}  // namespace ktr
