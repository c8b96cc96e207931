#pragma once

// A muster site on a real database: zones (hazard areas, muster points), people with their last
// zones and pictures, muster activities, and the muster settings in the preferences, on the page
// base's world (real preferences, fake dialogs, the Navigator with stand-in screens).

#include <QByteArray>
#include <QString>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/validation/validation_hooks.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"

namespace ktr::muster_testing {

using ktr::s;

using app_testing::processEvents;

inline UserInfo userWithId(qint64 id) {
  UserInfo user;
  user.id = id;
  return user;
}

class MusterWorld : public page_testing::PageTestWorld {
 protected:
  // A fresh site for the next round of a table of cases.
  static void emptySite() {
    for (const char* table : {"muster_activities", "users", "users_last_zone", "badges", "pictures", "zones",
                              "muster_sites", "muster_sites_monitored_zones", "muster_sites_muster_to_zones"}) {
      db().execute(QStringLiteral("DELETE FROM ") + QString::fromLatin1(table));
    }
  }
  void TearDown() override {
    ValidationHooks::reset();
    PageTestWorld::TearDown();
  }

  static void zone(qint64 id, const char* name, bool hazard, bool musterPoint = false) {
    insert(s("zones"), {{s("id"), id}, {s("name"), s(name)}, {s("is_hazard_area"), hazard ? 1 : 0},
                        {s("is_muster_point"), musterPoint ? 1 : 0}});
  }
  // A person with a badge, in `zoneId` since `since` (UTC), with a small picture.
  static void person(qint64 id, const char* first, const char* last, qint64 zoneId, const char* since,
                     qint64 partition = 0) {
    DbRow user{{s("id"), id}, {s("first_name"), s(first)}, {s("last_name"), s(last)}, {s("employee_no"),
                                                                                        QString(s("E-") + QString::number(id))}};
    if (partition > 0) user.insert(s("partition_id"), partition);
    insert(s("users"), user);
    insert(s("badges"), {{s("user_id"), id}, {s("badge_no"), QString::number(1000 + id)}});
    insert(s("users_last_zone"),
           {{s("user_id"), id}, {s("zone_id"), zoneId}, {s("current_zone_timestamp"), s(since)}});
    insert(s("pictures"), {{s("id"), id}, {s("picture"), QByteArray(QByteArray("picture-of-") + QByteArray::number(id))}});
  }
  static qint64 musterRow(qint64 userId, const QString& badge, const char* time, int visible, qint64 zoneEnd,
                          qint64 site) {
    return insert(s("muster_activities"), {{s("user_id"), userId},
                                           {s("badge_no"), badge},
                                           {s("timestamp"), s(time)},
                                           {s("visible"), visible},
                                           {s("zone_end_id"), zoneEnd},
                                           {s("muster_site_id"), site}});
  }
  static void setPref(const char* key, const QString& value) { app_testing::run(prefs().setString(s(key), value)); }
  static void setPref(const char* key, qint64 value) { app_testing::run(prefs().setInt(s(key), value)); }
  static void setFlag(const char* key, bool value) { app_testing::run(prefs().setBool(s(key), value)); }
  static void monitor(const char* ids) { setPref("monitored_zone_ids", s(ids)); }

  // The standard site: hazard areas 3 (Laboratory) and 5 (Warehouse), the lobby 2, the assembly
  // point 6, all of site 1; hazard area 4 exists but is not monitored.
  static void standardSite() {
    zone(2, "Lobby", false);
    zone(3, "Laboratory", true);
    zone(4, "Vault", true);
    zone(5, "Warehouse", true);
    zone(6, "Assembly point", false, true);
    insert(s("muster_sites"), {{s("id"), 1}, {s("name"), s("Main site")}});
    insert(s("muster_sites"), {{s("id"), 2}, {s("name"), s("North site")}});
    for (const qint64 zoneId : {2, 3, 4, 5, 6}) {
      insert(s("muster_sites_monitored_zones"), {{s("muster_site_id"), 1}, {s("zone_id"), zoneId}});
    }
    insert(s("muster_sites_muster_to_zones"), {{s("muster_site_id"), 1}, {s("zone_id"), 6}});
    monitor("3,5");
  }

  static QList<qint64> ids(const DbRows& rows) {
    QList<qint64> list;
    for (const DbRow& row : rows) list << row.value(s("user_id")).toLongLong();
    return list;
  }
  template <class Records>
  static QList<qint64> recordIds(const Records& records) {
    QList<qint64> list;
    for (const auto& record : records) list << record.id;
    return list;
  }
};

}  // namespace ktr::muster_testing
