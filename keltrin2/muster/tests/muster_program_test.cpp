// The muster screen in the program as it starts (runStartup, the program's QML, offscreen), in
// demo mode: the demo site's missing people, a typed badge that moves its holder to the scanned
// list, and a finish that makes everyone missing again.

#include <QQuickItem>

#include <gtest/gtest.h>

#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/navigation/route_manager.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

QString s(const char* text) { return QString::fromUtf8(text); }

class MusterProgramTest : public app_testing::ProgramWindowTest {
 protected:
  // The demo reader started, then switched to its muster screen.
  void startMuster() {
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000))
        << Navigator::instance().screenStack().join(s(",")).toStdString();
    Navigator::instance().resetTo(QString(routes::kMuster));
    ASSERT_TRUE(waitUntil([this] { return showing("musterPage"); }, 20000)) << "no muster screen";
  }
  QString header() const { return text("countHeader"); }
};

TEST_F(MusterProgramTest, ADemoMusterFollowsATypedBadgeAndAFinish) {
  startMuster();
  // The demo's people in its monitored hazard areas: users 2 and 18 in the Laboratory, 8 in the Warehouse.
  ASSERT_TRUE(waitUntil([this] { return showing("missingRow_2") && showing("missingRow_8") && showing("missingRow_18"); },
                        20000));
  EXPECT_EQ(header(), s("MISSING (3)"));

  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView"); }, 20000)) << "no result";
  ASSERT_TRUE(waitUntil([this] { return showing("musterPage") && !showing("resultView"); }, 30000))
      << "the muster screen did not come back";
  ASSERT_TRUE(waitUntil([this] { return header() == s("MISSING (2)"); }, 20000)) << header().toStdString();
  EXPECT_FALSE(showing("missingRow_2"));
  ASSERT_TRUE(tap("tab_scanned"));
  ASSERT_TRUE(waitUntil([this] { return showing("scannedRow_2"); }, 10000));
  EXPECT_EQ(header(), s("SCANNED (1)"));

  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerTile_finish_muster"); }, 10000));
  ASSERT_TRUE(tap("drawerTile_finish_muster"));
  ASSERT_TRUE(waitUntil([this] { return showing("positiveButton"); }, 10000));
  ASSERT_TRUE(tap("positiveButton"));
  ASSERT_TRUE(waitUntil([this] { return header() == s("SCANNED (0)"); }, 20000)) << header().toStdString();
  EXPECT_FALSE(showing("scannedRow_2"));
  ASSERT_TRUE(tap("tab_missing"));
  ASSERT_TRUE(waitUntil([this] { return showing("missingRow_2"); }, 10000));
  EXPECT_EQ(header(), s("MISSING (3)"));
}

}  // namespace
}  // namespace ktr
