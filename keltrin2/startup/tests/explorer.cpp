#include "keltrin2/startup/tests/explorer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QQmlError>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "keltrin2/base/read_refusals.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/model/validation_status.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/tests/qml_test_support.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/key_input.h"
#include "tools/testing/pointer_input.h"
#include "tools/testing/window_picture.h"

namespace ktr::explore {
namespace {

using keltrin::testing::spinFor;
using keltrin::testing::spinUntil;

QString s(const char* text) { return QString::fromUtf8(text); }

// Every message of the process while a walk runs, passed on to the handler before it: the log is
// what rule 1 reads, and a refusal's log line is how a read that was refused aloud shows.
struct WalkLog {
  static WalkLog& instance() {
    static WalkLog log;
    return log;
  }
  void start() {
    QMutexLocker lock(&mutex);
    lines.clear();
    previous = qInstallMessageHandler(&WalkLog::handle);
  }
  void stop() { qInstallMessageHandler(previous); }
  QStringList since(int& seen) {
    QMutexLocker lock(&mutex);
    QStringList fresh = lines.mid(seen);
    seen = int(lines.size());
    return fresh;
  }
  int refusals() {
    QMutexLocker lock(&mutex);
    return refused;
  }
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    WalkLog& log = instance();
    {
      QMutexLocker lock(&log.mutex);
      const QString category = context.category ? QString::fromLatin1(context.category) : QString();
      log.lines << category + u' ' + message;
      // The refusals the program says aloud: the wedge's and the page base's.
      if (message.contains(QLatin1String(" refused")) &&
          (category.startsWith(QLatin1String("keltrin.app.reads")) ||
           category.startsWith(QLatin1String("keltrin.keyboard_wedge")))) {
        ++log.refused;
      }
    }
    if (log.previous) log.previous(type, context, message);
  }
  QMutex mutex;
  QStringList lines;
  int refused = 0;
  QtMessageHandler previous = nullptr;
};

// What the QML engine or the console says of a fault in a screen's code.
bool isQmlProblem(const QString& line) {
  static const QRegularExpression problem(
      s(R"(TypeError|ReferenceError|[Bb]inding loop|Cannot read property|Cannot assign|is not a function|)"
        R"(qrc:/\S+\.qml:\d+)"));
  return problem.match(line).hasMatch();
}

DatabaseInterface* recordsDatabase() {
  if (DemoMode::instance().isEnabled()) return DemoMode::instance().demoDatabase();
  try {
    return &DatabaseUtils::instance().server();
  } catch (...) {
    return nullptr;
  }
}

qint64 scalar(DatabaseInterface* db, const QString& sql) {
  if (!db) return 0;
  try {
    const DbRows rows = db->rawQuery(sql);
    return rows.isEmpty() ? 0 : rows.first().value(s("n")).toLongLong();
  } catch (...) {
    return 0;
  }
}

bool inherits(QObject* object, const char* name) { return object && object->inherits(name); }

// Whether `item` and all above it are drawn: shown and not fully transparent.
bool drawn(QQuickItem* item) {
  for (QQuickItem* at = item; at; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0.01) return false;
  }
  return true;
}

bool takesPointer(QQuickItem* item);

// The items at or below `item` that are drawn, skipping what is hidden with everything under it.
void collectDrawn(QQuickItem* item, QList<QQuickItem*>& items) {
  if (!item->isVisible() || item->opacity() <= 0.01) return;
  items << item;
  for (QQuickItem* child : item->childItems()) collectDrawn(child, items);
}

bool takesPointer(QQuickItem* item) {
  if (item->acceptedMouseButtons() != Qt::NoButton || item->acceptTouchEvents()) return true;
  for (QObject* child : item->children()) {
    if ((inherits(child, "QQuickTapHandler") || inherits(child, "QQuickDragHandler")) &&
        child->property("enabled").toBool()) {
      return true;
    }
  }
  return false;
}

QString quoted(const QString& text) {
  QString one = text.simplified();
  if (one.size() > 24) one = one.left(24) + u"…";
  return u'"' + one + u'"';
}

}  // namespace

QString Explorer::Observed::screenKey() const {
  // The pages beneath count: a screen reached from elsewhere may have another way back.
  QString key = screens.isEmpty() ? s("(no page)") : screens.join(s(" > "));
  if (!dialogs.isEmpty()) key += u'+' + dialogs.last();
  return key;
}

QString Explorer::Observed::signature() const {
  return QStringList{screens.join(u','),    dialogs.join(u','),        QString::number(drawerOpen),
                     QString::number(records), QString::number(queued), QString::number(resultShown),
                     resultTitle,              resultBadge,             QString::number(loggedIn),
                     QString::number(entry),   QString::number(refusals), QString::number(passwordAsked),
                     QString::number(guardedListShown), prompt, controls, notices.join(u'/')}
      .join(u'|');
}

QString WalkSummary::text() const {
  QStringList rules;
  QList<int> numbers = rulesChecked.keys();
  std::sort(numbers.begin(), numbers.end());
  for (int rule : numbers) rules << QStringLiteral("rule %1: %2").arg(rule).arg(rulesChecked.value(rule));
  QStringList names(screens.begin(), screens.end());
  names.sort();
  return QStringLiteral("%1 steps, %2 screens reached (%3); checks made: %4")
      .arg(steps)
      .arg(screens.size())
      .arg(names.join(s(", ")), rules.join(s(", ")));
}

Explorer::Explorer(QQuickView& view, WalkSetup setup, WalkOptions options)
    : view_(view), setup_(std::move(setup)), options_(options), random_(options.seed) {
  WalkLog::instance().start();
  engineWarnings_ = QObject::connect(view_.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
    for (const QQmlError& error : errors) qmlProblems_ << error.toString();
  });
}

Explorer::~Explorer() {
  QObject::disconnect(engineWarnings_);
  WalkLog::instance().stop();
}

