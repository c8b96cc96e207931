/*
 * Keeps a fixed table that maps icon names to pictures with an optional colour and size, and looks
 * names up in it.
 */
#include "keltrin2/common/app_icons.h"

namespace ktr {

const QList<AppIcon>& appIcons() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const QList<AppIcon> icons = {
      {QStringLiteral("ocr"), QStringLiteral("ocr")},
      {QStringLiteral("ocr_white"), QStringLiteral("ocr"), QColor(Qt::white)},
      {QStringLiteral("reader"), QStringLiteral("reader")},
      {QStringLiteral("gps"), QStringLiteral("ic_gps")},
      {QStringLiteral("muster_safe"), QStringLiteral("ic_safe"), QColor(Qt::white), 30},
      {QStringLiteral("downloading"), QStringLiteral("downloading")},
      {QStringLiteral("uploading"), QStringLiteral("uploading")},
      {QStringLiteral("disconnected"), QStringLiteral("disconnected")},
      {QStringLiteral("idle"), QStringLiteral("idle")},
      {QStringLiteral("rgoBattery20"), QStringLiteral("rgo_battery_20")},
      {QStringLiteral("rgoBattery60"), QStringLiteral("rgo_battery_60")},
      {QStringLiteral("rgoBatteryEmpty"), QStringLiteral("rgo_battery_empty")},
      {QStringLiteral("rgoPowerConnected"), QStringLiteral("rgo_power_connected")},
  };
  return icons;
}

AppIcon appIcon(const QString& constant) {
  // Names must match exactly, including case; "ocr" and "ocr_white" share one picture and differ
  // in colour.
  for (const AppIcon& icon : appIcons()) {
    if (icon.constant == constant) return icon;
  }
  // Keeps the unknown name, so callers recognise a miss by the empty asset.
  return {constant, QString()};
}

}  // namespace ktr
