#pragma once

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

#include "keltrin2/base/page_state.h"
#include "keltrin2/occupancy/occupancy_provider.h"
#include "keltrin2/occupancy/zone_occupancy.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// The zone tree of the occupancy screen, computed once when the screen starts: one row per zone
// shown ({"id", "text", "depth", "count", "hasChildren", "expanded"}), a zone's children under
// it while it is expanded (every zone starts expanded). Pressing a zone with nobody in it raises
// the toast "no_occupants_found"; otherwise the embedded form shows that zone's people in place
// of the tree and the full page pushes the zone's own page. UI thread only.
class OccupancyViewState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY changed)
  Q_PROPERTY(QVariantList zoneRows READ zoneRows NOTIFY changed)
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(bool chosen READ chosen NOTIFY changed)
  Q_PROPERTY(QVariantMap chosenZone READ chosenZone NOTIFY changed)

 public:
  explicit OccupancyViewState(QObject* parent = nullptr);

  bool embedded() const { return embedded_; }
  void setEmbedded(bool embedded);
  QVariantList zoneRows() const;
  bool empty() const { return roots_.isEmpty(); }
  bool chosen() const { return chosen_.has_value(); }
  // {"id", "title", "ids"}: the zone's id, its name with the count, and the ids of it and below.
  QVariantMap chosenZone() const;

  // Reads the tree again (the screen does so once, as it starts).
  Q_INVOKABLE void load();
  Q_INVOKABLE void pressZone(qint64 id);
  Q_INVOKABLE void toggleExpanded(qint64 id);
  // Back from the chosen zone to the tree, which is not read again.
  Q_INVOKABLE void clearChosen();

  // The zone's description as the details page takes it.
  static QVariantMap zoneDescription(const ZoneOccupancyModel& zone);

 Q_SIGNALS:
  void changed();

 private:
  const ZoneOccupancyModel* find(qint64 id) const;

  bool embedded_ = false;
  QList<ZoneOccupancyModel> roots_;
  QSet<qint64> collapsed_;
  std::optional<ZoneOccupancyModel> chosen_;
};

// The people in one zone and the zones below it: a search box, three sort buttons and the paged
// list ({"name", "badgeLine", "timeInZone", "picture", "gender"} each). A sort or a search starts
// at page 1; the end of the list reads the next page while one may remain and none is loading.
// The rows are drawn again with every new reader profile.
class OccupancyDetailsState : public QObject {
  Q_OBJECT
  // As OccupancyViewState::chosenZone gives it; setting it reads page 1.
  Q_PROPERTY(QVariantMap zone READ zone WRITE setZone NOTIFY zoneChanged)
  Q_PROPERTY(QString title READ title NOTIFY zoneChanged)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  Q_PROPERTY(bool displayImages READ displayImages NOTIFY changed)
  Q_PROPERTY(bool genderFilter READ genderFilter NOTIFY changed)
  // The column the list is in the order of: the chosen sort's, or after a new search the default
  // (current_zone_timestamp), which the list starts in.
  Q_PROPERTY(QString sortColumn READ sortColumn NOTIFY changed)

 public:
  explicit OccupancyDetailsState(QObject* parent = nullptr);
  ~OccupancyDetailsState() override;

  QVariantMap zone() const { return zone_; }
  void setZone(const QVariantMap& zone);
  QString title() const { return zone_.value(QStringLiteral("title")).toString(); }
  QVariantList rows() const;
  bool isLoading() const { return provider_ && provider_->isLoading(); }
  bool hasMore() const { return provider_ && provider_->hasMore(); }
  QString emptyText() const;
  bool displayImages() const;
  bool genderFilter() const;
  QString sortColumn() const;
  OccupancyProvider* provider() const { return provider_.get(); }

  Q_INVOKABLE void searchChanged(const QString& text);
  // "last_name", "first_name" or "current_zone_timestamp"; any other column is ignored.
  Q_INVOKABLE void sortBy(const QString& column, bool descending);
  Q_INVOKABLE void reachedEnd();

 Q_SIGNALS:
  void zoneChanged();
  void changed();

 private:
  QVariantMap zone_;
  std::unique_ptr<OccupancyProvider> provider_;
  // The rows follow each new profile (name order, badge line, photos).
  ReaderProfileModel profile_;
  std::shared_ptr<void> profileSubscription_;
};

// The full occupancy pages' frame state: a settings page that records nothing.
class OccupancyPageState : public PageState {
  Q_OBJECT
 public:
  explicit OccupancyPageState(QObject* parent = nullptr);
  Mode getRecordMode() const override { return Mode::settings; }
};

}  // namespace ktr
