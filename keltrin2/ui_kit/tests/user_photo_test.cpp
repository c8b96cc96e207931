/*
 * Follows a user's picture from stored bytes to painted pixels. PhotoRegistration holds bytes
 * under a key, a source URL carries that key along with shape, side and placeholder asset, and
 * PhotoImageProvider turns the URL into a framed image, or into the placeholder when the key leads
 * to no picture. UserPhotoState decides which bytes to show, those given to it or those looked up
 * by user id through the cache and the pictures table, and the tests read its decision from the
 * key in its source. Asset folder, image cache and viewer source are process-wide, so tests that
 * set them also put them back.
 */
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/ui_kit/photo_image_provider.h"
#include "keltrin2/ui_kit/user_photo.h"
#include "keltrin2/ui_kit/validation_colors.h"

namespace ktr {
namespace {

using app_testing::processEvents;

// A picture of one colour, encoded as the pictures table stores it.
QByteArray png(QColor color, QSize size = QSize(40, 40)) {
  // PNG is lossless and the fill is flat, so pixels can be compared with the exact colour. Equal
  // arguments also give equal bytes, which the tests rely on when they encode a picture again just
  // to compare keys.
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The bytes each `loaded` report carried.
struct LoadedReports {
  // The lambda keeps `this`, so the object has to stay where it was built, neither copied nor
  // moved, while the photo can still report.
  explicit LoadedReports(UserPhotoState& photo) {
    QObject::connect(&photo, &UserPhotoState::loaded, [this](const QByteArray& bytes) { reports << bytes; });
  }
  QList<QByteArray> reports;
};

TEST(PhotoFrameTest, EachShapeClipsWhereItShould) {
  // A wide red picture: the round avatar fills its circle, the other shapes fit it inside.
  const QImage wide = QImage::fromData(png(Qt::red, QSize(80, 40)));
  // Covering scales 80x40 by 2.5 to 200x100, so there is picture at the very top of the circle.
  // Point (1, 1) lies about 69 from the centre, outside the radius of 50.
  const QImage round = PhotoImageProvider::frame(wide, PhotoShape::round, 100, 12);
  EXPECT_EQ(pixel(round, 50, 50), QColor(Qt::red));
  EXPECT_EQ(pixel(round, 50, 3), QColor(Qt::red)) << "cover fills top to bottom";
  EXPECT_EQ(pixel(round, 1, 1).alpha(), 0) << "outside the circle";

  // Fitting scales 80x40 by 1.25 to 100x50, centred, so about 25 rows above and below stay
  // transparent; row 10 is one of them.
  const QImage square = PhotoImageProvider::frame(wide, PhotoShape::roundedSquare, 100, 12);
  EXPECT_EQ(pixel(square, 50, 50), QColor(Qt::red));
  EXPECT_EQ(pixel(square, 50, 10).alpha(), 0) << "fitted: the band above the picture stays empty";
  // A square picture fills the whole frame, so a transparent (0, 0) can only come from the corner
  // cut. With a radius of 12, x = 14 is already past the curve.
  const QImage tall = PhotoImageProvider::frame(QImage::fromData(png(Qt::blue, QSize(40, 40))), PhotoShape::roundedSquare,
                                                100, 12);
  EXPECT_EQ(pixel(tall, 0, 0).alpha(), 0) << "the rounded corner is cut";
  EXPECT_EQ(pixel(tall, 14, 1), QColor(Qt::blue)) << "just past the corner the picture shows";
  // Point (10, 10) is about 57 from the centre and so outside the radius of 50, while (50, 1) is
  // 49 away and just inside.
  const QImage circle = PhotoImageProvider::frame(QImage::fromData(png(Qt::blue)), PhotoShape::circle, 100, 12);
  EXPECT_EQ(pixel(circle, 10, 10).alpha(), 0);
  EXPECT_EQ(pixel(circle, 50, 1), QColor(Qt::blue));
}

class PhotoProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE)); }
  void TearDown() override { AppAssets::setFolder(QString()); }
  // Takes the part of the URL that the QML engine would pass on and asks a new provider for it, so
  // nothing is carried over between requests. It also checks that the size is reported back
  // through the out parameter.
  QImage request(const QUrl& url, int side = 64) {
    PhotoImageProvider provider;
    QSize size;
    // The provider's id is the URL after "image://photo/".
    const QImage image = provider.requestImage(url.toString().mid(14), &size, QSize(side, side));
    EXPECT_EQ(size, QSize(side, side));
    return image;
  }
};

