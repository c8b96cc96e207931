#pragma once

#include <QByteArray>
#include <QString>

namespace ktr {

// The clean-up filters of scanned text, in the order they are applied: the profile's OCR
// pattern, its barcode pattern (the filter a caller gets unless it names one) and the removal
// of bad badge characters.
enum class RegexType { ocr, barcode, badData };

// The last validated user's picture (possibly empty, never missing) and gender.
struct ScannedUserData {
  QByteArray picture;
  qint64 gender = -1;

  // No picture and gender -1: the starting value of every view of the last scanned user.
  static ScannedUserData empty() { return {}; }

  friend bool operator==(const ScannedUserData&, const ScannedUserData&) = default;
};

// The multi-user page's collected users: whether all were granted, and how many there are.
struct MultiUsersStatus {
  bool allGranted = false;
  qint64 count = 0;

  friend bool operator==(const MultiUsersStatus&, const MultiUsersStatus&) = default;
};

// A muster site; id -1 stands for "no muster site".
struct MusterSites {
  qint64 id = -1;
  QString name;

  friend bool operator==(const MusterSites&, const MusterSites&) = default;
};

}  // namespace ktr
