// The incident form over a real database and a real incident state machine: what a save sends
// and refuses, the reporter's name, one event for a double tap, and the media a report carries:
// photos cut and compressed into a private JPEG, gallery picks sorted by kind, voice notes, and
// the order and types of the payloads.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/helpers/toast_helper.h"
#include "guard_tour_feature/presentation/incident_details_page_state.h"
#include "guard_tour_feature/testing/fake_guard_tour_clock.h"
#include "guard_tour_feature/tests/guard_tour_test_support.h"
#include "tools/testing/coro_wait.h"

namespace gt {
namespace {

using keltrin::testing::spinUntil;

using gt::s;

// Stores nothing: answers each report with an incident of its own id, or the error it is given;
// a closed gate holds the answer back.
class AnsweringHook final : public IncidentBlocOverride {
 public:
  using IncidentBlocOverride::IncidentBlocOverride;
  // Copies of the events, so tests can look at them after the call is over.
  QList<ReportIncidentEvent> reports;
  // Stays set until a test resets it, so each report in between fails with the same text.
  std::optional<QString> error;
  testing::Gate* gate = nullptr;

  // The report is noted before the gate, which lets a test count arrivals while the answer is
  // still held back.
  QCoro::Task<void> onReportIncident() override {
    reports << *reportEvent();
    if (gate) co_await gate->passThrough();
    if (error) {
      setResult(std::nullopt, error);
    } else {
      // Different values for the two ids, so that a form handing on the wrong one is noticed:
      // onSubmitted has to be given 4242, not 77.
      setResult(reportEvent()->incident.copyWith({.id = 4242, .sfid = 77}));
    }
  }
  // The base class asks for it, and the form's tests here send reports only.
  QCoro::Task<void> onUpdateIncident() override { co_return; }
};

// Records into a file of its own making; "available" as the test says.
class FakeRecorder final : public vane::AudioRecorder {
 public:
  bool present = true;
  // The reason the next start fails with, when one is set.
  std::optional<QString> refusal;
  // Empty while nothing is being recorded; isRecording rests on this alone.
  QString recordingTo;
  bool available() const override { return present; }
  QCoro::Task<vane::MediaStart> start(QString path) override {
    // Taking the refusal clears it, so one start fails and the next succeeds. The path stays
    // empty, and the recorder does not count as recording.
    if (refusal) co_return vane::MediaStart{false, *std::exchange(refusal, std::nullopt)};
    recordingTo = path;
    co_return vane::MediaStart{true, {}};
  }
  // The file is written at the end of the recording, not at its start. If it cannot be opened, the
  // answer is none and the path is kept.
  QCoro::Task<std::optional<QString>> stop() override {
    QFile file(recordingTo);
    if (!file.open(QIODevice::WriteOnly)) co_return std::nullopt;
    file.write("m4a");
    const QString path = std::exchange(recordingTo, QString());
    co_return path;
  }
  bool isRecording() const override { return !recordingTo.isEmpty(); }
};

// Plays nothing and notes each call in order, so a test can compare the whole conversation between
// the form and its player.
class FakePlayer final : public VoiceNotePlayer {
 public:
  QStringList calls;
  QCoro::Task<bool> play(QString path) override {
    // The file name is enough to tell notes apart, and the folder differs from run to run.
    calls << s("play ") + QFileInfo(path).fileName();
    // Reported before play is answered. This gives each note a length of two seconds, whatever its
    // file holds, and a seek is held to that length.
    Q_EMIT durationChanged(2000);
    co_return true;
  }
  void pause() override { calls << s("pause"); }
  bool resume() override {
    calls << s("resume");
    return true;
  }
  void stop() override { calls << s("stop"); }
  bool seek(qint64 positionMs) override {
    calls << s("seek ") + QString::number(positionMs);
    return true;
  }
};

// Returns the path it was given, so a call can stand directly in a list of picks. With a width of
// 64, columns 0 to 31 are red and 32 to 63 blue.
QString writePicture(const QString& path, QSize size, const char* format) {
  QImage image(size, QImage::Format_RGB32);
  // Left half red, right half blue: a cut shows which half it kept.
  image.fill(Qt::blue);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width() / 2; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
  }
  image.save(path, format);
  return path;
}

// Opens the form over the real repository and state machine, with fakes for the hook, the clock
// and the media devices. The notes the fakes make and the toasts raised are gathered in the fields
// below, which a test reads after driving the form.
class IncidentDetailsPageTest : public testing::GuardTourDatabaseTest {
 protected:
  void SetUp() override {
    GuardTourDatabaseTest::SetUp();
    ASSERT_TRUE(documents_.isValid());
    // A setting of the whole process, not of this fixture, which is why TearDown sets it again.
    media_outbox_folder::setDocumentsFolder(documents_.path());
    repository_ = std::make_shared<IncidentRepository>(adapter());
    hook_ = std::make_shared<AnsweringHook>(repository_);
    bloc_ = std::make_shared<IncidentBloc>(hook_, repository_);
    // The singleton outlives the fixture and the lambda holds this, so the connection is kept and
    // cut in TearDown.
    toastConnection_ = QObject::connect(&ToastHelper::instance(), &ToastHelper::toastRequested,
                                        [this](const QString& text) { toasts_ << text; });
  }
  void TearDown() override {
    QObject::disconnect(toastConnection_);
    // The form works with the state machine and is destroyed before that is closed.
    form_.reset();
    bloc_->close();
    media_outbox_folder::setDocumentsFolder(QString());
  }

