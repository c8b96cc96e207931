#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLoggingCategory>

#include <utility>

#include "keltrin2/model/app_model.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcKeyboardWedge, "keltrin.keyboard_wedge")

const QString kBadgeType = QStringLiteral("raw_keyboard_input");

// The key's label when it is one digit or letter; letters' labels are their upper-case letters.
QChar collectedCharacter(int key) {
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return QChar(key);
  return {};
}

}  // namespace

qint64 WedgeRun::timeOf(const QKeyEvent& event) {
  static const QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return event.timestamp() != 0 ? qint64(event.timestamp()) : clock.elapsed();
}

void WedgeRun::key(QChar character, qint64 timeMs) {
  if (!started_ || timeMs - lastMs_ > kKeyGapMs) {
    // A run of its own, begun now.
    text_.clear();
    beganBeforeMark_ = false;
  }
  started_ = true;
  lastMs_ = timeMs;
  if (!character.isNull()) text_ += character;
}

void WedgeRun::drop() {
  text_.clear();
  started_ = false;
}

QString WedgeRun::end(qint64 timeMs) {
  const bool wedge = started_ && text_.size() >= kMinLength && timeMs - lastMs_ <= kKeyGapMs;
  const QString text = std::exchange(text_, QString());
  started_ = false;
  return wedge ? text : QString();
}

KtrRawKeyboardListener::KtrRawKeyboardListener(QObject* parent)
    : QObject(parent),
      collaborators_{[] { return Model::instance().currentMode; },
                     [](const BadgeScanData& read) { BadgeScanStream::instance().setBadgeData(read); },
                     [](const BadgeScanData& read, ReadRefusal reason) {
                       RefusedReadStream::instance().refuse(read, reason);
                     }} {}

void KtrRawKeyboardListener::setCollaborators(Collaborators collaborators) { collaborators_ = std::move(collaborators); }

bool KtrRawKeyboardListener::isScanningMode(Mode mode) {
  switch (mode) {
    case Mode::entry:
    case Mode::exit:
    case Mode::multiEntry:
    case Mode::multiExit:
    case Mode::liveValidationEntry:
    case Mode::liveValidationExit:
    case Mode::muster:
    case Mode::events:
    case Mode::verification:
    case Mode::autoEntryExit:
    // The door-controller board's modes: on this platform the wedge is their only badge reader.
    case Mode::ondrel:
    case Mode::ondrelStandalone:
    // The guard-tour modes: on this platform the operator's login and the checkpoints' codes come
    // from the wedge as well. Their dialogs are modal, which suspends the wedge while a note is
    // typed.
    case Mode::guardTour:
    case Mode::checkpoint:
      return true;
    default:
      return false;
  }
}

bool KtrRawKeyboardListener::takesReads() const {
  return suspension_ == Suspension::none && isScanningMode(collaborators_.currentMode());
}

bool KtrRawKeyboardListener::processKeyEvent(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
  // The keypad's keys, its Enter among them, carry labels of their own ("Numpad 1").
  if (event.modifiers() & Qt::KeypadModifier) return false;
  const qint64 time = WedgeRun::timeOf(event);
  const Mode mode = collaborators_.currentMode();
  const bool scanning = isScanningMode(mode);
  const bool form = isFormMode(mode);
  const bool reading = readsRuns(mode) && suspension_ == Suspension::none;
  const bool fieldFocused = textFocused_ && textFocused_();
  // A field has the keyboard, or the screen is a form: what a person types is the field's, never
  // a badge.
  const bool intoField = fieldFocused || form;
  if (event.key() != Qt::Key_Return) {
    const QChar c = collectedCharacter(event.key());
    run_.key(c, time);
    if (!c.isNull() && reading && !intoField) buffer_ += c;
    return false;
  }
  const QString run = run_.end(time);
  if (reading && intoField) {
    if (run.isEmpty()) return false;
    // A wedge's run typed while a field has the keyboard is a read all the same; its Enter is
    // the read's, not the field's.
    readRun(run);
    return true;
  }
  if (reading) {
    // A person's keys ended with Enter are read as typed, however slowly they came.
    if (run.isEmpty()) validateBadgeInput();
    else readRun(run);
    return false;
  }
  if (run.isEmpty()) return false;
  // A wedge's run that no screen can take now. Over a question or dialog the reason is the dialog,
  // whatever the screen under it (the settings, a list): closing it is the operator's next step.
  // A reader not set up reads no badge whatever is closed: there the setup's own reason stays.
  ReadRefusal reason = ReadRefusal::screenTakesNoReads;
  if (scanning || form || (dialogOpen_ && mode != Mode::readerSetup)) {
    reason = suspension_ == Suspension::secret ? ReadRefusal::secretBeingTyped : ReadRefusal::dialogOpen;
  } else if (!dialogOpen_ && (!textFocused_ || fieldFocused)) {
    // In a mode without reads the keys went into a field, as the operator meant them to. A
    // question or dialog's field is kept from a badge (the screen's item held its keys back).
    return false;
  }
  qCInfo(lcKeyboardWedge).noquote() << QStringLiteral("Keyboard read of %1 characters refused").arg(run.size());
  if (collaborators_.refuse) collaborators_.refuse({.badgeType = kBadgeType, .badgeData = run}, reason);
  return true;
}

void KtrRawKeyboardListener::readRun(const QString& run) {
  // The keys collected before the run came before a person's pause (a stray key, a word begun
  // before the search box was tapped): joined to the badge they would make it another one, and
  // turn its holder away.
  const qsizetype typedBefore = buffer_.endsWith(run) ? buffer_.size() - run.size() : buffer_.size();
  if (typedBefore > 0) {
    qCInfo(lcKeyboardWedge).noquote()
        << QStringLiteral("%1 characters typed before a badge dropped; the badge is read on its own").arg(typedBefore);
  }
  buffer_ = run;
  validateBadgeInput();
}

void KtrRawKeyboardListener::validateBadgeInput() {
  if (buffer_.isEmpty()) return;
  const QString text = std::exchange(buffer_, QString());
  qCDebug(lcKeyboardWedge).noquote() << QStringLiteral("Keyboard read of %1 characters").arg(text.size());
  collaborators_.publish({.badgeType = kBadgeType, .badgeData = text});
}

void KtrRawKeyboardListener::setSuspension(Suspension suspension) {
  if (suspension == suspension_) return;
  const Suspension before = std::exchange(suspension_, suspension);
  buffer_.clear();
  // Keys typed before a suspension never join a read after it, nor do a secret's: the run they
  // are part of ends with the suspension. A run begun while a dialog showed goes on, so that a
  // badge presented as the dialog closes is read whole, not as its last characters.
  if (before == Suspension::none) run_.mark();
  if (before == Suspension::secret || (suspension == Suspension::none && run_.beganBeforeMark())) run_.drop();
}

}  // namespace ktr
