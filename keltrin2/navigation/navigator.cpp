/*
 * Keeps the list of open pages and turns each change to it into signals that the QML side follows.
 * Calls by route name are resolved through RouteManager and then share one path with calls by
 * screen: find the component, change entries_, emit the matching request, emit changed, then
 * complete the results of the pages that left. The registered screens are static, while the page
 * list belongs to the single instance. A screen has to be registered before it is opened,
 * otherwise the call returns null and the stack stays as it was.
 */
#include "keltrin2/navigation/navigator.h"

#include <QLoggingCategory>

#include <algorithm>

#include <qcoro/qcorosignal.h>

#include "keltrin2/navigation/route_manager.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcNavigator, "keltrin.app.navigation")

QCoro::Task<QVariant> PageResult::wait() {
  // The flag is tested first because completed is emitted once: a caller that waits after the page
  // has left would otherwise never resume.
  if (!done_) co_await qCoro(this, &PageResult::completed);
  // A copy: QCoro's co_return moves out of any non-const lvalue, so a second wait would see nothing.
  QVariant value = value_;
  co_return value;
}

void PageResult::complete(const QVariant& value) {
  // The first completion wins; a later call neither changes the value nor emits the signal again.
  if (done_) return;
  // Flag and value are set before the signal, since a waiter can resume inside the emit and reads
  // value_ at once.
  done_ = true;
  value_ = value;
  Q_EMIT completed();
}

Navigator& Navigator::instance() {
  static Navigator* navigator = new Navigator();  // lives as long as the process
  return *navigator;
}

QHash<QString, QUrl>& Navigator::screens() {
  static QHash<QString, QUrl> registered;
  return registered;
}

QSet<QString>& Navigator::keptScreens() {
  static QSet<QString> kept;
  return kept;
}

void Navigator::registerScreen(const QString& screen, const QUrl& component) { screens().insert(screen, component); }

std::optional<QUrl> Navigator::screenComponent(const QString& screen) {
  const auto it = screens().constFind(screen);
  if (it == screens().constEnd()) return std::nullopt;
  return *it;
}

void Navigator::unregisterScreen(const QString& screen) {
  // Pages already open stay in entries_; only later requests for the screen fail. The keep mark
  // goes too, so a new registration has to set it again.
  screens().remove(screen);
  keptScreens().remove(screen);
}

void Navigator::keepPagesOf(const QString& screen) { keptScreens().insert(screen); }

bool Navigator::keepsPage(const QUrl& component) const {
  for (const QString& screen : keptScreens()) {
    // The match is by URL, so two screens registered with one page are both kept if either is. A
    // kept screen without a registration gives nullopt, which equals no URL.
    if (screenComponent(screen) == component) return true;
  }
  return false;
}

std::shared_ptr<PageResult> Navigator::pushNamed(const QString& route, const QVariant& argument) {
  return openNamed(Operation::push, route, argument);
}

std::shared_ptr<PageResult> Navigator::replaceNamed(const QString& route, const QVariant& argument) {
  return openNamed(Operation::replace, route, argument);
}

std::shared_ptr<PageResult> Navigator::resetTo(const QString& route, const QVariant& argument) {
  return openNamed(Operation::reset, route, argument);
}

std::shared_ptr<PageResult> Navigator::push(const ScreenRequest& request, const QString& route) {
  return open(Operation::push, request, route);
}

std::shared_ptr<PageResult> Navigator::replace(const ScreenRequest& request, const QString& route) {
  return open(Operation::replace, request, route);
}

std::shared_ptr<PageResult> Navigator::reset(const ScreenRequest& request, const QString& route) {
  return open(Operation::reset, request, route);
}

std::shared_ptr<PageResult> Navigator::openNamed(Operation operation, const QString& route, const QVariant& argument) {
  const std::optional<ScreenRequest> request = RouteManager::getRouteFromName(route, argument);
  if (!request) {
    qCWarning(lcNavigator).noquote() << "No route named" << route << "- the page stays as it is";
    return nullptr;
  }
  return open(operation, *request, route);
}

