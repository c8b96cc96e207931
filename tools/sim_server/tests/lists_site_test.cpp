// The site and reader profile the simulator's table synchronisation carries: laid out for the
// reader that asks, switched by the server's administrator, and absent unless a profile is chosen.

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/sim_server.h"

namespace keltrin::sim {
namespace {

using Profile = ListsEndpoint::Profile;

using ktr::s;

// The rows of a CSV text in the server's dialect, by column name; a comma inside a cell stays
// coded as "0x2C".
QList<QHash<QString, QString>> rows(const QByteArray& csv) {
  // The text must hold at least its header line, since takeFirst needs a non-empty list. Skipping
  // empty parts drops the piece behind a final newline, which would otherwise count as a row.
  QStringList lines = QString::fromUtf8(csv).split(u'\n', Qt::SkipEmptyParts);
  const QStringList columns = lines.takeFirst().split(u',');
  QList<QHash<QString, QString>> result;
  // The match is non-greedy so that two quoted cells on one line are found one at a time. With a
  // greedy match, the commas between the cells would be coded too.
  static const QRegularExpression quoted(QStringLiteral("<<<(.*?)>>>"));
  for (QString line : lines) {
    for (QRegularExpressionMatch match = quoted.match(line); match.hasMatch(); match = quoted.match(line)) {
      // The markers go as the comma is coded, so the next match finds the next quoted cell and the
      // loop ends. For example, <<<a,b>>>,<<<c>>> becomes a0x2Cb,<<<c>>> and then a0x2Cb,c, which
      // splits into two cells.
      line.replace(match.capturedStart(), match.capturedLength(), match.captured(1).replace(u',', QStringLiteral("0x2C")));
    }
    const QStringList cells = line.split(u',');
    QHash<QString, QString> row;
    // A line with fewer cells than columns leaves the last names out of the row, and value() then
    // gives an empty string for them. Cells beyond the last column are ignored.
    for (qsizetype i = 0; i < columns.size() && i < cells.size(); ++i) row.insert(columns[i], cells[i]);
    result.append(row);
  }
  return result;
}

// Decodes the json_settings cell, which holds JSON in base64, of the profile with this id. An
// unknown id gives an empty object, whose values read as false, 0 or empty text.
QJsonObject settingsOf(const ListsEndpoint& lists, const QString& profileId) {
  for (const auto& row : rows(lists.csv(s("reader_profiles")))) {
    if (row.value(s("id")) == profileId) {
      return QJsonDocument::fromJson(QByteArray::fromBase64(row.value(s("json_settings")).toLatin1())).object();
    }
  }
  return {};
}

// The server is never started here: the tests ask the endpoint for its tables directly, without a
// socket. Each test builds its own endpoint with make().
class ListsSiteTest : public ::testing::Test {
 protected:
  ListsEndpoint make(Profile profile) {
    ListsEndpoint::Config config;
    config.people = 30;
    config.pictures = ListsEndpoint::Pictures::none;
    config.profile = profile;
    config.streamPort = 18090;
    return ListsEndpoint(server_, config);
  }
  SimServer server_;
};

TEST_F(ListsSiteTest, TheSiteIsLaidOutForTheAskingReader) {
  const ListsEndpoint lists = make(Profile::liveValidation);
  // The reader's id and guid come in with the request. Nothing in the configuration mentions 41,
  // so finding it in the rows shows that they were laid out for the asking reader.
  const auto readers = rows(lists.csv(s("readers"), 41, s("guid-41")));
  ASSERT_EQ(readers.size(), 1);
  EXPECT_EQ(readers[0].value(s("id")), s("41"));
  EXPECT_EQ(readers[0].value(s("guid")), s("guid-41"));
  EXPECT_EQ(readers[0].value(s("door_id")), QString::number(ListsEndpoint::Site::kDoor));

  const auto doors = rows(lists.csv(s("doors"), 41, s("guid-41")));
  const auto lab = std::find_if(doors.cbegin(), doors.cend(), [](const auto& row) {
    return row.value(s("id")) == QString::number(ListsEndpoint::Site::kDoor);
  });
  // This has to be an ASSERT, because the iterator is dereferenced right after it.
  ASSERT_NE(lab, doors.cend());
  EXPECT_EQ(lab->value(s("external_entry_reader_id")), s("41"));
  EXPECT_EQ(lab->value(s("external_exit_reader_id")), s("41"));
  for (const auto& right : rows(lists.csv(s("groups_readers"), 41, s("guid-41")))) {
    EXPECT_EQ(right.value(s("reader_id")), s("41"));
  }

  // The reader's profile: live validation, the stream on the simulator's port, its door.
  const QJsonObject settings = settingsOf(lists, readers[0].value(s("profile_id")));
  EXPECT_EQ(settings.value(s("startup_mode")).toString(), s("LIVE_VALIDATION"));
  EXPECT_TRUE(settings.value(s("enable_reader_stream")).toBool());
  // The port is the streamPort that make() configured, carried through the profile's encoded
  // settings.
  EXPECT_EQ(settings.value(s("websocket_port")).toInt(), 18090);
  EXPECT_EQ(settings.value(s("door_id")).toInt(), ListsEndpoint::Site::kDoor);
  EXPECT_FALSE(settings.value(s("enable_form_field_on_entry")).toBool());
}

// Follows the links between the tables as a reader would: badge number to user, user to group,
// group to its right at the reader, and the right's timezone_id to the time zone whose
// external_data must hold the holder's extras.
TEST_F(ListsSiteTest, EachHolderHasTheSiteBadgeAGroupAndATimeZoneAskingItsSteps) {
  const ListsEndpoint lists = make(Profile::entry);
  const auto badges = rows(lists.csv(s("badges")));
  const auto members = rows(lists.csv(s("groups_users")));
  const auto rights = rows(lists.csv(s("groups_readers")));
  const auto timezones = rows(lists.csv(s("timezones")));
  for (const auto& holder : ListsEndpoint::Site::kHolders) {
    SCOPED_TRACE(holder.badge);
    const QString user = QString::number(holder.userId);
    const auto badge = std::find_if(badges.cbegin(), badges.cend(),
                                    [&](const auto& row) { return row.value(s("badge_no")) == s(holder.badge); });
    ASSERT_NE(badge, badges.cend());
    EXPECT_EQ(badge->value(s("user_id")), user);
    EXPECT_EQ(badge->value(s("pin")), s(ListsEndpoint::Site::kPin));
    // In the site's group only, whose right at the reader runs through the holder's time zone.
    QStringList groups;
    for (const auto& row : members) {
      if (row.value(s("user_id")) == user) groups << row.value(s("group_id"));
    }
    // Exactly one membership is required, both because groups[0] is read below and because a
    // second group could bring rights of its own.
    ASSERT_EQ(groups.size(), 1);
    const auto right = std::find_if(rights.cbegin(), rights.cend(),
                                    [&](const auto& row) { return row.value(s("group_id")) == groups[0]; });
    ASSERT_NE(right, rights.cend());
    const auto timezone = std::find_if(timezones.cbegin(), timezones.cend(), [&](const auto& row) {
      return row.value(s("id")) == right->value(s("timezone_id"));
    });
    ASSERT_NE(timezone, timezones.cend());
    EXPECT_EQ(timezone->value(s("external_data")), s(holder.extras));
  }
  // The scripted badges need no holder of their own; they must all belong to user 1.
  for (const char* scripted : ListsEndpoint::Site::kScriptedBadges) {
    EXPECT_TRUE(std::any_of(badges.cbegin(), badges.cend(), [&](const auto& row) {
      return row.value(s("badge_no")) == s(scripted) && row.value(s("user_id")) == s("1");
    })) << scripted;
  }
}

// The deferred profile: an entry reader whose holders choose the door after the read, each
// holder's group allowed into the Lobby and the Laboratory, so the doors into them are listed.
TEST_F(ListsSiteTest, TheDeferredProfileLetsTheHoldersChooseAmongTheDoorsIntoTheLobbyAndTheLaboratory) {
  // The groups_zones table exists only where the holder chooses a door, so the plain entry profile
  // must not list it.
  EXPECT_FALSE(make(Profile::entry).tables().contains(s("groups_zones")));
  const ListsEndpoint lists = make(Profile::deferredEntry);
  ASSERT_TRUE(lists.tables().contains(s("groups_zones")));
  const auto reader = rows(lists.csv(s("readers"), 1, s("g")));
  ASSERT_EQ(reader.size(), 1);
  EXPECT_TRUE(settingsOf(lists, reader[0].value(s("profile_id"))).value(s("enable_deferred_entry_exit")).toBool());
  // A profile's id in the table is the number of its enum value, so the settings can be looked up
  // without going through a reader row.
  EXPECT_FALSE(settingsOf(lists, QString::number(int(Profile::entry))).value(s("enable_deferred_entry_exit")).toBool());

  const auto members = rows(lists.csv(s("groups_users")));
  const auto rights = rows(lists.csv(s("groups_zones")));
  for (const auto& holder : ListsEndpoint::Site::kHolders) {
    SCOPED_TRACE(holder.badge);
    const auto member = std::find_if(members.cbegin(), members.cend(), [&](const auto& row) {
      return row.value(s("user_id")) == QString::number(holder.userId);
    });
    ASSERT_NE(member, members.cend());
    QStringList zones;
    for (const auto& row : rights) {
      if (row.value(s("group_id")) == member->value(s("group_id"))) zones << row.value(s("zone_id"));
    }
    // Comparing whole lists also fixes the order of the rows and rules out a zone listed twice.
    EXPECT_EQ(zones, (QStringList{s("2"), s("4")}));
  }
}

TEST_F(ListsSiteTest, TheAdministratorsSwitchesMoveTheVersionsOfTheTablesThatCarryThem) {
  ListsEndpoint lists = make(Profile::entry);
  // The versions are taken before any switch is thrown. They are compared only for being equal or
  // different, so their format does not matter here.
  const QString profiles = lists.version(s("reader_profiles"));
  const QString readers = lists.version(s("readers"));
  // The stream switch lives in the profile's settings, so only reader_profiles gets a new version.
  // The readers table names the profile by id and stays as it was.
  lists.setReaderStream(false);
  EXPECT_NE(lists.version(s("reader_profiles")), profiles);
  EXPECT_EQ(lists.version(s("readers")), readers);
  EXPECT_FALSE(settingsOf(lists, QString::number(int(Profile::entry))).value(s("enable_reader_stream")).toBool());

  // Choosing another profile changes the profile_id in the reader's row, so this time the version
  // of readers has to move.
  lists.setProfile(Profile::questionnaire);
  EXPECT_NE(lists.version(s("readers")), readers);
  const auto reader = rows(lists.csv(s("readers"), 1, s("g")));
  ASSERT_EQ(reader.size(), 1);
  EXPECT_EQ(reader[0].value(s("profile_id")), QString::number(int(Profile::questionnaire)));
  const QJsonObject settings = settingsOf(lists, reader[0].value(s("profile_id")));
  EXPECT_TRUE(settings.value(s("enable_form_field_on_entry")).toBool());
  // The displayed fields are one text separated by semicolons, with one entry for each row of the
  // form field table. An empty text still splits into one part, so a missing setting cannot match
  // a table without rows.
  EXPECT_EQ(settings.value(s("form_fields_displayed")).toString().split(u';').size(),
            lists.rowCount(s("activity_form_fields")));
}

TEST_F(ListsSiteTest, WithoutAProfileTheDataSetHasNoSiteAndNoReaderRows) {
  const ListsEndpoint lists = make(Profile::none);
  // The list is compared whole and in order, so a table added for a profile, such as readers or
  // timezones, would show up here at once.
  EXPECT_EQ(lists.tables(), (QStringList{s("companies"), s("roles"), s("badge_types"), s("groups"), s("zones"),
                                         s("doors"), s("users"), s("badges"), s("groups_users")}));
  EXPECT_EQ(lists.rowCount(s("doors")), 12);
  const auto badges = rows(lists.csv(s("badges")));
  EXPECT_FALSE(std::any_of(badges.cbegin(), badges.cend(),
                           [](const auto& row) { return row.value(s("badge_no")) == s("5001"); }));
}

}  // namespace
}  // namespace keltrin::sim
