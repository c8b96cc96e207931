#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <memory>

#include "keltrin2/model/shared_values.h"

namespace ktr {

class MusterViewModel;

// The side drawer's muster-site list (SetMusterSitesDrawerMenu) of the muster screen: every
// muster site, the profile's own marked " (Default)", then "No Muster Site"; the site in effect
// highlighted. A choice is this reader's own (the profile stays as it is): it is stored as the
// local site (or cleared when it is the profile's site), the monitored zones are emptied, the
// muster screen is told, and the drawer closes. A new profile that withdraws the right to change
// the site closes the drawer. The list follows the muster screen's view model and every
// announcement of the sites. UI thread only.
class MusterSitesMenuState : public QObject {
  Q_OBJECT
  // The muster screen's view model (its state's `viewModel`).
  Q_PROPERTY(QObject* viewModel READ viewModelObject WRITE setViewModel NOTIFY viewModelChanged)
  // Each site as {"id", "name", "selected"}, in the order listed.
  Q_PROPERTY(QVariantList sites READ siteRows NOTIFY sitesChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY sitesChanged)

 public:
  explicit MusterSitesMenuState(QObject* parent = nullptr);
  ~MusterSitesMenuState() override;

  QObject* viewModelObject() const;
  void setViewModel(QObject* viewModel);
  QVariantList siteRows() const;
  bool loaded() const { return loaded_; }
  const QList<MusterSites>& musterSites() const { return sites_; }
  // The site in effect (id and name as MusterHelper has them).
  MusterSites selectedMusterSite() const;

  // Reads the sites again.
  Q_INVOKABLE void reload();
  // A tap on the row of `siteId`.
  Q_INVOKABLE void choose(qint64 siteId);
  // The drawer closed: it opens on the main menu next time.
  Q_INVOKABLE void closeMenu();

 Q_SIGNALS:
  void viewModelChanged();
  void sitesChanged();
  void closeRequested();

 private:
  QPointer<MusterViewModel> viewModel_;
  QList<MusterSites> sites_;
  bool loaded_ = false;
  std::shared_ptr<void> siteSubscription_;
  std::shared_ptr<void> profileSubscription_;
};

}  // namespace ktr
