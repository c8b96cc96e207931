#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener.h"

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

KtrRawKeyboardListener::KtrRawKeyboardListener(QObject* parent)
    : QObject(parent),
      collaborators_{[] { return Model::instance().currentMode; },
                     [](const BadgeScanData& read) { BadgeScanStream::instance().setBadgeData(read); }} {}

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

bool KtrRawKeyboardListener::takesReads() const { return !suspended_ && isScanningMode(collaborators_.currentMode()); }

void KtrRawKeyboardListener::processKeyEvent(const QKeyEvent& event) {
  if (!takesReads()) return;
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return;
  // The keypad's keys, its Enter among them, carry labels of their own ("Numpad 1").
  if (event.modifiers() & Qt::KeypadModifier) return;
  if (event.key() == Qt::Key_Return) {
    validateBadgeInput();
    return;
  }
  if (const QChar c = collectedCharacter(event.key()); !c.isNull()) buffer_ += c;
}

void KtrRawKeyboardListener::validateBadgeInput() {
  if (buffer_.isEmpty()) return;
  const QString text = std::exchange(buffer_, QString());
  qCDebug(lcKeyboardWedge).noquote() << QStringLiteral("Keyboard read of %1 characters").arg(text.size());
  collaborators_.publish({.badgeType = kBadgeType, .badgeData = text});
}

void KtrRawKeyboardListener::setSuspended(bool suspended) {
  if (suspended == suspended_) return;
  suspended_ = suspended;
  buffer_.clear();
}

}  // namespace ktr
