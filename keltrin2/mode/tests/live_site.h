#pragma once

// A site for the live-validation screens, seeded straight into the database: one door between a
// lobby and a lab whose entry reader is this reader, the holders of the server simulator's own
// site (one per kind of step the door's interval may ask: none, fingerprint, PIN, both; the same
// badges and PIN), the server's message texts, and the reader pointed at the server simulator.
// The end-to-end tests take the simulator's site through a real synchronisation instead.

#include "keltrin2/model/ktr_door.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/lists_endpoint.h"
#include "tools/sim_server/sim_server.h"

namespace ktr::live_site {

using ktr::s;

inline constexpr qint64 kDoor = 5;
inline constexpr qint64 kReader = 9;
inline constexpr qint64 kLobby = 1;
inline constexpr qint64 kLab = 2;

using Holder = keltrin::sim::ListsEndpoint::Site::Holder;
// Plain, fingerprint, PIN, both.
inline constexpr const auto& kHolders = keltrin::sim::ListsEndpoint::Site::kHolders;
inline constexpr const char* kPin = keltrin::sim::ListsEndpoint::Site::kPin;

inline void add(const char* table, const DbRow& row) { DatabaseUtils::instance().server().insert(s(table), row); }

// The rows, on the database in use. Every interval covers the whole of every day.
inline void seed() {
  add("zones", {{s("id"), kLobby}, {s("name"), s("Lobby")}});
  add("zones", {{s("id"), kLab}, {s("name"), s("Lab")}});
  add("doors", {{s("id"), kDoor},
                {s("name"), s("Lab door")},
                {s("zone_1_id"), kLobby},
                {s("zone_2_id"), kLab},
                {s("external_entry_reader_id"), kReader},
                {s("external_exit_reader_id"), kReader}});
  add("readers", {{s("id"), kReader}, {s("name"), s("Lab reader")}});
  for (const auto& [id, text] : std::initializer_list<std::pair<int, const char*>>{
           {2, "Card not known"}, {9, "Not allowed at this door"}, {11, "Outside your hours"}, {12, "PIN timed out"},
           {13, "Wrong PIN"}, {514, "Fingerprint not recognised"}, {602, "PIN cancelled"},
           {603, "Fingerprint reader unavailable"}}) {
    add("validation_messages", {{s("message_id"), id}, {s("message"), s(text)}, {s("external_data"), 6}});
  }
  for (const Holder& holder : kHolders) {
    const qint64 group = 10 + holder.userId;
    const qint64 timezone = 20 + holder.userId;
    add("users", {{s("id"), holder.userId},
                  {s("first_name"), s("Holder")},
                  {s("last_name"), QString::fromLatin1(holder.badge)},
                  {s("start_date"), s("2020-01-01 00:00:00")},
                  {s("end_date"), s("1900-01-01 00:00:00")}});
    add("badges", {{s("id"), 100 + holder.userId},
                   {s("user_id"), holder.userId},
                   {s("badge_no"), QString::fromLatin1(holder.badge)},
                   {s("pin"), s(kPin)},
                   {s("activation_date"), s("2020-01-01 00:00:00")},
                   {s("expiration_date"), s("2199-01-01 00:00:00")}});
    add("groups", {{s("id"), group}, {s("name"), s("Group %1").arg(holder.userId)}});
    add("groups_users", {{s("group_id"), group}, {s("user_id"), holder.userId}});
    add("timezones", {{s("id"), timezone}, {s("name"), s("All day")}, {s("external_data"), s(holder.extras)}});
    DbRow interval{{s("timezone_id"), timezone},
                   {s("start_time"), s("2024-01-01 00:00:01")},
                   {s("end_time"), s("2024-01-01 23:59:58")}};
    for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}) {
      interval.insert(s(day), 1);
    }
    add("timezone_intervals", interval);
    add("groups_readers", {{s("group_id"), group}, {s("reader_id"), kReader}, {s("timezone_id"), timezone}});
    add("fingerprints", {{s("user_id"), holder.userId}, {s("template"), s("TEMPLATE-%1").arg(holder.userId)}});
  }
}

// The reader's own settings for the site (before the preferences are flushed).
inline void configure(PreferenceHelper& prefs, quint16 serverPort) {
  app_testing::run(prefs.setInt(s("server_device_id"), kReader));
  app_testing::run(prefs.setInt(s("current_door_id"), kDoor));
  app_testing::run(prefs.setInt(s("online_timeout"), 2000));
  app_testing::run(prefs.setString(s("verification_methods"), s("readers;times")));
  app_testing::run(ServerDetails::instance().setServerData(s("1.0"), s("guid-live"), s("127.0.0.1"), serverPort,
                                                           s("http"), false));
}

}  // namespace ktr::live_site
