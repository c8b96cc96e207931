#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "keltrin2/model/badge_scan_data.h"
#include "ktr_server_sync/helpers/mode.h"

class QKeyEvent;

namespace ktr {

// Turns what a keyboard-wedge badge reader types into badge reads. Such a reader presents itself
// as a keyboard: it "types" the badge's data as key presses and ends it with Enter. The listener
// sees every key of the application, collects the digits and letters, and on the main Enter key
// publishes what it collected as one read of type "raw_keyboard_input". It observes keys and never
// consumes them, and knows nothing of badge formats: the text is decoded downstream.
//
// It works only in the scanning modes (entry, exit, both multi-user and both live-validation
// directions, muster, events, verification, automatic entry/exit, and the door-controller
// board's two modes, which have no other badge reader here); in any other mode keys are
// ignored and the buffer keeps what it holds. There is no time-out between keys.
//
// While a secret is being typed (a password or PIN field has the focus) or a modal popup is open,
// it is suspended: nothing is collected and Enter publishes nothing, and the buffer is emptied
// when the suspension starts and when it ends, so that a password never becomes a badge read that
// is shown, logged and uploaded.
//
// UI thread only.
class KtrRawKeyboardListener : public QObject {
  Q_OBJECT

 public:
  struct Collaborators {
    // The reader's current mode; Model::currentMode by default.
    std::function<Mode()> currentMode;
    // Where a read goes; BadgeScanStream::setBadgeData by default.
    std::function<void(const BadgeScanData&)> publish;
  };

  explicit KtrRawKeyboardListener(QObject* parent = nullptr);

  void setCollaborators(Collaborators collaborators);

  static bool isScanningMode(Mode mode);

  // Collects one key, or publishes the read on the main Enter key. Only key presses count: key
  // releases, repeats of a held key, keys of the numeric keypad, modifiers, punctuation and
  // spaces are ignored. Letters are collected in upper case, whatever Shift or Caps Lock say.
  void processKeyEvent(const QKeyEvent& event);
  // Publishes what has been collected and empties the buffer; nothing when it is empty.
  void validateBadgeInput();

  void setSuspended(bool suspended);
  bool isSuspended() const { return suspended_; }
  // Whether a read typed now would be published: not suspended, in a scanning mode.
  bool takesReads() const;

 private:
  Collaborators collaborators_;
  QString buffer_;
  bool suspended_ = false;
};

}  // namespace ktr
