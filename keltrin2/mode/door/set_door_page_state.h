#pragma once

#include <QList>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include "keltrin2/base/page_state.h"
#include "keltrin2/model/ktr_door.h"

namespace ktr {

// The door list ("/door", and the side drawer's door picker): the doors this reader may serve,
// the current one highlighted; a choice makes it the reader's current door, announces it and
// closes the list. The list follows synchronisations of the "doors" table and profile changes
// of the default door; a profile that stops the operator from choosing doors closes it.
// UI thread only.
class SetDoorPageState : public PageState {
  Q_OBJECT
  // Set before the state starts: the list is the drawer's picker rather than a page.
  Q_PROPERTY(bool inDrawer READ inDrawer WRITE setInDrawer)
  // Each door as {"index", "id", "name", "selected"}, in the list's order.
  Q_PROPERTY(QVariantList doors READ doorRows NOTIFY doorsChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY doorsChanged)
  // False when the last load failed as a whole (an empty list is data: it shows no rows).
  Q_PROPERTY(bool hasData READ hasData NOTIFY doorsChanged)

 public:
  explicit SetDoorPageState(QObject* parent = nullptr);

  Mode getRecordMode() const override { return Mode::settings; }

  bool inDrawer() const { return inDrawer_; }
  void setInDrawer(bool inDrawer) { inDrawer_ = inDrawer; }
  void start();
  void componentComplete() override { start(); }

  const QList<KTRDoor>& doors() const { return doors_; }
  qint64 selectedDoorId() const { return selected_.id; }
  QVariantList doorRows() const;
  bool loaded() const { return loaded_; }
  bool hasData() const { return hasData_; }

  // A tap on the row of `doorId`. The task ends once the door is stored and announced (or its
  // failure shown); the list has then asked to close.
  Q_INVOKABLE void choose(qint64 doorId) { detachChoice(doorId); }
  QCoro::Task<void> chooseDoor(qint64 doorId);
  // Loads the list and the current door again.
  void reload();

 Q_SIGNALS:
  void doorsChanged();
  // The list is done: the drawer closes, or the page goes back.
  void closeRequested();

 private:
  void detachChoice(qint64 doorId);
  void close();
  void onProfile();

  bool inDrawer_ = false;
  bool loaded_ = false;
  bool hasData_ = false;
  QList<KTRDoor> doors_;
  KTRDoor selected_;
};

}  // namespace ktr
