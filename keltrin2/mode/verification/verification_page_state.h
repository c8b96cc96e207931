#pragma once

#include <QList>
#include <QString>

#include "keltrin2/mode/mode_banner_page_state.h"

namespace ktr {

// The verification mode screen's state ("/mode/verification"): the banner with the verification
// zone under it, and the side drawer's "set_zone", which behind the zone password turns the
// drawer into the zone list. Reads go through the page base (which refuses them while no zone is
// chosen) to the result screen in verification mode. UI thread only.
class VerificationPageState : public ModeBannerPageState {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)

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

  // "set_zone": the zone password (ZONE_CHANGE), then the zone list in the drawer. The task ends
  // once the operator has answered.
  QCoro::Task<void> chooseZone();
};

}  // namespace ktr
