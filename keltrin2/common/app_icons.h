#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace ktr {

// An asset icon of the application: the picture assets/icons/<asset>.svg, drawn in `color` when
// one is given (else in its own colours), at `size` when one is given (else its own size). In QML
// it is an SvgIcon of that name and colour.
struct AppIcon {
  QString constant;  // the name screens know it by: "ocr_white", "muster_safe", ...
  QString asset;
  QColor color{};
  double size = 0;

  AppIcon copyWithColor(const QColor& newColor) const {
    AppIcon copy = *this;
    copy.color = newColor;
    return copy;
  }
};

// The icon constants the frame and the status bars use (ocr, ocr_white, reader, gps, muster_safe,
// downloading, uploading, disconnected, idle, rgoBattery20, rgoBattery60, rgoBatteryEmpty,
// rgoPowerConnected), in that order.
const QList<AppIcon>& appIcons();
// The constant of that name; an icon without asset for a name that is none.
AppIcon appIcon(const QString& constant);

}  // namespace ktr
