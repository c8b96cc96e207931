#include "keltrin2/ui_kit/volume_controller.h"

#include <qcoro/qcorotask.h>

#include <algorithm>

#include "keltrin2/helpers/platform_plugins.h"
#include "vane/system_volume.h"

namespace ktr {

namespace {

// What the slider shows while the system's volume is not known.
constexpr double kUnknownVolume = 0.5;

}  // namespace

VolumeControllerState::VolumeControllerState(QObject* parent)
    : VolumeControllerState(PlatformPlugins::get<vane::SystemVolume>(), parent) {}

VolumeControllerState::VolumeControllerState(std::shared_ptr<vane::SystemVolume> volume, QObject* parent)
    : QObject(parent), volume_(std::move(volume)) {
  refresh();
}

void VolumeControllerState::show(double value) {
  const double clamped = std::clamp(value, 0.0, 1.0);
  if (clamped == value_) return;
  value_ = clamped;
  Q_EMIT valueChanged();
}

void VolumeControllerState::refresh() {
  if (!volume_) {
    show(kUnknownVolume);
    return;
  }
  // The answer is dropped when the slider has gone meanwhile, and also when the operator has
  // moved it since: their value is the one being set.
  QCoro::connect(volume_->volume(), this, [this, asked = moves_](std::optional<double> current) {
    if (asked == moves_) show(current.value_or(kUnknownVolume));
  });
}

void VolumeControllerState::moveTo(double value) {
  const quint64 move = ++moves_;
  // Shown first even where it cannot be set: the slider under the operator's finger is already
  // there, and only a change of the value moves it back.
  show(value);
  if (!volume_) {
    show(kUnknownVolume);
    return;
  }
  QCoro::connect(volume_->setVolume(std::clamp(value, 0.0, 1.0)), this, [this, move](bool set) {
    // Not set: the slider goes back to what the system has, unless a later movement is on its way.
    if (!set && move == moves_) refresh();
  });
}

}  // namespace ktr
