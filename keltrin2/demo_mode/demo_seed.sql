-- The demo database: a small made-up site that lets a tester reach every kind of result at the
-- demo reader without a server. The demo database builder creates the full schema of the local
-- database first, runs this script inside one transaction, then encodes the reader profile's
-- settings, draws the photos listed in temp.avatars and the site plans listed in temp.map_plans,
-- and enciphers the file with the demo key.
--
-- Provided by the builder: temp.build_settings (name, value), holding 'demo_reader_guid', the
-- GUID of the reader whose profile demo mode copies (a build setting).
--
-- The site
--   Street (outside) --[Main entrance]--> Lobby --[Laboratory door]--> Laboratory
--                                         Lobby --[Server room door]--> Server room (2 people at most)
--   Street (outside) --[Warehouse gate]--> Warehouse
--   Assembly point: where people report during a muster.
--
-- The demo reader stands at the Main entrance in entry mode. Its profile checks, in the order
-- the access rules run them: the user's start and end dates, the badge's activation and
-- expiration dates, the zone being entered, the group permission for this reader, holidays, time
-- zones (with their warnings), the zone's maximum occupancy, the PIN, and the UDF "Safety
-- induction" as an expiry date. Anti-passback and access counts are off, so every badge gives the
-- same result however often it is shown.
--
-- Badges (type the number and press Enter); results at the Main entrance, the same in entry,
-- exit and automatic entry/exit mode but for Lucas (1008), whose group may go out to the Street:
--   1001 Ava Thompson       granted
--   1002 Liam Patel         granted
--   1003 Sofia Garcia       granted (IT administrator: may also enter the Server room)
--   1004 Noah Kim           granted (in the Server room)
--   1005 Mia Rossi          granted
--   1006 Ethan Walker       granted (in the Server room)
--   1007 Isabella Chen      granted with a warning: "Visitor must be escorted"
--   1008 Lucas Muller       denied: no permission for the Lobby (granted at the Warehouse gate;
--                           let out in exit mode)
--   1009 Amelia Nowak       denied: her group may use the Lobby turnstile, not this reader
--   1010 Oliver Brown       denied: badge marked invalid, "Reported lost"
--   1011 Harper Johnson     denied: badge expired
--   1012 Elijah Davis       denied: badge not active yet
--   1013 Charlotte Wilson   denied: after her end date (former employee)
--   1014 James Anderson     denied: before his start date (new hire)
--   1015 Emma Martin        denied: holiday ("Leave of absence")
--   1016 Benjamin Lee       denied: not at this time (his time zone only covered July 2023)
--   1017 Grace O'Connor     denied: "Safety induction Expired"
--   1018 Henry Dubois       PIN asked: 1234 grants, anything else is refused
--   1019 Chloe Nakamura     granted, no photo (the placeholder shows)
--   1020 Daniel Okafor      granted everywhere (security officer)
--   9001 to 9004            door tags: the reader moves to that door
--   7001                    vehicle tag: Harbor Logistics' van; the vehicle screen asks for the
--                           driver's badge (1020 may drive it), then the group screen takes the
--                           passengers (the person rules, zones and readers, are the driver's)
--   7002                    vehicle tag: a van whose inspection is overdue; the vehicle screen
--                           shows the refusal and records it with the driver's badge
--   any other number        user not found
-- At the Server room door (tag 9003) anyone entering is refused while two people are inside;
-- Noah (1004) or Ethan (1006) leaving in exit mode makes room for one.
-- The event "Staff summer party" admits the Staff group, each guest once: in event mode 1001
-- to 1006 are admitted at the first scan and refused at the next ("Prior Entry Recorded"); a
-- holder outside Staff, 1008 for one, is "Not on Event List".

-- Photos to draw: one avatar per row, stored in pictures under the user's id. Colours are
-- "#rrggbb"; long_hair 1 draws hair to the shoulders.
CREATE TEMP TABLE avatars (
  user_id INTEGER PRIMARY KEY,
  background TEXT NOT NULL,
  skin TEXT NOT NULL,
  hair TEXT NOT NULL,
  clothing TEXT NOT NULL,
  long_hair INTEGER NOT NULL DEFAULT 0
);

-- ---------------------------------------------------------------------------------------------
-- Organisation

INSERT INTO companies (id, name, address) VALUES
  (1, 'Keltrin Demo Ltd', '1 Harbour Road'),
  (2, 'Northwind Facilities', '14 Mill Lane'),
  (3, 'Harbor Logistics', '2 Quay Street'),
  (4, 'Visitors', '');

INSERT INTO roles (id, name, is_admin, can_login) VALUES
  (1, 'Employee', 0, 0),
  (2, 'Contractor', 0, 0),
  (3, 'Visitor', 0, 0),
  (4, 'Security officer', 0, 1),
  (5, 'Administrator', 1, 1);

INSERT INTO badge_types (id, name, visitor) VALUES
  (1, 'Employee', 0),
  (2, 'Contractor', 0),
  (3, 'Visitor', 1),
  (4, 'Door tag', 0);

-- ---------------------------------------------------------------------------------------------
-- Zones, doors and readers

INSERT INTO zones (id, name, is_muster_point, is_hazard_area, zone_outside, max_occupancy) VALUES
  (1, 'Street', 0, 0, 1, 0),
  (2, 'Lobby', 0, 0, 0, 0),
  (3, 'Laboratory', 0, 1, 0, 0),
  (4, 'Server room', 0, 0, 0, 2),
  (5, 'Warehouse', 0, 1, 0, 0),
  (6, 'Assembly point', 1, 0, 1, 0);

-- zone_1 is the zone on the outer side of a door, zone_2 the zone an entry leads into.
INSERT INTO doors (id, name, zone_1_id, zone_2_id, badge_id) VALUES
  (1, 'Main entrance', 1, 2, 9001),
  (2, 'Laboratory door', 2, 3, 9002),
  (3, 'Server room door', 2, 4, 9003),
  (4, 'Warehouse gate', 1, 5, 9004);

INSERT INTO reader_profiles (id, name, startup_mode, verification_methods, muster_site_id,
                             mustering_site_zone_name, mustering_site_zones, wiegand_file_b64,
                             json_settings) VALUES
  (1, 'Demo reader profile', 'ENTRY',
   'user_start_end_date,badge_activation_expiration_date,zones,readers,holidays,times,time_warnings,zone_max_occupancy,pin_check',
   1, '', '', '',
   -- The settings as the server sends them, member by member; the builder encodes this object
   -- in Base64 as the server does.
   json('{
     "startup_mode": "ENTRY",
     "enable_entry_exit": true,
     "enable_auto_entry_exit": true,
     "enable_verification": true,
     "enable_musters": true,
     "enable_events": true,
     "enable_multi_user_entry_exit": true,
     "enable_guard_tour": true,
     "enable_checkpoint": true,
     "verification_methods": "user_start_end_date,badge_activation_expiration_date,zones,readers,holidays,times,time_warnings,zone_max_occupancy,pin_check",
     "check_udf_expiry_fields": "1",
     "require_valid_badge_for_access": true,
     "anti_passback_enabled": false,
     "soft_anti_passback_enabled": false,
     "result_display_time": 5000,
     "display_images": true,
     "first_name_first": true,
     "show_search_users": true,
     "allow_user_set_manway": true,
     "disable_login": true,
     "enable_reader_stream": false,
     "mustering_group_id": 1,
     "allow_finishing_muster": true,
     "muster_remain_in_zone": true,
     "activity_view": true,
     "occupancy_view": true,
     "visitor_name_entry": true,
     "enable_vehicle_multi_scan": true
   }'));

-- Reader 1 is the demo reader; reader 2 is a turnstile the cleaning crew may use instead.
INSERT INTO readers (id, name, door_id, zone_id, profile_id, guid) VALUES
  (1, 'Demo reader', 1, 2, 1, (SELECT value FROM temp.build_settings WHERE name = 'demo_reader_guid')),
  (2, 'Lobby turnstile', 1, 2, NULL, 'lobby-turnstile-0002');

-- ---------------------------------------------------------------------------------------------
-- Guard tours: two routes over six checkpoints, the first with a map (below). The scan codes are
-- typed into the reader like badges. "Night patrol" is walked in its order; "Perimeter sweep" in
-- an order drawn anew for each tour. The operators who may log in to walk them are 1003 and 1020.

INSERT INTO checkpoints (id, name, scan_code, alert_frequency, created_at, updated_at) VALUES
  (1, 'Lobby desk', 'CP01', 'ByHour;2', '2026-01-01 00:00:00', '2026-01-01 00:00:00'),
  (2, 'Loading dock', 'CP02', 'ByMin;30', '2026-01-01 00:00:00', '2026-01-01 00:00:00'),
  (3, 'Server room door', 'CP03', 'ByHour;1', '2026-01-01 00:00:00', '2026-01-01 00:00:00'),
  (4, 'Roof access', 'CP04', 'ByDay;1', '2026-01-01 00:00:00', '2026-01-01 00:00:00'),
  (5, 'North fence', 'CP05', '', '2026-01-01 00:00:00', '2026-01-01 00:00:00'),
  (6, 'Car park gate', 'CP06', 'ByHour;4', '2026-01-01 00:00:00', '2026-01-01 00:00:00');

INSERT INTO guard_tour_routes (id, name, frequency, order_type, active, overdue_at, created_at, updated_at) VALUES
  (1, 'Night patrol', 'ByHour;4', 1, 1, NULL, '2026-01-01 00:00:00', '2026-01-01 00:00:00'),
  (2, 'Perimeter sweep', 'ByDay;1', 2, 1, NULL, '2026-01-01 00:00:00', '2026-01-01 00:00:00');

INSERT INTO guard_tour_route_checkpoints (id, guard_tour_route_id, checkpoint_id, "order", seconds_to_next) VALUES
  (1, 1, 1, 1, 300),
  (2, 1, 2, 2, 300),
  (3, 1, 3, 3, 300),
  (4, 1, 4, 4, 0),
  (5, 2, 5, 1, 600),
  (6, 2, 6, 2, 600),
  (7, 2, 2, 3, 0);

-- "Night patrol" has a map: the head office's site plan (1000 x 700 pixels, drawn by the builder
-- into maps.ba_image as the server sends it, Base64 text of a PNG), turned 15 degrees from north
-- and placed on the earth by three reference points, a quarter of a metre per pixel. The lobby
-- desk and the loading dock are pinned on it; the server room door is placed by its GPS position
-- (image pixel 540, 24: its pin hangs below it); the roof access has no place on it.
CREATE TEMP TABLE map_plans (map_id INTEGER PRIMARY KEY);
INSERT INTO temp.map_plans (map_id) VALUES (1);
INSERT INTO maps (id, name, description, ba_image, reference_points) VALUES
  (1, 'Head office', 'Ground floor and yard', NULL,
   '[{"point":{"X":50,"Y":50,"IsEmpty":false},"ref_loc_lat":46.519862475,"ref_loc_lng":6.63011539},'
   || '{"point":{"X":950,"Y":80,"IsEmpty":false},"ref_loc_lat":46.519274272,"ref_loc_lng":6.632927319},'
   || '{"point":{"X":100,"Y":650,"IsEmpty":false},"ref_loc_lat":46.518531859,"ref_loc_lng":6.629766187}]');
INSERT INTO map_views (id, name, map_id) VALUES (1, 'Head office site', 1);
INSERT INTO map_view_objects (id, name, map_view_id, record_id, map_loc_x, map_loc_y) VALUES
  (1, 'Lobby desk', 1, 1, '300', '380'),
  (2, 'Loading dock', 1, 2, '985', '300');
UPDATE checkpoints SET primary_map_view_id = 1 WHERE id IN (1, 2, 3, 4);
UPDATE checkpoints SET gps = '46.519634063,6.631682089' WHERE id = 3;
UPDATE guard_tour_routes SET primary_map_view_id = 1 WHERE id = 1;

-- ---------------------------------------------------------------------------------------------
-- Time zones and holidays. Interval times count only for their time of day; dates are
-- "yyyy-MM-dd HH:mm:ss".

INSERT INTO timezones (id, name, description, issues_warning, warning_message, enable_date_ranges) VALUES
  (1, 'Escorted visits', 'Visitors at any time, always with a warning', 1, 'Visitor must be escorted', 0),
  (2, 'Summer festival 2023', 'Every day, but only within July 2023', 0, '', 1),
  (3, 'Office hours', 'Monday to Friday, 07:00 to 19:00', 0, '', 0);

INSERT INTO timezone_intervals (id, timezone_id, start_time, end_time,
                                monday, tuesday, wednesday, thursday, friday, saturday, sunday) VALUES
  (1, 1, '2000-01-01 00:00:00', '2000-01-01 23:59:59', 1, 1, 1, 1, 1, 1, 1),
  (2, 2, '2000-01-01 00:00:00', '2000-01-01 23:59:59', 1, 1, 1, 1, 1, 1, 1),
  (3, 3, '2000-01-01 07:00:00', '2000-01-01 19:00:00', 1, 1, 1, 1, 1, 0, 0);

INSERT INTO timezone_dates (id, timezone_id, start_date, end_date) VALUES
  (1, 2, '2023-07-01 00:00:00', '2023-07-31 23:59:59');

-- Without a time interval a holiday refuses its whole date range.
INSERT INTO holidays (id, name, start_date, end_date, repeat_yearly) VALUES
  (1, 'Leave of absence', '2024-01-01 00:00:00', '2199-01-01 00:00:00', 0);

-- ---------------------------------------------------------------------------------------------
-- Groups and what they may do. A group permission for a reader or a zone without a time zone
-- holds at any time.

INSERT INTO groups (id, name, allows_reader_login) VALUES
  (1, 'Staff', 0),
  (2, 'IT administrators', 0),
  (3, 'Warehouse contractors', 0),
  (4, 'Visitors', 0),
  (5, 'Cleaning crew', 0),
  (6, 'Staff on leave', 0),
  (7, 'Festival crew', 0),
  (8, 'Security', 1);

-- Leaving to the Street is a passage into a zone like any other, and the profile checks zones:
-- every group that may pass the Main entrance or the Warehouse gate may go out to the Street,
-- so that exit mode, and automatic entry/exit for someone last seen in the Lobby, give the same
-- verdicts and reasons as entry mode.
INSERT INTO groups_zones (group_id, zone_id, timezone_id) VALUES
  (1, 1, NULL), (1, 2, NULL), (1, 3, NULL), (1, 6, NULL),
  (2, 1, NULL), (2, 2, NULL), (2, 4, NULL),
  (3, 1, NULL), (3, 5, NULL),
  (4, 1, NULL), (4, 2, NULL),
  (5, 1, NULL), (5, 2, NULL), (5, 3, NULL),
  (7, 1, NULL), (7, 2, NULL),
  (8, 1, NULL), (8, 2, NULL), (8, 3, NULL), (8, 4, NULL), (8, 5, NULL), (8, 6, NULL);

INSERT INTO groups_readers (group_id, reader_id, timezone_id) VALUES
  (1, 1, NULL),
  (2, 1, NULL),
  (3, 1, NULL),
  (4, 1, 1),     -- visitors: granted with the escort warning
  (5, 2, 3),     -- cleaning crew: the turnstile in office hours, never this reader
  (7, 1, 2),     -- festival crew: only during the festival, long over
  (8, 1, NULL), (8, 2, NULL);

INSERT INTO groups_holidays (group_id, holiday_id, timezone_id) VALUES
  (6, 1, NULL);

-- ---------------------------------------------------------------------------------------------
-- People. gender is the server's code (0 or 1); NULL start and end dates mean no limit.

INSERT INTO users (id, first_name, last_name, gender, role_id, employee_no, company_id, host_id,
                   email, is_visitor, is_host, start_date, end_date) VALUES
  (1, 'Ava', 'Thompson', 1, 1, 'E-1001', 1, NULL, 'ava.thompson@example.com', 0, 1, NULL, NULL),
  (2, 'Liam', 'Patel', 0, 1, 'E-1002', 1, NULL, 'liam.patel@example.com', 0, 0, NULL, NULL),
  (3, 'Sofia', 'Garcia', 1, 5, 'E-1003', 1, NULL, 'sofia.garcia@example.com', 0, 0, NULL, NULL),
  (4, 'Noah', 'Kim', 0, 1, 'E-1004', 1, NULL, 'noah.kim@example.com', 0, 0, NULL, NULL),
  (5, 'Mia', 'Rossi', 1, 1, 'E-1005', 1, NULL, 'mia.rossi@example.com', 0, 0, NULL, NULL),
  (6, 'Ethan', 'Walker', 0, 1, 'E-1006', 1, NULL, 'ethan.walker@example.com', 0, 0, NULL, NULL),
  (7, 'Isabella', 'Chen', 1, 3, 'V-1007', 4, 1, 'isabella.chen@example.com', 1, 0, NULL, NULL),
  (8, 'Lucas', 'Muller', 0, 2, 'C-1008', 3, NULL, 'lucas.muller@example.com', 0, 0, NULL, NULL),
  (9, 'Amelia', 'Nowak', 1, 2, 'C-1009', 2, NULL, 'amelia.nowak@example.com', 0, 0, NULL, NULL),
  (10, 'Oliver', 'Brown', 0, 1, 'E-1010', 1, NULL, 'oliver.brown@example.com', 0, 0, NULL, NULL),
  (11, 'Harper', 'Johnson', 1, 1, 'E-1011', 1, NULL, 'harper.johnson@example.com', 0, 0, NULL, NULL),
  (12, 'Elijah', 'Davis', 0, 1, 'E-1012', 1, NULL, 'elijah.davis@example.com', 0, 0, NULL, NULL),
  (13, 'Charlotte', 'Wilson', 1, 1, 'E-1013', 1, NULL, 'charlotte.wilson@example.com', 0, 0,
   '2015-03-01 00:00:00', '2023-06-30 00:00:00'),
  (14, 'James', 'Anderson', 0, 1, 'E-1014', 1, NULL, 'james.anderson@example.com', 0, 0,
   '2099-01-04 00:00:00', NULL),
  (15, 'Emma', 'Martin', 1, 1, 'E-1015', 1, NULL, 'emma.martin@example.com', 0, 0, NULL, NULL),
  (16, 'Benjamin', 'Lee', 0, 2, 'C-1016', 1, NULL, 'benjamin.lee@example.com', 0, 0, NULL, NULL),
  (17, 'Grace', 'O''Connor', 1, 1, 'E-1017', 1, NULL, 'grace.oconnor@example.com', 0, 0, NULL, NULL),
  (18, 'Henry', 'Dubois', 0, 1, 'E-1018', 1, NULL, 'henry.dubois@example.com', 0, 0, NULL, NULL),
  (19, 'Chloe', 'Nakamura', 1, 1, 'E-1019', 1, NULL, 'chloe.nakamura@example.com', 0, 0, NULL, NULL),
  (20, 'Daniel', 'Okafor', 0, 4, 'E-1020', 1, NULL, 'daniel.okafor@example.com', 0, 0, NULL, NULL);

INSERT INTO groups_users (group_id, user_id) VALUES
  (1, 1), (1, 2), (1, 3), (1, 4), (1, 5), (1, 6),
  (2, 3), (2, 4), (2, 6),
  (4, 7),
  (3, 8),
  (5, 9),
  (1, 10), (1, 11), (1, 12), (1, 13), (1, 14),
  (1, 15), (6, 15),
  (7, 16),
  (1, 17), (1, 18), (1, 19),
  (8, 20);

-- Every badge but Henry's is exempt from the PIN that the profile's "pin_check" asks for.
INSERT INTO badges (id, user_id, badge_no, facility_code, badge_type_id, pin, pin_exempt,
                    activation_date, expiration_date, invalid) VALUES
  (1001, 1, '1001', '1', 1, '', 1, NULL, NULL, ''),
  (1002, 2, '1002', '1', 1, '', 1, NULL, NULL, ''),
  (1003, 3, '1003', '1', 1, '', 1, NULL, NULL, ''),
  (1004, 4, '1004', '1', 1, '', 1, NULL, NULL, ''),
  (1005, 5, '1005', '1', 1, '', 1, NULL, NULL, ''),
  (1006, 6, '1006', '1', 1, '', 1, NULL, NULL, ''),
  (1007, 7, '1007', '1', 3, '', 1, NULL, NULL, ''),
  (1008, 8, '1008', '1', 2, '', 1, NULL, NULL, ''),
  (1009, 9, '1009', '1', 2, '', 1, NULL, NULL, ''),
  (1010, 10, '1010', '1', 1, '', 1, NULL, NULL, 'Reported lost'),
  (1011, 11, '1011', '1', 1, '', 1, '2021-02-01 00:00:00', '2024-01-31 23:59:59', ''),
  (1012, 12, '1012', '1', 1, '', 1, '2099-01-04 00:00:00', '2104-01-03 23:59:59', ''),
  (1013, 13, '1013', '1', 1, '', 1, NULL, NULL, ''),
  (1014, 14, '1014', '1', 1, '', 1, NULL, NULL, ''),
  (1015, 15, '1015', '1', 1, '', 1, NULL, NULL, ''),
  (1016, 16, '1016', '1', 2, '', 1, NULL, NULL, ''),
  (1017, 17, '1017', '1', 1, '', 1, NULL, NULL, ''),
  (1018, 18, '1018', '1', 1, '1234', 0, NULL, NULL, ''),
  (1019, 19, '1019', '1', 1, '', 1, NULL, NULL, ''),
  (1020, 20, '1020', '1', 1, '', 1, NULL, NULL, ''),
  -- Door tags: badges of no one, fixed beside each door.
  (9001, NULL, '9001', '1', 4, '', 1, NULL, NULL, ''),
  (9002, NULL, '9002', '1', 4, '', 1, NULL, NULL, ''),
  (9003, NULL, '9003', '1', 4, '', 1, NULL, NULL, ''),
  (9004, NULL, '9004', '1', 4, '', 1, NULL, NULL, '');

-- ---------------------------------------------------------------------------------------------
-- Vehicles: a tag on the vehicle opens the vehicle screen; its driver needs a permission for the
-- vehicle's type.

INSERT INTO vehicle_types (id, name) VALUES
  (1, 'Van');

INSERT INTO vehicles (id, name, tag_no, invalid, company_name, license_plate, vehicle_id_number, vehicle_type_id) VALUES
  (1, 'Delivery van', '7001', '', 'Harbor Logistics', 'KD-482-LX', 'WF0XXXTTGXKA12345', 1),
  (2, 'Service van', '7002', 'Inspection overdue', 'Harbor Logistics', 'KD-915-TR', 'WDB9066331S123456', 1);

INSERT INTO users_vehicle_types (id, user_id, vehicle_type_id) VALUES
  (1, 8, 1),
  (2, 20, 1);

-- The UDF that the profile's "check_udf_expiry_fields" names: a date after which its holder is
-- refused. Dates are "MM/dd/yyyy hh:mm:ss a" or "yyyy-MM-dd HH:mm:ss".
INSERT INTO udfs (id, name) VALUES
  (1, 'Safety induction'),
  (2, 'Parking permit');

INSERT INTO users_udfs (user_id, udf_id, value) VALUES
  (2, 1, '12/31/2099 11:59:59 PM'),
  (3, 1, '2099-12-31 23:59:59'),
  (17, 1, '2024-03-31 00:00:00'),
  (1, 2, 'P-114'),
  (20, 2, 'P-007');

-- Where people are when the demo starts (UTC). A reset of the demo data brings them back here.
INSERT INTO users_last_zone (user_id, zone_id, current_zone_timestamp, last_seen_reader_id) VALUES
  (1, 2, '2024-05-02 07:58:12', 1),
  (2, 3, '2024-05-02 08:03:40', 1),
  (3, 2, '2024-05-02 08:10:05', 1),
  (4, 4, '2024-05-02 08:12:31', 1),
  (6, 4, '2024-05-02 08:15:47', 1),
  (8, 5, '2024-05-02 06:30:00', 1),
  (18, 3, '2024-05-02 08:20:19', 1),
  (20, 2, '2024-05-02 06:00:02', 1);

-- ---------------------------------------------------------------------------------------------
-- Mustering: during a muster everyone in the monitored zones must report at the assembly point.
-- A report leaves the person in their zone (the profile's muster_remain_in_zone), so a finished
-- muster finds the same people missing again.

INSERT INTO muster_sites (id, name) VALUES
  (1, 'Main site');

INSERT INTO muster_sites_muster_to_zones (muster_site_id, zone_id) VALUES
  (1, 6);

INSERT INTO muster_sites_monitored_zones (muster_site_id, zone_id) VALUES
  (1, 2), (1, 3), (1, 4), (1, 5);

-- ---------------------------------------------------------------------------------------------
-- Events: an event admits the people on its list (here a group), a single-scan event once each.
-- Its times are UTC; it ends far ahead, since the demo database is built once.

INSERT INTO events (id, name, description, single_scan_enabled, start_time, end_time,
                    enable_max_users_validation, max_allowed_users) VALUES
  (1, 'Staff summer party', 'Staff only, each guest admitted once', 1,
   '2024-06-01 16:00:00', '2199-12-31 23:00:00', 0, -1);

INSERT INTO events_groups (event_id, group_id) VALUES
  (1, 1);

-- ---------------------------------------------------------------------------------------------
-- Photos

INSERT INTO avatars (user_id, background, skin, hair, clothing, long_hair) VALUES
  (1, '#cfe3f7', '#f1c8a5', '#6b4226', '#2f5d8c', 1),
  (2, '#f6e2c4', '#a8774f', '#1f1a17', '#3c7d4b', 0),
  (3, '#e4d7f5', '#d9a07a', '#2b1d14', '#7a3b8f', 1),
  (4, '#d5efe3', '#e8bf98', '#141414', '#444f5a', 0),
  (5, '#fde2e4', '#f3cfb3', '#9c5b2e', '#b23a48', 1),
  (6, '#e2eafc', '#c68f67', '#3b2a20', '#23395d', 0),
  (7, '#fff1c1', '#f0cba8', '#0f0f0f', '#d97706', 1),
  (8, '#dde5b6', '#e9c4a0', '#c9a15b', '#6c584c', 0),
  (9, '#cdeac0', '#8d5b3e', '#1b1b1b', '#2a9d8f', 1),
  (10, '#f1e4de', '#f5d0b5', '#a0522d', '#264653', 0),
  (11, '#e8e8f0', '#6f4a33', '#121212', '#9d4edd', 1),
  (12, '#fef3e2', '#deb08c', '#4a3728', '#1d3557', 0),
  (13, '#e0f2f1', '#f2d2bd', '#d4b483', '#e76f51', 1),
  (14, '#f8edeb', '#b07d5b', '#2d2d2d', '#457b9d', 0),
  (15, '#eae2b7', '#f4cdb0', '#5e3023', '#003049', 1),
  (17, '#d8e2dc', '#f7d6bf', '#b5651d', '#588157', 1),
  (18, '#ffe5d9', '#d8a47f', '#303030', '#5f0f40', 0),
  (20, '#cad2c5', '#5a3825', '#0b0b0b', '#354f52', 0);
