// The muster settings: the site in effect, the profile's site applied, the monitored zones, the
// custom display text and the alignment of the custom line.

#include <gtest/gtest.h>

#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/muster/muster_qml.h"
#include "keltrin2/muster/tests/muster_fixture.h"
#include "keltrin2/server_link/reader_profile_helper.h"
#include "keltrin2/streams/app_streams.h"
#include "tools/testing/log_capture.h"

namespace ktr::muster_testing {
namespace {

// Extends the muster world with a recorder of site publications and a builder of reader profiles.
// The tests write preferences or rows first, then call MusterHelper and read the preferences back,
// so each sets up the state it depends on.
class MusterHelperTest : public MusterWorld {
 protected:
  // The publications on MusterSiteChangeStream, counted.
  void countSitePublications() {
    // Each publication is kept as the whole list it carried, so a test can check both how often
    // the stream fired and what it sent.
    subscription_ = std::make_shared<MusterSiteChangeStream::Stream::Subscription>(
        MusterSiteChangeStream::instance().musterSiteChangeStream().listen(
            [this](const QList<MusterSites>& sites) { published_ << sites; }));
  }
  // Sets only the three muster site fields; everything else in the model stays at its defaults.
  static ReaderProfileModel profile(qint64 siteId, const char* name, const char* zones) {
    ReaderProfileModel model;
    model.setMusterSiteID(siteId);
    model.setMusteringSiteZoneName(s(name));
    model.setMusteringSiteZones(s(zones));
    return model;
  }

