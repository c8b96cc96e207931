#pragma once

// A walker that uses the program as a person who presses everything would: from a seed, it takes
// random steps among what the screen on show offers (taps, double and triple taps, drags, row
// swipes, Back and Escape, badges read by the keyboard wedge, passwords typed, the lock screen's
// slider, a wait for a result to end), with real pointer and key events through the window, and
// after every step holds the program to its rules:
//   1. no QML error or warning in the log (TypeError, ReferenceError, binding loop, "Cannot read
//      property"); a crash or a sanitizer's report ends the process, the steps printed so far
//      name the way there;
//   2. no dead end: from each screen reached for the first time, its way home (a dialog's Cancel,
//      Escape, the back arrow, the lock screen's slider, the side drawer's mode switch) reaches a
//      reading screen within a few presses, and a known badge read there is taken; a back arrow
//      that does nothing is a dead end of its own;
//   3. every read ends once: taken by a screen or refused aloud, never silent, never recorded
//      twice; with deferred entry/exit nothing is recorded before a door is chosen;
//   4. one gesture acts once: a double or triple tap adds no more pages, dialogs, records or
//      queued requests than one tap; a drag across a control is no tap;
//   5. with the operator login on, nothing is recorded as a passage and no read is granted
//      before an operator has logged in; a password-guarded list shows only after its password;
//   6. what a result shows agrees with what was recorded for it (granted shown, granted recorded).
// What it counts it reads from the program's own objects and database: the navigator's pages,
// the window's popups, the activity log and queue, the login, the result view's status.

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <random>

namespace ktr::explore {

// What a walk knows of the reader it walks: its badges and secrets, as its people know them.
struct WalkSetup {
  QString name;
  // Badges read by the wedge at random: known, unknown, PIN, group member, refused, operator.
  QStringList badges;
  // A badge known to be taken on the current mode's reading screen; on the login screen the
  // operator's.
  QString knownBadge;
  QString operatorBadge;
  // A checkpoint's code, read on a tour under way.
  QString checkpoint;
  // The PIN a PIN card asks for; the password of the drawer's guarded lists (empty: none).
  QString pin;
  QString doorPassword;
  // The operator login is on: nothing is decided before an operator logs in.
  bool loginProfile = false;
  // The holder chooses the door after each read.
  bool deferred = false;
  // Object names the walk leaves alone: they leave the program or the set-up behind (the exit,
  // leaving demo mode) and so end the walk rather than test a screen.
  QStringList avoid;
};

struct WalkOptions {
  quint64 seed = 1;
  int steps = 30;          // at most this many steps
  qint64 deadlineMs = 0;   // and, when set, no step starts after this many ms
  bool printSteps = true;  // each step as it is taken
  // A broken rule is noted and the walk goes on from the reading screen (for the long runs,
  // which report every finding rather than the first).
  bool keepGoing = false;
};

struct WalkSummary {
  int steps = 0;
  QSet<QString> screens;
  QHash<int, int> rulesChecked;  // rule number -> checks made
  QString failure;               // empty when every rule held; the first broken rule
  QStringList failures;          // every broken rule, with keepGoing
  QStringList stepList;
  QString text() const;
};

// One walk of `view`, which shows the program started by runStartup.
class Explorer {
 public:
  Explorer(QQuickView& view, WalkSetup setup, WalkOptions options);
  ~Explorer();
  Explorer(const Explorer&) = delete;
  Explorer& operator=(const Explorer&) = delete;

  WalkSummary walk();

  // What a step sees of the program.
  struct Observed {
    QStringList screens;
    QStringList routes;
    QStringList dialogs;  // the open modal dialogs, each by what it holds
    bool drawerOpen = false;
    qint64 records = 0;   // rows of the activity log
    qint64 passages = 0;  // of which ACCESS and VEHICLE_ACCESS
    qint64 vehicles = 0;  // of which VEHICLE_ACCESS
    qint64 queued = 0;    // largest id of the activity queue
    QString lastRequest, lastBadge, lastStatus;
    bool resultShown = false;
    QString resultTitle, resultBadge;
    int resultStatus = -1;
    bool loggedIn = false;
    bool entry = true;
    int refusals = 0;
    bool passwordAsked = false;
    bool guardedListShown = false;
    QString prompt;
    QString controls;  // the names of the controls on show
    QStringList notices;  // what the toasts and snack bars on show say
    QStringList fieldTexts;  // what the text fields on show hold
    QString screenKey() const;
    QString signature() const;
  };

 private:
  struct Candidate {
    QPointer<QQuickItem> item;
    QString name;  // what the step list calls it
    QString kind;  // "button", "row", "swipeRow", "area", "field", "knob"
    QPointF centre;
  };
  struct Action {
    QString kind;  // tap, doubleTap, tripleTap, drag, swipe, emptyTap, back, escape, read, wait,
                   // password, wrongPassword, slider, pin
    Candidate target;
    QString text;  // badge, password
    QPointF at, by;
    double weight = 1;
  };

  Observed observe();
  Observed settle(int quietMs = 300, int limitMs = 15000);
  QList<Candidate> candidates();
  QList<Action> actionsFor(const Observed& now, const QList<Candidate>& found);
  void perform(const Action& action);
  QString describe(const Action& action) const;
  bool checkRules(const Action& action, const Observed& before, const Observed& after);
  bool checkWayHome(const Observed& at);
  bool isReadingScreen(const Observed& now);
  bool readKnownBadgeAtHome(const Observed& home);
  std::optional<Observed> awaitReaction(const Observed& before, int limitMs = 20000);
  bool fail(int rule, const QString& why);
  void recover();
  void note(const QString& line);
  void noteCheck(int rule) { ++summary_.rulesChecked[rule]; }
  QQuickItem* topInputAt(const QPointF& scenePoint) const;
  // The popups on show, the drawer among them.
  QList<QObject*> shownPopups() const;
  bool modalPopupOpen() const;
  QQuickItem* visibleItem(const QString& name) const;
  bool tapNamed(const QString& name);
  QString pageClose(const Observed& now) const;
  QString startupModeRow() const;

  QQuickView& view_;
  WalkSetup setup_;
  WalkOptions options_;
  std::mt19937_64 random_;
  WalkSummary summary_;
  QHash<QString, int> pressed_;             // times each control was pressed, by screen and name
  QHash<QString, QList<qint64>> oneTap_;    // what one tap of a control added
  QStringList qmlProblems_;
  int logLinesSeen_ = 0;
  bool passwordGiven_ = false;              // the guarded list's password since it last showed
  bool guardedListWasShown_ = false;
  int stepNumber_ = 0;
  bool modalOpen_ = false;
  int sameScreenSteps_ = 0;
  bool drawerJustClosed_ = false;
  QHash<QString, int> visits_;
  QMetaObject::Connection engineWarnings_;
};

}  // namespace ktr::explore