TEST_F(PhotoProviderTest, ARegisteredPictureIsShownAndAnythingElseGetsThePlaceholder) {
  const QImage person = QImage(AppAssets::path(QStringLiteral("assets/images/unknown_user.png")));
  const QImage car = QImage(AppAssets::path(QStringLiteral("assets/images/car.png")));
  // Stops here when an asset cannot be read; null images could compare equal further down and the
  // placeholder checks would then prove nothing.
  ASSERT_FALSE(person.isNull());
  ASSERT_FALSE(car.isNull());
  EXPECT_EQ(QImage::fromData(visual::loadAssetAsUint8List()), person) << "the placeholder's bytes, as the layouts take them";
  // Both registrations are named locals because the bytes are held only as long as a registration
  // lives; with a temporary, the key would already be dead when the request is made.
  const PhotoRegistration green(png(Qt::green));
  const PhotoRegistration garbage(QByteArray("this is no picture"));
  const QString unknown = QStringLiteral("assets/images/unknown_user.png");

  EXPECT_EQ(pixel(request(PhotoImageProvider::sourceFor(PhotoShape::roundedSquare, 64, unknown, green.key())), 32, 32),
            QColor(Qt::green));
  const QImage expectedPerson = PhotoImageProvider::frame(person, PhotoShape::roundedSquare, 64, 12);
  const QImage expectedCar = PhotoImageProvider::frame(car, PhotoShape::roundedSquare, 64, 12);
  struct Case {
    // Refers to the two expected images above, which outlive the table.
    QUrl url;
    const QImage& expected;
  };
  // Three ways to have no picture: no key at all, a key whose bytes do not decode, and a key
  // nobody registered. The last row has no key either but names another asset, which shows that
  // the placeholder comes from the URL and is not fixed.
  const Case cases[] = {
      {PhotoImageProvider::sourceFor(PhotoShape::roundedSquare, 64, unknown, QString()), expectedPerson},
      {PhotoImageProvider::sourceFor(PhotoShape::roundedSquare, 64, unknown, garbage.key()), expectedPerson},
      {PhotoImageProvider::sourceFor(PhotoShape::roundedSquare, 64, unknown, QStringLiteral("0123")), expectedPerson},
      {PhotoImageProvider::sourceFor(PhotoShape::roundedSquare, 64, QStringLiteral("assets/images/car.png"), QString()),
       expectedCar},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.url.toString().toStdString());
    EXPECT_EQ(request(row.url), row.expected);
  }
}

TEST_F(PhotoProviderTest, RegistrationsShareEqualBytesAndEndWithTheirHolders) {
  // The count covers the whole process, so the test compares with where it started rather than
  // with zero.
  const int before = PhotoRegistration::heldCount();
  {
    PhotoRegistration first(png(Qt::red));
    PhotoRegistration second(png(Qt::red));
    PhotoRegistration other(png(Qt::blue));
    EXPECT_EQ(first.key(), second.key());
    EXPECT_NE(first.key(), other.key());
    // Three registrations but two distinct pictures: the equal red ones share a single entry.
    EXPECT_EQ(PhotoRegistration::heldCount(), before + 2);
    // Assigning an empty registration gives up the first hold on the red bytes; the entry goes
    // only with its last holder.
    first = PhotoRegistration();
    EXPECT_TRUE(PhotoRegistration::bytes(second.key()).has_value()) << "still held by the second";
  }
  EXPECT_EQ(PhotoRegistration::heldCount(), before);
  EXPECT_TRUE(PhotoRegistration().key().isEmpty());
}

