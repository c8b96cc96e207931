#pragma once

// The program's own window for the drawers, indicators and painted badge: the demo start-up, or a
// reader of the server simulator's site with the badge profile, synchronised.

#include <QImage>
#include <QPainter>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cstring>

#include "keltrin2/badge_layout/badge_painter.h"
#include "keltrin2/badge_layout/badge_parser.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/mode/tests/live_site.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/validation/screen/user_validation_page_state.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/activity_upload.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "tools/sim_server/activities_endpoint.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/sim_server.h"

namespace ktr::menus_testing {

using keltrin::testing::waitUntil;
using Profile = keltrin::sim::ListsEndpoint::Profile;
using Site = keltrin::sim::ListsEndpoint::Site;

using ktr::s;

inline constexpr char kCredential[] = "badge-credential";

// A layout of the server's that is hostile in shape: its objects sit thousands of levels deep,
// beside a long text. Reading it costs what its bytes cost, off the window's thread.
inline QString deepLayout() {
  const QString band = s(R"(<DrawingObject i:type="Rectangle"><ZOrder>0</ZOrder>)"
                         "<Size><Height>58</Height><Width>204</Width></Size><Location><X>0</X><Y>0</Y></Location>"
                         "<Fill><d5p1:Color><d5p1:A>255</d5p1:A><d5p1:R>46</d5p1:R><d5p1:G>125</d5p1:G>"
                         "<d5p1:B>50</d5p1:B></d5p1:Color></Fill></DrawingObject>");
  const QString name = s(R"(<DrawingObject i:type="Label"><ZOrder>2</ZOrder>)"
                         "<Size><Height>30</Height><Width>190</Width></Size><Location><X>6</X><Y>200</Y></Location>"
                         "<Text>[@first_name] [@last_name]</Text></DrawingObject>");
  const int levels = 4000;
  QString nested;
  for (int level = 0; level < levels; ++level) nested += s("<Group>note ");
  nested += band + name + s("<Notes>") + QString(200000, QLatin1Char('x')) + s("</Notes>");
  for (int level = 0; level < levels; ++level) nested += s("</Group>");
  return s(R"(<BadgeVM xmlns:i="i" xmlns:z="z" xmlns:d5p1="d"><Title>Deep</Title>)"
           "<d2p1:DrawingVM><Size><Height>323.52</Height><Width>204</Width></Size></d2p1:DrawingVM>") +
         nested + s("</BadgeVM>");
}

class MenusProgramTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    useTheBuildsDemoDatabaseKey();
  }
  void TearDown() override {
    if (simStarted_) {
      app_testing::run(PostDataToServer::instance().postNow());
      waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 10000);
    }
    uploads_.reset();
    lists_.reset();
    sim_.stop();
    ProgramWindowTest::TearDown();
  }

  // The items of the window whose names begin with `prefix`, visible, in order.
  QStringList visibleNamed(const char* prefix) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->contentItem(), items);
    QStringList names;
    for (QQuickItem* found : items) {
      if (found->objectName().startsWith(QLatin1String(prefix)) && found->isVisible()) {
        names << found->objectName().mid(qsizetype(strlen(prefix)));
      }
    }
    return names;
  }
  bool openDrawer() {
    return tap("drawerButton") && waitUntil([this] {
             QObject* drawer = view_->contentItem()->findChild<QObject*>(s("sideDrawer"));
             return drawer && drawer->property("position").toDouble() >= 1.0;
           });
  }

  // The program as a reader of the simulator's site with the badge profile, synchronised; the
  // server's layouts by id (1 granted, 2 denied, 3 unknown) where given, and until the one of
  // `cachedKey` is cached.
  void startSynchronised(const QMap<int, QString>& layoutTexts = {}, const char* cachedKey = "granted_bp") {
    keltrin::sim::SimServer::Options options;
    options.digestPrefix = BuildSecrets::current().digestPrefix;
    options.deviceCredential = s(kCredential);
    ASSERT_TRUE(sim_.start(options));
    simStarted_ = true;
    uploads_ = std::make_unique<keltrin::sim::ActivitiesEndpoint>(sim_);
    keltrin::sim::ListsEndpoint::Config lists;
    lists.people = 12;
    lists.pictures = keltrin::sim::ListsEndpoint::Pictures::none;
    lists.profile = Profile::badgeLayout;
    lists.readerStream = false;
    lists.badgeLayoutTexts = layoutTexts;
    lists_ = std::make_unique<keltrin::sim::ListsEndpoint>(sim_, lists);
    app_testing::run(
        ServerDetails::instance().setServerData(s("1.0"), s("guid-badge"), s("127.0.0.1"), sim_.port(), s("http"), false));
    app_testing::run(ServerDetails::instance().setServerDeviceId(live_site::kReader));
    app_testing::run(ServerDetails::instance().setDeviceCredential(s(kCredential)));
    setUpReader(s("ENTRY"));
    app_testing::run(runStartup(environment_));
    app_testing::run(SyncManager::instance().callAllListsUpdate(true));
    ASSERT_TRUE(waitUntil(
        [cachedKey] {
          return !SyncCoordinator::instance().syncInProgress() && !prefs().getString(s(cachedKey)).isEmpty();
        },
        20000))
        << "no synchronised layout";
  }
  // The badge view's picture as it paints for the window (which stays hidden here).
  static QImage paintedBadge(BadgeView& badge) {
    QImage frame(badge.size().toSize(), QImage::Format_ARGB32);
    QPainter painter(&frame);
    badge.paint(&painter);
    painter.end();
    return frame;
  }
  UserValidationPageState* validationPage() const {
    QQuickItem* page = item("userValidationPage");
    return page ? qobject_cast<UserValidationPageState*>(page->property("pageState").value<QObject*>()) : nullptr;
  }

  keltrin::sim::SimServer sim_;
  bool simStarted_ = false;
  std::unique_ptr<keltrin::sim::ListsEndpoint> lists_;
  std::unique_ptr<keltrin::sim::ActivitiesEndpoint> uploads_;
};

}  // namespace ktr::menus_testing
