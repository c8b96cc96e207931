#include <QFont>
#include <QRectF>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "keltrin2/model/app_model.h"
#include "keltrin2/ui_kit/kit_rules.h"

namespace ktr {
namespace {

using namespace kit_rules;

TEST(KitRulesTest, NameSizeFollowsItsLength) {
  const std::pair<int, double> cases[] = {{0, 32}, {10, 32}, {11, 31.5}, {15, 29.5}, {20, 27}, {21, 24}, {80, 24}};
  for (const auto& [length, size] : cases) EXPECT_EQ(dynamicFontSize(QString(length, u'x')), size) << length;
  EXPECT_EQ(titleFontSize(30, true), 20);
  EXPECT_EQ(titleFontSize(30, false), 30);
  EXPECT_EQ(titleFontSize(-3, true), 0);
}

TEST(KitRulesTest, TheBannerLogoSitsOnBlackInTheExitLikeModes) {
  for (const Mode mode : {Mode::exit, Mode::multiExit, Mode::verification, Mode::muster, Mode::autoEntryExit,
                          Mode::liveValidationExit}) {
    EXPECT_TRUE(bannerLogoOnBlack(mode)) << toString(mode).toStdString();
  }
  for (const Mode mode : {Mode::entry, Mode::multiEntry, Mode::events, Mode::login, Mode::liveValidationEntry, Mode::none}) {
    EXPECT_FALSE(bannerLogoOnBlack(mode)) << toString(mode).toStdString();
  }
}

TEST(KitRulesTest, RowColours) {
  EXPECT_EQ(userRowColor(0), QColor(Qt::white));
  EXPECT_EQ(userRowColor(1), QColor::fromRgba(0xFFF5EAD5));
  EXPECT_EQ(pickRowColor(0, false), QColor::fromRgba(0xFFE0E0E0));
  EXPECT_EQ(pickRowColor(1, false), QColor(Qt::white));
  EXPECT_EQ(pickRowColor(0, true), QColor::fromRgba(0xFF6495ED));
  EXPECT_EQ(pickRowColor(1, true), QColor::fromRgba(0xFF6495ED));
}

TEST(KitRulesTest, ListTypeAndSortClause) {
  EXPECT_EQ(getListType(Mode::muster, MusterListType::missing), KtrListType::musterMissing);
  EXPECT_EQ(getListType(Mode::muster, MusterListType::scanned), KtrListType::musterScanned);
  EXPECT_EQ(getListType(Mode::muster, MusterListType::both), KtrListType::userSearch);
  EXPECT_EQ(getListType(Mode::muster, MusterListType::none), KtrListType::userSearch);
  EXPECT_EQ(getListType(Mode::entry, MusterListType::missing), KtrListType::userSearch);
  EXPECT_EQ(sortClause(QStringLiteral("last_name"), false), QStringLiteral("ORDER BY last_name  ASC"));
  EXPECT_EQ(sortClause(QStringLiteral("current_zone_timestamp"), true),
            QStringLiteral("ORDER BY current_zone_timestamp  DESC"));
  EXPECT_EQ(sortClause(QStringLiteral("last_name; DROP TABLE users"), true), QString());
}

TEST(KitRulesTest, FieldFiltersAndLimits) {
  struct Case {
    QString (*filter)(const QString&);
    const char* typed;
    const char* kept;
  };
  const Case cases[] = {
      {filterIpAddress, "reader-1.example.com", "reader-1.example.com"},
      {filterIpAddress, "10.0.0.1:8080/ x_y", "10.0.0.18080xy"},
      {filterDigits, "30 001a", "30001"},
      {filterSingleLine, "first\nsecond\r\nthird", "firstsecondthird"},
  };
  for (const Case& row : cases) EXPECT_EQ(row.filter(QString::fromUtf8(row.typed)), QString::fromUtf8(row.kept)) << row.typed;
  // A limit of 5 takes five characters and refuses the sixth; without a limit, line breaks go.
  EXPECT_EQ(limitText(QStringLiteral("12345"), 5), QStringLiteral("12345"));
  EXPECT_EQ(limitText(QStringLiteral("123456"), 5), QStringLiteral("12345"));
  EXPECT_EQ(limitText(QStringLiteral("pasted\nname"), 0), QStringLiteral("pastedname"));
}

TEST(KitRulesTest, TheChoiceListKeepsAValidSelection) {
  const QStringList ids = {QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("8")};
  struct Case {
    QStringList ids;
    const char* current;
    const char* previousInitial;
    const char* initial;  // "": none passed
    const char* selected;
  };
  const Case cases[] = {
      {{}, "", "", "", ""},       // still loading, nothing selected
      {{}, "", "", "5", "5"},     // an initial item given while loading is selected for when the items come
      {ids, "", "", "", "3"},     // nothing chosen: the first
      {ids, "5", "", "", "5"},    // kept
      {ids, "4", "", "", "3"},    // the chosen one left the list: the first
      {ids, "3", "", "8", "8"},   // a new initial item wins
      {ids, "3", "8", "8", "3"},  // the same initial item again leaves the choice alone
      {ids, "5", "3", "9", "3"},  // a new initial item that is not listed gives way to the first
      {ids, "5", "8", "", "5"},   // no initial item any more leaves the choice alone
  };
  for (const Case& row : cases) {
    EXPECT_EQ(dropDownSelection(row.ids, QString::fromLatin1(row.current), QString::fromLatin1(row.previousInitial),
                                QString::fromLatin1(row.initial)),
              QString::fromLatin1(row.selected))
        << row.current << " " << row.previousInitial << " " << row.initial;
  }
}

TEST(KitRulesTest, TheSwipeUnlocksFromNineTenthsOfItsTravel) {
  const double width = 660;  // the knob travels 600
  EXPECT_EQ(swipeMaxPosition(width), 600);
  EXPECT_FALSE(swipeUnlocks(0.89 * 600, width));
  EXPECT_TRUE(swipeUnlocks(0.9 * 600, width));
  EXPECT_TRUE(swipeUnlocks(600, width));
  EXPECT_EQ(swipeDrag(590, 50, width), 600) << "past the right end";
  EXPECT_EQ(swipeDrag(10, -50, width), 0) << "left of the start";
  EXPECT_EQ(swipeDrag(100, 25.5, width), 125.5);
  EXPECT_EQ(swipeMaxPosition(40), 0) << "a screen narrower than the knob";
}

// A line with words of both directions reads in the screen's: on a right-to-left screen a Latin
// name's Arabic suffix comes after it, to its left; on a left-to-right screen an Arabic name's
// Latin suffix stands to its right. A text already in the screen's direction is left as it is.
// A toast 40 high in an area 1000 high, kept 50 from its edges.
TEST(KitRulesTest, AToastStandsClearOfTheFieldBeingTypedIn) {
  struct Case {
    const char* what;
    double preferred;
    double fieldTop;
    double fieldBottom;
    double y;
  };
  const Case cases[] = {
      {"no field", 480, 0, 0, 480},
      {"a field elsewhere", 480, 100, 148, 480},
      {"a field under it", 480, 470, 518, 526},
      {"a field just under it", 480, 515, 560, 568},
      {"a field at the bottom, under the long toast", 910, 900, 948, 852},
      {"a field filling the middle, room below", 480, 60, 500, 508},
      {"a field filling the middle, room above", 480, 500, 980, 452},
      {"a field filling the area", 480, 0, 1000, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(noticeY(c.preferred, 400, 200, 40, 1000, 50, {QRectF(300, c.fieldTop, 400, c.fieldBottom - c.fieldTop)}),
              c.y);
  }
}

// A notice meets several boxes (a field and its card, a page's actions, a bar under them): it
// stands clear of every one it shares columns with, past those that lie in its way, and minds no
// box beside it. The snack bar, 48 high along the whole bottom of an area 720 high, keeps no edge.
TEST(KitRulesTest, ANoticeStandsClearOfEveryBoxItWouldCover) {
  struct Case {
    const char* what;
    double preferred;
    double left;
    double width;
    double edge;
    QList<QRectF> kept;
    double y;
  };
  const QRectF groupButtons(512, 664, 768, 56);
  const Case cases[] = {
      {"the snack bar over nothing", 672, 0, 1280, 0, {}, 672},
      {"the snack bar over a group's buttons", 672, 0, 1280, 0, {groupButtons}, 608},
      {"the snack bar over the buttons and the options bar above them", 672, 0, 1280, 0,
       {groupButtons, QRectF(0, 560, 1280, 96)}, 504},
      {"a toast beside the buttons", 340, 40, 400, 50, {groupButtons}, 340},
      {"a toast under a card, the actions below it", 340, 440, 400, 50,
       {QRectF(320, 200, 640, 200), QRectF(0, 410, 1280, 60)}, 478},
      {"a toast that finds no room below a card and the actions, above them", 340, 440, 400, 50,
       {QRectF(320, 300, 640, 300), QRectF(0, 608, 1280, 56)}, 244},
      {"an empty box", 340, 440, 400, 50, {QRectF(440, 300, 400, 0)}, 340},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(noticeY(c.preferred, c.left, c.width, 48, 720, c.edge, c.kept), c.y);
  }
}

// The room a notice has along the bottom beside the page's actions, from the leading edge: up to
// the nearest box the band meets, in either direction; boxes above the band do not count.
TEST(KitRulesTest, TheRoomBesideThePagesActionsIsMeasuredFromTheLeadingEdge) {
  const QRectF groupButtons(512, 656, 768, 64);
  const QRectF aboveTheBand(0, 100, 1280, 200);
  EXPECT_EQ(leadingRoom(1280, 664, 712, false, {}), 1280);
  EXPECT_EQ(leadingRoom(1280, 664, 712, false, {groupButtons, aboveTheBand}), 512);
  EXPECT_EQ(leadingRoom(1280, 664, 712, true, {QRectF(0, 656, 768, 64)}), 512);
  EXPECT_EQ(leadingRoom(1280, 664, 712, false, {QRectF(0, 600, 1280, 120)}), 0);
}

TEST(KitRulesTest, ALineOfBothDirectionsReadsInTheScreens) {
  // Where a character of `shown` is drawn on one line, as a label lays it out.
  const auto xOf = [](const QString& shown, const QString& character) {
    QTextLayout layout(shown, QFont());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(2000);
    layout.endLayout();
    return line.cursorToX(int(shown.indexOf(character)));
  };
  struct Case {
    QString text;
    bool rightToLeft;
    QString first;   // a character of the words that come first
    QString second;  // a character of the words that follow them
  };
  const Case cases[] = {
      {QStringLiteral("English (افتراضي)"), true, QStringLiteral("E"), QStringLiteral("ا")},
      {QStringLiteral("Night patrol (بالترتيب)"), true, QStringLiteral("N"), QStringLiteral("ب")},
      {QStringLiteral("JANE DOE, ضيف"), true, QStringLiteral("J"), QStringLiteral("ض")},
      {QStringLiteral("محمد (Ali)"), false, QStringLiteral("م"), QStringLiteral("A")},
  };
  for (const Case& each : cases) {
    const QString shown = inLayoutDirection(each.text, each.rightToLeft);
    EXPECT_EQ(QString(shown).remove(QChar(0x200F)).remove(QChar(0x200E)), each.text) << "only a mark is added";
    if (each.rightToLeft) {
      EXPECT_GT(xOf(shown, each.first), xOf(shown, each.second)) << each.text.toStdString();
    } else {
      EXPECT_LT(xOf(shown, each.first), xOf(shown, each.second)) << each.text.toStdString();
    }
  }
  for (const bool rightToLeft : {false, true}) EXPECT_EQ(inLayoutDirection(QString(), rightToLeft), QString());
  EXPECT_EQ(inLayoutDirection(QStringLiteral("Badge #: 1001"), false), QStringLiteral("Badge #: 1001"));
  EXPECT_EQ(inLayoutDirection(QStringLiteral("رقم الشارة: 1001"), true), QStringLiteral("رقم الشارة: 1001"));
}

}  // namespace
}  // namespace ktr
