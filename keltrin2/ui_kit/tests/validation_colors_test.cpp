#include <gtest/gtest.h>

#include "keltrin2/model/company_validation.h"
#include "keltrin2/model/user_activity_object.h"
#include "keltrin2/test_support/app_database_test.h"
#include "keltrin2/ui_kit/custom_colors_helper.h"
#include "keltrin2/ui_kit/validation_colors.h"

namespace ktr {
namespace {

using app_testing::run;

QColor rgba(QRgb value) { return QColor::fromRgba(value); }

class ValidationColorsTest : public app_testing::AppDatabaseTest {
 protected:
  ValidationColorsTest() { loadDatabaseOnSetUp_ = false; }
  void SetUp() override {
    AppDatabaseTest::SetUp();
    ValidationColors::instance().reset();
    CustomColorsHelper::instance().reset();
  }
  void TearDown() override {
    ValidationColors::instance().reset();
    CustomColorsHelper::instance().reset();
    AppDatabaseTest::TearDown();
  }
  static void set(const char* key, const QString& value) { run(prefs().setString(QString::fromLatin1(key), value)); }
};

TEST_F(ValidationColorsTest, EmptyCustomColorsGiveTheDefaultPairs) {
  EXPECT_EQ(visual::getValidColorPair(), (ColorPair{Qt::white, rgba(0xFF008000)}));
  EXPECT_EQ(visual::getInvalidColorPair(), (ColorPair{Qt::white, rgba(0xFFCC0204)}));
  EXPECT_EQ(visual::getUnknownUserColorPair(), (ColorPair{Qt::black, rgba(0xFFFFFF73)}));
}

TEST_F(ValidationColorsTest, ATextChangesOnlyTheColoursItGivesInReadableForm) {
  struct Case {
    const char* text;
    ColorPair valid, invalid, unknown;
  };
  // Each row applies its text on top of what the rows before it left.
  const Case cases[] = {
      // The first application of the defaults makes the valid text white.
      {"", {Qt::white, rgba(0xFF008000)}, {Qt::white, rgba(0xFFCC0204)}, {Qt::black, rgba(0xFFFFFF73)}},
      // Only the valid background: the keys left out are not reset to anything.
      {"&valid_back=-16776961", {Qt::white, rgba(0xFF0000FF)}, {Qt::white, rgba(0xFFCC0204)}, {Qt::black, rgba(0xFFFFFF73)}},
      // A value that is not a number keeps the old value; a good one beside it applies.
      {"&valid_back=blue&invalid_fore=-16777216&unknown_back=", {Qt::white, rgba(0xFF0000FF)},
       {Qt::black, rgba(0xFFCC0204)}, {Qt::black, rgba(0xFFFFFF73)}},
      // An alpha below FF is shown opaque; the later piece of a key wins; pieces without "=" go.
      {"junk&unknown_fore=16711680&unknown_fore=2147483903&x", {Qt::white, rgba(0xFF0000FF)},
       {Qt::black, rgba(0xFFCC0204)}, {rgba(0xFF0000FF), rgba(0xFFFFFF73)}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    set("custom_colors", QString::fromLatin1(row.text));
    EXPECT_EQ(visual::getValidColorPair(), row.valid);
    EXPECT_EQ(visual::getInvalidColorPair(), row.invalid);
    EXPECT_EQ(visual::getUnknownUserColorPair(), row.unknown);
  }
}

TEST_F(ValidationColorsTest, TheReasonPairIsMatchedWithoutCaseOrBlanksAndKeepsItsAlpha) {
  set("invalid_colors", QStringLiteral("Expired; -16777216; -256;Lost Badge;-1;1442775040;Broken;x;-1;Tail;1"));
  const auto lost = ValidationColors::instance().getColorPairForInvalidReason(QStringLiteral("lost badge "));
  ASSERT_TRUE(lost);
  EXPECT_EQ(*lost, (ColorPair{Qt::white, rgba(0x55FF0000)}));
  EXPECT_EQ(ValidationColors::instance().getColorPairForInvalidReason(QStringLiteral("EXPIRED")),
            (ColorPair{Qt::black, rgba(0xFFFFFF00)}));
  // A colour that does not read ends the search without a pair; the trailing piece is no triple.
  EXPECT_FALSE(ValidationColors::instance().getColorPairForInvalidReason(QStringLiteral("broken")));
  EXPECT_FALSE(ValidationColors::instance().getColorPairForInvalidReason(QStringLiteral("tail")));
  EXPECT_FALSE(ValidationColors::instance().getColorPairForInvalidReason(QStringLiteral("stolen")));
  // The screens' reason pair keeps the alpha; an unknown reason falls back to the invalid pair.
  EXPECT_EQ(visual::getColorPairForInvalidReason(QStringLiteral("Lost Badge")).background, rgba(0x55FF0000));
  EXPECT_EQ(visual::getColorPairForInvalidReason(QStringLiteral("stolen")), visual::getInvalidColorPair());
}

TEST_F(ValidationColorsTest, TheReasonPairBeatsTheCompanyColoursOnlyForACustomInvalidBadge) {
  set("invalid_colors", QStringLiteral("Lost Badge;-1;-65536"));
  set("company_validation_colors",
      QStringLiteral("[{company_id: 7, company_name: Acme Ltd, valid_fore: -16777216, valid_back: -256, "
                     "granted_message: Welcome, invalid_fore: -16777216, invalid_back: 16711935, denied_message: No}]"));
  UserActivityObject activity;
  activity.companyId = 7;
  activity.invalidReason = QStringLiteral("lost badge ");

  activity.accessStatus = AccessStatus::accessDenied;
  EXPECT_EQ(visual::getValidColorPair(&activity), (ColorPair{Qt::black, rgba(0xFFFFFF00)}));
  // The company's magenta has no alpha byte; the pairs are made opaque.
  EXPECT_EQ(visual::getInvalidColorPair(&activity), (ColorPair{Qt::black, rgba(0xFFFF00FF)}));

  activity.accessStatus = AccessStatus::customInvalidBadge;
  EXPECT_EQ(visual::getInvalidColorPair(&activity), (ColorPair{Qt::white, rgba(0xFFFF0000)}));
  EXPECT_EQ(visual::getValidColorPair(&activity), (ColorPair{Qt::black, rgba(0xFFFFFF00)}));

  // Another company: only the reason pair applies; without an activity neither does.
  activity.companyId = 8;
  EXPECT_EQ(visual::getInvalidColorPair(&activity), (ColorPair{Qt::white, rgba(0xFFFF0000)}));
  set("invalid_colors", QString());
  EXPECT_EQ(visual::getInvalidColorPair(), (ColorPair{Qt::white, rgba(0xFFCC0204)}));
}

TEST_F(ValidationColorsTest, TheWarningPairNeverChanges) {
  set("custom_colors", QStringLiteral("&valid_back=1&invalid_back=2&unknown_back=3"));
  set("invalid_colors", QStringLiteral("warning;1;2"));
  EXPECT_EQ(visual::getWarningColorPair(), (ColorPair{Qt::black, rgba(0xFFFFA500)}));
}

TEST_F(ValidationColorsTest, ServerConnectionColoursNeedAllThreePieces) {
  auto& colors = ValidationColors::instance();
  struct Case {
    const char* text;
    qint64 connected, disconnected, buffer;
  };
  const Case cases[] = {
      {"", -16744448, -3407356, -141},
      {"&connected=1", -16744448, -3407356, -141},
      {"&connected=1&disconnected=2", -16744448, -3407356, -141},
      {"&a=1&b=2&c=green", 1, 2, -141},
      {"&a=5&6&c=7", 5, 6, 7},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    colors.reset();
    set("server_connection_status_colors", QString::fromLatin1(row.text));
    colors.getServerConnectionStatusColors();
    EXPECT_EQ(colors.serverConnectedColor, row.connected);
    EXPECT_EQ(colors.serverDisconnectedColor, row.disconnected);
    EXPECT_EQ(colors.serverOfflineBufferColor, row.buffer);
  }
}

TEST(CompanyValidationTest, TheServersLooseListIsReadEntryByEntry) {
  const QString list = QStringLiteral(
      "[{company_id: 3, valid_fore: 1, valid_back: 2, granted_message: Hello there, invalid_fore: 3},"
      " {company_id: 4, denied_message: null, invalid_back: 4294967295}]");
  const auto three = CompanyValidationProcessor::processCompanyValidation(list, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->validFore, 1);
  EXPECT_EQ(three->grantedMessage, QStringLiteral("Hello there"));
  EXPECT_EQ(three->invalidFore, 3);
  EXPECT_EQ(three->invalidBack, -1);
  const auto four = CompanyValidationProcessor::processCompanyValidation(list, 4);
  ASSERT_TRUE(four);
  EXPECT_EQ(four->invalidBack, 4294967295LL);
  EXPECT_TRUE(four->deniedMessage.isEmpty());

  EXPECT_FALSE(CompanyValidationProcessor::processCompanyValidation(list, 5));
  EXPECT_FALSE(CompanyValidationProcessor::processCompanyValidation(list, -1));
  EXPECT_FALSE(CompanyValidationProcessor::processCompanyValidation(QString(), 3));
  EXPECT_FALSE(CompanyValidationProcessor::processCompanyValidation(QStringLiteral("{company_id: 3}"), 3));
  // A colour of another kind, a fraction or a number beyond 64 bits spoils the parse.
  for (const char* spoilt : {"[{company_id: 3, valid_fore: red}]", "[{company_id: 3, valid_fore: 1.5}]",
                             "[{company_id: 3, valid_fore: 99999999999999999999999}]",
                             "[{company_id: 3, valid_fore: -99999999999999999999}]"}) {
    EXPECT_FALSE(CompanyValidationProcessor::processCompanyValidation(QString::fromLatin1(spoilt), 3)) << spoilt;
  }
}

TEST_F(ValidationColorsTest, BannerColoursTakeEachKeyOrItsDefault) {
  auto& helper = CustomColorsHelper::instance();
  struct Case {
    const char* text;
    QRgb entryFore, entryBack, exitFore, exitBack;
  };
  const Case cases[] = {
      {"&custom_exit_back=4278190335", 0xFFFFFFFF, 0xFF2E7D32, 0xFF000000, 0xFF0000FF},
      {"&custom_entry_fore=0xFFFF0000&custom_entry_back=-1", 0xFFFF0000, 0xFFFFFFFF, 0xFF000000, 0xFFFFF176},
      // A value that does not read is its key's default, not the value before.
      {"&custom_entry_fore=red&custom_entry_fore=+16711680&custom_exit_fore=zz", 0x00FF0000, 0xFF2E7D32, 0xFF000000,
       0xFFFFF176},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    set("custom_colors", QString::fromLatin1(row.text));
    helper.loadColors();
    EXPECT_EQ(helper.entryForegroundColor(), rgba(row.entryFore));
    EXPECT_EQ(helper.entryBackgroundColor(), rgba(row.entryBack));
    EXPECT_EQ(helper.exitForegroundColor(), rgba(row.exitFore));
    EXPECT_EQ(helper.exitBackgroundColor(), rgba(row.exitBack));
  }
  // A profile that drops its custom colours leaves the last ones.
  set("custom_colors", QString());
  helper.loadColors();
  EXPECT_EQ(helper.entryForegroundColor(), rgba(0x00FF0000));
}

}  // namespace
}  // namespace ktr