void Explorer::note(const QString& line) {
  summary_.stepList << line;
  if (options_.printSteps) std::cout << "[explore " << setup_.name.toStdString() << " seed " << options_.seed << "] "
                                     << line.toStdString() << std::endl;
}

bool Explorer::fail(int rule, const QString& why) {
  static const char* const kRules[] = {"",
                                       "no QML error or warning",
                                       "no dead end",
                                       "every read ends once",
                                       "one gesture acts once",
                                       "nothing is decided before the login; a guarded choice asks its password",
                                       "what is shown is what was recorded"};
  summary_.steps = stepNumber_;
  const QString failure = QStringLiteral("RULE %1 (%2) broken at step %3 on %4: %5")
                         .arg(rule)
                         .arg(s(kRules[rule]))
                         .arg(stepNumber_)
                         .arg(Navigator::instance().screenStack().join(s(" > ")), why);
  if (summary_.failure.isEmpty()) summary_.failure = failure;
  summary_.failures << failure;
  note(failure);
  return false;
}

// After a broken rule, with keepGoing: the reader's start-up screen again, as a restart would
// bring it, so that the walk finds what lies beyond.
void Explorer::recover() {
  // The dialogs first: a page taken away under its own dialog would leave the dialog behind.
  Observed now = settle();
  for (int tries = 0; tries < 4 && (!now.dialogs.isEmpty() || now.drawerOpen); ++tries) {
    bool tapped = false;
    for (const QString& name : now.dialogs.isEmpty() ? QStringList() : now.dialogs.last().split(u',')) {
      const QString lower = name.toLower();
      if (lower.contains(QLatin1String("cancel")) || lower.contains(QLatin1String("close")) ||
          lower.contains(QLatin1String("negative"))) {
        tapped = tapNamed(name.section(u':', -1));
        if (tapped) break;
      }
    }
    if (!tapped) keltrin::testing::pressKey(view_, Qt::Key_Escape, {});
    now = settle();
  }
  const QString route = RouteManager::initialRouteOf(PreferenceHelper::instance().getString(s("startup_mode")));
  const bool login = setup_.loginProfile && !LoginUserModel::isLoggedIn();
  Navigator::instance().resetTo(login ? QString(routes::kLogin) : route);
  now = settle();
  note(QStringLiteral("  recovered to %1").arg(now.screenKey()));
}

QQuickItem* Explorer::visibleItem(const QString& name) const {
  QList<QQuickItem*> items;
  collectDrawn(view_.contentItem(), items);
  for (QQuickItem* found : items) {
    if (found->objectName() == name) return found;
  }
  return nullptr;
}

Explorer::Observed Explorer::observe() {
  Observed now;
  Navigator& navigator = Navigator::instance();
  now.screens = navigator.screenStack();
  now.routes = navigator.routeStack();
  for (QObject* object : shownPopups()) {
    if (inherits(object, "QQuickDrawer")) {
      if (object->property("position").toDouble() > 0.5) now.drawerOpen = true;
      continue;
    }
    // Toasts and snack bars are not dialogs: nothing waits on them. What they say is how a
    // screen refuses aloud.
    if (!object->property("modal").toBool()) {
      if (auto* content = qvariant_cast<QQuickItem*>(object->property("contentItem"))) {
        QList<QQuickItem*> items;
        collectDrawn(content->parentItem() ? content->parentItem() : content, items);
        for (QQuickItem* item : items) {
          if (inherits(item, "QQuickText") && !item->property("text").toString().isEmpty()) {
            now.notices << item->property("text").toString();
          }
        }
      }
      continue;
    }
    QStringList held;
    if (auto* content = qvariant_cast<QQuickItem*>(object->property("contentItem"))) {
      QList<QQuickItem*> items;
      keltrin::testing::collectItems(content->parentItem() ? content->parentItem() : content, items);
      for (QQuickItem* item : items) {
        if (!item->objectName().isEmpty() && item->isVisible() && takesPointer(item)) held << item->objectName();
      }
    }
    now.dialogs << (object->objectName().isEmpty() ? QString() : object->objectName() + u':') +
                       (held.isEmpty() ? QString::fromLatin1(object->metaObject()->className()) : held.join(u','));
  }
  DatabaseInterface* db = recordsDatabase();
  now.records = scalar(db, s("SELECT count(*) AS n FROM activity_log"));
  now.passages =
      scalar(db, s("SELECT count(*) AS n FROM activity_log WHERE request IN ('ACCESS', 'VEHICLE_ACCESS')"));
  now.vehicles = scalar(db, s("SELECT count(*) AS n FROM activity_log WHERE request = 'VEHICLE_ACCESS'"));
  now.queued = scalar(db, s("SELECT coalesce(max(id), 0) AS n FROM activity_queue"));
  if (db && now.records > 0) {
    try {
      const DbRows last = db->rawQuery(s("SELECT request, badge_no, status FROM activity_log ORDER BY id DESC LIMIT 1"));
      if (!last.isEmpty()) {
        now.lastRequest = last.first().value(s("request")).toString();
        now.lastBadge = last.first().value(s("badge_no")).toString();
        now.lastStatus = last.first().value(s("status")).toString();
      }
    } catch (...) {
    }
  }
  // What is drawn, once: the named items and the controls that take presses.
  QList<QQuickItem*> items;
  collectDrawn(view_.contentItem(), items);
  QHash<QString, QQuickItem*> named;
  QStringList controls;
  for (QQuickItem* item : items) {
    // What a field holds: a badge read into a form is taken there, named field or not.
    const bool field = inherits(item, "QQuickTextInput") || inherits(item, "QQuickTextEdit");
    if (field) now.fieldTexts << item->property("text").toString();
    const QString objectName = item->objectName();
    if (objectName.isEmpty()) continue;
    if (!named.contains(objectName)) named.insert(objectName, item);
    if (item->isEnabled() && takesPointer(item)) controls << objectName;
    // A group screen shows a badge read twice by lighting up its row.
    if (QObject* state = item->property("pageState").value<QObject*>()) {
      const QVariant highlight = state->property("highlightIndex");
      if (highlight.isValid() && highlight.toInt() >= 0) controls << s("highlight=") + highlight.toString();
    }
    if (field) controls << objectName + u'=' + QString::number(qHash(item->property("text").toString()), 16);
  }
  controls.sort();
  now.controls = controls.join(u',');
  if (QQuickItem* result = named.value(s("resultView"))) {
    const QVariantMap view = result->property("view").toMap();
    if (QQuickItem* title = named.value(s("statusTitle"))) now.resultTitle = title->property("text").toString();
    now.resultShown = !now.resultTitle.isEmpty();
    now.resultStatus = view.value(s("validationStatus"), -1).toInt();
    now.resultBadge = view.value(s("badgeText")).toString();
  }
  now.loggedIn = LoginUserModel::isLoggedIn();
  now.entry = Model::instance().readerDirectionIsEntry;
  now.refusals = WalkLog::instance().refusals();
  now.passwordAsked = named.contains(s("passwordField"));
  now.guardedListShown =
      !setup_.doorPassword.isEmpty() && (named.contains(s("setDoorPage")) || named.contains(s("setZonePage")));
  if (QQuickItem* prompt = named.value(s("prompt"))) now.prompt = prompt->property("text").toString();
  return now;
}

