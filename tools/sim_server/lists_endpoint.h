#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "tools/sim_server/sim_server.h"
#include "tools/sim_server/sim_zip.h"

namespace keltrin::sim {

// POST /all_lists: the table synchronisation as the server serves it, from a seeded data set of
// people with their badges, groups and pictures, and the companies, roles, zones and doors
// around them.
//
// The reply is a ZIP archive protected with the device credential (AES-256 or ZipCrypto) that
// holds headers.txt ("&server_version=…&server_type=…&more_user_data=…&users_offset=…", then
// "&<table>=<version>&<table>_count=<rows>" for every table it carries), one CSV file per table
// in the server's dialect (header line plain CSV; data cells separated by "," with "<<<…>>>" as
// the only quoting; a comma inside a cell also written as "0x2C", line breaks as "0x0A" and
// "0x0D"; booleans as "true"/"false"; a non-empty "deleted_at" marks a deleted row), and the
// people's pictures, loose under images/picture/ or in password-protected image archives there.
// With `nestLists` the CSV files travel in a nested all_lists.zip.
//
// Versions: with the sync type "versioned_tables" a table is sent only when the version the
// reader reports for it is empty or differs from the server's; otherwise every table is sent.
// The users come in pages that follow the reader's users_offset, with the count of the users
// after the page in more_user_data.
//
// A request whose header digest (or form digest, when present) does not match the credential
// gets the notice "Error: invalid credential" as text/html.
class ListsEndpoint {
 public:
  enum class Pictures { none, loose, archived };
  // The profiles the data set offers: a plain entry reader, an entry reader that asks the
  // questionnaire after each granted entry, and a live-validation reader; and an entry reader
  // that shows the server's badge layouts (table badge_layouts) for granted, denied and unknown
  // badges; and an entry reader where an operator logs in by badge first (operatorLogin: the
  // people whose role may log in to readers, the supervisors and administrators, can); and an
  // entry reader whose holders choose the door after the read (deferredEntry: the site's holders
  // may enter the Lobby and the Laboratory, table groups_zones, so the doors into those zones are
  // theirs to choose from).
  enum class Profile { none, entry, questionnaire, liveValidation, badgeLayout, operatorLogin, guardTour, deferredEntry };

  // The site that comes with a profile: the door "Lab door" (Lobby to Laboratory) whose entry and
  // exit reader is the asking reader (its reader_id and reader_guid), the first four people as
  // holders whose time zone there asks no further step, a fingerprint, a PIN or both (their
  // badges below, PIN kPin), more badges of the first holder for scripted server answers, the
  // server's message texts (validation_messages) and a questionnaire of every kind of question
  // (activity_form_fields). Everyone else has no right at the door.
  struct Site {
    struct Holder {
      int userId;
      const char* badge;
      const char* extras;  // the time zone's external_data: "5" none, "4" fingerprint, "25" PIN, "24" both
    };
    static constexpr int kDoor = 13;
    static constexpr Holder kHolders[] = {{1, "5001", "5"}, {2, "5002", "4"}, {3, "5003", "25"}, {4, "5004", "24"}};
    static constexpr const char* kPin = "2468";
    // Badges of the first holder the simulator program scripts the live answers of: a refusal
    // with id 9, a status code other than SUCCESS, data that is not an object, a body that is not
    // JSON.
    static constexpr const char* kScriptedBadges[] = {"5009", "5010", "5011", "5012"};
    static constexpr const char* kQuestionnaireTitle = "Health check";
  };

  struct Config {
    int people = 300;
    int usersPerPage = 1000;
    int maxPictures = 1000;  // people with a picture: the first this many
    ZipEncryption encryption = ZipEncryption::aes256;
    Pictures pictures = Pictures::archived;
    int picturesPerArchive = 250;
    bool nestLists = false;
    // Every entry name, in every archive, written from the root ("/headers.txt"), as some
    // servers' packers write them.
    bool rootedNames = false;
    // An entry "padding.bin" of this many random bytes, which no compression shrinks: an archive
    // as large as a benchmark needs without a data set to match.
    qint64 paddingBytes = 0;
    bool checkCredential = true;
    QString serverVersion = QStringLiteral("7.4.2");
    QString serverType = QStringLiteral("KELTRIN");
    // The moment every table's version starts at; touch() moves a table to the server's clock.
    QDateTime baseVersion = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);

    // The reader profile the asking reader receives, and with it the site that reader works at
    // (see Site). `none` sends neither: the reader keeps the profile it has.
    Profile profile = Profile::none;
    // The profile's reader stream: on, its port, wss; and the minutes between polls when off.
    bool readerStream = true;
    int streamPort = 8090;
    bool streamTls = false;
    int dataUpdateFreq = 1;
    // The badge_data of layouts by id (1 granted, 2 denied, 3 unknown), in place of the samples'.
    QMap<int, QString> badgeLayoutTexts;
    // Muster sites by name, ids from 1, in a table muster_sites of the columns id, name and
    // deleted_at only (no partition_id), sent when there is at least one.
    QStringList musterSites;
    // The profiles' language ("fr-FR"); none said when empty.
    QString cultureCode;
  };

  // One request as the server read it.
  struct Request {
    SimRequest request;
    QString body;
    QList<QPair<QString, QString>> fields;  // the body's "&key=value" pairs in order, as sent
    std::optional<QString> formDigest;
    bool formDigestValid = false;
    bool headerDigestValid = false;
    QString headers;     // the headers.txt it was answered with; empty for a refusal
    QStringList tables;  // the tables it carried

    // The first value of `key`; nothing when absent.
    std::optional<QString> field(const QString& key) const;
    // How often `key` occurs.
    int count(const QString& key) const;
  };

  // Installs the route on `server`; the endpoint's state outlives this object while the server
  // lives.
  ListsEndpoint(SimServer& server, Config config);
  explicit ListsEndpoint(SimServer& server);

  const Config& config() const;
  // The tables the data set has, in the order headers.txt lists them.
  QStringList tables() const;
  // The server's version of `table`: "yyyy-MM-dd HH:mm:ss" followed by "Z".
  QString version(const QString& table) const;
  // The table's data changed: its version becomes the server's clock (one second later than
  // its current version at least).
  void touch(const QString& table);
  // The server's administrator changes the asking reader's profile, or that profile's reader
  // stream switch: the tables that carry them are touched.
  void setProfile(Profile profile);
  void setReaderStream(bool on);
  // Rows of `table` in the data set (the users of every page together), as reader 1 receives it.
  int rowCount(const QString& table) const;
  // The CSV text of `table` as the reader `readerId` with `readerGuid` receives it.
  QByteArray csv(const QString& table, qint64 readerId = 1, const QString& readerGuid = QString()) const;

  QList<Request> requests() const;

  // The archive the endpoint would send for `request`'s body, and the headers.txt in it.
  struct Archive {
    QByteArray bytes;
    QString headers;
    QStringList tables;
  };
  Archive buildArchive(const QList<QPair<QString, QString>>& fields) const;

  // The body's "&key=value" pairs (a leading "?" ignored), values as sent.
  static QList<QPair<QString, QString>> parseFields(const QString& body);

 private:
  struct State;
  static Archive build(const State& state, const QList<QPair<QString, QString>>& fields);
  std::shared_ptr<State> state_;
};

}  // namespace keltrin::sim