  // A form for user `userId` at tour 5, checkpoint 7, with the fakes as its media.
  IncidentDetailsPageState& open(std::optional<qint64> userId = 12) {
    IncidentFormContext context;
    context.bloc = bloc_;
    context.guardTourId = 5;
    context.checkpointId = 7;
    context.userId = userId;
    context.clock = clock_;
    context.onSubmitted = [this](std::optional<qint64> id) { submitted_ << id; };
    // Copies: co_return moves out of a member.
    context.media.capturePhoto = [this]() -> QCoro::Task<QString> {
      // Noted in the same list as the two barcode callbacks, so their order around the capture can
      // be checked.
      frame_ << s("camera");
      // Thrown inside the coroutine, so the form meets it where it awaits the picture.
      if (cameraFails_) throw std::runtime_error("the camera went away");
      QString picture = cameraPicture_;
      co_return picture;
    };
    context.onBeforeCameraOpen = [this]() -> QCoro::Task<void> {
      frame_ << s("barcode off");
      co_return;
    };
    context.onAfterCameraClose = [this]() -> QCoro::Task<void> {
      frame_ << s("barcode on");
      co_return;
    };
    context.media.cropPhoto = [this](QString path, QString title) -> QCoro::Task<std::optional<QString>> {
      cropTitles_ << title;
      co_return cropLeftHalf(path);
    };
    context.media.recordVideo = [this]() -> QCoro::Task<QString> {
      QString video = recordedVideo_;
      co_return video;
    };
    context.media.trimVideo = [this](QString path, QString) -> QCoro::Task<std::optional<QString>> {
      // Noted even when the answer is none, which shows that the trimmer was asked at all.
      trimmed_ << path;
      std::optional<QString> kept = trimResult_;
      co_return kept;
    };
    // Shared with the fixture, so a test can take the input away or refuse a start while the form
    // is open.
    context.media.recorder = recorder_;
    context.media.makePlayer = [this]() -> std::unique_ptr<VoiceNotePlayer> {
      auto player = std::make_unique<FakePlayer>();
      // The form owns the player. This pointer is for looking at its calls and holds only as long
      // as the form keeps the player.
      player_ = player.get();
      return player;
    };
    form_ = std::make_unique<IncidentDetailsPageState>(std::move(context));
    return *form_;
  }

  // The cropper's answer: the left half as a JPEG in the capture folder, or none when the test
  // cancels.
  std::optional<QString> cropLeftHalf(const QString& path) {
    // Cancelling and a picture that cannot be read or written give the same answer. Each call
    // halves the width: 640 by 480 becomes 320 by 480, and a second cut of that 160 by 480.
    if (cancelCrop_) return std::nullopt;
    QImage image(path);
    // The counter gives each cut a file of its own, so a later cut does not write over an earlier
    // one.
    const QString cut = QDir(media_capture_folder::path()).filePath(s("cut_%1.jpg").arg(++cuts_));
    if (image.isNull() || !image.copy(0, 0, image.width() / 2, image.height()).save(cut, "JPEG", 90)) return std::nullopt;
    return cut;
  }

  // Files here stand for what the app captured itself and may delete once they are replaced. Those
  // from galleryPath stand for the guard's own files, which have to stay as they are.
  QString capturePath(const char* name) const { return QDir(media_capture_folder::path()).filePath(s(name)); }
  QString galleryPath(const char* name) const { return QDir(documents_.path()).filePath(s(name)); }

  template <class Task>
  void finish(Task task) {
    // Runs the event loop until the task is done, so the checks after it see its full effect.
    keltrin::testing::waitFor(std::move(task));
  }