// Runs the event loop until what the walk sees has stayed the same for `quietMs`: the program
// has done what the step asked of it (a page shown, a dialog open, a record written).
Explorer::Observed Explorer::settle(int quietMs, int limitMs) {
  QElapsedTimer total;
  total.start();
  QElapsedTimer quiet;
  quiet.start();
  Observed last = observe();
  QString signature = last.signature();
  while (total.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Observed now = observe();
    const QString next = now.signature();
    if (next != signature) {
      signature = next;
      last = std::move(now);
      quiet.restart();
    } else if (quiet.elapsed() >= quietMs) {
      break;
    }
  }
  return last;
}

// The item a press at `scenePoint` reaches first: the topmost that takes pointer events there;
// an open modal dialog keeps everything outside it.
QQuickItem* Explorer::topInputAt(const QPointF& scenePoint) const {
  const std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* item) -> QQuickItem* {
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      QQuickItem* child = *it;
      if (!child->isVisible() || child->opacity() <= 0.01) continue;
      const bool inside = child->contains(child->mapFromScene(scenePoint));
      if (!inside && child->clip()) continue;
      if (QQuickItem* found = search(child)) return found;
      // The overlay holds the popups: outside them it takes presses only while one is modal.
      if (inherits(child, "QQuickOverlay")) {
        if (modalOpen_) return child;
        continue;
      }
      // A text takes presses for its links only, and passes the others on.
      if (inside && child->isEnabled() && takesPointer(child) && !inherits(child, "QQuickText")) return child;
      // An open modal popup's frame takes every press that falls outside its controls.
      if (inside && inherits(child, "QQuickPopupItem")) return child;
    }
    return nullptr;
  };
  return search(view_.contentItem());
}

QList<QObject*> Explorer::shownPopups() const {
  QList<QObject*> shown;
  if (QObject* root = view_.rootObject()) {
    for (QObject* object : root->findChildren<QObject*>()) {
      if (inherits(object, "QQuickPopup") && object->property("visible").toBool()) shown << object;
    }
  }
  // The toolkit's own dialogs (the file dialog a picture is chosen in) are popups that no item of
  // the window owns; only the overlay they are shown in holds them, by their frames.
  for (QQuickItem* child : view_.contentItem()->childItems()) {
    if (!inherits(child, "QQuickOverlay")) continue;
    for (QQuickItem* frame : child->childItems()) {
      QObject* popup = frame->parent();
      if (frame->isVisible() && inherits(frame, "QQuickPopupItem") && popup && inherits(popup, "QQuickPopup") &&
          !shown.contains(popup)) {
        shown << popup;
      }
    }
  }
  return shown;
}

bool Explorer::modalPopupOpen() const {
  for (QObject* object : shownPopups()) {
    if (!inherits(object, "QQuickDrawer") && object->property("modal").toBool()) return true;
  }
  return false;
}

QList<Explorer::Candidate> Explorer::candidates() {
  modalOpen_ = modalPopupOpen();
  // A hidden window lays its items out only when it draws: the picture makes it do so.
  keltrin::testing::hiddenWindowPicture(view_);
  QList<QQuickItem*> items;
  keltrin::testing::collectItems(view_.contentItem(), items);
  QList<Candidate> found;
  QHash<QString, int> sameName;
  const QRectF window(0, 0, view_.width(), view_.height());
  for (QQuickItem* item : items) {
    if (!item->isEnabled() || !drawn(item) || item->width() < 6 || item->height() < 6) continue;
    QString kind;
    if (inherits(item, "QQuickSwipeDelegate")) {
      kind = s("swipeRow");
    } else if (inherits(item, "QQuickItemDelegate")) {
      kind = s("row");
    } else if (inherits(item, "QQuickAbstractButton") || inherits(item, "QQuickComboBox")) {
      kind = s("button");
    } else if (inherits(item, "QQuickMouseArea") || inherits(item, "QQuickTextInput")) {
      kind = inherits(item, "QQuickTextInput") ? s("field") : s("area");
    } else if (takesPointer(item) && item->acceptedMouseButtons() == Qt::NoButton) {
      // What a tap or drag handler stands on.
      kind = s("area");
    } else {
      continue;
    }
    if (item->objectName() == QLatin1String("knob")) kind = s("knob");
    const QString objectName = item->objectName();
    bool avoided = false;
    for (const QString& avoid : setup_.avoid) avoided = avoided || objectName.contains(avoid);
    if (avoided) continue;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!window.contains(centre)) continue;
    // Inside every clipping item above it (a list's rows scrolled out of view are not there).
    bool shown = true;
    for (QQuickItem* at = item->parentItem(); at && shown; at = at->parentItem()) {
      if (at->clip()) shown = at->contains(at->mapFromScene(centre));
    }
    if (!shown) continue;
    if (QQuickItem* top = topInputAt(centre); top != item) {
      if (qEnvironmentVariableIsSet("KELTRIN_EXPLORE_LOG")) {
        std::cout << "    hidden: " << item->metaObject()->className() << " " << objectName.toStdString() << " under "
                  << (top ? top->metaObject()->className() : "nothing") << " "
                  << (top ? top->objectName().toStdString() : std::string()) << std::endl;
      }
      continue;
    }
    QString name = objectName;
    if (name.isEmpty()) {
      const QString text = item->property("text").toString();
      name = QString::fromLatin1(item->metaObject()->className()).remove(QRegularExpression(s("_QML.*$")));
      if (!text.isEmpty()) name += u':' + quoted(text);
    }
    const int seen = sameName[name]++;
    if (seen > 0) name += u'#' + QString::number(seen);
    found << Candidate{item, name, kind, centre};
  }
  return found;
}

