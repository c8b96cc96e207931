#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <qcoro/qcorotask.h>

#include "keltrin2/activity_history/activity_history_rows.h"
#include "keltrin2/base/page_state.h"

namespace ktr {

// The activity history list: the local log (or, in event mode, the current event's scans), or
// the queue still to upload, 30 rows a page, newest first. It serves in the end drawer of the
// mode screens (`inDrawer`, for the screen's mode) and as a page of its own from the drawer
// menus, where two drawer tiles switch to the queue and clear the log. A page that fails to load
// shows its error with a retry; the list never holds one activity twice. UI thread only.
class ActivityHistoryState : public QObject {
  Q_OBJECT
  Q_PROPERTY(int mode READ modeValue WRITE setModeValue NOTIFY changed)
  Q_PROPERTY(bool inDrawer READ inDrawer WRITE setInDrawer NOTIFY changed)
  Q_PROPERTY(bool showQueued READ showQueued NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool displayImages READ displayImages NOTIFY changed)
  Q_PROPERTY(bool genderFilter READ genderFilter NOTIFY changed)

 public:
  explicit ActivityHistoryState(QObject* parent = nullptr);

  int modeValue() const { return int(mode_); }
  void setModeValue(int mode);
  bool inDrawer() const { return inDrawer_; }
  void setInDrawer(bool inDrawer);
  bool showQueued() const { return showQueued_; }
  LogHistoryType logType() const;
  QString title() const;
  QVariantList rows() const;
  const QList<UserInfo>& logs() const { return logs_; }
  bool loading() const { return loading_; }
  bool loadingMore() const { return loadingMore_; }
  bool hasMore() const { return hasMore_; }
  int page() const { return page_; }
  QString errorText() const { return errorText_; }
  bool displayImages() const { return profile_.displayImages(); }
  bool genderFilter() const { return profile_.enableGenderFilter(); }

  // Page 1 of the view in force.
  Q_INVOKABLE void reload();
  // The end of the list: the next page, while one may remain and none is loading.
  Q_INVOKABLE void reachedEnd();
  // After a failed next page: that page again.
  Q_INVOKABLE void retry();
  Q_INVOKABLE void toggleQueued();
  // The log emptied after the operator's confirmation; the toast "activity_log_is_empty" when
  // there is nothing to clear.
  Q_INVOKABLE void clearLogs();
  QCoro::Task<void> clearLogsAsync();
  // The validation screen for a single activity, the multi-user history for a group passage.
  Q_INVOKABLE void openDetails(int index);

 Q_SIGNALS:
  void changed();
  void closeDrawerRequested();

 private:
  void loadPage(int page);

  Mode mode_ = Mode::none;
  bool inDrawer_ = false;
  bool showQueued_ = false;
  QList<UserInfo> logs_;
  int page_ = 1;
  bool hasMore_ = true;
  bool loading_ = false;
  bool loadingMore_ = false;
  bool started_ = false;
  QString errorText_;
  ReaderProfileModel profile_;
};

// The grid of recent activities beside the banner of a mode screen: 30 cards a page, newest
// first, each with the photo, the name, the time (local), the direction mark and the status
// badge; a tap opens the activity in a dialog (a group passage with all its members). UI thread
// only.
class ActivityHistoryGridState : public QObject {
  Q_OBJECT
  Q_PROPERTY(int mode READ modeValue WRITE setModeValue NOTIFY changed)
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
  Q_PROPERTY(bool displayImages READ displayImages NOTIFY changed)
  Q_PROPERTY(bool genderFilter READ genderFilter NOTIFY changed)
  // The validation screen's page, which shows one activity inside the details dialog.
  Q_PROPERTY(QUrl singleViewComponent READ singleViewComponent CONSTANT)

 public:
  explicit ActivityHistoryGridState(QObject* parent = nullptr);

  int modeValue() const { return int(mode_); }
  void setModeValue(int mode);
  QVariantList cards() const;
  const QList<UserInfo>& logs() const { return logs_; }
  bool isLoading() const { return isLoading_; }
  bool hasMore() const { return hasMore_; }
  int page() const { return page_; }
  bool displayImages() const { return profile_.displayImages(); }
  bool genderFilter() const { return profile_.enableGenderFilter(); }
  QUrl singleViewComponent() const;

  // What a card shows of a record ({"name", "time", "date", "entry", "showDirection",
  // "verification", "badge" ("granted", "unknown", "denied" or ""), "doorChanged", "picture",
  // "gender", "isVehicle"}); the time in local time.
  static QVariantMap card(const UserInfo& record, const ReaderProfileModel& profile);

  Q_INVOKABLE void load();
  Q_INVOKABLE void reachedEnd();
  // {"group": bool, "granted": bool, "title", "groupTime", "members": [{"name", "badge", "picture",
  //  "view"}], "view"}: a group passage lists its members, anything else is shown by the
  // validation screen's page. Each "view" is that page's arguments for the record (the group's
  // mode for a member).
  Q_INVOKABLE QVariantMap details(int index) const;

 Q_SIGNALS:
  void changed();

 private:
  void reloadFromStart();
  void followNavigator();

  Mode mode_ = Mode::none;
  // The page the grid stands on (the top page when it was made), and whether another page has
  // covered it since.
  quint64 hostPageKey_ = 0;
  bool covered_ = false;
  QList<UserInfo> logs_;
  int page_ = 1;
  bool hasMore_ = true;
  bool isLoading_ = false;
  qint64 eventId_ = -1;
  ReaderProfileModel profile_;
};

}  // namespace ktr

namespace ktr {

// The history as a page of its own: a settings page whose side drawer adds the queue switch and
// the clearing of the log to the main menu.
class ActivityHistoryPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(ActivityHistoryState* history READ history WRITE setHistory NOTIFY historyChanged)

 public:
  explicit ActivityHistoryPageState(QObject* parent = nullptr);
  Mode getRecordMode() const override { return Mode::settings; }
  QList<DrawerTile> getDrawerTiles() const override;
  void tapDrawerTile(const QString& id) override;

  ActivityHistoryState* history() const { return history_; }
  void setHistory(ActivityHistoryState* history);

 Q_SIGNALS:
  void historyChanged();

 private:
  QPointer<ActivityHistoryState> history_;
};

}  // namespace ktr
