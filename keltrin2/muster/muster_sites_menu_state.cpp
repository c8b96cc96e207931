/*
 * Keeps the list of muster sites for the drawer and applies a pick from it. The list is read
 * through the attached view model, or through a temporary repository when there is none, and is
 * read again when that view model changes or the sites are announced. A pick is stored through
 * MusterHelper first and announced afterwards, so that the reload and other listeners find the new
 * site in effect.
 */
#include "keltrin2/muster/muster_sites_menu_state.h"

#include <algorithm>

#include "keltrin2/model/app_model.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/muster/muster_repository.h"
#include "keltrin2/muster/muster_view_model.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"

namespace ktr {

MusterSitesMenuState::MusterSitesMenuState(QObject* parent) : QObject(parent) {
  using SiteStream = MusterSiteChangeStream::Stream;
  siteSubscription_ = std::make_shared<SiteStream::Subscription>(
      MusterSiteChangeStream::instance().musterSiteChangeStream().listen([this](const QList<MusterSites>&) { reload(); }));
  using ProfileStream = vane::EventStream<ReaderProfileModel>;
  profileSubscription_ = std::make_shared<ProfileStream::Subscription>(
      ReaderProfileChangeStream::instance().readerProfileChangeStream().listen(
          [this](const ReaderProfileModel& profile) {
            // Only the drawer closes; the muster screen stays.
            if (!profile.allowChangeMusterSite()) closeMenu();
          }));
}

MusterSitesMenuState::~MusterSitesMenuState() {
  // Both listeners capture this, so their subscriptions are let go before the members they use are
  // destroyed.
  siteSubscription_.reset();
  profileSubscription_.reset();
  Model::instance().drawerMode = DrawerMode::main;
}

QObject* MusterSitesMenuState::viewModelObject() const { return viewModel_.data(); }

void MusterSitesMenuState::setViewModel(QObject* viewModel) {
  // An object of another type casts to null and counts as no view model.
  auto* model = qobject_cast<MusterViewModel*>(viewModel);
  if (model == viewModel_) return;
  if (viewModel_) disconnect(viewModel_, nullptr, this, nullptr);
  viewModel_ = model;
  if (viewModel_) connect(viewModel_, &MusterViewModel::changed, this, &MusterSitesMenuState::reload);
  Q_EMIT viewModelChanged();
  reload();
}

void MusterSitesMenuState::reload() {
  // Without the screen's view model the menu reads the sites itself.
  sites_ = viewModel_ ? viewModel_->getAllMusterSites() : MusterRepository().getAllMusterSites();
  // Set even when the list came back empty: it says that a read took place.
  loaded_ = true;
  Q_EMIT sitesChanged();
}

MusterSites MusterSitesMenuState::selectedMusterSite() const {
  return {MusterHelper::getMusterSiteId(), MusterHelper::getMusterSiteName()};
}

QVariantList MusterSitesMenuState::siteRows() const {
  const qint64 selected = MusterHelper::getMusterSiteId();
  QVariantList rows;
  for (const MusterSites& site : sites_) {
    // rows.size() is taken before the append, so the indexes run 0, 1, 2 in list order.
    rows << QVariantMap{{QStringLiteral("index"), rows.size()},
                        {QStringLiteral("id"), site.id},
                        {QStringLiteral("name"), MusterRepository::listedName(site)},
                        {QStringLiteral("selected"), site.id == selected}};
  }
  return rows;
}

void MusterSitesMenuState::choose(qint64 siteId) {
  const auto found =
      std::find_if(sites_.cbegin(), sites_.cend(), [siteId](const MusterSites& site) { return site.id == siteId; });
  // An id that is no longer in the list changes nothing and leaves the drawer open.
  if (found == sites_.cend()) return;
  const MusterSites site = *found;
  MusterHelper::saveLocalMusterSite(site.id, site.name);
  MusterHelper::clearMusterZoneIds();
  // The profile's own site: the reader follows the profile again.
  if (site.id == MusterHelper::getDefaultMusterSiteId()) MusterHelper::saveLocalMusterSite(-1, QString());
  MusterSiteChangeStream::instance().setStatus({});
  closeMenu();
}

void MusterSitesMenuState::closeMenu() {
  // Another drawer mode is left as it is; closeRequested goes out either way.
  if (Model::instance().drawerMode == DrawerMode::musterSites) {
    DrawerUpdateStream::instance().setDrawerMode(DrawerMode::main);
  }
  Q_EMIT closeRequested();
}

}  // namespace ktr