// The mode list's row of the mode the reader is in (the mode screen beneath the pages on top),
// else of the profile's start-up mode.
QString Explorer::startupModeRow() const {
  const QStringList stack = Navigator::instance().routeStack();
  if (!stack.isEmpty() && stack.first().startsWith(QLatin1String("/mode/"))) return s("modeRow_") + stack.first();
  return s("modeRow_") + RouteManager::initialRouteOf(PreferenceHelper::instance().getString(s("startup_mode")));
}

QList<Explorer::Action> Explorer::actionsFor(const Observed& now, const QList<Candidate>& found) {
  QList<Action> actions;
  const QString screen = now.screenKey();
  for (const Candidate& candidate : found) {
    const int times = pressed_.value(screen + u'/' + candidate.name);
    // A person tries what they have not tried yet first.
    const double fresh = 1.0 / (1 + 2 * times);
    if (candidate.kind == QLatin1String("knob")) {
      actions << Action{s("slider"), candidate, {}, {}, {}, 6};
      continue;
    }
    // A person who opens the side menu tries its entries.
    const bool menuEntry = candidate.name.startsWith(QLatin1String("drawerEntry_")) ||
                           candidate.name.startsWith(QLatin1String("drawerTile_")) ||
                           candidate.name.startsWith(QLatin1String("modeRow_"));
    actions << Action{s("tap"), candidate, {}, {}, {}, (menuEntry ? 20 : 10) * fresh};
    if (candidate.kind != QLatin1String("field")) {
      // A hurried hand presses twice or three times about as often as once, a dialog's buttons
      // more often still.
      const double hurried = now.dialogs.isEmpty() ? 1.0 : 1.6;
      actions << Action{s("doubleTap"), candidate, {}, {}, {}, 5 * fresh * hurried};
      actions << Action{s("tripleTap"), candidate, {}, {}, {}, 3 * fresh * hurried};
    }
    QQuickItem* item = candidate.item;
    if (candidate.kind == QLatin1String("swipeRow") || candidate.kind == QLatin1String("row")) {
      actions << Action{s("swipe"), candidate, {}, {}, QPointF(-item->width() * 0.6, 0), 1.5 * fresh};
    } else if (item && item->width() >= 120 && candidate.kind != QLatin1String("field")) {
      // Across the control and back inside it: released where it was pressed a tap would be.
      actions << Action{s("drag"), candidate, {}, {}, QPointF(item->width() * 0.4, 0), 1.5 * fresh};
    } else if (item && item->height() >= 120 && candidate.kind != QLatin1String("field")) {
      actions << Action{s("drag"), candidate, {}, {}, QPointF(0, item->height() * 0.4), 1.5 * fresh};
    }
  }
  const double anyScreen = 1.0;
  std::uniform_real_distribution<double> across(0.05, 0.95);
  const double emptyX = across(random_) * view_.width();
  const double emptyY = across(random_) * view_.height();
  actions << Action{s("emptyTap"), {}, {}, QPointF(emptyX, emptyY), {}, 0.5 * anyScreen};
  actions << Action{s("back"), {}, {}, {}, {}, anyScreen};
  // The side drawer opened by its button (a tenth of the steps where it can be), or closed by
  // Escape or by a tap beside it.
  double shown = 0;
  for (const Action& action : actions) shown += action.weight;
  if (now.drawerOpen) {
    actions << Action{s("closeDrawer"), {}, {}, QPointF(view_.width() * 0.92, view_.height() * 0.6), {}, 2};
  } else if (visibleItem(s("drawerButton")) && now.dialogs.isEmpty()) {
    actions << Action{s("openDrawer"), {}, {}, {}, {}, std::max(2.0, shown * (drawerJustClosed_ ? 0.3 : 0.1))};
  }
  actions << Action{s("escape"), {}, {}, {}, {}, anyScreen};
  // Reading badges is the reader's work: a third of the steps where a screen reads them (over a
  // result too), now and then elsewhere.
  const bool readingOrResult = now.resultShown || isReadingScreen(now);
  double others = 0;
  for (const Action& action : actions) others += action.weight;
  std::uniform_int_distribution<int> badge(0, int(setup_.badges.size()) - 1);
  if (!setup_.badges.isEmpty()) {
    actions << Action{s("read"), {}, setup_.badges.at(badge(random_)), {}, {}, std::max(2.0, others * (readingOrResult ? 0.5 : 0.05))};
  }
  if (now.resultShown) actions << Action{s("wait"), {}, {}, {}, {}, 1.5};
  if (now.passwordAsked) {
    const QString right = setup_.doorPassword.isEmpty() ? s("0000") : setup_.doorPassword;
    // One who is asked a password they know types it, as often as they do anything else.
    double all = 0;
    for (const Action& action : actions) all += action.weight;
    actions << Action{s("password"), {}, right, {}, {}, std::max(40.0, all)};
    actions << Action{s("wrongPassword"), {}, s("9999"), {}, {}, 1};
  }
  if (!setup_.pin.isEmpty() && (visibleItem(s("pinField")) || visibleItem(s("pinPad")))) {
    actions << Action{s("pin"), {}, setup_.pin, {}, {}, 6};
  }
  return actions;
}

