#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include "keltrin2/base/page_state.h"

namespace ktr {

// The verification mode screen's state ("/mode/verification"): the banner with the verification
// zone under it, and the side drawer's "set_zone", which behind the zone password turns the
// drawer into the zone list. Reads go through the page base (which refuses them while no zone is
// chosen) to the result screen in verification mode. UI thread only.
class VerificationPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool useCustomLogo READ useCustomLogo NOTIFY changed)
  Q_PROPERTY(QString customLogo READ customLogo NOTIFY changed)
  Q_PROPERTY(int logoHeight READ logoHeight NOTIFY changed)
  // The activity list beside the banner in landscape; empty while its area is not part of the
  // build, and the banner then takes the whole width.
  Q_PROPERTY(QUrl sidePane READ sidePane NOTIFY changed)

 public:
  static constexpr const char* kSetZoneTile = "set_zone";

  explicit VerificationPageState(QObject* parent = nullptr);

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInBase; }
  Mode getRecordMode() const override { return Mode::verification; }
  QList<DrawerTile> getDrawerTiles() const override;
  void tapDrawerTile(const QString& id) override;

  void start();
  void componentComplete() override { start(); }

  QString title() const;
  bool useCustomLogo() const { return readerProfile().useLogoFile(); }
  QString customLogo() const { return readerProfile().logoFile(); }
  int logoHeight() const { return int(readerProfile().logoHeight()); }
  QUrl sidePane() const;

  // "set_zone": the zone password (ZONE_CHANGE), then the zone list in the drawer. The task ends
  // once the operator has answered.
  QCoro::Task<void> chooseZone();
};

}  // namespace ktr
