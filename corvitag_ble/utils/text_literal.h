#pragma once

#include <QString>

namespace corvitag {

// A QString from a literal of the source, which is UTF-8. One definition for the package's sources
// and tests rather than one per file, which also lets them be compiled together.
inline QString s(const char* text) { return QString::fromUtf8(text); }

}  // namespace corvitag