QString Explorer::describe(const Action& action) const {
  const QString on = action.target.name;
  const QString at = QStringLiteral("(%1,%2)").arg(qRound(action.target.centre.x())).arg(qRound(action.target.centre.y()));
  if (action.kind == QLatin1String("tap") || action.kind == QLatin1String("doubleTap") ||
      action.kind == QLatin1String("tripleTap")) {
    return action.kind + u' ' + on + at;
  }
  if (action.kind == QLatin1String("drag") || action.kind == QLatin1String("swipe")) {
    return action.kind + u' ' + on + at + QStringLiteral(" by (%1,%2)").arg(qRound(action.by.x())).arg(qRound(action.by.y()));
  }
  if (action.kind == QLatin1String("slider")) return s("swipe the slider ") + on;
  if (action.kind == QLatin1String("emptyTap")) {
    return QStringLiteral("tap at (%1,%2)").arg(qRound(action.at.x())).arg(qRound(action.at.y()));
  }
  if (action.kind == QLatin1String("read")) return s("wedge reads ") + action.text;
  if (action.kind == QLatin1String("password") || action.kind == QLatin1String("wrongPassword") ||
      action.kind == QLatin1String("pin")) {
    return action.kind + s(" typed");
  }
  if (action.kind == QLatin1String("wait")) return s("wait for the result to end");
  return action.kind;
}

void Explorer::perform(const Action& action) {
  keltrin::testing::MouseHand hand(view_);
  const QPointF centre = action.target.centre;
  const QString& kind = action.kind;
  if (kind == QLatin1String("tap")) {
    hand.tap(centre);
  } else if (kind == QLatin1String("doubleTap") || kind == QLatin1String("tripleTap")) {
    // Clicks 80 ms apart, as a hurried hand's.
    const int taps = kind == QLatin1String("doubleTap") ? 2 : 3;
    for (int tap = 0; tap < taps; ++tap) {
      if (tap > 0) spinFor(80);
      hand.press(centre);
      hand.release();
    }
  } else if (kind == QLatin1String("drag") || kind == QLatin1String("swipe")) {
    // Moves of 12 px every 16 ms, as a finger slides.
    const QPointF start = kind == QLatin1String("swipe") ? centre + QPointF(action.target.item ? action.target.item->width() * 0.3 : 0, 0)
                                                         : centre - action.by / 2;
    const int steps = std::max(3, int(std::hypot(action.by.x(), action.by.y()) / 12));
    hand.drag(start, action.by, steps);
  } else if (kind == QLatin1String("slider")) {
    QQuickItem* track = visibleItem(s("track"));
    const qreal length = track ? track->width() : view_.width() * 0.6;
    hand.drag(centre, QPointF(length, 0), std::max(3, int(length / 12)));
  } else if (kind == QLatin1String("emptyTap")) {
    hand.tap(action.at);
  } else if (kind == QLatin1String("openDrawer")) {
    tapNamed(s("drawerButton"));
  } else if (kind == QLatin1String("closeDrawer")) {
    if (stepNumber_ % 2) {
      hand.tap(action.at);
    } else {
      keltrin::testing::pressKey(view_, Qt::Key_Escape, {});
    }
  } else if (kind == QLatin1String("back")) {
    keltrin::testing::pressKey(view_, Qt::Key_Back, {});
  } else if (kind == QLatin1String("escape")) {
    keltrin::testing::pressKey(view_, Qt::Key_Escape, {});
  } else if (kind == QLatin1String("read")) {
    keltrin::testing::typeBadge(view_, action.text);
  } else if (kind == QLatin1String("password") || kind == QLatin1String("wrongPassword") ||
             kind == QLatin1String("pin")) {
    // As a person types: a wedge's pace is refused in a secret field.
    keltrin::testing::typeAsPerson(view_, action.text);
  } else if (kind == QLatin1String("wait")) {
    spinUntil([this] { return !visibleItem(s("resultView")); }, 60000);
  }
}

bool Explorer::isReadingScreen(const Observed& now) {
  if (now.routes.isEmpty() || !now.dialogs.isEmpty() || now.drawerOpen) return false;
  const QString top = now.routes.last();
  // A tour under way is read on its own page, checkpoint by checkpoint, until it is finished or
  // quit.
  if (!now.screens.isEmpty() && now.screens.last() == QLatin1String("GuardTourPointsView")) return true;
  // A mode's own screen or the operator login; the set-up, credential, lock and language
  // screens that the start-up table also names take no badges, nor do the forms opened from a
  // mode's screen (a visitor's).
  bool reading = top == QLatin1String(routes::kLogin);
  // A mode's screen with nothing beneath it but itself (one the mode list opens, as the
  // checkpoint's).
  if (top == now.routes.first() && top.startsWith(QLatin1String("/mode/"))) reading = true;
  for (const auto& [mode, route] : RouteManager::ktrInitialRoutes()) {
    reading = reading || (route == top && route.startsWith(QLatin1String("/mode/")));
  }
  return reading;
}

// The lists that open the events and guard-tour modes are where those modes start, yet take no
// badge: an event or a tour is picked there first, and a read is refused with that reason.
static bool startsByPicking(const QString& route) {
  return route == QLatin1String(routes::kEventsSelection) || route == QLatin1String(routes::kGuardTour);
}

std::optional<Explorer::Observed> Explorer::awaitReaction(const Observed& before, int limitMs) {
  const QString was = before.signature();
  std::optional<Observed> seen;
  spinUntil(
      [&] {
        Observed now = observe();
        if (now.signature() == was) return false;
        seen = std::move(now);
        return true;
      },
      limitMs);
  if (!seen) return std::nullopt;
  Observed settled = settle();
  // An answer that comes and goes before the screen settles (a group's row lit for a moment for a
  // badge read twice) is still the read's answer.
  if (settled.signature() == was) return seen;
  return settled;
}

