// The side drawer under a person's hand, as the program wires it (its own start-up and QML in demo
// mode, offscreen): taps are pointer presses and releases through the window, keys are keys. A
// list the drawer shows (the doors, the zones, the muster sites) goes with the drawer however it
// is closed, so the next opening shows the main menu and a list behind a password asks for it
// again; Escape closes the drawer also after a dialog was shown over it.

#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/menus/tests/menus_e2e_fixture.h"
#include "keltrin2/model/app_model.h"
#include "tools/testing/key_input.h"
#include "tools/testing/pointer_input.h"

namespace ktr {
namespace {

using namespace menus_testing;

class DrawerHandTest : public MenusProgramTest {
 protected:
  void SetUp() override {
    MenusProgramTest::SetUp();
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
    // The demo's profile guards neither list; this reader's does.
    app_testing::run(prefs().setBool(s("need_pass_set_door"), true));
    app_testing::run(prefs().setString(s("pass_set_door"), s("2468")));
    app_testing::run(prefs().setBool(s("need_pass_set_zone"), true));
    app_testing::run(prefs().setString(s("pass_set_zone"), s("1357")));
    app_testing::run(prefs().setBool(s("allow_change_muster_site"), true));
  }

  // The drawer `name` of the page on show (a page kept aside has its drawers too).
  QObject* pageDrawer(const QString& name) const {
    for (QObject* found : view_->contentItem()->findChildren<QObject*>(name)) {
      auto* page = qobject_cast<QQuickItem*>(found->property("parent").value<QObject*>());
      if (page && page->isVisible()) return found;
    }
    return nullptr;
  }
  QObject* sideDrawer() const { return pageDrawer(s("sideDrawer")); }
  bool drawerOpen() const {
    QObject* drawer = sideDrawer();
    return drawer && drawer->property("opened").toBool() && drawer->property("position").toDouble() >= 1.0;
  }
  bool drawerClosed() const {
    QObject* drawer = sideDrawer();
    return drawer && !drawer->property("visible").toBool();
  }
  // The window is kept hidden and never polished: its rows and columns are laid out here, as a
  // frame would, so that a point of an item is where a hand would find it.
  void layOut() const {
    for (int pass = 0; pass < 3; ++pass) {
      QList<QQuickItem*> items;
      keltrin::testing::collectItems(view_->contentItem(), items);
      for (QQuickItem* found : items) found->ensurePolished();
    }
  }
  // A tap of the hand on the middle of `name`, once it shows; false when it does not.
  bool tapOn(const char* name) {
    if (!waitUntil([&] { return showing(name); }, 10000)) return false;
    layOut();
    QQuickItem* found = item(name);
    keltrin::testing::MouseHand(*view_).tap(found->mapToScene(QPointF(found->width() / 2, found->height() / 2)));
    return true;
  }
  // The drawer button tapped; true once the drawer is open.
  bool openByHand() { return tapOn("drawerButton") && waitUntil([this] { return drawerOpen(); }, 10000); }
  // The password dialog's field has the keyboard.
  bool passwordAsked() const {
    QQuickItem* focused = view_->activeFocusItem();
    return focused && focused->objectName() == s("passwordField") && showing("cancelButton");
  }
  // A dialog's button `name` clicked as on X11, where the program's view sits in a top-level
  // window of the host: the click gives the keyboard to that window, which hands it on to the view
  // again once the click is done (the dialog `gone` has gone by then). The hidden view is given
  // the focus events that the shown one gets.
  bool answerAsOnX11(const char* name, const char* gone) {
    const auto focus = [this](QEvent::Type type) {
      QFocusEvent event(type, Qt::ActiveWindowFocusReason);
      QCoreApplication::sendEvent(view_.get(), &event);
    };
    auto topLevel = std::make_unique<QWindow>();
    topLevel->show();
    topLevel->requestActivate();
    if (!waitUntil([&] { return QGuiApplication::focusWindow() == topLevel.get(); }, 5000)) {
      ADD_FAILURE() << "the top-level window took no keyboard";
      return false;
    }
    focus(QEvent::FocusOut);
    const bool answered = tapOn(name) && waitUntil([&] { return !showing(gone); }, 10000);
    topLevel.reset();
    if (!waitUntil([] { return QGuiApplication::focusWindow() == nullptr; }, 5000)) {
      ADD_FAILURE() << "the top-level window kept the keyboard";
      return false;
    }
    focus(QEvent::FocusIn);
    return answered;
  }
  bool escapeCloses() {
    keltrin::testing::pressKey(*view_, Qt::Key_Escape, s("\x1b"));
    return waitUntil([this] { return drawerClosed(); }, 5000);
  }
  // The mode `route` chosen from the drawer's mode list; true once `banner` shows.
  bool switchTo(const char* route, const char* banner) {
    const QByteArray row = QByteArray("modeRow_") + route;
    return openByHand() && tapOn("drawerEntry_switch_mode") && tapOn(row.constData()) &&
           waitUntil([&] { return showing(banner) && drawerClosed(); }, 20000);
  }
};

struct DrawerList {
  const char* what;
  const char* route;   // the mode whose screen offers the list ("" for the entry screen)
  const char* banner;  // that screen's banner
  const char* tile;    // the drawer entry that opens the list
  const char* list;
  const char* password;  // "" when the list has none
};

enum class Closing { escape, tapBeside };

class DrawerListTest : public DrawerHandTest,
                       public ::testing::WithParamInterface<std::tuple<DrawerList, Closing>> {};

TEST_P(DrawerListTest, AListGoesWithTheDrawerAndItsPasswordIsAskedAgain) {
  const auto& [list, closing] = GetParam();
  if (*list.route != '\0') {
    ASSERT_TRUE(switchTo(list.route, list.banner)) << "no " << list.banner;
  }
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening == 1 ? "the first opening" : "the opening after the list was left");
    ASSERT_TRUE(openByHand());
    ASSERT_TRUE(showing("demoModeDrawerMenu")) << "the drawer opened without its main menu";
    EXPECT_FALSE(showing(list.list)) << "the list stayed in the drawer";
    ASSERT_TRUE(tapOn(list.tile));
    if (*list.password != '\0') {
      ASSERT_TRUE(waitUntil([this] { return passwordAsked(); }, 10000)) << "no password asked";
      EXPECT_FALSE(showing(list.list));
      keltrin::testing::typeByHand(*view_, s(list.password), 200);
      keltrin::testing::pressKey(*view_, Qt::Key_Return, s("\r"));
    }
    ASSERT_TRUE(waitUntil([&] { return showing(list.list) && !showing("passwordField"); }, 10000)) << "no list";
    if (closing == Closing::escape) {
      ASSERT_TRUE(escapeCloses()) << "Escape did not close the drawer";
    } else {
      // The dimmed page beside the drawer.
      keltrin::testing::MouseHand(*view_).tap(QPointF(view_->width() * 0.75, view_->height() / 2.0));
      ASSERT_TRUE(waitUntil([this] { return drawerClosed(); }, 5000)) << "a tap beside did not close the drawer";
    }
  }
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::main);
}

