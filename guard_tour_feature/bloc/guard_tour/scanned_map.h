#pragma once

#include <QHash>
#include <QList>

namespace gt {

// Which checkpoints of a running tour are done: checkpoint id -> 0 (not yet scanned) or 1
// (scanned), in the order the checkpoints are to be visited. The screen that runs the tour owns
// it, sets a checkpoint to 1 once its scan is confirmed and hands it back with every validation.
class ScannedMap {
 public:
  static constexpr qint64 kNoNextCheckpoint = -1;

  // Adds the id at the end with `value`, or changes the value of an id already there in its place.
  void set(qint64 checkpointId, int value);
  bool contains(qint64 checkpointId) const { return values_.contains(checkpointId); }
  // The id's value; -1 for an id that is not in the map.
  int value(qint64 checkpointId) const { return values_.value(checkpointId, -1); }
  // The ids in visiting order.
  const QList<qint64>& ids() const { return ids_; }
  qsizetype size() const { return ids_.size(); }
  bool isEmpty() const { return ids_.isEmpty(); }
  // The first id whose value is 0, else kNoNextCheckpoint.
  qint64 nextCheckpointId() const;

  friend bool operator==(const ScannedMap&, const ScannedMap&) = default;

 private:
  QList<qint64> ids_;
  QHash<qint64, int> values_;
};

inline void ScannedMap::set(qint64 checkpointId, int value) {
  if (!values_.contains(checkpointId)) ids_.append(checkpointId);
  values_.insert(checkpointId, value);
}

inline qint64 ScannedMap::nextCheckpointId() const {
  for (const qint64 id : ids_) {
    if (values_.value(id) == 0) return id;
  }
  return kNoNextCheckpoint;
}

}  // namespace gt