  QTemporaryDir documents_;
  std::shared_ptr<IncidentRepository> repository_;
  std::shared_ptr<AnsweringHook> hook_;
  std::shared_ptr<IncidentBloc> bloc_;
  // Stands still unless a test moves it, so file names built from it are known beforehand:
  // 14:05:09 on 1 September 2025 gives 20250901_140509.
  std::shared_ptr<testing::FakeGuardTourClock> clock_ = std::make_shared<testing::FakeGuardTourClock>(
      QDateTime(QDate(2025, 9, 1), QTime(14, 5, 9)));
  std::shared_ptr<FakeRecorder> recorder_ = std::make_shared<FakeRecorder>();
  // Not owned, and null until the form asks for its first player.
  FakePlayer* player_ = nullptr;
  std::unique_ptr<IncidentDetailsPageState> form_;
  QList<std::optional<qint64>> submitted_;
  QStringList toasts_;
  QStringList cropTitles_;
  QStringList trimmed_;
  QString cameraPicture_;
  QString recordedVideo_;
  // None means that the guard backed out of trimming.
  std::optional<QString> trimResult_;
  bool cancelCrop_ = false;
  bool cameraFails_ = false;
  QStringList frame_;
  int cuts_ = 0;
  QMetaObject::Connection toastConnection_;
};

// Walks through the combinations of severity, description and reporter. A reporter that is absent,
// zero or negative stops the save with the same toast as an empty field, but marks neither field.
TEST_F(IncidentDetailsPageTest, ASaveGoesOnlyWithSeverityDescriptionAndReporter) {
  struct Case {
    const char* name;
    int severity;
    const char* description;
    std::optional<qint64> userId;
    bool sent;
    bool severityError;
    bool descriptionError;
  };
  const Case cases[] = {
      {"complete", 3, "Door forced", 12, true, false, false},
      {"blanks are a description", 1, "   ", 12, true, false, false},
      {"no severity", 0, "Door forced", 12, false, true, false},
      {"no description", 2, "", 12, false, false, true},
      {"neither", 0, "", 12, false, true, true},
      {"no user", 4, "Door forced", std::nullopt, false, false, false},
      {"user 0", 4, "Door forced", 0, false, false, false},
      {"negative user", 4, "Door forced", -3, false, false, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // The hook outlives the form of each case, so what it saw in the case before is cleared here.
    hook_->reports.clear();
    toasts_.clear();
    IncidentDetailsPageState& form = open(each.userId);
    EXPECT_FALSE(form.severityError() || form.descriptionError()) << "no error before the first change";
    // Severity 0 stands for no choice made, so the setter is left alone as it would be on the
    // screen.
    if (each.severity > 0) form.setSeverity(each.severity);
    form.setDescription(s(each.description));
    form.submit();
    EXPECT_EQ(form.severityError(), each.severityError);
    EXPECT_EQ(form.descriptionError(), each.descriptionError);
    if (each.sent) {
      ASSERT_TRUE(spinUntil([&] { return submitted_.size() == 1; }, 10000));
      ASSERT_EQ(hook_->reports.size(), 1);
      // The three blanks of the second case arrive as three blanks: the text is neither trimmed
      // nor taken for empty.
      EXPECT_EQ(hook_->reports[0].incident.description, s(each.description)) << "saved as typed";
      EXPECT_TRUE(toasts_.isEmpty());
    } else {
      // A report sent by mistake would need the event loop to reach the hook, so it gets time to
      // do so.
      keltrin::testing::spinFor(20);
      EXPECT_TRUE(hook_->reports.isEmpty());
      EXPECT_EQ(toasts_, QStringList{s("Please fill in all required fields")});
      EXPECT_FALSE(form.submitting());
      EXPECT_EQ(form.description(), s(each.description)) << "the entered data stays";
    }
    // The wait above asks for exactly one submission, so none may be left over from this case.
    submitted_.clear();
  }
}

TEST_F(IncidentDetailsPageTest, TheReportCarriesTheFormsRecord) {
  IncidentDetailsPageState& form = open(12);
  form.setSeverity(4);
  form.setDescription(s("Window broken"));
  form.submit();
  ASSERT_TRUE(spinUntil([&] { return !hook_->reports.isEmpty(); }, 10000));
  const IncidentModel& sent = hook_->reports[0].incident;
  // No row exists yet, so the record leaves the form with id 0 and no sfid.
  EXPECT_EQ(sent.id, 0);
  EXPECT_EQ(sent.sfid, std::nullopt);
  EXPECT_EQ(sent.guardTourId, 5);
  EXPECT_EQ(sent.checkpointId, 7);
  EXPECT_EQ(sent.description, s("Window broken"));
  EXPECT_EQ(sent.gps, std::nullopt) << "the hook fills in the position";
  EXPECT_EQ(sent.type, 9);
  EXPECT_EQ(sent.requestedBy, 12);
  EXPECT_EQ(sent.severity, 4);
  EXPECT_EQ(sent.status, 1);
  // Local time, without a zone.
  EXPECT_EQ(sent.createdAt, s("2025-09-01T14:05:09.000"));
  EXPECT_EQ(sent.zoneId, std::nullopt);
  EXPECT_EQ(sent.assignedTo, std::nullopt);
  EXPECT_TRUE(hook_->reports[0].media.isEmpty());
}

TEST_F(IncidentDetailsPageTest, TheReporterIsNamedFromTheUsersTable) {
  // Between them the rows cover how a name is put together: blanks at the ends are cut, a null or
  // empty part is dropped, and a name with nothing left falls back to the guard's number. So "Ann"
  // and " Lee " give "Ann Lee", and user 23 becomes "Guard #23".
  insertRow(s("users"), {{s("id"), 21}, {s("first_name"), s("  Ann ")}, {s("last_name"), QVariant()}});
  insertRow(s("users"), {{s("id"), 22}, {s("first_name"), s("Ann")}, {s("last_name"), s(" Lee ")}});
  insertRow(s("users"), {{s("id"), 23}, {s("first_name"), s(" ")}, {s("last_name"), s("")}});
  // User 12 has no row and falls back to the number as well. An absent user and user 0 have no
  // number to show and get the general text.
  const std::pair<std::optional<qint64>, const char*> cases[] = {
      {std::nullopt, "Reported by: Unknown Reporter"},
      {0, "Reported by: Unknown Reporter"},
      {12, "Reported by: Guard #12"},
      {21, "Reported by: Ann"},
      {22, "Reported by: Ann Lee"},
      {23, "Reported by: Guard #23"},
  };
  for (const auto& [userId, line] : cases) {
    IncidentDetailsPageState& form = open(userId);
    // The form shows first, the look-up follows.
    EXPECT_EQ(form.reporterLine(), s("Reported by: Loading...")) << userId.value_or(-1);
    // The name has no value until the look-up has ended, which is what the wait below goes by.
    EXPECT_FALSE(form.reporterName());
    ASSERT_TRUE(spinUntil([&form] { return form.reporterName().has_value(); }, 10000));
    EXPECT_EQ(form.reporterLine(), s(line)) << userId.value_or(-1);
  }
  // The lookup is a bound query, never text put together from the id.
  const auto& statements = this->statements();
  // The rows above were inserted past the recorder, so the first statement found here is one the
  // form caused.
  const auto lookup = std::find_if(statements.begin(), statements.end(), [](const testing::RecordedStatement& each) {
    return each.sql.contains(s("FROM users"));
  });
  ASSERT_NE(lookup, statements.end());
  EXPECT_EQ(lookup->sql, s("SELECT first_name, last_name FROM users WHERE id = ? LIMIT 1"));
}

TEST_F(IncidentDetailsPageTest, ADoubleTapSendsOneReportAndASuccessClearsTheFormOnce) {
  // Holds back the first answer, so that the second tap falls in the time when the form is still
  // submitting.
  testing::Gate gate;
  hook_->gate = &gate;
  IncidentDetailsPageState& form = open();
  // A photo is attached so that the clearing at the end has an attachment to remove too.
  finish(form.addGalleryFiles({writePicture(galleryPath("a.jpg"), {64, 48}, "JPEG")}));
  form.setSeverity(2);
  form.setDescription(s("Smoke"));
  form.submit();
  form.submit();
  EXPECT_TRUE(form.submitting());
  ASSERT_TRUE(spinUntil([&] { return hook_->reports.size() == 1; }, 10000));
  keltrin::testing::spinFor(20);
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return !submitted_.isEmpty(); }, 10000));
  // The state machine hands reports to the hook one at a time, so a second report would reach it
  // only after the first was answered. This wait gives it that chance before the count.
  keltrin::testing::spinFor(20);
  EXPECT_EQ(hook_->reports.size(), 1);
  EXPECT_EQ(submitted_, (QList<std::optional<qint64>>{4242}));
  EXPECT_FALSE(form.submitting());
  EXPECT_EQ(form.severity(), 0);
  EXPECT_TRUE(form.description().isEmpty());
  EXPECT_TRUE(form.attachments().isEmpty());
  // The cleared form has severity 0 and no description, the very values a refused save marks as
  // errors.
  EXPECT_FALSE(form.severityError() || form.descriptionError()) << "a cleared form shows no errors";
}