TEST(TintedIconTest, EveryPaintedPixelTakesTheColourAndKeepsItsCoverage) {
  const QImage icon = TintedIconProvider::tinted(QStringLiteral(KELTRIN_ASSETS_SOURCE "/icons/check.svg"), Qt::red, QSize(48, 48));
  ASSERT_EQ(icon.size(), QSize(48, 48));
  int painted = 0;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      const QColor colour = icon.pixelColor(x, y);
      // A fully transparent pixel shows no colour, so there is nothing to compare.
      if (colour.alpha() == 0) continue;
      ++painted;
      // rgb() ignores the alpha, so a half-covered edge pixel has to be as red as a fully covered
      // one.
      EXPECT_EQ(colour.rgb(), QColor(Qt::red).rgb()) << x << "," << y;
    }
  }
  // An icon that painted nothing would pass the loop without a single check.
  EXPECT_GT(painted, 100);
  EXPECT_EQ(icon.pixelColor(1, 1).alpha(), 0);
  // A path that climbs out of the assets is refused.
  AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE "/icons"));
  TintedIconProvider provider;
  QSize size;
  // The id is a colour, a slash and a path below the asset folder. The next request has the same
  // colour and size and succeeds, so the null image here is due to the path.
  EXPECT_TRUE(provider.requestImage(QStringLiteral("ff000000/../images/car.png"), &size, QSize(8, 8)).isNull());
  EXPECT_FALSE(provider.requestImage(QStringLiteral("ff000000/check.svg"), &size, QSize(8, 8)).isNull());
  AppAssets::setFolder(QString());
}

TEST(PhotoPlaceholderTest, TheGenderFilterHidesOnlyFromAnOperatorOfAnotherGender) {
  const QByteArray picture("bytes");
  const std::optional<PhotoViewer> nobody;
  const PhotoViewer woman{1, false};
  const PhotoViewer admin{1, true};
  const PhotoViewer unknownGender{-1, false};
  struct Case {
    bool filter;
    std::optional<PhotoViewer> viewer;
    qint64 userGender;
    bool placeholder;
  };
  // The placeholder needs everything at once: the filter on, a viewer who is present, is no
  // administrator and has a known gender, and a user whose gender differs. A user of gender -1
  // counts as different from 1 and is hidden, whereas a viewer of gender -1 sees everybody.
  const Case cases[] = {
      {true, woman, 0, true},  {true, woman, -1, true},  {true, woman, 1, false},
      {false, woman, 0, false}, {true, nobody, 0, false}, {true, admin, 0, false},
      {true, unknownGender, 0, false},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(photoShowsPlaceholder(picture, row.filter, row.viewer, row.userGender), row.placeholder);
  }
  EXPECT_TRUE(photoShowsPlaceholder(QByteArray(), false, nobody, 0)) << "no bytes: placeholder";
}

class UserPhotoStateTest : public app_testing::AppDatabaseTest {
 protected:
  // The cache outlives a test's database, so it is emptied at both ends; otherwise a picture
  // cached for the same id could answer a look-up that should read the table.
  void SetUp() override {
    AppDatabaseTest::SetUp();
    ImageCacheManager::reset();
  }
  void TearDown() override {
    ImageCacheManager::reset();
    PhotoViewer::setSource({});
    AppDatabaseTest::TearDown();
  }
  // The path starts with a slash, so section 0 is empty and section 4 is what follows the fourth
  // slash: "/a/b/c/key" gives "key". A source without a picture has "-" there.
  static QString keyOf(const UserPhotoState& state) { return state.source().path().section(u'/', 4); }
  // The registration ends with this call, but its key depends on the bytes alone and so equals
  // that of any other registration of them.
  static QString keyOf(const QByteArray& bytes) { return PhotoRegistration(bytes).key(); }
};

