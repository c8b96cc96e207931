#pragma once

#include <QObject>

#include <memory>

namespace vane {
class SystemVolume;
}

namespace ktr {

// The state of the settings dialog's volume slider (VolumeSlider.qml): it starts at 0.5, asks
// the system for its volume at once and shows the answer when it comes; every movement sets the
// system volume at once. The slider shows only what the system has: a change the system refuses
// (no sound server, no volume service, an output that may not be set) goes back to the system's
// volume, or to 0.5 where there is none to know.
class VolumeControllerState : public QObject {
  Q_OBJECT
  // 0.0 to 1.0.
  Q_PROPERTY(double value READ value NOTIFY valueChanged)

 public:
  // The platform's volume service.
  explicit VolumeControllerState(QObject* parent = nullptr);
  VolumeControllerState(std::shared_ptr<vane::SystemVolume> volume, QObject* parent);

  double value() const { return value_; }
  // The operator moved the slider.
  Q_INVOKABLE void moveTo(double value);
  // Asks the system for its volume and shows it once it answers, unless the operator has moved the
  // slider since: when the slider is made, each time it is shown again, and after a refused change.
  Q_INVOKABLE void refresh();

 Q_SIGNALS:
  void valueChanged();

 private:
  void show(double value);

  std::shared_ptr<vane::SystemVolume> volume_;
  double value_ = 0.5;
  // Counts the operator's movements: an answer to an older question than the last movement is
  // not shown over it.
  quint64 moves_ = 0;
};

}  // namespace ktr
