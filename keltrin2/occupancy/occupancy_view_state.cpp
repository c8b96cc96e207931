/*
 * Turns the zone tree and one zone's occupant list into the variant rows that QML draws, and
 * passes presses, searches and sorts back. The tree side keeps its own copy of the roots, a set of
 * collapsed ids and the chosen zone, and flattens the tree afresh at each read of the rows. A zone
 * is handed on as a map of id, title and ids; the details side rebuilds a zone from such a map,
 * gives it to an OccupancyProvider and passes on that provider's changed signal. Until setZone has
 * run there is no provider: the rows are empty, and searches, sorts and scrolls do nothing.
 */
#include "keltrin2/occupancy/occupancy_view_state.h"

#include <functional>
#include <utility>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {
namespace {

using SortColumn = database_helper::OccupancySort::Column;

// The sort buttons' column names, which the list's order is reported back in.
constexpr std::pair<SortColumn, const char*> kSortColumns[] = {
    {SortColumn::lastName, "last_name"},
    {SortColumn::firstName, "first_name"},
    {SortColumn::currentZoneTimestamp, "current_zone_timestamp"},
};

}  // namespace

OccupancyViewState::OccupancyViewState(QObject* parent) : QObject(parent) { load(); }

void OccupancyViewState::setEmbedded(bool embedded) {
  if (embedded_ == embedded) return;
  embedded_ = embedded;
  Q_EMIT changed();
}

void OccupancyViewState::load() {
  roots_ = zone_occupancy::getZones();
  Q_EMIT changed();
}

QVariantList OccupancyViewState::zoneRows() const {
  QVariantList rows;
  // A std::function, because the function has to call itself by name for each child.
  const std::function<void(const ZoneOccupancyModel&, int)> add = [&](const ZoneOccupancyModel& zone, int depth) {
    // Only the collapsed ids are stored, so a zone that load() brings in for the first time is
    // expanded, and one collapsed earlier stays so after a reload.
    const bool expanded = !collapsed_.contains(zone.id);
    rows << QVariantMap{{s("id"), zone.id},
                        {s("text"), zone.getZoneNameWithCount()},
                        {s("depth"), depth},
                        {s("count"), zone.count},
                        {s("hasChildren"), !zone.children.empty()},
                        {s("expanded"), expanded}};
    // The zone's own row is already in. Ids collapsed further down stay in the set, so reopening
    // this zone shows its branches as they were left.
    if (!expanded) return;
    for (const ZoneOccupancyModel& child : zone.children) add(child, depth + 1);
  };
  for (const ZoneOccupancyModel& root : roots_) add(root, 0);
  return rows;
}

// Searches depth first. The pointer leads into roots_, so it must not be kept across a load(),
// which replaces that list.
const ZoneOccupancyModel* OccupancyViewState::find(qint64 id) const {
  const std::function<const ZoneOccupancyModel*(const ZoneOccupancyModel&)> locate =
      [&](const ZoneOccupancyModel& zone) -> const ZoneOccupancyModel* {
    if (zone.id == id) return &zone;
    for (const ZoneOccupancyModel& child : zone.children) {
      if (const ZoneOccupancyModel* match = locate(child)) return match;
    }
    return nullptr;
  };
  for (const ZoneOccupancyModel& root : roots_) {
    if (const ZoneOccupancyModel* match = locate(root)) return match;
  }
  return nullptr;
}

QVariantMap OccupancyViewState::zoneDescription(const ZoneOccupancyModel& zone) {
  // The zone's own id goes in first, so a zone without children still gives a list of one.
  QList<qint64> ids{zone.id};
  zone_occupancy::collectZoneIds(zone, ids);
  QVariantList idList;
  for (const qint64 id : ids) idList << id;
  return {{s("id"), zone.id}, {s("title"), zone.getZoneNameWithCount()}, {s("ids"), idList}};
}

QVariantMap OccupancyViewState::chosenZone() const { return chosen_ ? zoneDescription(*chosen_) : QVariantMap(); }

void OccupancyViewState::pressZone(qint64 id) {
  const ZoneOccupancyModel* zone = find(id);
  if (!zone) return;
  // The count takes in the zones below, so a hall that is empty itself still opens when a room
  // under it holds somebody.
  if (zone->count < 1) {
    UiServices::current().showToast(AppLocalizations::translate("no_occupants_found"));
    return;
  }
  if (embedded_) {
    // A copy, not the pointer: it outlives a load() and keeps the name, count and children the
    // zone had when it was pressed.
    chosen_ = *zone;
    Q_EMIT changed();
    return;
  }
  Navigator::instance().push(ScreenRequest{s("OccupancyDetailsPage"), {{s("zone"), zoneDescription(*zone)}}, {}});
}

