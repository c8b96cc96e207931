#pragma once

#include <QObject>

#include <memory>

namespace vane {
class SystemVolume;
}

namespace ktr {

// The state of the settings dialog's volume slider (VolumeController.qml): it starts at 0.5,
// asks the system for its volume at once and shows the answer when it comes; every movement
// sets the system volume at once. Without a volume service or sound server the slider keeps
// its value and moves without effect: nothing is reported to the operator.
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

 Q_SIGNALS:
  void valueChanged();

 private:
  std::shared_ptr<vane::SystemVolume> volume_;
  double value_ = 0.5;
  bool moved_ = false;
};

}  // namespace ktr
