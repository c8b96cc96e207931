#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include "keltrin2/base/page_state.h"
#include "keltrin2/model/ktr_door.h"
#include "keltrin2/navigation/route_arguments.h"

namespace ktr {

// The door chooser of deferred entry/exit (DeferredDoorSelectorPage): shown over the entry/exit
// screen once a read's holder is known (or in place of the result screen that read the badge), it lists the doors that lead into a zone the holder may
// enter (zone 2 on entry, zone 1 on exit), and finishes the validation with the door tapped; the
// result screen then takes its place. Going back records nothing. Reads that arrive meanwhile
// are ignored.
//
// The arguments (the first half's activity, its validator and the direction) come from the
// route unless a test gave them before the state starts. UI thread only.
class DeferredDoorSelectorPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(bool entry READ entry NOTIFY changed)
  // The whole body's colour, and the colour of the texts on it.
  Q_PROPERTY(QColor modeColor READ modeColor NOTIFY changed)
  Q_PROPERTY(QColor textColor READ textColor NOTIFY changed)
  Q_PROPERTY(QString directionText READ directionText NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // The holder.
  Q_PROPERTY(bool displayImages READ displayImages NOTIFY changed)
  Q_PROPERTY(QByteArray picture READ picture NOTIFY changed)
  Q_PROPERTY(bool genderFilter READ genderFilter NOTIFY changed)
  Q_PROPERTY(int gender READ gender NOTIFY changed)
  Q_PROPERTY(QString userName READ userName NOTIFY changed)
  // The badge line under the name; empty when none is shown.
  Q_PROPERTY(QString badgeLine READ badgeLine NOTIFY changed)
  // The doors once listed, each {"id", "name", "zoneName"} (the zone entered through it).
  Q_PROPERTY(bool loaded READ loaded NOTIFY doorsChanged)
  Q_PROPERTY(QVariantList doors READ doorRows NOTIFY doorsChanged)
  // A door was chosen and its validation runs: every card shows a spinner, taps are ignored.
  Q_PROPERTY(bool processing READ processing NOTIFY processingChanged)

 public:
  explicit DeferredDoorSelectorPageState(QObject* parent = nullptr);

  Mode getRecordMode() const override { return Mode::none; }

  // The arguments to use instead of the route's; before the state starts.
  void setArguments(DeferredDoorSelectorArguments arguments);
  // Starts the page base, takes the arguments and lists the doors.
  void start();
  void componentComplete() override { start(); }

  bool entry() const { return arguments_.mode == Mode::entry; }
  QColor modeColor() const;
  QColor textColor() const;
  QString directionText() const;
  QString title() const;
  bool displayImages() const;
  QByteArray picture() const;
  bool genderFilter() const;
  int gender() const { return int(arguments_.userActivityObject.gender); }
  QString userName() const { return arguments_.userActivityObject.userName; }
  QString badgeLine() const;
  bool loaded() const { return loaded_; }
  const QList<KTRDoor>& availableDoors() const { return doors_; }
  QVariantList doorRows() const;
  bool processing() const { return processing_; }

  // The zone a door leads into in this direction.
  qint64 targetZoneId(const KTRDoor& door) const { return entry() ? door.z2id : door.z1id; }

  // A tap on the card of `doorId`.
  Q_INVOKABLE void selectDoor(qint64 doorId);
  // The app bar's Back: the page under this one, or the mode's screen when this page took the
  // place of the only page (a result screen that read the badge). Nothing is recorded.
  Q_INVOKABLE void back();
  // The validation with `door`, then the result screen in place of this one. A failure is
  // reported and shown; the chooser stays, ready for another tap.
  QCoro::Task<void> onDoorSelected(KTRDoor door);

 Q_SIGNALS:
  void doorsChanged();
  void processingChanged();

 private:
  QList<KTRDoor> getFilteredDoors();
  void setProcessing(bool processing);

  DeferredDoorSelectorArguments arguments_;
  bool argumentsGiven_ = false;
  bool loaded_ = false;
  bool processing_ = false;
  QList<KTRDoor> doors_;
};

}  // namespace ktr
