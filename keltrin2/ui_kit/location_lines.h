#pragma once

#include <QObject>
#include <QString>

#include "vane/event_stream.h"

namespace ktr {

// The current-door line under the banner (CustomDoorTextWidget.qml binds to it). The last door
// loaded is kept for the whole process, so the next screen shows its line at once; it is
// forgotten when demo mode was switched since the last line started, so a line never shows a
// door of the other database. The line follows door changes and synchronisations that touch the
// "doors" table.
class CurrentDoorLineState : public QObject {
  Q_OBJECT
  // Whether a door is known yet: the line shows nothing until then.
  Q_PROPERTY(bool known READ known NOTIFY doorChanged)
  // The door's name; empty for a reader without a door.
  Q_PROPERTY(QString doorName READ doorName NOTIFY doorChanged)
  // The profile's door text size (selectedDoorTextSize), again with every new profile.
  Q_PROPERTY(int textSize READ selectedDoorTextSize NOTIFY textSizeChanged)

 public:
  explicit CurrentDoorLineState(QObject* parent = nullptr);

  bool known() const { return known_; }
  const QString& doorName() const { return name_; }
  // The profile's door text size when it asks for one (above 0), else -1; read afresh each time.
  int selectedDoorTextSize() const;

  // As a new process: no shared door, no recorded demo state. For tests.
  static void resetShared();

 Q_SIGNALS:
  void doorChanged();
  void textSizeChanged();

 private:
  void load();

  qint64 followedId_ = -1;
  qint64 shownId_ = -1;
  QString name_;
  bool known_ = false;
};

// The current verification zone's line (CustomZoneTextWidget.qml): the zone looked up at start
// and after every zone change. A look-up that fails is reported and the line says so.
class CurrentZoneLineState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasZone READ hasZone NOTIFY zoneChanged)
  Q_PROPERTY(QString zoneName READ zoneName NOTIFY zoneChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY zoneChanged)

 public:
  explicit CurrentZoneLineState(QObject* parent = nullptr);
  bool hasZone() const { return hasZone_; }
  const QString& zoneName() const { return name_; }
  bool failed() const { return failed_; }

 Q_SIGNALS:
  void zoneChanged();

 private:
  void load();
  bool hasZone_ = false;
  bool failed_ = false;
  QString name_;
};

}  // namespace ktr