INSTANTIATE_TEST_SUITE_P(
    ListsAndWaysOut, DrawerListTest,
    ::testing::Combine(
        ::testing::Values(DrawerList{"Doors", "", "entryExitBanner", "drawerTile_set_door", "setDoorPage", "2468"},
                          DrawerList{"Zones", "/mode/verification", "verificationBanner", "drawerTile_set_zone",
                                     "setZonePage", "1357"},
                          DrawerList{"MusterSites", "/mode/muster", "musterPage", "drawerTile_set_muster_site",
                                     "setMusterSitesDrawerMenu", ""}),
        ::testing::Values(Closing::escape, Closing::tapBeside)),
    [](const ::testing::TestParamInfo<std::tuple<DrawerList, Closing>>& param) {
      return std::string(std::get<0>(param.param).what) +
             (std::get<1>(param.param) == Closing::escape ? "ByEscape" : "ByATapBeside");
    });

// Escape closes the drawer whatever was shown over it before: its password question cancelled, the
// demo reset question cancelled.
TEST_F(DrawerHandTest, EscapeClosesTheDrawerAfterADialogOverIt) {
  ASSERT_TRUE(openByHand());
  ASSERT_TRUE(escapeCloses()) << "Escape did not close the drawer at all";

  ASSERT_TRUE(openByHand());
  ASSERT_TRUE(tapOn("drawerTile_set_door"));
  ASSERT_TRUE(waitUntil([this] { return passwordAsked(); }, 10000)) << "no password asked";
  ASSERT_TRUE(answerAsOnX11("cancelButton", "passwordField"));
  ASSERT_TRUE(drawerOpen()) << "the drawer went with the question";
  EXPECT_TRUE(escapeCloses()) << "Escape did not close the drawer after its password was cancelled";

  ASSERT_TRUE(openByHand());
  ASSERT_TRUE(tapOn("drawerEntry_reset_demo_data"));
  ASSERT_TRUE(answerAsOnX11("negativeButton", "negativeButton"));
  ASSERT_TRUE(drawerOpen()) << "the drawer went with the question";
  EXPECT_TRUE(escapeCloses()) << "Escape did not close the drawer after the reset question was cancelled";
}

// The history drawer that the holder's picture opens (in a portrait screen's app bar) closes by
// Escape as the side drawer does.
class HistoryDrawerTest : public DrawerHandTest {
 protected:
  void SetUp() override {
    MenusProgramTest::SetUp();
    view_->resize(720, 1280);
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  }
};

TEST_F(HistoryDrawerTest, EscapeClosesTheHistoryDrawerThePictureOpens) {
  const auto history = [this] { return pageDrawer(s("endDrawer")); };
  ASSERT_TRUE(tapOn("lastScannedPicture"));
  ASSERT_TRUE(waitUntil([&] { return history() && history()->property("opened").toBool(); }, 10000))
      << "the picture opened no history";
  keltrin::testing::pressKey(*view_, Qt::Key_Escape, s("\x1b"));
  EXPECT_TRUE(waitUntil([&] { return !history()->property("visible").toBool(); }, 5000))
      << "Escape did not close the history";
}

}  // namespace
}  // namespace ktr
