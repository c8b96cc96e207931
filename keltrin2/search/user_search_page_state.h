#pragma once

#include <QTimer>
#include <QVariantList>
#include <qcoro/qcorotask.h>

#include "keltrin2/base/page_state.h"
#include "keltrin2/search/user_search_provider.h"

namespace ktr {

// The user search screen: the operator finds a person by name, badge or employee number and the
// pick goes on as if the person had presented a badge at the screen that opened the search (the
// calling mode): the result screen, the deferred entry/exit door choice, a muster record, or the
// multi-user and vehicle screens. Opens on the first page of the empty search. UI thread only.
class UserSearchPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(int callingMode READ callingMode WRITE setCallingMode NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY resultsChanged)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY resultsChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY resultsChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY resultsChanged)
  Q_PROPERTY(bool showNoUsers READ showNoUsers NOTIFY resultsChanged)
  Q_PROPERTY(bool autoSearch READ autoSearch NOTIFY changed)
  Q_PROPERTY(bool showFilterButton READ showFilterButton NOTIFY changed)
  Q_PROPERTY(bool filterActive READ filterActive NOTIFY resultsChanged)
  Q_PROPERTY(int filterIndex READ filterIndex NOTIFY resultsChanged)
  Q_PROPERTY(bool displayImages READ displayImages NOTIFY changed)
  Q_PROPERTY(bool genderFilter READ genderFilter NOTIFY changed)
  // Where a muster row's custom line sits (a Qt alignment flag), as the profile names it.
  Q_PROPERTY(int customLineAlignment READ customLineAlignment NOTIFY changed)

 public:
  explicit UserSearchPageState(QObject* parent = nullptr);
  ~UserSearchPageState() override;

  Mode getRecordMode() const override { return Mode::search; }
  void onPartitionChanged(qint64 partitionId) override;
  void componentComplete() override;

  int callingMode() const { return int(callingMode_); }
  void setCallingMode(int mode);
  QString title() const;
  QString hint() const;
  // One map a user: the list row's "name", "lines", "customLine" and "customLineSize" (by the
  // list kind and the profile), the grid tile's "gridName" and "gridLine", and the photo's
  // "picture", "userId", "lookUpPicture", "isVehicle" and "gender".
  QVariantList rows() const;
  bool isLoading() const { return provider_.isLoading(); }
  bool hasMore() const { return provider_.hasMore(); }
  bool showNoUsers() const { return showNoUsers_; }
  bool autoSearch() const { return readerProfile().autoSearchUsers(); }
  bool showFilterButton() const { return readerProfile().showSearchFilter() && callingMode_ != Mode::muster; }
  bool filterActive() const { return provider_.searchFilter() != SearchFilterOption::noFilter; }
  int filterIndex() const { return int(provider_.searchFilter()); }
  bool displayImages() const { return readerProfile().displayImages(); }
  bool genderFilter() const { return readerProfile().enableGenderFilter(); }
  int customLineAlignment() const;
  UserSearchProvider& provider() { return provider_; }
  KtrListType listType() const;

  // The first page of the empty search in the calling mode with the stored filter.
  Q_INVOKABLE void loadInitialUsers();
  Q_INVOKABLE void textEdited(const QString& text);
  Q_INVOKABLE void searchPressed(const QString& text);
  Q_INVOKABLE void reachedEnd();
  // The filter dialog's "ok": stored, and the box's text searched again when it holds any.
  Q_INVOKABLE void chooseFilter(int index, const QString& text);
  Q_INVOKABLE void pick(int index);
  Q_INVOKABLE void back();
  // A photo a row looked up, kept in the row's record.
  Q_INVOKABLE void keepPicture(int index, const QByteArray& picture);

  QCoro::Task<void> processSelectedUser(UserInfo user);

 Q_SIGNALS:
  void resultsChanged();
  void clearTextRequested();

 private:
  QCoro::Task<void> handleDeferredUserSearch(UserInfo user, Mode mode);

  Mode callingMode_ = Mode::entry;
  UserSearchProvider provider_;
  QTimer noUsersDelay_;
  bool showNoUsers_ = false;
};

}  // namespace ktr
