/*
 * Checks the lines that name the current door and zone, first through their state objects and then
 * through the QML items that draw them. The fixture seeds doors 7 and 8 and stores 7 as the
 * current one. A change takes two steps: the test writes the preference or the row, then announces
 * it on a stream and runs the event loop before it looks at the line. What is known of the door is
 * shared between lines and outlives them, so it is reset around each test.
 */
#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/language_fonts.h"
#include "keltrin2/localization/localization_qml.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"

#include "keltrin2/database/current_location.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/ui_kit/location_lines.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/text_faces.h"

namespace ktr {
namespace {

using app_testing::processEvents;
using app_testing::run;

using ktr::s;

class LocationLinesTest : public app_testing::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    CurrentDoorLineState::resetShared();
    insert(s("doors"), {{s("id"), 7}, {s("name"), s("Main Gate")}});
    insert(s("doors"), {{s("id"), 8}, {s("name"), s("Dock")}});
    run(prefs().setInt(s("current_door_id"), 7));
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the shared door goes while the base fixture still
    // stands.
    CurrentDoorLineState::resetShared();
    AppDatabaseTest::TearDown();
  }
};

TEST_F(LocationLinesTest, TheDoorLineFollowsDoorChangesAndDoorSynchronisations) {
  CurrentDoorLineState line;
  EXPECT_TRUE(line.known());
  EXPECT_EQ(line.doorName(), s("Main Gate"));

  // The new id is stored before it is announced, so a line that reads the preference on the
  // announcement finds 8 and not 7.
  run(prefs().setInt(s("current_door_id"), 8));
  DoorChangeStream::instance().setDoorId(8);
  processEvents();
  EXPECT_EQ(line.doorName(), s("Dock"));

  // Writing the row announces nothing by itself. The first result names zones and must leave
  // "Dock" standing although the row already says "Loading Dock"; only the one that names doors
  // brings the new name in.
  select(s("UPDATE doors SET name = 'Loading Dock' WHERE id = 8"));
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("zones"))});
  processEvents();
  EXPECT_EQ(line.doorName(), s("Dock")) << "another table changed nothing";
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("doors"))});
  processEvents();
  EXPECT_EQ(line.doorName(), s("Loading Dock"));
}

TEST_F(LocationLinesTest, ANewLineShowsTheSharedDoorAtOnceUntilDemoModeSwitches) {
  { CurrentDoorLineState first; }
  // Renamed behind the lines' back: the next line still shows the door it knows, at once.
  select(s("UPDATE doors SET name = 'Renamed' WHERE id = 7"));
  // The row now says "Renamed", so "Main Gate" can only come from the shared state. The event loop
  // does not run before the check: the name must be there on construction.
  CurrentDoorLineState second;
  EXPECT_EQ(second.doorName(), s("Main Gate"));

  // Demo mode switched on between two lines: the next one reads its own database again.
  enterDemoMode();
  CurrentDoorLineState demo;
  // Known with an empty name means that the lookup is done and found no row, so known() alone does
  // not promise a door.
  EXPECT_TRUE(demo.known());
  EXPECT_EQ(demo.doorName(), QString()) << "the demo database has no such door";
}

TEST_F(LocationLinesTest, TheZoneLineLooksTheZoneUpAgainOnEveryChange) {
  insert(s("zones"), {{s("id"), 4}, {s("name"), s("Warehouse")}});
  // Built before a zone is set, so the name can reach it only through the announcement below.
  CurrentZoneLineState line;
  EXPECT_FALSE(line.hasZone());
  setCurrentVerificationZoneId(4);
  ZoneChangeStream::instance().setCurrentZone(4);
  processEvents();
  EXPECT_TRUE(line.hasZone());
  EXPECT_EQ(line.zoneName(), s("Warehouse"));
}