bool Explorer::readKnownBadgeAtHome(const Observed& home) {
  const bool atLogin = !home.routes.isEmpty() && home.routes.last() == QLatin1String(routes::kLogin);
  const bool onTour = home.screens.last() == QLatin1String("GuardTourPointsView");
  const QString badge = onTour && !setup_.checkpoint.isEmpty()                ? setup_.checkpoint
                        : atLogin && !setup_.operatorBadge.isEmpty() ? setup_.operatorBadge
                                                                     : setup_.knownBadge;
  note(QStringLiteral("  way home: wedge reads %1 on %2").arg(badge, home.screenKey()));
  keltrin::testing::typeBadge(view_, badge);
  std::optional<Observed> after = awaitReaction(home);
  noteCheck(2);
  if (!after) return fail(2, QStringLiteral("the known badge %1 read on %2 was neither taken nor refused").arg(badge, home.screenKey()));
  // Verification refuses every read until its zone is chosen, as its screen says.
  const bool zoneToChoose = home.routes.last() == QLatin1String(routes::kVerification) &&
                            getCurrentVerificationZoneId() <= 0;
  if (after->refusals > home.refusals && !startsByPicking(home.routes.last()) && !zoneToChoose) {
    // A reading screen may hold reads back for a while (a group's result showing until its time
    // ends): once the program says a read would be taken again and the refusal's toast has
    // gone, the badge is read once more.
    spinUntil([this] { return !ReadRefusals::refusalOfRead().has_value() && observe().notices.isEmpty(); }, 30000);
    const Observed again = settle();
    note(QStringLiteral("  way home: wedge reads %1 again on %2").arg(badge, again.screenKey()));
    keltrin::testing::typeBadge(view_, badge);
    after = awaitReaction(again);
    if (after && after->refusals > again.refusals) {
      return fail(2, QStringLiteral("the known badge %1 read on the reading screen %2 was refused").arg(badge, home.screenKey()));
    }
  }
  return true;
}

// From the screen `at`, its ways home one after the other until a reading screen shows: what a
// person does who wants to read a badge again. A dialog that was there is cancelled; one that a
// way back opened (are you sure?) is confirmed, as is a confirmation the page itself shows.
bool Explorer::checkWayHome(const Observed& at) {
  note(QStringLiteral("  way home from %1").arg(at.screenKey()));
  Observed now = at;
  QString revealed;  // the controls the last way showed that were not there before
  int backPresses = 0;
  int escapes = 0;
  for (int press = 0; press < 8; ++press) {
    if (isReadingScreen(now)) return readKnownBadgeAtHome(now);
    const Observed was = now;
    QString way;
    QString confirm;
    for (const QString& name : revealed.split(u',', Qt::SkipEmptyParts)) {
      if (name.contains(QLatin1String("onfirm")) || name == QLatin1String("positiveButton") ||
          name == QLatin1String("okButton") || name == QLatin1String("yesButton")) {
        confirm = name;
      }
    }
    if (!confirm.isEmpty() && tapNamed(confirm)) {
      way = s("the confirmation's ") + confirm;
    } else if (!now.dialogs.isEmpty()) {
      // Its Cancel or close; a dialog of one button (a notice) closes by it.
      QString cancel;
      QStringList buttons;
      for (const QString& name : now.dialogs.last().split(u',')) {
        const QString lower = name.toLower();
        if (lower.contains(QLatin1String("button"))) buttons << name;
        if (cancel.isEmpty() && (lower.contains(QLatin1String("cancel")) || lower.contains(QLatin1String("close")) ||
                                 lower.contains(QLatin1String("negative")))) {
          cancel = name.section(u':', -1);
        }
      }
      if (cancel.isEmpty() && buttons.size() == 1) cancel = buttons.first().section(u':', -1);
      if (!cancel.isEmpty() && tapNamed(cancel)) {
        way = s("the dialog's ") + cancel;
      } else {
        keltrin::testing::pressKey(view_, Qt::Key_Escape, {});
        way = s("Escape on the dialog");
      }
    } else if (now.drawerOpen) {
      keltrin::testing::pressKey(view_, Qt::Key_Escape, {});
      way = s("Escape on the drawer");
    } else if (QQuickItem* knob = visibleItem(s("knob"))) {
      QQuickItem* track = visibleItem(s("track"));
      keltrin::testing::MouseHand hand(view_);
      const QPointF from = knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2));
      hand.drag(from, QPointF(track ? track->width() : 600, 0), 30);
      way = s("the lock screen's slider");
    } else if (QString close = pageClose(now); !close.isEmpty() && tapNamed(close)) {
      way = s("the page's ") + close;
    } else if (backPresses < 3 && visibleItem(s("backButton"))) {
      ++backPresses;
      tapNamed(s("backButton"));
      way = s("the back arrow");
    } else if (escapes < 1) {
      ++escapes;
      keltrin::testing::pressKey(view_, Qt::Key_Escape, {});
      way = s("Escape");
    } else {
      // The side drawer's mode switch, to the profile's start-up mode.
      way = s("the drawer's mode switch");
      if (!tapNamed(s("drawerButton")) || !spinUntil([&] { return visibleItem(s("drawerEntry_switch_mode")); }, 5000) ||
          !tapNamed(s("drawerEntry_switch_mode")) ||
          !spinUntil([&] { return visibleItem(startupModeRow()); }, 5000) || !tapNamed(startupModeRow())) {
        way += s(" (not offered)");
        now = settle();
        break;
      }
    }
    now = settle();
    note(QStringLiteral("  way home: %1 -> %2").arg(way, now.screenKey()));
    QStringList shownBefore = was.controls.split(u',');
    QStringList fresh;
    for (const QString& name : now.controls.split(u',', Qt::SkipEmptyParts)) {
      if (!shownBefore.contains(name)) fresh << name;
    }
    revealed = fresh.join(u',');
    if (way == QLatin1String("the back arrow") && now.signature() == was.signature()) {
      noteCheck(2);
      return fail(2, QStringLiteral("the back arrow of %1 does nothing").arg(was.screenKey()));
    }
  }
  if (isReadingScreen(now)) return readKnownBadgeAtHome(now);
  noteCheck(2);
  return fail(2, QStringLiteral("no way home from %1: after its back arrow, Escape, its dialogs' Cancel and the drawer's "
                                "mode switch the reader shows %2, which takes no badges")
                     .arg(at.screenKey(), now.screenKey()));
}

