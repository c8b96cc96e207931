#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

#include "keltrin2/model/badge_scan_data.h"
#include "keltrin2/streams/app_streams.h"
#include "vane/event_stream.h"

namespace ktr {

// A badge read that no screen takes is refused aloud, never lost without a word: a toast tells
// the operator why, and the log has a line naming the read's source and length (never its data).
// It watches, from the start-up on:
//   - the keyboard wedge's refusals (RefusedReadStream): a PIN or password had the keyboard, a
//     dialog was open, or nothing on screen takes badges;
//   - every published read (BadgeScanStream), which it hears before any page does: a read that
//     no page takes (the page on top through the page base, or a page under it through a
//     subscription of its own, as the guard-tour screens take theirs) is refused: a list or a
//     recorded activity over a mode screen, a settings page;
//   - a read published while the window is being built again (a change of language empties the
//     page stack and decides the first page anew): it waits for that page and is published again
//     once the page is up; when the page takes no reads, or none comes within kHoldLimitMs, it is
//     refused.
// Pages that drop a read themselves (one still being handled) refuse it through refuse().
// A screen that takes no badges is named by what it offers: its own way on where it has one (an
// event or a tour to pick), the side menu's modes where it leads with the menu, else Back, and
// after Back the menu's modes where Back leads to a page of the menu rather than to a reading
// screen; the lock screen, its slider.
// UI thread only.
class ReadRefusals : public QObject {
  Q_OBJECT

 public:
  static constexpr int kHoldLimitMs = 20000;

  static ReadRefusals& instance();

  // Follows the streams from now on; a second start follows them afresh.
  void start();
  // Follows nothing and holds nothing, as in a new process: for tests.
  void reset();

  // The toast for `reason` and the log line.
  static void refuse(const BadgeScanData& read, ReadRefusal reason);
  // The log line alone, for a page that tells the operator in a way of its own (a snack bar).
  static void logRefusal(const BadgeScanData& read, QLatin1String why);
  // Why a read published now would be refused; none when some page takes it.
  static std::optional<ReadRefusal> refusalOfRead();
  // A read waits for the window's first page.
  bool holdsRead() const { return held_.has_value(); }

 private:
  ReadRefusals();
  void onRead(const BadgeScanData& read);
  void onStackChanged();
  void handHeldRead();

  vane::EventStream<BadgeScanData>::Subscription reads_;
  vane::EventStream<RefusedRead>::Subscription refusals_;
  std::optional<BadgeScanData> held_;
  QElapsedTimer heldFor_;
  QTimer holdLimit_;
  QMetaObject::Connection stackWatch_;
};

}  // namespace ktr