TEST_F(IncidentDetailsPageTest, AFailedSaveShowsTheMessageAndKeepsEverything) {
  hook_->error = s("Incident report failed: disk full");
  IncidentDetailsPageState& form = open();
  finish(form.addGalleryFiles({writePicture(galleryPath("a.jpg"), {64, 48}, "JPEG")}));
  form.setSeverity(3);
  form.setDescription(s("Leak"));
  form.submit();
  ASSERT_TRUE(spinUntil([&] { return !toasts_.isEmpty(); }, 10000));
  EXPECT_EQ(toasts_, QStringList{s("Incident report failed: disk full")});
  EXPECT_FALSE(form.submitting());
  EXPECT_EQ(form.severity(), 3);
  EXPECT_EQ(form.description(), s("Leak"));
  // The photo stays attached, so another try carries the same media.
  EXPECT_EQ(form.attachments().size(), 1);
  EXPECT_TRUE(submitted_.isEmpty());
  // The guard can send it again.
  hook_->error.reset();
  // Nothing is typed again: the values the form kept are enough for the second try.
  form.submit();
  ASSERT_TRUE(spinUntil([&] { return submitted_.size() == 1; }, 10000));
}

// A store that fails the same way again is heard of again: each tap reaches the store, each
// failure shows its message and frees the button; no spinner is left turning.
TEST_F(IncidentDetailsPageTest, AFailureThatRepeatsIsShownEachTimeAndFreesTheButton) {
  hook_->error = s("Incident report failed: disk full");
  IncidentDetailsPageState& form = open();
  form.setSeverity(3);
  form.setDescription(s("Leak"));
  // The error text is the same each time, which matters because a state equal to the current one
  // is not published again. Tap 2 has to bring the toasts to two and tap 3 to three, with the
  // button free after each.
  for (int tap = 1; tap <= 3; ++tap) {
    form.submit();
    ASSERT_TRUE(spinUntil([&] { return toasts_.size() == tap && !form.submitting(); }, 10000))
        << "tap " << tap << ": " << toasts_.size() << " messages, submitting " << form.submitting();
  }
  EXPECT_EQ(hook_->reports.size(), 3);
  EXPECT_EQ(toasts_, QStringList(3, s("Incident report failed: disk full")));
  EXPECT_EQ(form.description(), s("Leak"));
}

