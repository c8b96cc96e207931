#pragma once

#include <QString>
#include <QUrl>

namespace ktr {

// Where the application's own assets are: the pictures, sounds and tables that ship in the
// program's data folder. Asset names are written as the screens know them, "assets/" followed
// by the path inside that folder ("assets/sounds/beep.ogg").
class AppAssets {
 public:
  AppAssets() = delete;

  // The assets folder: the one a test or tool chose, else the running engine's. Empty when
  // neither is there.
  static QString folder();
  // Chooses the assets folder (empty: the running engine's again).
  static void setFolder(const QString& folder);

  // The file of an asset name; empty when there is no assets folder.
  static QString path(const QString& assetName);
  static QUrl url(const QString& assetName);
};

}  // namespace ktr