TEST_F(LocationLinesTest, TheLinesShowTheirTextsWithTheirPrefixes) {
  registerLocalizationQmlTypes();
  registerUiKitQmlTypes();
  AppLocalizations::instance().reset();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import "qrc:/keltrin/ui_kit"
Column {
    property string door: doorLine.text
    property string bareDoor: bare.text
    property string zone: zoneLine.text
    DoorLine { id: doorLine }
    DoorLine { id: bare; withPrefix: false }
    ZoneLine { id: zoneLine }
}
)",
                    QUrl(s("qrc:/keltrin/ui_kit/tests/Lines.qml")));
  std::unique_ptr<QObject> lines(component.create());
  ASSERT_NE(lines, nullptr) << component.errorString().toStdString();
  EXPECT_EQ(lines->property("door").toString(), s("Door: Main Gate"));
  EXPECT_EQ(lines->property("bareDoor").toString(), s("Main Gate"));
  // This test stores no zone, so the line shows its prompt in place of a name.
  EXPECT_EQ(lines->property("zone").toString(), s("Set Zone"));
}

// The faces `font` draws `text` in, as a text item lays it out.
std::string facesDrawing(const QFont& font, const QString& text) {
  return keltrin::testing::facesDrawing(font, text).join(s(", ")).toStdString();
}

// A door's name may be written in Chinese characters, and Chinese draws "Door:" with them: the
// line draws them in the faces of the page around it, as every other text of a Chinese screen.
TEST_F(LocationLinesTest, TheDoorLineDrawsInTheFacesOfThePageAroundIt) {
  registerLocalizationQmlTypes();
  registerUiKitQmlTypes();
  // A failed ASSERT returns from the test early; the guard still puts the language and fonts back
  // for the tests that follow.
  const auto english = qScopeGuard([] {
    AppLocalizations::instance().reset();
    useLanguageFonts(s("en"));
  });
  ASSERT_TRUE(AppLocalizations::instance().load(s("zh")));
  useLanguageFonts(s("zh"));
  select(s("UPDATE doors SET name = '北门' WHERE id = 7"));
  CurrentDoorLineState::resetShared();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  // The first line is given no font, the second a plain one that has not been through Tr.faces.
  // Both must end up in the page's faces.
  component.setData(R"(
import QtQuick
import QtQuick.Controls
import Keltrin
import "qrc:/keltrin/ui_kit"
Page {
    font: Tr.faces(Qt.font({ pixelSize: 14 }))
    Column {
        Label { objectName: "pageText"; text: "骨" }
        DoorLine { }
        DoorLine { textFont: Qt.font({ pixelSize: 14 }) }
    }
}
)",
                    QUrl(s("qrc:/keltrin/ui_kit/tests/DoorLinePage.qml")));
  std::unique_ptr<QObject> page(component.create());
  ASSERT_NE(page, nullptr) << component.errorString().toStdString();
  const std::string pageFaces =
      facesDrawing(page->findChild<QQuickItem*>(s("pageText"))->property("font").value<QFont>(), s("骨"));
  // Pins the reference itself, as lines and page could otherwise agree on a wrong face.
  ASSERT_EQ(pageFaces, "Noto Sans CJK SC");
  const QList<QQuickItem*> lines = page->findChildren<QQuickItem*>(s("doorLineText"));
  // With no lines found, the loop below would pass without checking anything.
  ASSERT_EQ(lines.size(), 2);
  for (QQuickItem* line : lines) {
    EXPECT_EQ(line->property("text").toString(), s("门：北门"));
    EXPECT_EQ(facesDrawing(line->property("font").value<QFont>(), line->property("text").toString()), pageFaces);
  }
}

TEST_F(LocationLinesTest, AZoneThatCannotBeReadIsSaidSo) {
  registerLocalizationQmlTypes();
  registerUiKitQmlTypes();
  AppLocalizations::instance().reset();
  // The store that holds the zone's id is gone.
  PreferenceHelper::instance().reset();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport \"qrc:/keltrin/ui_kit\"\nZoneLine {}\n",
                    QUrl(s("qrc:/keltrin/ui_kit/tests/ZoneLineHost.qml")));
  std::unique_ptr<QObject> line(component.create());
  ASSERT_NE(line, nullptr) << component.errorString().toStdString();
  EXPECT_EQ(line->property("text").toString(), s("Error loading zone"));
  const auto* state = line->findChild<CurrentZoneLineState*>();
  ASSERT_NE(state, nullptr);
  // hasZone() is false for an unset zone too; failed() tells an unreadable one apart.
  EXPECT_TRUE(state->failed());
  EXPECT_FALSE(state->hasZone());
}

}  // namespace
}  // namespace ktr