// Two voice notes picked together, within one millisecond, are two notes: removing or playing
// one touches only that one.
TEST_F(IncidentDetailsPageTest, VoiceNotesPickedTogetherHaveIdsOfTheirOwn) {
  // The clock does not move in this test, so the time alone cannot tell the three notes apart.
  IncidentDetailsPageState& form = open();
  QStringList picked;
  for (const char* name : {"first.m4a", "second.m4a", "third.m4a"}) {
    QFile file(galleryPath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("m4a");
    picked << file.fileName();
  }
  finish(form.addGalleryFiles(picked));
  ASSERT_EQ(form.voiceNotes().size(), 3);
  const QString first = form.voiceNotes()[0].id;
  const QString second = form.voiceNotes()[1].id;
  EXPECT_NE(first, second);
  EXPECT_NE(second, form.voiceNotes()[2].id);
  EXPECT_NE(first, form.voiceNotes()[2].id);

  finish(form.togglePlaybackTask(second));
  EXPECT_EQ(form.playingNoteId(), second);
  // One player call for the one note that was chosen; the other two were not touched.
  EXPECT_EQ(player_->calls, QStringList{s("play second.m4a")});
  // The second note moves from index 1 to index 0, so the form has to know the playing note by its
  // id and not by its place.
  form.removeVoiceNote(first);
  ASSERT_EQ(form.voiceNotes().size(), 2);
  EXPECT_EQ(form.voiceNotes()[0].id, second);
  EXPECT_EQ(form.playingNoteId(), second) << "removing another note stopped this one";
}

TEST_F(IncidentDetailsPageTest, GalleryPicksAreSortedByKindAndTheRestSkippedOnce) {
  IncidentDetailsPageState& form = open();
  QStringList picks;
  // Eight picks: two photos, two videos and a voice note are taken, and the other three are left
  // out with a single toast. The capitals in b.PNG and g.MOV check that the case of an extension
  // does not matter.
  for (const char* name : {"a.jpg", "b.PNG", "c.heic", "d.webp", "e.txt", "f.mp4", "g.MOV", "h.m4a"}) {
    const QString path = galleryPath(name);
    if (QString::fromLatin1(name).endsWith(s("jpg"))) {
      writePicture(path, {64, 48}, "JPEG");
    } else if (QString::fromLatin1(name).endsWith(s("PNG"))) {
      writePicture(path, {40, 30}, "PNG");
    } else {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      // No real media: videos and voice notes are told apart by name here, and their contents are
      // not looked at.
      file.write("bytes");
    }
    picks << path;
  }
  finish(form.addGalleryFiles(picks));

  const auto& attachments = form.attachments();
  ASSERT_EQ(attachments.size(), 4);
  EXPECT_EQ(attachments[0].fileName, s("incident_photo_20250901_140509.jpg"));
  // Both photos fall on the same second, so the second gets a number. Videos are counted apart
  // from photos, which is why the first video has none.
  EXPECT_EQ(attachments[1].fileName, s("incident_photo_20250901_140509_2.jpg")) << "a PNG is a JPEG photo too";
  EXPECT_EQ(attachments[2].fileName, s("incident_video_20250901_140509.mp4"));
  // The pick was g.MOV, yet its name in the report ends in mp4.
  EXPECT_EQ(attachments[3].fileName, s("incident_video_20250901_140509_2.mp4"));
  EXPECT_EQ(attachments[2].localPath, galleryPath("f.mp4")) << "a video is neither copied nor re-encoded";
  ASSERT_EQ(form.voiceNotes().size(), 1);
  EXPECT_EQ(form.voiceNotes()[0].fileName, s("incident_voice_note_20250901_140509.m4a"));
  EXPECT_EQ(form.voiceNotes()[0].path, galleryPath("h.m4a"));
  EXPECT_EQ(toasts_, QStringList{s("Unsupported file types were skipped")});

  // Both photos are JPEG files of the private folder now; the guard's own files stay as they were.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(media_capture_folder::contains(attachments[i].localPath)) << attachments[i].localPath.toStdString();
    EXPECT_EQ(QImageReader(attachments[i].localPath).format(), QByteArray("jpeg"));
    QFile file(attachments[i].localPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(attachments[i].decodedImage(), file.readAll()) << "the data and the file are the same bytes";
    // Neither the group nor others may read the copy.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
  }
  // The conversion worked on a copy, so the guard's picture is still a PNG.
  EXPECT_EQ(QImageReader(galleryPath("b.PNG")).format(), QByteArray("png"));

  // A name freed by a removal is given again.
  form.removeAttachment(0);
  finish(form.addGalleryFiles({galleryPath("a.jpg")}));
  EXPECT_EQ(form.attachments().last().fileName, s("incident_photo_20250901_140509.jpg"));
}

// A picked file that no picture can be read from (empty, or not what its name says) still goes
// with the report as its own bytes, but the form offers no thumbnail of it, which the screen
// could only fail to decode: its row shows the placeholder. A real photo, and its cut, have one.
TEST_F(IncidentDetailsPageTest, APictureThatCannotBeDecodedHasNoThumbnail) {
  IncidentDetailsPageState& form = open();
  const QString empty = galleryPath("empty.jpg");
  const QString text = galleryPath("note.png");
  for (const auto& [path, bytes] : {std::pair{empty, QByteArray()}, std::pair{text, QByteArray("not a picture")}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  // The order of the picks fixes the indices below: 0 is the empty file, 1 the text and 2 the real
  // photo.
  finish(form.addGalleryFiles({empty, text, writePicture(galleryPath("door.jpg"), {64, 48}, "JPEG")}));

  ASSERT_EQ(form.attachments().size(), 3);
  EXPECT_EQ(form.attachments()[0].decodedImage(), QByteArray()) << "the empty file goes as it is";
  EXPECT_EQ(form.attachments()[1].decodedImage(), QByteArray("not a picture"));
  // Reads the paths from the rows the screen is given. An empty path stands for the placeholder.
  const auto thumbnails = [&form] {
    QStringList paths;
    for (const QVariant& row : form.attachmentRows()) paths << row.toMap().value(s("path")).toString();
    return paths;
  };
  // Worked out anew at each call, because cropping may give the photo another file.
  const auto expected = [&form] { return QStringList{QString(), QString(), form.attachments()[2].localPath}; };
  // Joined into one text so that a failure prints readable paths and the two empty ones can still
  // be seen.
  EXPECT_EQ(thumbnails().join(u'|').toStdString(), expected().join(u'|').toStdString());
  EXPECT_FALSE(QImage(thumbnails().value(2)).isNull());

  finish(form.cropAttachmentTask(2));
  EXPECT_EQ(thumbnails().join(u'|').toStdString(), expected().join(u'|').toStdString());
  // Half of 64 is 32, and the height stays at 48.
  EXPECT_EQ(QImage(thumbnails().value(2)).size(), QSize(32, 48)) << "the cut is the thumbnail";
}

TEST_F(IncidentDetailsPageTest, PayloadsComeInOrderWithTheirTypesAndFiles) {
  IncidentDetailsPageState& form = open();
  finish(form.addGalleryFiles({galleryPath("clip.mp4")}));  // not there: still a video of that path
  cameraPicture_ = writePicture(capturePath("camera.jpg"), {640, 480}, "JPEG");
  finish(form.takePhotoTask());
  finish(form.toggleRecordingTask());
  // Moves the clock between start and stop. The note's name then carries 140511, the time when it
  // was stopped, and not 140509, when it began.
  clock_->setNow(clock_->nowUtc().addSecs(2));
  finish(form.toggleRecordingTask());
  form.setSeverity(1);
  form.setDescription(s("Noise"));
  form.submit();
  ASSERT_TRUE(spinUntil([&] { return !hook_->reports.isEmpty(); }, 10000));

  const QList<IncidentMediaAttachmentPayload>& media = hook_->reports[0].media;
  ASSERT_EQ(media.size(), 3);
  EXPECT_EQ(media[0].fileName, s("incident_video_20250901_140509.mp4"));
  EXPECT_EQ(media[0].mimeType, s("video/mp4"));
  EXPECT_EQ(media[0].localPath, galleryPath("clip.mp4"));
  // Only the photo carries its bytes in the payload. The video and the voice note are handed over
  // by path.
  EXPECT_EQ(media[0].base64Data, std::nullopt);
  EXPECT_EQ(media[1].fileName, s("incident_photo_20250901_140509.jpg"));
  EXPECT_EQ(media[1].mimeType, s("image/jpeg"));
  EXPECT_TRUE(media_capture_folder::contains(media[1].localPath));
  ASSERT_TRUE(media[1].base64Data.has_value());
  EXPECT_EQ(media[2].fileName, s("incident_voice_note_20250901_140511.m4a"));
  EXPECT_EQ(media[2].mimeType, s("audio/m4a"));
  EXPECT_EQ(media[2].base64Data, std::nullopt);
  EXPECT_TRUE(media_capture_folder::contains(media[2].localPath));
  // The name on disk is separate from the name in the payload, so just its beginning is checked
  // here.
  EXPECT_TRUE(QFileInfo(media[2].localPath).fileName().startsWith(s("incident_voice_")));
}

TEST_F(IncidentDetailsPageTest, ACameraPhotoIsCutAndTheCutIsWhatTheReportCarries) {
  IncidentDetailsPageState& form = open();
  cameraPicture_ = writePicture(capturePath("camera.jpg"), {640, 480}, "JPEG");
  finish(form.takePhotoTask());
  ASSERT_EQ(form.attachments().size(), 1);
  EXPECT_EQ(cropTitles_, QStringList{s("Crop Photo")});
  const IncidentMediaAttachmentItem& photo = form.attachments()[0];
  const QImage kept(photo.localPath);
  EXPECT_EQ(kept.size(), QSize(320, 480)) << "the left half, as cut";
  // Column 300 lies near the right edge of the cut but far enough from the red and blue border at
  // 320 to be clear of JPEG blending.
  EXPECT_GT(qRed(kept.pixel(300, 240)), 200) << "nothing of the blue half is left";
  EXPECT_FALSE(QFileInfo::exists(cameraPicture_)) << "the uncut picture does not stay behind";
  // The cropper's own output is a step on the way, and it is removed once the form has made its
  // JPEG from it.
  EXPECT_EQ(QDir(media_capture_folder::path()).entryList({s("cut_*")}, QDir::Files), QStringList());

  // Cut again: the new cut replaces the file, and the crop's input goes.
  finish(form.cropAttachmentTask(0));
  const IncidentMediaAttachmentItem& again = form.attachments()[0];
  EXPECT_EQ(again.fileName, photo.fileName);
  // The second crop starts from the first cut and not from the camera's picture: 320 halves to
  // 160.
  EXPECT_EQ(QImage(again.localPath).size(), QSize(160, 480));
  // The bytes to be sent are renewed together with the file, or the report would carry the older
  // cut.
  EXPECT_EQ(again.decodedImage().value_or(QByteArray()).size(), QFileInfo(again.localPath).size());
  EXPECT_EQ(QDir(media_capture_folder::path()).entryList({s("crop_input_*")}, QDir::Files), QStringList());

  // A cancelled crop adds nothing, and leaves nothing of the picture behind.
  cancelCrop_ = true;
  cameraPicture_ = writePicture(capturePath("second.jpg"), {64, 48}, "JPEG");
  finish(form.takePhotoTask());
  EXPECT_EQ(form.attachments().size(), 1);
  EXPECT_FALSE(QFileInfo::exists(cameraPicture_));
}

TEST_F(IncidentDetailsPageTest, TheCameraCallbacksFrameTheCaptureAlsoWhenItFails) {
  IncidentDetailsPageState& form = open();
  cameraFails_ = true;
  finish(form.takePhotoTask());
  // The barcode reader is turned on again although the camera threw, so a failed capture does not
  // leave it off.
  EXPECT_EQ(frame_, (QStringList{s("barcode off"), s("camera"), s("barcode on")}));
  EXPECT_TRUE(form.attachments().isEmpty());
  cameraFails_ = false;
  cameraPicture_ = writePicture(capturePath("camera.jpg"), {64, 48}, "JPEG");
  finish(form.takePhotoTask());
  // Three entries for each of the two captures.
  EXPECT_EQ(frame_.size(), 6);
  EXPECT_EQ(form.attachments().size(), 1);
}

TEST_F(IncidentDetailsPageTest, ARecordedVideoIsTrimmedAndABackOutAddsNothing) {
  IncidentDetailsPageState& form = open();
  recordedVideo_ = capturePath("recorded.mp4");
  // Creates an empty file, closed at the end of the statement. There has to be something on disk
  // whose removal can be checked.
  QFile(recordedVideo_).open(QIODevice::WriteOnly);
  trimResult_ = std::nullopt;
  finish(form.recordVideoTask());
  EXPECT_EQ(trimmed_, QStringList{recordedVideo_});
  EXPECT_TRUE(form.attachments().isEmpty());

  // Made anew, so the second pass does not depend on what the first one did with the file.
  QFile(recordedVideo_).open(QIODevice::WriteOnly);
  trimResult_ = capturePath("trimmed.mp4");
  finish(form.recordVideoTask());
  ASSERT_EQ(form.attachments().size(), 1);
  // The trimmed file is not created here: the form takes the trimmer's path as its answer, without
  // a copy.
  EXPECT_EQ(form.attachments()[0].localPath, *trimResult_);
  EXPECT_FALSE(form.attachments()[0].isImage);
  EXPECT_FALSE(QFileInfo::exists(recordedVideo_)) << "the untrimmed recording is replaced by the cut";
}

TEST_F(IncidentDetailsPageTest, VoiceNotesPlayOneAtATimeAndRecordingStopsPlayback) {
  IncidentDetailsPageState& form = open();

  for (int i = 0; i < 2; ++i) {
    finish(form.toggleRecordingTask());
    ASSERT_TRUE(form.recording());
    ASSERT_TRUE(spinUntil([&] { return form.elapsedMs() >= 1000; }, 10000)) << "the timer counts";
    finish(form.toggleRecordingTask());
    // Moves the clock a little, so the two notes do not begin at the same moment.
    clock_->setNow(clock_->nowUtc().addMSecs(5));
  }
  ASSERT_EQ(form.voiceNotes().size(), 2);
  EXPECT_GE(form.voiceNotes()[0].duration.count(), 1000);
  const QString first = form.voiceNotes()[0].id;
  const QString second = form.voiceNotes()[1].id;

  finish(form.togglePlaybackTask(first));
  EXPECT_EQ(form.playingNoteId(), first);
  finish(form.togglePlaybackTask(first));
  // The second tap on the same note pauses it instead of starting it over.
  EXPECT_EQ(form.pausedNoteId(), first);
  // Dragging a paused note moves it without playing it.
  form.beginSeek();
  form.seekTo(1234.6);
  // 1234.6 is rounded to the nearest millisecond, giving 1235.
  EXPECT_EQ(form.notePositionMs(), 1235);
  EXPECT_EQ(form.pausedNoteId(), first);
  finish(form.togglePlaybackTask(second));
  EXPECT_EQ(form.playingNoteId(), second);
  EXPECT_TRUE(form.pausedNoteId().isEmpty());
  // Dragging during playback resumes at the drop point.
  form.beginSeek();
  form.seekTo(99999);
  // The player gave a length of 2000 for the note, so a drag to 99999 ends there.
  EXPECT_EQ(form.notePositionMs(), 2000) << "held at the length";

  // A recording stops the note that plays first.
  finish(form.toggleRecordingTask());
  EXPECT_TRUE(form.playingNoteId().isEmpty());
  EXPECT_EQ(form.noteLengthMs(), 0);
  finish(form.toggleRecordingTask());
  // The first note is played, paused by the second tap, paused again when the drag begins and
  // moved to 1235, with no resume as it was not playing. The second note is played, paused for its
  // drag, moved to 2000 and resumed, and the recording then stops it.
  EXPECT_EQ(player_->calls, (QStringList{s("play ") + QFileInfo(form.voiceNotes()[0].path).fileName(), s("pause"),
                                         s("pause"), s("seek 1235"), s("play ") + QFileInfo(form.voiceNotes()[1].path).fileName(),
                                         s("pause"), s("seek 2000"), s("resume"), s("stop")}));

  // Removing the note that plays stops it.
  finish(form.togglePlaybackTask(first));
  form.removeVoiceNote(first);
  EXPECT_TRUE(form.playingNoteId().isEmpty());
  // The recording above added a third note, and the removal brings the count back to two.
  EXPECT_EQ(form.voiceNotes().size(), 2);
  EXPECT_EQ(player_->calls.last(), s("stop"));
}

// A computer without a sound input, or one whose input does not start, records nothing and says
// that there is no microphone: there is no permission to give on it.
TEST_F(IncidentDetailsPageTest, WithoutASoundInputAVoiceNoteSaysThereIsNoMicrophone) {
  IncidentDetailsPageState& form = open();
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // The first case has no input at all. The second finds one, but its start is refused. Both lead
  // to the same message, and the reason for the refusal is not shown.
  const Case cases[] = {
      {"no sound input", [this] { recorder_->present = false; }},
      {"an input that does not start", [this] { recorder_->refusal = s("the device is busy"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toasts_.clear();
    // The first case leaves the input absent, so it is put back before each case is arranged.
    recorder_->present = true;
    c.arrange();
    finish(form.toggleRecordingTask());
    EXPECT_EQ(toasts_.join(u'|').toStdString(), "No microphone is available for voice notes.");
    EXPECT_FALSE(form.recording());
    // Checked on the recorder too, so the form and the device agree that nothing is running.
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_TRUE(form.voiceNotes().isEmpty());
  }
  // With its input back, the same form records.
  recorder_->present = true;
  finish(form.toggleRecordingTask());
  EXPECT_TRUE(form.recording());
  finish(form.toggleRecordingTask());
  EXPECT_EQ(form.voiceNotes().size(), 1);
}

TEST_F(IncidentDetailsPageTest, DurationsShowMinutesAndSecondsOnly) {
  // Parts of a second are cut off, so 59,999 ms shows 00:59. Minutes start again after an hour: 75
  // minutes leave 15 and show as 15:00. A negative length counts as zero.
  const std::pair<qint64, const char*> cases[] = {
      {0, "00:00"}, {7'000, "00:07"}, {59'999, "00:59"}, {61'000, "01:01"}, {75 * 60'000, "15:00"}, {-5, "00:00"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(IncidentDetailsPageState::formatDuration(ms), s(text)) << ms;
}

}  // namespace
}  // namespace gt
