#pragma once

#include <QString>
#include <QUrl>

#include "keltrin2/base/page_state.h"

namespace ktr {

// What the banner screens of verification and event mode share: the reader profile's own logo
// for the banner, and the activity list beside the banner in landscape. UI thread only.
class ModeBannerPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(bool useCustomLogo READ useCustomLogo NOTIFY changed)
  Q_PROPERTY(QString customLogo READ customLogo NOTIFY changed)
  Q_PROPERTY(int logoHeight READ logoHeight NOTIFY changed)
  // Empty while the activity list's area is not part of the build: the banner then takes the
  // whole width.
  Q_PROPERTY(QUrl sidePane READ sidePane NOTIFY changed)

 public:
  explicit ModeBannerPageState(Mode mode, QObject* parent = nullptr) : PageState(mode, parent) {}

  bool useCustomLogo() const { return readerProfile().useLogoFile(); }
  QString customLogo() const { return readerProfile().logoFile(); }
  int logoHeight() const { return int(readerProfile().logoHeight()); }
  QUrl sidePane() const;
};

}  // namespace ktr
