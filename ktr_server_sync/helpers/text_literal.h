#pragma once

#include <QString>

namespace ktr {

// A QString from a literal of the source, which is UTF-8 (a log line's dash, a translated text).
// One definition for the sources and tests of the packages above rather than one per file,
// which also lets them be compiled together.
inline QString s(const char* text) { return QString::fromUtf8(text); }

}  // namespace ktr
