#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

#include "keltrin2/model/badge_scan_data.h"
#include "keltrin2/streams/app_streams.h"
#include "ktr_server_sync/helpers/mode.h"

class QKeyEvent;

namespace ktr {

// Tells a keyboard-wedge reader's typing from a person's by its pace: the characters since the
// last pause longer than kKeyGapMs, ended by an Enter within kKeyGapMs of the last key. A person
// types a key every tenth of a second or slower; a wedge types a badge in a few milliseconds per
// key. A run shorter than kMinLength is not told apart.
class WedgeRun {
 public:
  static constexpr qint64 kKeyGapMs = 50;
  static constexpr int kMinLength = 3;

  // The time of a key press (milliseconds, of any monotonic clock) and its collected character,
  // or none for a key that only counts for the pace (Shift, punctuation).
  void key(QChar character, qint64 timeMs);
  // Enter at `timeMs`: the run's text when it was a wedge's, else empty. The run starts over.
  QString end(qint64 timeMs);
  // The keys so far were typed: the run starts over without them.
  void drop();
  bool isEmpty() const { return text_.isEmpty(); }
  // Marks now: whether the run under way then goes on is beganBeforeMark().
  void mark() { beganBeforeMark_ = started_; }
  // The run under way began before the last mark.
  bool beganBeforeMark() const { return started_ && beganBeforeMark_; }

  // The time a key was pressed: the platform's stamp where it gives one, else when it is handled.
  // Every judgement of the pace is made on this one clock.
  static qint64 timeOf(const QKeyEvent& event);

 private:
  QString text_;
  qint64 lastMs_ = 0;
  bool started_ = false;
  bool beganBeforeMark_ = false;
};

// Turns what a keyboard-wedge badge reader types into badge reads. Such a reader presents itself
// as a keyboard: it "types" the badge's data as key presses and ends it with Enter. The listener
// sees every key of the application, collects the digits and letters, and on the main Enter key
// publishes what it collected as one read of type "raw_keyboard_input". It observes keys and never
// consumes them, and knows nothing of badge formats: the text is decoded downstream.
//
// It works in the scanning modes (entry, exit, both multi-user and both live-validation
// directions, muster, events, verification, automatic entry/exit, and the door-controller
// board's two modes, which have no other badge reader here), and on the two forms that take a
// badge into their badge field (enrolment and visitor registration), where only a wedge's run is
// read (below). In any other mode keys are ignored and the buffer keeps what it holds. There is
// no time-out between keys: a person's number ended with Enter is read however slowly it was
// typed. A wedge's run (below) is read on its own, though: what the buffer held from before it,
// keys a person typed before a pause, is dropped with a line in the log rather than joined to the
// badge.
//
// While a secret is being typed (a password or PIN field has the focus) or a modal popup is open,
// it is suspended: nothing is collected and Enter publishes nothing, and the buffer is emptied
// when the suspension starts and when it ends, so that a password never becomes a badge read that
// is shown, logged and uploaded. A wedge's run (below) that began before a suspension, or that was
// typed while a secret had the keyboard, ends with the suspension too: keys typed before a
// suspension, and a secret's keys, never join a read after it. A run begun while a question or
// dialog showed goes on when it closes: a badge presented as the dialog goes is read whole rather
// than as its last characters.
//
// A wedge types faster than a person: every key of a badge within WedgeRun::kKeyGapMs of the one
// before, and Enter as quickly after the last. Where such a run cannot become a read (suspended in
// a scanning mode or on a form, a question or dialog open over any screen, or in another mode
// while the keys reach no text field) it is refused aloud (RefusedReadStream) and its Enter is kept
// from the focused item, rather than lost without a word or taken for the dialog's or the PIN's
// Enter.
//
// While a text field has the keyboard in a scanning mode (a search, an incident's description),
// what a person types there is the field's: none of it is collected, so that it never becomes, or
// joins, a badge. A wedge's run typed meanwhile is still a read, and its Enter is the read's. On
// the enrolment and visitor forms every key is the form's in the same way, wherever the keyboard
// is: a wedge's run is read (the form puts it into its badge field) and a person's typing never is.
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
    // Where a wedge's run that cannot be read goes; RefusedReadStream by default.
    std::function<void(const BadgeScanData&, ReadRefusal)> refuse;
  };
  // Why keys are not taken as a read now.
  enum class Suspension { none, secret, dialog };

  explicit KtrRawKeyboardListener(QObject* parent = nullptr);

  void setCollaborators(Collaborators collaborators);

  static bool isScanningMode(Mode mode);
  // The forms that take a badge into their badge field: enrolment and visitor registration.
  static bool isFormMode(Mode mode) { return mode == Mode::enrollment || mode == Mode::visitor; }
  // The modes in which a wedge's run is read.
  static bool readsRuns(Mode mode) { return isScanningMode(mode) || isFormMode(mode); }

  // Collects one key, or publishes the read on the main Enter key. Only key presses count: key
  // releases, repeats of a held key, keys of the numeric keypad, modifiers, punctuation and
  // spaces are ignored. Letters are collected in upper case, whatever Shift or Caps Lock say.
  // True when the key must not reach the focused item: the Enter of a wedge's run refused, or of
  // one read while a text field has the keyboard or on a form.
  bool processKeyEvent(const QKeyEvent& event);
  // Publishes what has been collected and empties the buffer; nothing when it is empty.
  void validateBadgeInput();
  // The keys of the run so far went on to a field as typed: they are no badge, and an Enter that
  // follows them is the field's. Collected characters stay.
  void runWasTyped() { run_.drop(); }

  // A suspension without a reason is the dialog's.
  void setSuspended(bool suspended) {
    setDialogOpen(suspended);
    setSuspension(suspended ? Suspension::dialog : Suspension::none);
  }
  // A modal question or dialog is open, whatever the focus (a secret field may be its own).
  void setDialogOpen(bool open) { dialogOpen_ = open; }
  void setSuspension(Suspension suspension);
  bool isSuspended() const { return suspension_ != Suspension::none; }
  Suspension suspension() const { return suspension_; }
  // Whether a read typed now would be published: not suspended, in a scanning mode.
  bool takesReads() const;
  Mode currentMode() const { return collaborators_.currentMode(); }
  // Whether the keys reach a field that takes text now (the window's focus); without one, none do.
  void setTextFocusProbe(std::function<bool()> probe) { textFocused_ = std::move(probe); }

 private:
  // Publishes a wedge's run as the read, without what the buffer held before it.
  void readRun(const QString& run);

  Collaborators collaborators_;
  std::function<bool()> textFocused_;
  QString buffer_;
  Suspension suspension_ = Suspension::none;
  bool dialogOpen_ = false;
  WedgeRun run_;
};

}  // namespace ktr
