#pragma once

#include <QString>

namespace ktr::wire {

// A raw value inside the activity upload line or a message content. Only the three characters
// that could end the value ("&"), or the activity (CR, LF), are escaped, as %26, %0D and %0A;
// every other character is left as it is, so an ordinary value is sent byte for byte as before.
QString escapeFieldValue(const QString& value);
// The value again from its escaped form, for showing a recorded message: %26, %0D and %0A
// become "&", CR and LF; nothing else changes.
QString unescapeFieldValue(const QString& value);

// A URI component: letters, digits and - _ . ! ~ * ' ( ) stay, every other character becomes
// its UTF-8 bytes as %XX (upper-case hex); a space is %20.
QString encodeUriComponent(const QString& value);

// A key or value of a standard form or query body, which the server decodes with its form
// parser: letters, digits and - . _ ~ stay, a space becomes "+", every other character its UTF-8
// bytes as %XX (upper-case hex).
QString encodeFormValue(const QString& value);

}  // namespace ktr::wire
