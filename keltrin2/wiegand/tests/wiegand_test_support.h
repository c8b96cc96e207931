#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "tools/testing/log_capture.h"

namespace ktr::testing {

inline std::string str(const QString& text) { return text.toStdString(); }

// Every test starts and ends with no formats loaded and the built-in definitions in place.
class WiegandTest : public ::testing::Test {
 protected:
  void SetUp() override { WiegandFormatFactory::reset(); }
  void TearDown() override { WiegandFormatFactory::reset(); }

  // Loads `definitions` as the enabled formats; the test fails when they do not load.
  static void load(const QString& definitions) {
    QString error;
    ASSERT_TRUE(WiegandFormatFactory::loadFromText(definitions, &error)) << str(error);
  }

  static QStringList enabledNames() {
    QStringList names;
    for (const WiegandFormat& format : *WiegandFormatFactory::wiegandFormatsEnabled()) names << format.name;
    return names;
  }

  keltrin::testing::LogCapture log{QStringLiteral("keltrin.wiegand")};
};

// The common 26-bit layout, all left to right: even parity at 25 over 13-24, facility code
// [17, 25), badge number [1, 17), odd parity at 0 over 1-12; `extra` lines are added to the
// section.
inline QString standard26(bool reverseByteOrder, const QString& extra = {}, const QString& name = QStringLiteral("Std26")) {
  return QStringLiteral("[%1]\n"
                        "enabled=true\n"
                        "reverse byte order=%2\n"
                        "number bits=26\n"
                        "parity even start=13\n"
                        "parity even end=24\n"
                        "parity odd start=1\n"
                        "parity odd end=12\n"
                        "field 1=Parity Even, 25, 1, LEFT_TO_RIGHT\n"
                        "field 2=Facility Code, 17, 8, LEFT_TO_RIGHT\n"
                        "field 3=Employee No, 1, 16, LEFT_TO_RIGHT\n"
                        "field 4=Parity Odd, 0, 1, LEFT_TO_RIGHT\n")
             .arg(name, reverseByteOrder ? QStringLiteral("true") : QStringLiteral("false")) +
         extra;
}

}  // namespace ktr::testing
