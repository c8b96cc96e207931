/*
 * Packs ZIP archives, extracts them with SyncArchive and compares the files on disk with the
 * ExtractionResult. Entries from file() go through zipBytes() into inner archives and through
 * writeArchive() into all.zip, which extract() unpacks in the same working directory; another test
 * packs with 7z and bsdtar instead. Up to three kinds of archive are involved: the outer one,
 * image archives in folders below images/, and all_lists.zip. The fixture's cancelled_ flag goes
 * into each extraction. A test that extracts more than once empties the working directory in
 * between, so files of an earlier run cannot satisfy a later check.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <locale.h>
#include <string>

#include "ktr_server_sync/sync/sync_archive.h"
#include "ktr_server_sync/tests/database_test_support.h"
#include "tools/sim_server/sim_zip.h"

namespace ktr {
namespace {

using keltrin::sim::ZipEncryption;
using keltrin::sim::ZipEntry;
using testing::readBytes;

// The default of writeArchive() and the fixed password of extract(), so a test gets a password
// mismatch only by packing with a different one.
const QByteArray kArchivePassword = "device-credential-7f3a";

ZipEntry file(const QString& name, const QByteArray& data) { return {name, data, ZipEntry::Kind::file}; }

// Every file below `root`, relative, sorted.
QStringList filesBelow(const QString& root) {
  // Hidden and system files are listed too, so a stray dot file breaks an exact comparison.
  // Folders are not listed: an empty one such as "data/" has to be checked for separately.
  QStringList found;
  QDirIterator entries(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
  while (entries.hasNext()) found << QDir(root).relativeFilePath(entries.next());
  // QString compares by code unit, not by locale: "13.JPG" comes before "99.jpg", and "équipes"
  // after every name that starts with an ASCII letter. Expected lists have to be written in that
  // order.
  found.sort();
  return found;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty temporary
// folder and a cleared cancel flag.
class SyncArchiveTest : public ::testing::Test {
 protected:
  // The archive as the pass downloaded it, in the pass's working directory.
  QString writeArchive(const QList<ZipEntry>& entries, ZipEncryption encryption = ZipEncryption::aes256,
                       const QByteArray& password = kArchivePassword) {
    // Tests remove the whole working directory between runs, so it is made again here before the
    // archive is written into it.
    QDir().mkpath(work());
    const QString path = QDir(work()).filePath(QStringLiteral("all.zip"));
    QString error;
    // A GoogleTest ASSERT cannot be used in a function that returns a value. After a failure here
    // the path is still returned, and the extraction that follows fails as well.
    EXPECT_TRUE(keltrin::sim::writeZip(path, entries, password, encryption, &error)) << error.toStdString();
    return path;
  }

  // Always extracts with kArchivePassword. A test that needs another password at this end calls
  // SyncArchive::extract() directly.
  ExtractionResult extract(const QString& archive, const SyncArchive::ProgressFn& progress = {}) {
    return SyncArchive::extract(archive, work(), kArchivePassword, cancelled_, progress);
  }

  // The pass's working directory sits in "outzip" of the test's own folder, so a write outside
  // it shows up beside it.
  QString work() const { return QDir(root_.path()).filePath(QStringLiteral("outzip/sync_1_1")); }

  // Deletes itself with all its contents when the fixture is destroyed, so tests need no clean-up
  // of their own.
  QTemporaryDir root_;
  // Atomic and held by the fixture, so a progress callback can set it while extract() is still
  // running.
  std::atomic_bool cancelled_{false};
};

// Covers where the files of each level land. An image archive unpacks into the folder it lies in,
// while all_lists.zip unpacks into the working directory itself even though it lies in data/.
TEST_F(SyncArchiveTest, ExtractsEveryLevelWithEitherEncryption) {
  for (const ZipEncryption encryption : {ZipEncryption::aes256, ZipEncryption::zipCrypto}) {
    SCOPED_TRACE(encryption == ZipEncryption::aes256 ? "AES" : "ZipCrypto");
    // The second round must start empty, or the files left by the AES round would hide a ZipCrypto
    // extraction that wrote nothing.
    QDir(work()).removeRecursively();
    // Two images and one text file: all three must be extracted, but only the images may be
    // reported. The upper-case ".JPG" must count as an image.
    const QByteArray pictures = keltrin::sim::zipBytes(
        {file(QStringLiteral("12.png"), "png-12"), file(QStringLiteral("13.JPG"), "jpg-13"),
         file(QStringLiteral("notes.txt"), "not an image")},
        kArchivePassword, encryption);
    const QByteArray maps = keltrin::sim::zipBytes({file(QStringLiteral("5.bmp"), "bmp-5")}, kArchivePassword, encryption);
    // Repeats users.csv with other contents to show which level wins, and holds an image that must
    // be written but not reported in result.images.
    const QByteArray nested = keltrin::sim::zipBytes(
        {file(QStringLiteral("groups.csv"), "id,name\n1,All\n"), file(QStringLiteral("users.csv"), "id\n2\n"),
         file(QStringLiteral("items/3/7.gif"), "gif-7")},
        kArchivePassword, encryption);
    // The same picture archive is packed twice. The one directly in images/picture is opened; the
    // one in images/picture/deeper must stay a plain file.
    const QString archive = writeArchive(
        {file(QStringLiteral("headers.txt"), "&server_version=7&users_count=1"),
         {QStringLiteral("data/"), {}, ZipEntry::Kind::directory},
         file(QStringLiteral("users.csv"), "id\n1\n"),
         file(QStringLiteral("sub/dir/badges.csv"), "id\n5\n"),
         file(QStringLiteral("images/picture/99.jpg"), "loose-99"),
         file(QStringLiteral("images/picture/pictures_1.zip"), pictures),
         file(QStringLiteral("images/picture/deeper/pictures_2.zip"), pictures),
         file(QStringLiteral("images/map_view/maps.zip"), maps),
         file(QStringLiteral("data/all_lists.zip"), nested)},
        encryption);

    const ExtractionResult result = extract(archive);
    ASSERT_EQ(result.status, ExtractionResult::Status::extracted) << result.error.toStdString();
    EXPECT_EQ(result.resultText(), work());
    // An exact list, so it also proves what is gone: all.zip, pictures_1.zip, maps.zip and
    // all_lists.zip are no longer there after they were unpacked. Only the unopened pictures_2.zip
    // remains.
    EXPECT_EQ(filesBelow(work()),
              (QStringList{QStringLiteral("groups.csv"), QStringLiteral("headers.txt"),
                           QStringLiteral("images/map_view/5.bmp"), QStringLiteral("images/picture/12.png"),
                           QStringLiteral("images/picture/13.JPG"), QStringLiteral("images/picture/99.jpg"),
                           QStringLiteral("images/picture/deeper/pictures_2.zip"),
                           QStringLiteral("images/picture/notes.txt"), QStringLiteral("items/3/7.gif"),
                           QStringLiteral("sub/dir/badges.csv"), QStringLiteral("users.csv")}));
    // The nested archive's file replaced the outer one of the same name.
    EXPECT_EQ(readBytes(QDir(work()).filePath(QStringLiteral("users.csv"))), QByteArray("id\n2\n"));
    EXPECT_EQ(readBytes(QDir(work()).filePath(QStringLiteral("images/picture/13.JPG"))), QByteArray("jpg-13"));
    // Images of the image archives go to the picture step, not the loose ones.
    QStringList images = result.images;
    // The order in which image archives are handled is not part of this check, so the list is
    // sorted before it is compared.
    images.sort();
    EXPECT_EQ(images, (QStringList{QDir(work()).filePath(QStringLiteral("images/map_view/5.bmp")),
                                   QDir(work()).filePath(QStringLiteral("images/picture/12.png")),
                                   QDir(work()).filePath(QStringLiteral("images/picture/13.JPG"))}));
    EXPECT_TRUE(result.skippedEntries.isEmpty());
  }
}

// The counterpart of the test above: without any image archive, the loose images of the outer
// archive are reported instead, whatever folder they are in.
TEST_F(SyncArchiveTest, LooseImagesGoToThePictureStepWhenNoImageArchiveGaveAny) {
  const QString archive = writeArchive({file(QStringLiteral("headers.txt"), "&x=1"),
                                        file(QStringLiteral("images/picture/4.PNG"), "png-4"),
                                        file(QStringLiteral("maps/2.jpeg"), "jpeg-2")},
                                       ZipEncryption::zipCrypto);
  QStringList texts;
  // The callback receives updates for several kinds of field. Only progressText is collected, and
  // the comparison below demands exactly one such text for this archive.
  const ExtractionResult result = extract(archive, [&texts](SyncArchive::ProgressField field, const QString& text) {
    if (field == SyncArchive::ProgressField::progressText) texts << text;
  });
  ASSERT_EQ(result.status, ExtractionResult::Status::extracted);
  EXPECT_EQ(result.images, (QStringList{QDir(work()).filePath(QStringLiteral("images/picture/4.PNG")),
                                        QDir(work()).filePath(QStringLiteral("maps/2.jpeg"))}));
  EXPECT_EQ(texts, QStringList{QStringLiteral("Processing In-Memory Images...")});
  // A successful extraction deletes the archive it was given, so a caller that wants to extract it
  // again needs a copy.
  EXPECT_FALSE(QFileInfo::exists(archive));
}

TEST_F(SyncArchiveTest, EntriesThatWouldLeaveTheirFolderAreSkippedAtEveryLevel) {
  // Each file or link that must not appear has a name with "escaped-" in it, which the checks
  // below rely on. The symlink points at the test's own folder, so if it were created, the entry
  // after it would be written through it to a place outside the working directory.
  const QList<ZipEntry> hostile = {
      file(QStringLiteral("../escaped-parent.txt"), "x"),
      file(QStringLiteral("/../escaped-rooted-parent.txt"), "x"),
      file(QStringLiteral("a/../../escaped-climb.txt"), "x"),
      file(QStringLiteral("..\\escaped-backslash.txt"), "x"),
      file(QStringLiteral("folder\\escaped-inner-backslash.txt"), "x"),
      file(QStringLiteral("C:/escaped-drive.txt"), "x"),
      file(QStringLiteral("c:escaped-drive-relative.txt"), "x"),
      file(QStringLiteral("//C:/escaped-rooted-drive.txt"), "x"),
      {QStringLiteral("escaped-link"), root_.path().toUtf8(), ZipEntry::Kind::symlink},
      file(QStringLiteral("escaped-link/through-link.txt"), "x"),
  };
  // A name from the root is the same name relative to the folder, at every level.
  QList<ZipEntry> images = hostile;
  // A leading slash is dropped rather than refused: "/rooted.png" in this archive must end up as
  // images/picture/rooted.png.
  images += {file(QStringLiteral("fine.png"), "png"), file(QStringLiteral("/rooted.png"), "png")};
  QList<ZipEntry> nested = hostile;
  // Several leading slashes are dropped together, so "///tmp/rooted-nested.csv" becomes
  // tmp/rooted-nested.csv below the working directory and not a file in the system's /tmp.
  nested += {file(QStringLiteral("nested-fine.csv"), "id\n"), file(QStringLiteral("///tmp/rooted-nested.csv"), "id\n")};
  QList<ZipEntry> outer = hostile;
  outer += {file(QStringLiteral("headers.txt"), "&x=1"), file(QStringLiteral("/rooted-outer.txt"), "x"),
            file(QStringLiteral("images/picture/p.zip"), keltrin::sim::zipBytes(images, kArchivePassword, ZipEncryption::aes256)),
            file(QStringLiteral("all_lists.zip"), keltrin::sim::zipBytes(nested, kArchivePassword, ZipEncryption::aes256))};

  // Skipped entries do not make the extraction fail; the status stays "extracted" and the names
  // are reported in skippedEntries.
  const ExtractionResult result = extract(writeArchive(outer));
  ASSERT_EQ(result.status, ExtractionResult::Status::extracted) << result.error.toStdString();

  // Nothing outside the working directory: beside it there is only the directory itself.
  EXPECT_EQ(QDir(root_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("outzip")});
  EXPECT_EQ(QDir(QDir(root_.path()).filePath(QStringLiteral("outzip"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("sync_1_1")});
  // Needed besides the two listings above: from images/picture, "../escaped-parent.txt" would land
  // in images/, which is still inside the working directory. Only the file's own name is tested,
  // so escaped-link/through-link.txt, whose folder carries the prefix, passes.
  for (const QString& path : filesBelow(root_.path())) {
    EXPECT_FALSE(QFileInfo(path).fileName().startsWith(QLatin1String("escaped-"))) << path.toStdString();
  }
  // The good entries arrived.
  EXPECT_TRUE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("images/picture/fine.png"))));
  EXPECT_TRUE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("nested-fine.csv"))));
  EXPECT_TRUE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("images/picture/rooted.png"))));
  EXPECT_TRUE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("tmp/rooted-nested.csv"))));
  EXPECT_TRUE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("rooted-outer.txt"))));
  // The link itself was never made, so a later entry under its name is an ordinary folder.
  EXPECT_FALSE(QFileInfo(QDir(work()).filePath(QStringLiteral("escaped-link"))).isSymLink());
  // Each hostile entry was skipped at each of the three levels (the one under the skipped link
  // is harmless and written).
  for (const ZipEntry& entry : hostile) {
    if (entry.name.startsWith(QLatin1String("escaped-link/"))) continue;
    // The count is three because the same list was packed into the outer archive, p.zip and
    // all_lists.zip. Names are reported exactly as they stand in the archive, with their slashes
    // and backslashes.
    EXPECT_EQ(result.skippedEntries.count(entry.name), 3) << entry.name.toStdString();
  }
}

// A service often runs under the "C" locale, whose character set is ASCII; the server names its
// files in UTF-8 all the same, at every level of the archive.
TEST_F(SyncArchiveTest, NamesBeyondAsciiAreExtractedWhateverTheLocale) {
  // Copied into a string because a later setlocale() call may overwrite the text that the returned
  // pointer refers to.
  const std::string before = setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    // If the locale is not installed, setlocale() returns null and leaves the current one in
    // place, so leaving the test here needs no restoring.
    ASSERT_TRUE(setlocale(LC_ALL, locale));
    QDir(work()).removeRecursively();
    const QByteArray pictures =
        keltrin::sim::zipBytes({file(QStringLiteral("Zoë.png"), "png")}, kArchivePassword, ZipEncryption::aes256);
    const QByteArray nested = keltrin::sim::zipBytes({file(QStringLiteral("équipes/données.csv"), "id\n2\n")},
                                                     kArchivePassword, ZipEncryption::aes256);
    const ExtractionResult result = extract(writeArchive({file(QStringLiteral("headers.txt"), "&x=1"),
                                                          file(QStringLiteral("café.csv"), "id\n1\n"),
                                                          file(QStringLiteral("images/picture/p.zip"), pictures),
                                                          file(QStringLiteral("all_lists.zip"), nested)}));
    // Neither the process's locale nor this thread's changed.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), locale);
    // Called with a null locale, uselocale() only asks. LC_GLOBAL_LOCALE means the thread has no
    // locale of its own, so a temporary one set during extraction must have been taken back.
    EXPECT_EQ(uselocale(locale_t(nullptr)), LC_GLOBAL_LOCALE);
    // Restored before the next ASSERT, which leaves the test on failure and would otherwise hand
    // this locale on to the tests that run after it.
    setlocale(LC_ALL, before.c_str());
    ASSERT_EQ(result.status, ExtractionResult::Status::extracted) << result.error.toStdString();
    EXPECT_EQ(result.skippedEntries, QStringList());
    EXPECT_EQ(filesBelow(work()), (QStringList{QStringLiteral("café.csv"), QStringLiteral("headers.txt"),
                                               QStringLiteral("images/picture/Zoë.png"),
                                               QStringLiteral("équipes/données.csv")}));
    EXPECT_EQ(readBytes(QDir(work()).filePath(QStringLiteral("café.csv"))), QByteArray("id\n1\n"));
    EXPECT_EQ(result.images, QStringList{QDir(work()).filePath(QStringLiteral("images/picture/Zoë.png"))});
  }
}

// Calls the two name checks directly, without an archive. Leading slashes are removed first and
// the rest is judged: "//C:/x.csv" leaves "C:/x.csv", which is refused for its drive, and "///"
// leaves nothing, which is refused too.
TEST_F(SyncArchiveTest, EntryNamesAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    QString name;
    // The name to write to, or no value when the entry must be skipped. A ".." component is
    // refused even where the path would stay inside, as in "a/../b", while "b..c" is an ordinary
    // name and "." is left as it is.
    std::optional<QString> safe;
  };
  const Case cases[] = {
      {QStringLiteral("headers.txt"), QStringLiteral("headers.txt")},
      {QStringLiteral("/headers.txt"), QStringLiteral("headers.txt")},
      {QStringLiteral("///a/b.csv"), QStringLiteral("a/b.csv")},
      {QStringLiteral("/etc/passwd"), QStringLiteral("etc/passwd")},
      {QStringLiteral("/../etc/passwd"), std::nullopt},
      {QStringLiteral("//C:/x.csv"), std::nullopt},
      {QStringLiteral("/a\\b"), std::nullopt},
      {QStringLiteral("///"), std::nullopt},
      {QStringLiteral("a/./b..c/d.csv"), QStringLiteral("a/./b..c/d.csv")},
      {QStringLiteral(".."), std::nullopt},
      {QStringLiteral("a/.."), std::nullopt},
      {QStringLiteral("a/../b"), std::nullopt},
      {QStringLiteral("a\\b"), std::nullopt},
      {QStringLiteral("D:b"), std::nullopt},
      {QStringLiteral("/"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SyncArchive::safeEntryName(c.name), c.safe) << c.name.toStdString();

  // Letter case does not matter, and only the last extension counts: "a.png.zip" is an archive,
  // and "png" without a dot has no extension at all.
  for (const char* name : {"a.jpg", "a.JPEG", "b/c.Gif", "x.bmp", "y.png"}) EXPECT_TRUE(SyncArchive::isImageName(QString::fromLatin1(name)));
  for (const char* name : {"a.jpgx", "png", "a.tiff", "a.png.zip"}) EXPECT_FALSE(SyncArchive::isImageName(QString::fromLatin1(name)));
}

// An archive packed by a common tool from the files of `folder`, named relative to it; false when
// the tool refuses (its output says why).
bool packWith(const QStringList& command, const QString& folder, QString* output) {
  QProcess tool;
  // File names in the command are relative, so running the tool inside the folder makes them the
  // entry names in the archive.
  tool.setWorkingDirectory(folder);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Both tools take the password in the locale's encoding: UTF-8 here.
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  tool.setProcessEnvironment(environment);
  // Error messages may come on either stream. Merged, both end up in `output`, which the caller
  // searches for the reason of a refusal.
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(command.first(), command.mid(1));
  // Waits at most 60 seconds. It is false as well when the tool could not be started, so a missing
  // tool counts as a failure to pack, with no output to explain it.
  const bool finished = tool.waitForFinished(60000);
  *output = QString::fromUtf8(tool.readAll());
  // The exit code means something only after a normal exit, so a crash is ruled out first.
  return finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// 7-Zip writes AES entries as "AE-2", whose CRC field is zero and whose data the authentication
// code protects; bsdtar streams its entries, their sizes in descriptors after the data.
struct Packer {
  const char* name;
  // A plain function pointer is enough because the lambdas below capture nothing. The first string
  // returned is the program, the others are its arguments.
  QStringList (*command)(const QString& archive, const QByteArray& password, const QStringList& files);
};
const Packer kPackers[] = {
    {"7-Zip AES-256",
     [](const QString& archive, const QByteArray& password, const QStringList& files) {
       // The password is attached to "-p" as a single argument. No shell is involved, so special
       // characters in it need no quoting.
       return QStringList{QStringLiteral("7z"), QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                          QStringLiteral("-p") + QString::fromUtf8(password), archive} +
              files;
     }},
    {"bsdtar AES-256",
     [](const QString& archive, const QByteArray& password, const QStringList& files) {
       return QStringList{QStringLiteral("bsdtar"), QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"),
                          QStringLiteral("zip:encryption=aes256"), QStringLiteral("--passphrase"),
                          QString::fromUtf8(password), QStringLiteral("-cf"), archive} +
              files;
     }},
};

// Checks that the extractor reads what independent packers write, and not only what the
// simulator's own ZIP writer produces. Each round packs once, then extracts three times: intact,
// with a wrong password, and damaged.
TEST_F(SyncArchiveTest, ArchivesPackedByTheCommonToolsAreApplied) {
  // More than the 1 MiB buffer, half of it incompressible, so entries are read in several turns.
  QByteArray users = "id,name\n";
  while (users.size() < 1200 * 1024) users += "4711,Ava Thompson\n";
  QByteArray noise(600 * 1024, Qt::Uninitialized);
  // A fixed seed gives the same bytes, and so the same test data, in every run.
  QRandomGenerator random(42);
  for (char& byte : noise) byte = char(random.bounded(256));
  // 614,400 random bytes become 819,200 Base64 characters. Compression can win back little more
  // than that growth, so the packed entry keeps a size of roughly 600 KiB.
  users += noise.toBase64();
  const QByteArray headers = "&server_version=7&users_count=1";
  const QByteArray picture = "png-" + noise.left(5000);

  // The second password is not ASCII. The packer and the extractor must derive the same key from
  // it, which works only if both use its UTF-8 bytes.
  for (const QByteArray& password : {QByteArray("device-credential-7f3a"), QString::fromUtf8("Zugangsdaten-äöü-認証").toUtf8()}) {
    for (const Packer& packer : kPackers) {
      SCOPED_TRACE(::testing::Message() << packer.name << ", password " << password.constData());
      // A new folder for each packer, because 7z's "a" command would add to an all.zip that is
      // already there instead of starting a new one.
      QTemporaryDir source;
      ASSERT_TRUE(QDir(source.path()).mkpath(QStringLiteral("images/picture")));
      testing::writeBytes(source.filePath(QStringLiteral("headers.txt")), headers);
      testing::writeBytes(source.filePath(QStringLiteral("users.csv")), users);
      testing::writeBytes(source.filePath(QStringLiteral("12.png")), picture);
      QString output;
      // The image archive is the tool's too, inside the tool's outer archive.
      const bool packed =
          packWith(packer.command(QStringLiteral("images/picture/pictures_1.zip"), password, {QStringLiteral("12.png")}),
                   source.path(), &output) &&
          packWith(packer.command(QStringLiteral("all.zip"), password,
                                  {QStringLiteral("headers.txt"), QStringLiteral("users.csv"),
                                   QStringLiteral("images/picture/pictures_1.zip")}),
                   source.path(), &output);
      if (!packed) {
        // 7-Zip refuses a password that is not ASCII for a ZIP archive; everything else packs.
        const bool ascii = std::all_of(password.begin(), password.end(), [](char c) { return uchar(c) < 0x80; });
        EXPECT_TRUE(QLatin1String(packer.name).startsWith(QLatin1String("7-Zip")) && !ascii) << output.toStdString();
        // Demands the specific reason, so that a 7z that is missing or fails for some other cause
        // is not taken for the expected refusal.
        EXPECT_TRUE(output.contains(QStringLiteral("E_INVALIDARG"))) << output.toStdString();
        continue;
      }
      QDir(work()).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(work()));
      const QString archive = QDir(work()).filePath(QStringLiteral("all.zip"));
      // The packed original stays in the source folder because extraction consumes its input.
      // QFile::copy() does not overwrite, so the working directory has to be emptied before each
      // copy.
      ASSERT_TRUE(QFile::copy(source.filePath(QStringLiteral("all.zip")), archive));

      // Called directly because the fixture's extract() would use kArchivePassword instead of this
      // round's password.
      const ExtractionResult result = SyncArchive::extract(archive, work(), password, cancelled_, {});
      ASSERT_EQ(result.status, ExtractionResult::Status::extracted) << result.error.toStdString();
      EXPECT_EQ(readBytes(QDir(work()).filePath(QStringLiteral("headers.txt"))), headers);
      EXPECT_EQ(readBytes(QDir(work()).filePath(QStringLiteral("users.csv"))), users);
      EXPECT_EQ(result.images, QStringList{QDir(work()).filePath(QStringLiteral("images/picture/12.png"))});
      EXPECT_EQ(readBytes(QDir(work()).filePath(QStringLiteral("images/picture/12.png"))), picture);

      // Their checks still hold: another password, or one byte of the data changed, fails.
      QDir(work()).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(work()));
      ASSERT_TRUE(QFile::copy(source.filePath(QStringLiteral("all.zip")), archive));
      EXPECT_EQ(SyncArchive::extract(archive, work(), "another", cancelled_, {}).status, ExtractionResult::Status::failed);
      QByteArray altered = readBytes(source.filePath(QStringLiteral("all.zip")));
      // Inside the entry's data: well past its local header, well before its end.
      const qsizetype middle = altered.indexOf("users.csv") + 64 * 1024;
      // ZIP leaves entry names readable, so the search finds users.csv at its local header. With
      // about 600 KiB of packed data behind it, 64 KiB further on is still inside the entry.
      ASSERT_LT(middle, altered.size());
      // XOR with a non-zero value is certain to change the byte, whereas writing a fixed value
      // might happen to match what is there.
      altered[middle] = char(altered[middle] ^ 0x20);
      QDir(work()).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(work()));
      testing::writeBytes(archive, altered);
      const ExtractionResult damaged = SyncArchive::extract(archive, work(), password, cancelled_, {});
      EXPECT_EQ(damaged.status, ExtractionResult::Status::failed);
      EXPECT_TRUE(damaged.error.startsWith(QLatin1String("Error: "))) << damaged.error.toStdString();
    }
  }
}

// Every case must end as "failed" with a text that begins with "Error: ". The text is exact where
// the cause is certain and only a prefix where it depends on how the damage is noticed.
TEST_F(SyncArchiveTest, UnreadableArchivesAndAMissingHeaderFileAreErrors) {
  const QList<ZipEntry> good = {file(QStringLiteral("headers.txt"), "&x=1"),
                                file(QStringLiteral("users.csv"), QByteArray(200000, 'u'))};
  struct Case {
    const char* name;
    // A function and not a finished path, because all cases write to the same all.zip: each
    // archive is made only when its turn comes, after the folder was emptied.
    std::function<QString()> make;
    QString error;  // exact, or the start of the text when it ends in "*"
  };
  const Case cases[] = {
      {"missing headers.txt", [&] { return writeArchive({file(QStringLiteral("users.csv"), "id\n")}); },
       QStringLiteral("Error: headers.txt not found - sync failed")},
      {"wrong password, AES", [&] { return writeArchive(good, ZipEncryption::aes256, "another"); }, QStringLiteral("Error: *")},
      {"wrong password, ZipCrypto", [&] { return writeArchive(good, ZipEncryption::zipCrypto, "another"); },
       QStringLiteral("Error: *")},
      {"truncated",
       [&] {
         const QString path = writeArchive(good);
         QFile archive(path);
         // QFile::resize() works on the closed file by its name, so the archive need not be opened
         // here.
         archive.resize(archive.size() / 2);
         return path;
       },
       QStringLiteral("Error: *")},
      {"cut just before its end",
       [&] {
         const QString path = writeArchive(good);
         QFile archive(path);
         // A ZIP file ends in a record of at least 22 bytes that locates the list of entries.
         // Cutting 10 bytes leaves all entry data in place but makes that record incomplete.
         archive.resize(archive.size() - 10);
         return path;
       },
       QStringLiteral("Error: *")},
      {"not an archive",
       [&] {
         const QString path = writeArchive(good);
         QFile archive(path);
         archive.open(QIODevice::WriteOnly | QIODevice::Truncate);
         // The file is flushed and closed when `archive` goes out of scope at the return, before
         // the extraction reads it.
         archive.write("<html>not a zip</html>");
         return path;
       },
       QStringLiteral("Error: *")},
      {"no entries",
       [&] {
         QDir().mkpath(work());
         const QString path = QDir(work()).filePath(QStringLiteral("all.zip"));
         // An end record alone, 4 bytes of signature and 18 zero bytes, is a well-formed ZIP file
         // with no entries. It therefore gets its own message and not one about an unreadable
         // file.
         testing::writeBytes(path, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
         return path;
       },
       QStringLiteral("Error: Empty archive")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(work()).removeRecursively();
    const ExtractionResult result = extract(c.make());
    EXPECT_EQ(result.status, ExtractionResult::Status::failed);
    if (c.error.endsWith(u'*')) {
      // chopped(1) removes the "*" marker, leaving "Error: " as the required start.
      EXPECT_TRUE(result.resultText().startsWith(c.error.chopped(1))) << result.resultText().toStdString();
    } else {
      EXPECT_EQ(result.resultText(), c.error);
    }
  }
}

// Only the outer archive decides over success. A nested one packed with a different password gives
// none of its files, and the status is still "extracted".
TEST_F(SyncArchiveTest, AnUndecodableNestedArchiveIsSkippedAndTheRestStays) {
  const QByteArray other = keltrin::sim::zipBytes({file(QStringLiteral("groups.csv"), "id\n")}, "not-ours", ZipEncryption::aes256);
  const ExtractionResult result = extract(writeArchive({file(QStringLiteral("headers.txt"), "&x=1"),
                                                        file(QStringLiteral("users.csv"), "id\n"),
                                                        file(QStringLiteral("all_lists.zip"), other)}));
  ASSERT_EQ(result.status, ExtractionResult::Status::extracted);
  EXPECT_TRUE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("users.csv"))));
  EXPECT_FALSE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("groups.csv"))));
}

TEST_F(SyncArchiveTest, CancellingStopsBeforeTheNextEntryOrArchive) {
  const QList<ZipEntry> entries = {
      file(QStringLiteral("headers.txt"), "&x=1"), file(QStringLiteral("users.csv"), "id\n"),
      file(QStringLiteral("images/picture/p.zip"),
           keltrin::sim::zipBytes({file(QStringLiteral("1.png"), "png")}, kArchivePassword, ZipEncryption::aes256))};

  // Set before the extraction starts, so not even the first level may be written.
  cancelled_ = true;
  EXPECT_EQ(extract(writeArchive(entries)).resultText(), QStringLiteral("Cancelled"));
  EXPECT_FALSE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("users.csv"))));

  // Cancelled while the image archives begin.
  cancelled_ = false;
  QDir(work()).removeRecursively();
  // The callback runs inside extract(), so the flag is raised after the outer archive was unpacked
  // and before the first picture is written. The field is ignored; the text alone marks the
  // moment.
  const ExtractionResult result = extract(writeArchive(entries), [this](SyncArchive::ProgressField, const QString& text) {
    if (text == QLatin1String("Extracting images...")) cancelled_ = true;
  });
  // Cancelling has a status of its own, so a caller can tell it from a failure without comparing
  // texts.
  EXPECT_EQ(result.status, ExtractionResult::Status::cancelled);
  EXPECT_EQ(result.resultText(), QStringLiteral("Cancelled"));
  EXPECT_FALSE(QFileInfo::exists(QDir(work()).filePath(QStringLiteral("images/picture/1.png"))));
}

TEST_F(SyncArchiveTest, CleanUpRemovesTheArchiveAndTheFolderAndToleratesTheirAbsence) {
  const QString archive = writeArchive({file(QStringLiteral("headers.txt"), "&x=1")});
  // Subfolders make sure that the removal is recursive; removing a folder that is not empty would
  // otherwise fail.
  QDir().mkpath(QDir(work()).filePath(QStringLiteral("a/b")));
  SyncArchive::cleanupSyncArtifacts(work(), archive);
  EXPECT_FALSE(QFileInfo::exists(work()));
  SyncArchive::cleanupSyncArtifacts(work(), archive);  // nothing left: nothing happens

  const QString made = SyncArchive::createSyncOutZipDir(QDir(root_.path()).filePath(QStringLiteral("outzip")));
  EXPECT_TRUE(QFileInfo(made).isDir());
  // The first folder still exists, so this call has to find another name: two passes below the
  // same parent must not share a working directory.
  const QString other = SyncArchive::createSyncOutZipDir(QDir(root_.path()).filePath(QStringLiteral("outzip")));
  EXPECT_NE(made, other);
}

}  // namespace
}  // namespace ktr
