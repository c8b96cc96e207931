#pragma once

#include <QString>

#include "keltrin2/base/page_mixins.h"
#include "keltrin2/base/page_state.h"

namespace ktr {

// The live-validation mode screen's state ("/mode/live_validation"): the scan prompt in the colours
// of the reader's shared entry/exit direction, its toggle and lock, and the hand-over of every read
// to the live-validation result screen, which asks the server. UI thread only.
class LiveValidationPageState : public PageState, protected EntryExitMixin {
  Q_OBJECT
  Q_PROPERTY(bool entryDirection READ entryDirection NOTIFY changed)
  Q_PROPERTY(QString bannerLogo READ bannerLogo NOTIFY changed)
  Q_PROPERTY(int bannerMode READ bannerMode NOTIFY changed)
  Q_PROPERTY(bool useCustomLogo READ useCustomLogo NOTIFY changed)
  Q_PROPERTY(QString customLogo READ customLogo NOTIFY changed)
  Q_PROPERTY(int logoHeight READ logoHeight NOTIFY changed)

 public:
  explicit LiveValidationPageState(QObject* parent = nullptr);

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  Mode getRecordMode() const override;
  void onBadgeScan(const BadgeScanData& scan) override;
  QList<DrawerTile> getDrawerTiles() const override { return EntryExitMixin::getDrawerTiles(readerProfile()); }
  void tapDrawerTile(const QString& id) override { EntryExitMixin::tapDrawerTile(id); }

  void start();
  void componentComplete() override { start(); }

  bool entryDirection() const;
  QString bannerLogo() const { return entryDirection() ? QStringLiteral("entry.png") : QStringLiteral("exit.png"); }
  int bannerMode() const;
  bool useCustomLogo() const { return readerProfile().useLogoFile(); }
  QString customLogo() const { return readerProfile().logoFile(); }
  int logoHeight() const { return int(readerProfile().logoHeight()); }
  // How many reads this screen handed to the result screen (one at most: the result screen
  // returns to a fresh instance).
  int handedOver() const { return handedOver_; }

  // A tap on the banner flips the direction, unless exits are disabled or the direction locked.
  Q_INVOKABLE void tapBanner();

 private:
  void onProfile();
  void toggle();

  int handedOver_ = 0;
};

}  // namespace ktr