std::shared_ptr<PageResult> Navigator::open(Operation operation, const ScreenRequest& request, const QString& route) {
  const std::optional<QUrl> component = screenComponent(request.screen);
  if (!component) {
    qCWarning(lcNavigator).noquote() << "The screen" << request.screen
                                     << (route.isEmpty() ? QString() : QStringLiteral("of ") + route)
                                     << "is not part of this build yet - the page stays as it is";
    return nullptr;
  }
  // The key is taken after the component was found, so a refused request uses none. Counting
  // starts at 1, which leaves 0 free to mean "no page".
  Entry entry{nextKey_++, route, request.screen, request.argument, std::make_shared<PageResult>()};
  // The pages that leave finish their results only after the stack has its new shape, so a
  // waiter that resumes at once sees the page that replaced them.
  QList<Entry> leaving;
  switch (operation) {
    case Operation::push:
      entries_.append(entry);
      Q_EMIT pushRequested(*component, request.properties);
      break;
    case Operation::replace:
      // On an empty stack nothing leaves, and the new page simply becomes the only entry.
      if (!entries_.isEmpty()) leaving.append(entries_.takeLast());
      entries_.append(entry);
      Q_EMIT replaceRequested(*component, request.properties);
      break;
    case Operation::reset:
      // With pages 1, 2 and 3 open, leaving receives all three, bottom first, and entries_ starts
      // again with page 4 alone.
      leaving = std::exchange(entries_, {});
      entries_.append(entry);
      Q_EMIT resetRequested(*component, request.properties);
      break;
  }
  Q_EMIT changed();
  // These pages answer with an invalid QVariant, which a waiter cannot tell from a pop without a
  // result.
  for (const Entry& gone : leaving) gone.result->complete({});
  // Taken from the local entry and not from entries_, which a waiter resumed in the loop above may
  // have changed again.
  return entry.result;
}

bool Navigator::pop(const QVariant& result) {
  if (!canPop()) return false;
  // Copied out of the list because the result is completed only after both signals, when the entry
  // is no longer in entries_.
  const Entry gone = entries_.takeLast();
  Q_EMIT popRequested();
  Q_EMIT changed();
  gone.result->complete(result);
  return true;
}

void Navigator::clear() {
  // Unlike pop, this takes the last page as well; afterwards currentPageKey gives 0 until a page
  // is opened.
  const QList<Entry> leaving = std::exchange(entries_, {});
  Q_EMIT clearRequested();
  Q_EMIT changed();
  for (const Entry& gone : leaving) gone.result->complete({});
}

QString Navigator::currentRoute() const { return entries_.isEmpty() ? QString() : entries_.last().route; }

quint64 Navigator::currentPageKey() const { return entries_.isEmpty() ? 0 : entries_.last().key; }

bool Navigator::containsPage(quint64 pageKey) const {
  return std::any_of(entries_.cbegin(), entries_.cend(), [pageKey](const Entry& entry) { return entry.key == pageKey; });
}

quint64 Navigator::pageKeyBelow(quint64 pageKey) const {
  // Starts at 1 because the bottom page has nothing under it. With the keys 4, 7 and 9, asking for
  // 9 gives 7, while 4 or an unknown key ends in 0.
  for (qsizetype index = 1; index < entries_.size(); ++index) {
    if (entries_.at(index).key == pageKey) return entries_.at(index - 1).key;
  }
  return 0;
}

QVariant Navigator::currentArgument() const { return entries_.isEmpty() ? QVariant() : entries_.last().argument; }

QStringList Navigator::routeStack() const {
  QStringList routes;
  for (const Entry& entry : entries_) routes << entry.route;
  return routes;
}

QStringList Navigator::screenStack() const {
  QStringList names;
  for (const Entry& entry : entries_) names << entry.screen;
  return names;
}

}  // namespace ktr
