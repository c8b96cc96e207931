#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace ktr {

// The "&key=value" pieces of a settings text: each piece that holds "=" is cut at its first
// "="; pieces without one are ignored; a later piece of the same key wins.
QHash<QString, QString> settingPieces(const QString& text);

// A whole number as the settings write colours and sizes: optional blanks around it, an
// optional sign, decimal digits or hexadecimal ones after "0x". Nothing when the text is not one
// or leaves the 64-bit range.
std::optional<qint64> parseSettingInteger(const QString& text);

}  // namespace ktr