  // Held as void so that the member need not name the subscription's type; make_shared still
  // destroys it as what it is.
  std::shared_ptr<void> subscription_;
  QList<QList<MusterSites>> published_;
};

TEST_F(MusterHelperTest, TheSiteInEffectFollowsTheLocalChoiceThenTheProfile) {
  struct Case {
    qint64 profileSite;
    qint64 localSite;
    const char* localName;
    qint64 expected;
    const char* expectedName;
  };
  // The local name tells "nothing chosen" from "no site chosen": the first and last rows both have
  // the ids 7 and -1, but the empty name gives 7 and "No Muster Site" gives -1. The displayed name
  // still comes from the profile in that last row.
  const Case cases[] = {
      {7, -1, "", 7, "Profile site"},             // the profile's
      {0, -1, "", -1, "Profile site"},            // 0 is no site
      {-1, -1, "", -1, "Profile site"},           // none anywhere
      {7, 9, "Local site", 9, "Local site"},      // a local choice wins
      {7, -1, "No Muster Site", -1, "Profile site"},  // "no site" chosen here
  };
  for (const Case& c : cases) {
    // All four preferences are written in every round, so no case inherits a value from the one
    // before.
    setPref("muster_site_id", c.profileSite);
    setPref("muster_site_zone_name", s("Profile site"));
    setPref("local_muster_site_id", c.localSite);
    setPref("local_muster_site_name", s(c.localName));
    EXPECT_EQ(MusterHelper::getMusterSiteId(), c.expected) << c.profileSite << "/" << c.localSite;
    EXPECT_EQ(MusterHelper::isMusterSiteAssigned(), c.expected != -1);
    EXPECT_EQ(MusterHelper::getMusterSiteName(), s(c.expectedName));
  }
}

TEST_F(MusterHelperTest, TheSameProfileAppliedTwicePublishesOnce) {
  standardSite();
  countSitePublications();
  monitor("3,5");
  setPref("local_muster_site_id", 1);
  setPref("local_muster_site_name", s("Main site"));
  // The profile names no site name: it is looked up.
  app_testing::run(MusterHelper::instance().handleMusterSiteAction(profile(1, "", "3,5")));
  EXPECT_EQ(prefs().getString(s("muster_site_zone_name")), s("Main site"));
  EXPECT_EQ(prefs().getInt(s("muster_site_id")), 1);
  EXPECT_EQ(MusterHelper::getLocalMusterSiteId(), -1) << "the local choice of the same site is dropped";
  EXPECT_TRUE(MusterHelper::getLocalMusterSiteName().isEmpty());
  // The change of site empties the monitored zones, even though the profile itself carries "3,5".
  EXPECT_TRUE(MusterHelper::getMonitoredZones().isEmpty());
  // A marker for the second call: had the profile been applied again, this value would be emptied
  // like the one before it.
  monitor("3");
  app_testing::run(MusterHelper::instance().handleMusterSiteAction(profile(1, "", "3,5")));
  processEvents();
  // Checked after the events are processed, so a second publication still queued would be counted
  // too. It must be an ASSERT because the next line reads the first entry.
  ASSERT_EQ(published_.size(), 1);
  EXPECT_EQ(published_.first().last().id, -1);
  EXPECT_EQ(MusterHelper::getMonitoredZones(), s("3")) << "nothing changed the second time";
}

TEST_F(MusterHelperTest, TheStartUpsHookAppliesTheProfilesSite) {
  standardSite();
  countSitePublications();
  // The reaction's server link stays out of it: a link started here would outlive the test.
  ReaderProfileHelper::Collaborators collaborators;
  collaborators.resetReaderStream = []() -> QCoro::Task<void> { co_return; };
  collaborators.restartServerCheck = []() -> QCoro::Task<void> { co_return; };
  // The replacements have to be in place before the profile change is announced below, since the
  // reaction to it uses them.
  ReaderProfileHelper::instance().setCollaborators(std::move(collaborators));
  installMusterArea();
  // Site 2 is given by its id alone; the name expected below comes from the standard site's
  // muster_sites row.
  app_testing::run(prefs().setInt(s("mustering_group_id"), 2));
  ReaderProfileHelper::instance().onHandleReaderProfileChange();
  // The reaction finishes through the event loop, so the publication is awaited for up to 5
  // seconds before any result is read.
  ASSERT_TRUE(keltrin::testing::spinUntil([this] { return !published_.isEmpty(); }, 5000));
  EXPECT_EQ(MusterHelper::getMusterSiteId(), 2);
  EXPECT_EQ(MusterHelper::getMusterSiteName(), s("North site"));
  // What the result screen and the muster validator read.
  EXPECT_EQ(ValidationHooks::instance().musterSiteId(), 2);
  EXPECT_EQ(ValidationHooks::instance().musterSiteName(), std::optional<QString>(s("North site")));
  // Saved after the hooks were installed: the hook has to read the current muster point at each
  // call, not one remembered from the installation.
  MusterHelper::saveMusterPointId(6);
  EXPECT_EQ(ValidationHooks::instance().musterPointId(), 6);
}

TEST_F(MusterHelperTest, MonitoredZonesAreReadTrimmedAndAsNumbers) {
  monitor(",3,5,");
  EXPECT_EQ(MusterHelper::getMonitoredZones(), s("3,5"));
  // Only commas separate: the pieces are "3", "x;1" and "5", and the middle one is dropped whole,
  // so the 1 in it does not appear.
  monitor("3,x;1,5");
  EXPECT_EQ(MusterHelper::getMonitoredZoneIds(), (QList<qint64>{3, 5})) << "pieces that are no numbers are dropped";
  monitor("3,,5");
  EXPECT_EQ(MusterHelper::getMonitoredZoneIds(), (QList<qint64>{3, 5}));
  setPref("muster_from_zone_ids", s("1"));
  // Clears both preferences: the monitored zones read as empty afterwards, and the
  // muster_from_zone_ids key is gone altogether.
  MusterHelper::clearMusterZoneIds();
  EXPECT_TRUE(MusterHelper::getMonitoredZones().isEmpty());
  EXPECT_FALSE(prefs().contains(s("muster_from_zone_ids")));
}

TEST_F(MusterHelperTest, TheCustomDisplayTextIsTheProfilesQueryForOneUser) {
  standardSite();
  person(4, "Dora", "Explorer", 3, "2024-05-02 08:00:00");
  // The query names no user; the helper narrows it to the id it is given, which is why id 5 gets
  // no text below.
  const QString sql = s("SELECT users.first_name || ' @ desk' FROM users");
  EXPECT_EQ(MusterHelper::getMusterCustomDisplay(sql, 4), s("Dora @ desk"));
  EXPECT_TRUE(MusterHelper::getMusterCustomDisplay(sql, 5).isEmpty()) << "no such user";
  EXPECT_TRUE(MusterHelper::getMusterCustomDisplay(QString(), 4).isEmpty());
  // An unknown badge runs no query: a statement that would fail leaves no diagnostic.
  EXPECT_TRUE(MusterHelper::getMusterCustomDisplay(s("SELECT nothing FROM nowhere"), -1).isEmpty());
}

// A custom display query that fails gives no text, and its console line names the operation.
TEST_F(MusterHelperTest, AFailingCustomDisplayQueryIsPrintedUnderItsOwnName) {
  expectQueryFailures();
  standardSite();
  person(4, "Dora", "Explorer", 3, "2024-05-02 08:00:00");
  // Opened after the site is built, so that only what the query logs is captured.
  keltrin::testing::LogCapture log(s("keltrin.app.database"));
  EXPECT_TRUE(MusterHelper::getMusterCustomDisplay(s("SELECT first_name FROM nowhere"), 4).isEmpty());
  ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
  const QString line = log.lines.first();
  EXPECT_TRUE(line.startsWith(s("Exception on getMusterCustomDisplay -  ")) && line.contains(s("no such table: nowhere")))
      << line.toStdString();
}

TEST_F(MusterHelperTest, ACustomDisplayQueryThatWritesIsRefused) {
  expectQueryFailures();
  standardSite();
  person(4, "Dora", "Explorer", 3, "2024-05-02 08:00:00");
  // The text fits between a pair of brackets: its first ")" would end the enclosed SELECT, the
  // DELETE would stand as a statement of its own, and "(1" would take up the closing bracket.
  EXPECT_TRUE(MusterHelper::getMusterCustomDisplay(s("SELECT 1 FROM users); DELETE FROM users; SELECT (1"), 4).isEmpty());
  // The surviving row is the real proof, as an empty text alone could also follow a DELETE that
  // had run.
  EXPECT_EQ(select(s("SELECT id FROM users")).size(), 1);
}

TEST_F(MusterHelperTest, TheAlignmentTextIsReadInItsOrder) {
  struct Case {
    const char* text;
    MusterTextAlignment expected;
  };
  // Upper and lower case are alike, and a word inside a longer text is enough. "center-end" gives
  // end although center stands first, and a text with no known word, such as "justify" or an empty
  // one, gives center.
  for (const Case& c : {Case{"", MusterTextAlignment::center}, Case{"Right-aligned", MusterTextAlignment::right},
                        Case{"center-end", MusterTextAlignment::end}, Case{"justify", MusterTextAlignment::center},
                        Case{"START", MusterTextAlignment::start}, Case{"left", MusterTextAlignment::left}}) {
    EXPECT_EQ(MusterHelper::getCustomMusterListAlignment(s(c.text)), c.expected) << c.text;
  }
}

TEST_F(MusterHelperTest, ARemovedSiteIsForgottenAndAnExistingOneKeepsItsPlainName) {
  const QList<MusterSites> sites{{1, s("Main site")}, {-1, s("No Muster Site")}};
  MusterHelper::updateMusterSitePreference(sites, 1, s("local_muster_site_id"), s("local_muster_site_name"));
  EXPECT_EQ(MusterHelper::getLocalMusterSiteName(), s("Main site"));
  // Site 3 is not in the list, so the stored id becomes -1 and the name saved by the first call is
  // emptied.
  MusterHelper::updateMusterSitePreference(sites, 3, s("local_muster_site_id"), s("local_muster_site_name"));
  EXPECT_EQ(MusterHelper::getLocalMusterSiteId(), -1);
  EXPECT_TRUE(MusterHelper::getLocalMusterSiteName().isEmpty());
}

}  // namespace
}  // namespace ktr::muster_testing
