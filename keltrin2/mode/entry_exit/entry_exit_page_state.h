#pragma once

#include <QColor>
#include <QUrl>
#include <QString>

#include <memory>

#include "keltrin2/base/page_mixins.h"
#include "keltrin2/base/page_state.h"

namespace ktr {

// The entry/exit mode screen's state ("/mode/entry_exit", and "/mode/auto_entry_exit" when
// automatic): the direction the next read is recorded in, its toggle and lock, the direction a
// door's external readers impose, and the banner that shows them. Reads go through the page
// base to the result screen.
//
// The direction and its lock are process-wide (Model), shared with the other entry/exit kinds of
// page. UI thread only.
class EntryExitPageState : public PageState, protected EntryExitMixin {
  Q_OBJECT
  // Set before the state starts (the route's page property).
  Q_PROPERTY(bool automatic READ automatic WRITE setAutomatic)
  Q_PROPERTY(bool entryDirection READ entryDirection NOTIFY changed)
  Q_PROPERTY(bool directionLocked READ directionLocked NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool demoMode READ demoMode NOTIFY changed)
  // The banner: its built-in logo, the door line under it, its mode (Mode as a number).
  Q_PROPERTY(QString bannerLogo READ bannerLogo NOTIFY changed)
  Q_PROPERTY(bool showDoorLine READ showDoorLine NOTIFY changed)
  Q_PROPERTY(int bannerMode READ bannerMode NOTIFY changed)
  Q_PROPERTY(bool useCustomLogo READ useCustomLogo NOTIFY changed)
  Q_PROPERTY(QString customLogo READ customLogo NOTIFY changed)
  Q_PROPERTY(int logoHeight READ logoHeight NOTIFY changed)
  // The pane beside the banner in landscape (the zone occupancy or the activity list); empty
  // while its area is not part of the build, and the banner then takes the whole width.
  Q_PROPERTY(QUrl sidePane READ sidePane NOTIFY changed)

 public:
  explicit EntryExitPageState(QObject* parent = nullptr);
  ~EntryExitPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInBase; }
  // Evaluated at each call, so a toggle changes how the next read is recorded at once.
  Mode getRecordMode() const override;
  QList<DrawerTile> getDrawerTiles() const override;
  void tapDrawerTile(const QString& id) override { EntryExitMixin::tapDrawerTile(id); }

  bool automatic() const { return automatic_; }
  void setAutomatic(bool automatic) { automatic_ = automatic; }
  // Starts the page base, then the screen's own start (direction, subscriptions, door check).
  void start();
  void componentComplete() override { start(); }

  bool entryDirection() const;
  bool directionLocked() const;
  QString title() const;
  bool demoMode() const;
  QString bannerLogo() const;
  bool showDoorLine() const;
  int bannerMode() const;
  bool useCustomLogo() const { return readerProfile().useLogoFile(); }
  QString customLogo() const { return readerProfile().logoFile(); }
  int logoHeight() const { return int(readerProfile().logoHeight()); }
  QUrl sidePane() const;

  // A tap on the banner: toggles the direction when the profile lets the operator choose it.
  Q_INVOKABLE void tapBanner();
  // The direction a door's external readers impose (non-automatic page only).
  void autoSelectModeForCurrentDoor();

 private:
  void onProfile();
  void setDirection(bool entry);

  bool automatic_ = false;
};

}  // namespace ktr