TEST_F(UserPhotoStateTest, ALookUpReadsTheDatabaseOnceAndTheCacheAfterwards) {
  const QByteArray face = png(Qt::green);
  insert(QStringLiteral("pictures"), {{QStringLiteral("id"), 7}, {QStringLiteral("picture"), face}});

  UserPhotoState first;
  LoadedReports loaded(first);
  first.setUserId(7);
  first.setLookUpPicture(true);
  // The look-up is completed by the event loop, so the results can be checked only after this.
  processEvents();
  ASSERT_EQ(loaded.reports, QList<QByteArray>{face});
  EXPECT_EQ(keyOf(first), keyOf(face));
  EXPECT_EQ(ImageCacheManager::get(7), face);

  // The second row of the same user finds the cache: the database is not read (its row is gone
  // now), and the bytes are reported as a read's are, for a row that is made anew (a list
  // refreshed or scrolled back) to show them too.
  select(QStringLiteral("DELETE FROM pictures"));
  UserPhotoState second;
  LoadedReports secondLoaded(second);
  // The setters come in the opposite order to the first photo's: whichever is called last, the
  // look-up has to start once both are set.
  second.setLookUpPicture(true);
  second.setUserId(7);
  processEvents();
  EXPECT_EQ(keyOf(second), keyOf(face));
  EXPECT_EQ(secondLoaded.reports, QList<QByteArray>{face});

  // A synchronisation that changed the pictures empties the cache; other tables do not.
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, QStringLiteral("doors"))});
  processEvents();
  EXPECT_TRUE(ImageCacheManager::get(7));
  for (const char* table : {"pictures", "users"}) {
    // Filled again on each pass, because the pass before emptied it. The table that matters comes
    // second in the update, so looking at the first entry alone would miss it.
    ImageCacheManager::set(7, face);
    TablesUpdatedStream::instance().setTablesUpdated(
        {UpdateDBResult(QString(), true, QStringLiteral("zones")), UpdateDBResult(QString(), true, QString::fromLatin1(table))});
    processEvents();
    EXPECT_FALSE(ImageCacheManager::get(7)) << table;
  }
}

TEST_F(UserPhotoStateTest, AUserWithoutAPictureShowsThePlaceholderAndIsNotCached) {
  UserPhotoState photo;
  LoadedReports loaded(photo);
  photo.setPicture(png(Qt::red));  // ignored while the look-up is on
  photo.setLookUpPicture(true);
  photo.setUserId(8);
  processEvents();
  // A missing row still ends the loading, but it is neither reported nor remembered in the cache.
  EXPECT_TRUE(loaded.reports.isEmpty());
  EXPECT_FALSE(photo.loading());
  EXPECT_EQ(keyOf(photo), QStringLiteral("-"));
  EXPECT_FALSE(ImageCacheManager::get(8));

  // Without the look-up the given bytes show; a look-up without a user shows the placeholder.
  photo.setLookUpPicture(false);
  // The bytes set at the start were kept while the look-up was on, so they show at once, without
  // another setPicture or a turn of the event loop.
  EXPECT_EQ(keyOf(photo), keyOf(png(Qt::red)));
  photo.setUserId(-1);
  photo.setLookUpPicture(true);
  processEvents();
  EXPECT_EQ(keyOf(photo), QStringLiteral("-"));
}

TEST_F(UserPhotoStateTest, AnElementGoneBeforeItsLookUpLeavesTheCacheAlone) {
  insert(QStringLiteral("pictures"), {{QStringLiteral("id"), 9}, {QStringLiteral("picture"), png(Qt::blue)}});
  // Created on the heap so that it can be deleted between asking for the look-up and running the
  // event loop.
  auto* photo = new UserPhotoState;
  photo->setLookUpPicture(true);
  photo->setUserId(9);
  delete photo;
  processEvents();
  // The row for user 9 exists, so a look-up that had outlived its element would have left the
  // picture here.
  EXPECT_FALSE(ImageCacheManager::get(9));
}

TEST_F(UserPhotoStateTest, TheOperatorsGenderDecidesWhatTheFilterShows) {
  PhotoViewer::setSource([] { return std::optional<PhotoViewer>(PhotoViewer{1, false}); });
  UserPhotoState photo;
  photo.setPicture(png(Qt::red));
  // Set by name through the meta-object, as QML bindings do. Gender 0 differs from the viewer's 1,
  // so the picture disappears as soon as the filter is on and returns once the genders match.
  photo.setProperty("gender", 0);
  EXPECT_EQ(keyOf(photo), keyOf(png(Qt::red))) << "the filter is off";
  photo.setProperty("genderFilter", true);
  EXPECT_EQ(keyOf(photo), QStringLiteral("-"));
  photo.setProperty("gender", 1);
  EXPECT_EQ(keyOf(photo), keyOf(png(Qt::red)));
}

}  // namespace
}  // namespace ktr
