#pragma once

// The world of the enrolment and visitor form tests: the page base's world on a real database
// (PageTestWorld), a reader out of demo mode at a door between a street and a lobby, companies,
// roles and access groups to choose from, pictures taken through a fake capture, and a picture
// file of the test's own to take.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/ui_kit/testing/fake_image_capture.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "ktr_server_sync/sync/sync_data_applier.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr::form_testing {

using ktr::s;

using page_testing::processEvents;
using page_testing::run;

inline constexpr qint64 kStreet = 1;
inline constexpr qint64 kLobby = 2;
inline constexpr qint64 kDoor = 3;
inline constexpr qint64 kOwnReader = 9;
inline constexpr qint64 kStaff = 4;     // an access group without the lobby
inline constexpr qint64 kVisitors = 5;  // an access group with the lobby

class FormTestWorld : public page_testing::PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    ASSERT_TRUE(pictures_.isValid());
    Model::instance().reset();
    WiegandFormatFactory::reset();
    for (const char* screen : {"EnrollmentPage", "UserValidationPage"}) {
      Navigator::registerScreen(s(screen), QUrl(s("qrc:/test/") + s(screen) + s(".qml")));
    }
    run(prefs().setBool(s("is_demo_mode"), false));
    // A new profile would otherwise send the reader to its login.
    run(prefs().setBool(s("disable_login"), true));
    run(prefs().setInt(s("server_device_id"), kOwnReader));
    run(prefs().setInt(s("current_door_id"), kDoor));
    seed([](const QString& table, const DbRow& row) { insert(table, row); });
    capture_ = std::make_shared<ui_testing::FakeImageCapture>();
    ImageCaptureProvider::install(capture_);
  }
  void TearDown() override {
    ImageCaptureProvider::install(nullptr);
    Navigator::unregisterScreen(s("EnrollmentPage"));
    WiegandFormatFactory::reset();
    Model::instance().reset();
    PageTestWorld::TearDown();
  }

  // The site both databases of a test get: the door from the street into the lobby, the lists.
  static void seed(const std::function<void(const QString&, const DbRow&)>& add) {
    add(s("zones"), {{s("id"), kStreet}, {s("name"), s("Street")}});
    add(s("zones"), {{s("id"), kLobby}, {s("name"), s("Lobby")}});
    add(s("doors"),
        {{s("id"), kDoor}, {s("name"), s("Front door")}, {s("zone_1_id"), kStreet}, {s("zone_2_id"), kLobby}});
    add(s("companies"), {{s("id"), 1}, {s("name"), s("Acme")}});
    add(s("companies"), {{s("id"), 2}, {s("name"), s("Globex")}});
    add(s("roles"), {{s("id"), 1}, {s("name"), s("Employee")}, {s("is_admin"), 0}});
    add(s("roles"), {{s("id"), 2}, {s("name"), s("Administrator")}, {s("is_admin"), 1}});
    add(s("roles"), {{s("id"), 3}, {s("name"), s("Contractor")}, {s("is_admin"), 0}});
    add(s("groups"), {{s("id"), kStaff}, {s("name"), s("Staff")}});
    add(s("groups"), {{s("id"), kVisitors}, {s("name"), s("Visitors")}});
    add(s("groups_zones"), {{s("group_id"), kVisitors}, {s("zone_id"), kLobby}});
  }

  // What a synchronisation's table step does with the server's users, badges and memberships
  // (each a CSV file of the server's dialect, one row or more): the rows this reader enrolled go
  // first, then the server's are written.
  static void synchronise(const QByteArray& users, const QByteArray& badges, const QByteArray& memberships) {
    QTemporaryDir pass;
    ASSERT_TRUE(pass.isValid());
    QString headers = s("&server_version=7.4.2");
    for (const auto& [table, file] : {std::pair{"users", users}, {"badges", badges}, {"groups_users", memberships}}) {
      QFile out(pass.filePath(s(table) + s(".csv")));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(file);
      headers += s("&%1=2024-05-01 10:00:00Z&%1_count=%2").arg(s(table)).arg(file.count('\n') - 1);
    }
    struct Control final : SyncPassControl {
      bool isCancelled() const override { return false; }
      void setProgress(const QString&) override {}
      void setProgressText(const QString&) override {}
      void setProgressPrint(const QString&) override {}
    } control;
    SyncDataApplier applier;
    const SyncPassApplication applied = run(applier.apply(SyncPassContent{pass.path(), headers, {}, {}}, control));
    ASSERT_EQ(applied.results.size(), 3);
    for (const UpdateDBResult& table : applied.results) EXPECT_TRUE(table.success) << table.tableName.toStdString();
  }

  // A picture file of the test's own, as a capture hands it over.
  QString pictureFile(const char* name, QSize size = {60, 90}) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(qRgb(40, 120, 200));
    const QString path = pictures_.filePath(s(name));
    EXPECT_TRUE(picture.save(path, "PNG"));
    return path;
  }
  // The next capture takes `taken` and its crop gives the file `cropped` (both in the test's
  // folder); the crop's file is the one the form holds.
  QString nextPicture(const char* taken, const char* cropped, QSize size = {60, 90}) {
    capture_->captures.push_back(pictureFile(taken, size));
    const QString output = pictures_.filePath(s(cropped));
    capture_->crops.push_back(output);
    return output;
  }
  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  static DbRows rows(const char* sql, const DbArgs& arguments = {}) { return select(s(sql), arguments); }
  static QString text(const DbRow& row, const char* column) { return row.value(s(column)).toString(); }
  static qint64 number(const DbRow& row, const char* column) { return row.value(s(column)).toLongLong(); }
  QStringList toasts() const { return ui_->toasts; }
  QString lastToast() const { return ui_->toasts.isEmpty() ? QString() : ui_->toasts.last(); }
  // The rows a form's list offers, by id; an empty list's placeholder offers none.
  static QStringList offered(const QVariantList& items) {
    QStringList ids;
    for (const QVariant& item : items) {
      const QString id = item.toMap().value(s("id")).toString();
      if (!id.isEmpty() && id != s("-1")) ids << id;
    }
    return ids;
  }

  QTemporaryDir pictures_;
  std::shared_ptr<ui_testing::FakeImageCapture> capture_;
};

}  // namespace ktr::form_testing