void OccupancyViewState::toggleExpanded(qint64 id) {
  if (collapsed_.contains(id)) {
    collapsed_.remove(id);
  } else {
    collapsed_.insert(id);
  }
  Q_EMIT changed();
}

void OccupancyViewState::clearChosen() {
  chosen_.reset();
  Q_EMIT changed();
}

// --- details ---------------------------------------------------------------------------------

OccupancyDetailsState::OccupancyDetailsState(QObject* parent) : QObject(parent) {
  using ProfileStream = vane::EventStream<ReaderProfileModel>;
  // Held as a shared_ptr<void>, which remembers how to destroy the real Subscription, so the
  // header need not name the stream type.
  profileSubscription_ = std::make_shared<ProfileStream::Subscription>(
      ReaderProfileChangeStream::instance().readerProfileChangeStream().listen(
          [this](const ReaderProfileModel& profile) {
            profile_ = profile;
            Q_EMIT changed();
          }));
}

// The listener writes to profile_ through this, so the subscription is let go before the members
// are destroyed.
OccupancyDetailsState::~OccupancyDetailsState() { profileSubscription_.reset(); }

void OccupancyDetailsState::setZone(const QVariantMap& zone) {
  zone_ = zone;
  // The zone and those below it, as a flat tree: the id list is all the occupant query needs.
  ZoneOccupancyModel model;
  model.id = zone.value(s("id"), -1).toLongLong();
  for (const QVariant& id : zone.value(s("ids")).toList()) {
    // The list also names the zone itself, which must not become its own child: id 7 with ids 7, 8
    // and 12 gives zone 7 with the children 8 and 12.
    if (id.toLongLong() == model.id) continue;
    ZoneOccupancyModel child;
    child.id = id.toLongLong();
    model.children.push_back(child);
  }
  // A new provider for each zone: the old one is destroyed along with its connection, so no page,
  // search or sort carries over.
  provider_ = std::make_unique<OccupancyProvider>(model);
  connect(provider_.get(), &OccupancyProvider::changed, this, &OccupancyDetailsState::changed);
  Q_EMIT zoneChanged();
  // Called last, when changed is already connected, so the arrival of page 1 reaches the rows.
  provider_->getUsers();
}

QVariantList OccupancyDetailsState::rows() const {
  QVariantList rows;
  if (!provider_) return rows;
  const ReaderProfileModel& profile = profile_;
  for (const UserZoneModel& user : provider_->users()) {
    const QString name = (profile.firstNameFirst() ? user.firstLastName : user.lastFirstName).toUpper();
    const QString badge = profile.displayEmployeeNoInstead()
                              ? AppLocalizations::translate("badge_no_") + user.employeeNo
                              : AppLocalizations::translate("badge__") + user.badgeNo;
    rows << QVariantMap{{s("name"), name},
                        {s("badgeLine"), badge},
                        {s("timeInZone"), user.timeInZone},
                        {s("picture"), user.picture},
                        {s("gender"), user.gender}};
  }
  return rows;
}

QString OccupancyDetailsState::emptyText() const {
  // Without a provider isLoading() is false, so before a zone is set this gives the
  // "no_occupants_found" text.
  return AppLocalizations::translate(isLoading() ? "loading_occupants" : "no_occupants_found");
}

bool OccupancyDetailsState::displayImages() const { return profile_.displayImages(); }
bool OccupancyDetailsState::genderFilter() const { return profile_.enableGenderFilter(); }

void OccupancyDetailsState::searchChanged(const QString& text) {
  if (!provider_) return;
  // An emptied box is no search at all: clearSearch brings everybody back, from page 1.
  if (text.isEmpty()) {
    provider_->clearSearch();
  } else {
    provider_->searchUsers(text);
  }
}

void OccupancyDetailsState::sortBy(const QString& column, bool descending) {
  if (!provider_) return;
  for (const auto& [chosen, name] : kSortColumns) {
    if (column == QLatin1String(name)) {
      provider_->getUsers(false, database_helper::OccupancySort{chosen, descending});
      return;
    }
  }
}

QString OccupancyDetailsState::sortColumn() const {
  // Asked of the provider, not remembered from sortBy, because a search changes the order without
  // a sort button being pressed.
  const database_helper::OccupancySort applied = provider_ ? provider_->sort() : database_helper::OccupancySort{};
  for (const auto& [column, name] : kSortColumns) {
    if (column == applied.column) return s(name);
  }
  return {};
}

void OccupancyDetailsState::reachedEnd() {
  if (provider_) provider_->loadNextPage();
}

OccupancyPageState::OccupancyPageState(QObject* parent) : PageState(Mode::settings, parent) {
  holdReaderMode(Mode::settings);
}

}  // namespace ktr
