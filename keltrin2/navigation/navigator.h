#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ktr {

// A page to open: the screen (by its class name, such as "EntryExitPage"), the properties its QML
// page starts with, and the argument its state reads (Navigator::currentArgument).
struct ScreenRequest {
  QString screen;
  QVariantMap properties;
  QVariant argument;
};

// What a page gives back when it leaves the stack: the value it was popped with, or none when it
// was replaced or removed. Its waiters resume once it is done.
class PageResult : public QObject {
  Q_OBJECT

 public:
  bool isDone() const { return done_; }
  const QVariant& value() const { return value_; }
  // Completes with the value once the page has left the stack.
  QCoro::Task<QVariant> wait();
  void complete(const QVariant& value);

 Q_SIGNALS:
  void completed();

 private:
  bool done_ = false;
  QVariant value_;
};

// The application's one page stack. It decides what is on screen; the root's StackView follows
// its requests without transitions. Pages opened by route name come from the route table
// (RouteManager); pages without a route of their own are opened by screen name.
//
// A screen reaches the Navigator when its area registers the QML page that draws it
// (registerScreen). Until then a request for it changes nothing and logs a warning: no page stands
// in for a screen that is not there.
//
// Three ways to open a page: push (on top), replace (in place of the top page) and reset (every
// page goes, the new one is the only one). UI thread only.
class Navigator : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentRoute READ currentRoute NOTIFY changed)
  Q_PROPERTY(int depth READ depth NOTIFY changed)

 public:
  static Navigator& instance();

  // The QML page of a screen; a later registration of the same screen replaces the earlier one.
  static void registerScreen(const QString& screen, const QUrl& component);
  static std::optional<QUrl> screenComponent(const QString& screen);
  static void unregisterScreen(const QString& screen);
  // A screen whose page the window keeps when it leaves and shows again the next time the screen
  // opens, with a state of its own each time (the page gives `renew()` and `retire()`): for a
  // page that comes up over and over, where building it again costs more than its first frame.
  static void keepPagesOf(const QString& screen);
  Q_INVOKABLE bool keepsPage(const QUrl& component) const;

  // By route name (RouteManager's table). Null, with a warning, for a name that is not a route
  // or whose screen is not there yet.
  std::shared_ptr<PageResult> pushNamed(const QString& route, const QVariant& argument = {});
  std::shared_ptr<PageResult> replaceNamed(const QString& route, const QVariant& argument = {});
  std::shared_ptr<PageResult> resetTo(const QString& route, const QVariant& argument = {});

  // By screen; `route` names the page's route when it has one.
  std::shared_ptr<PageResult> push(const ScreenRequest& request, const QString& route = {});
  std::shared_ptr<PageResult> replace(const ScreenRequest& request, const QString& route = {});
  std::shared_ptr<PageResult> reset(const ScreenRequest& request, const QString& route = {});

  // Closes the top page with `result`; false (nothing changes) when it is the only page.
  Q_INVOKABLE bool pop(const QVariant& result = {});
  Q_INVOKABLE bool canPop() const { return entries_.size() > 1; }
  // Removes every page.
  void clear();

  // The route of the top page; empty when the stack is empty or the top page has no route.
  QString currentRoute() const;
  // Every page opened gets a key of its own, never used again in the process: the key of the top
  // page (0 when the stack is empty), and whether the page of a key is still on the stack. A
  // page's state tells by them whether it is on top, and whether it is still a page at all.
  quint64 currentPageKey() const;
  bool containsPage(quint64 pageKey) const;
  // The key of the page right under the page of `pageKey` (0 when it is the bottom page or gone).
  quint64 pageKeyBelow(quint64 pageKey) const;
  // The argument the top page was opened with.
  QVariant currentArgument() const;
  int depth() const { return int(entries_.size()); }
  // The routes of the pages from the bottom up ("" for a page without a route).
  QStringList routeStack() const;
  QStringList screenStack() const;

 Q_SIGNALS:
  // The StackView's side of each change, in the order they happen.
  void pushRequested(const QUrl& component, const QVariantMap& properties);
  void replaceRequested(const QUrl& component, const QVariantMap& properties);
  void resetRequested(const QUrl& component, const QVariantMap& properties);
  void popRequested();
  void clearRequested();
  void changed();

 private:
  enum class Operation { push, replace, reset };
  struct Entry {
    quint64 key = 0;
    QString route;
    QString screen;
    QVariant argument;
    std::shared_ptr<PageResult> result;
  };

  Navigator() = default;
  std::shared_ptr<PageResult> open(Operation operation, const ScreenRequest& request, const QString& route);
  std::shared_ptr<PageResult> openNamed(Operation operation, const QString& route, const QVariant& argument);
  static QHash<QString, QUrl>& screens();
  static QSet<QString>& keptScreens();

  QList<Entry> entries_;
  quint64 nextKey_ = 1;
};

}  // namespace ktr