// A page's own way out where it has no back arrow of the frame (a camera page's Cancel or, without
// a camera, its error view's Go Back; the back arrow of a page with a header of its own: the reader
// tool's dashboard, a checkpoint's options).
QString Explorer::pageClose(const Observed& now) const {
  if (visibleItem(s("backButton"))) return {};
  for (const QString& name : now.controls.split(u',', Qt::SkipEmptyParts)) {
    const QString lower = name.toLower();
    if (!name.contains(u'=') && (lower.contains(QLatin1String("cancel")) || lower.contains(QLatin1String("close")) ||
                                 lower.contains(QLatin1String("goback")) || lower.endsWith(QLatin1String("backbutton")) ||
                                 lower.endsWith(QLatin1String("back")))) {
      return name;
    }
  }
  return {};
}

bool Explorer::tapNamed(const QString& name) {
  keltrin::testing::hiddenWindowPicture(view_);
  QQuickItem* item = visibleItem(name);
  if (!item) return false;
  keltrin::testing::MouseHand hand(view_);
  hand.tap(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
  return true;
}

bool Explorer::checkRules(const Action& action, const Observed& before, const Observed& after) {
  // Rule 1: the log.
  noteCheck(1);
  static const bool showLog = qEnvironmentVariableIsSet("KELTRIN_EXPLORE_LOG");
  for (const QString& line : WalkLog::instance().since(logLinesSeen_)) {
    if (showLog) std::cout << "    log: " << line.toStdString() << std::endl;
    if (isQmlProblem(line)) qmlProblems_ << line;
  }
  if (!qmlProblems_.isEmpty()) return fail(1, qmlProblems_.join(u'\n'));

  const QString& kind = action.kind;
  const qint64 addedPages = qMax(0, int(after.screens.size() - before.screens.size()));
  const qint64 addedDialogs = qMax(0, int(after.dialogs.size() - before.dialogs.size()));
  const qint64 addedRecords = after.records - before.records;
  // A vehicle's passage is two records and two requests, the vehicle's and its driver's: one action.
  const qint64 addedVehicles = after.vehicles - before.vehicles;
  const auto oneAVehicle = [addedVehicles](qint64 rows) {
    return rows - std::max<qint64>(0, std::min(addedVehicles, rows - addedVehicles));
  };
  const qint64 addedQueued = qMax<qint64>(0, after.queued - before.queued);
  const QList<qint64> added{addedPages, addedDialogs, oneAVehicle(addedRecords), oneAVehicle(addedQueued)};
  const QString key = before.screenKey() + u'/' + action.target.name;

  // Rule 3: a read ends once.
  if (kind == QLatin1String("read")) {
    noteCheck(3);
    // A form's badge field that holds the badge already keeps it as it is.
    if (after.signature() == before.signature() && !after.fieldTexts.contains(action.text)) {
      return fail(3, QStringLiteral("the read of %1 was neither taken nor refused aloud").arg(action.text));
    }
    if (after.passages - before.passages > 2 ||
        (after.passages - before.passages == 2 && after.lastRequest != QLatin1String("ACCESS"))) {
      return fail(3, QStringLiteral("the read of %1 recorded %2 passages").arg(action.text).arg(after.passages - before.passages));
    }
    // The automatic entry/exit screen keeps to its door: the door is chosen after the read only on
    // the entry and exit screens.
    const bool automatic = !before.routes.isEmpty() && before.routes.last() == routes::kAutoEntryExit;
    if (setup_.deferred && !automatic && after.passages > before.passages &&
        !before.screens.contains(s("DeferredDoorSelectorPage"))) {
      return fail(3, QStringLiteral("with deferred entry/exit the read of %1 was recorded (%2 at the stored door) before a "
                                    "door was chosen")
                         .arg(action.text, after.lastStatus));
    }
  }

  // Rule 2 on the way: a back arrow that does nothing.
  if (kind == QLatin1String("tap") && action.target.name == QLatin1String("backButton")) {
    noteCheck(2);
    if (after.signature() == before.signature()) {
      return fail(2, QStringLiteral("the back arrow of %1 does nothing").arg(before.screenKey()));
    }
  }

  // Rule 4: one gesture, one action.
  if (kind == QLatin1String("tap")) oneTap_[key] = added;
  if (kind == QLatin1String("doubleTap") || kind == QLatin1String("tripleTap")) {
    noteCheck(4);
    const QList<qint64> single = oneTap_.value(key, QList<qint64>{1, 1, 1, 1});
    static const char* const kWhat[] = {"pages", "dialogs", "records", "queued requests"};
    for (int what = 0; what < 4; ++what) {
      if (added[what] > qMax<qint64>(1, single[what])) {
        return fail(4, QStringLiteral("a %1 on %2 added %3 %4 where one tap adds at most %5 (pages now %6)")
                           .arg(kind, action.target.name)
                           .arg(added[what])
                           .arg(s(kWhat[what]))
                           .arg(qMax<qint64>(1, single[what]))
                           .arg(after.screens.join(s(" > "))));
      }
    }
  }
  if (kind == QLatin1String("drag")) {
    noteCheck(4);
    if (after.entry != before.entry || after.screens != before.screens || addedDialogs > 0 || addedRecords > 0) {
      return fail(4, QStringLiteral("a drag across %1 acted as a tap: %2")
                         .arg(action.target.name,
                              after.entry != before.entry ? s("the direction turned to ") + (after.entry ? s("entry") : s("exit"))
                              : after.screens != before.screens ? s("the pages became ") + after.screens.join(s(" > "))
                              : addedDialogs > 0                ? s("a dialog opened")
                                                                : s("a record was made")));
    }
  }

  // Rule 5: the login first; a guarded list asks its password.
  if (setup_.loginProfile) {
    noteCheck(5);
    if (!before.loggedIn && !after.loggedIn && after.passages > before.passages) {
      return fail(5, QStringLiteral("a passage (%1 %2) was recorded with nobody logged in").arg(after.lastBadge, after.lastStatus));
    }
    if (!after.loggedIn && after.resultShown && after.resultStatus >= 0 &&
        name(ValidationStatus(after.resultStatus)).contains(QLatin1String("GRANTED"))) {
      return fail(5, QStringLiteral("a read was granted (%1) with nobody logged in").arg(after.resultTitle));
    }
  }
  if (!setup_.doorPassword.isEmpty()) {
    if (kind == QLatin1String("password") && before.passwordAsked && !after.passwordAsked) passwordGiven_ = true;
    if (after.guardedListShown && !before.guardedListShown) {
      noteCheck(5);
      if (!passwordGiven_) return fail(5, s("the guarded door or zone list shows without its password"));
    }
    // The list went: the next one asks again. A second look at once, as a person who has just
    // chosen a door opens the menu again: it must ask for the password anew.
    if (before.guardedListShown && !after.guardedListShown) {
      passwordGiven_ = false;
      if (!after.drawerOpen && after.dialogs.isEmpty() && tapNamed(s("drawerButton"))) {
        noteCheck(5);
        const Observed opened = settle();
        note(QStringLiteral("  guarded list gone: the side drawer opened again -> %1")
                 .arg(opened.guardedListShown ? s("the list") : opened.passwordAsked ? s("its password") : s("its menu")));
        const bool shownAgain = opened.guardedListShown;
        keltrin::testing::pressKey(view_, Qt::Key_Escape, {});
        settle();
        if (shownAgain) return fail(5, s("the guarded door or zone list shows again without its password"));
      }
    }
  }

  // Rule 6: the result shown is the result recorded.
  if (after.resultShown && after.passages > before.passages && after.lastRequest == QLatin1String("ACCESS") &&
      after.resultStatus >= 0 && !after.lastBadge.isEmpty() && after.resultBadge.contains(after.lastBadge)) {
    noteCheck(6);
    const bool shownGranted = name(ValidationStatus(after.resultStatus)).contains(QLatin1String("GRANTED"));
    const bool recordedGranted = after.lastStatus.contains(QLatin1String("GRANTED"));
    if (shownGranted != recordedGranted) {
      return fail(6, QStringLiteral("%1 shows \"%2\" (%3) but was recorded %4")
                         .arg(after.lastBadge, after.resultTitle, name(ValidationStatus(after.resultStatus)), after.lastStatus));
    }
  }
  return true;
}

WalkSummary Explorer::walk() {
  QElapsedTimer clock;
  clock.start();
  Observed now = settle();
  WalkLog::instance().since(logLinesSeen_);
  note(QStringLiteral("start on %1 (%2)").arg(now.screenKey(), now.routes.join(s(" > "))));
  for (stepNumber_ = 1; stepNumber_ <= options_.steps; ++stepNumber_) {
    if (options_.deadlineMs > 0 && clock.elapsed() > options_.deadlineMs) break;
    // A page's way home is checked the first time it shows; a dialog's the second time, so that
    // the first time the walk goes on through it (a password typed, a tour started) to what lies
    // behind it.
    const int visits = ++visits_[now.screenKey()];
    summary_.screens.insert(now.screenKey());
    if (visits == (now.dialogs.isEmpty() ? 1 : 2)) {
      if (!checkWayHome(now)) {
        if (!options_.keepGoing) break;
        recover();
      }
      now = settle();
    }
    const QString screen = now.screenKey();
    const QList<Candidate> found = candidates();
    if (qEnvironmentVariableIsSet("KELTRIN_EXPLORE_LOG")) {
      QStringList names;
      for (const Candidate& candidate : found) names << candidate.name;
      std::cout << "    candidates: " << names.join(s(", ")).toStdString() << std::endl;
    }
    const QList<Action> actions = actionsFor(now, found);
    double total = 0;
    for (const Action& action : actions) total += action.weight;
    std::uniform_real_distribution<double> pick(0, total);
    double at = pick(random_);
    const Action* chosen = &actions.last();
    for (const Action& action : actions) {
      at -= action.weight;
      if (at <= 0) {
        chosen = &action;
        break;
      }
    }
    const Action action = *chosen;
    note(QStringLiteral("step %1 on %2: %3").arg(stepNumber_).arg(screen, describe(action)));
    if (!action.target.name.isEmpty()) ++pressed_[screen + u'/' + action.target.name];
    const Observed before = observe();
    perform(action);
    Observed after = action.kind == QLatin1String("read") ? awaitReaction(before).value_or(observe()) : settle();
    summary_.steps = stepNumber_;
    if (!checkRules(action, before, after)) {
      if (!options_.keepGoing) break;
      recover();
      after = settle();
    }
    // With keepGoing a walk held on one screen for long (its way out broken) starts again.
    sameScreenSteps_ = after.screenKey() == now.screenKey() ? sameScreenSteps_ + 1 : 0;
    drawerJustClosed_ = before.drawerOpen && !after.drawerOpen;
    now = std::move(after);
    if (options_.keepGoing && sameScreenSteps_ >= 15) {
      note(s("  held on one screen for 15 steps"));
      recover();
      now = settle();
      sameScreenSteps_ = 0;
    }
  }
  if (summary_.steps > options_.steps) summary_.steps = options_.steps;
  return summary_;
}

}  // namespace ktr::explore
