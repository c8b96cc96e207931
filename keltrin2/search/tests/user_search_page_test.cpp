// The user search screen's state: the first page as it opens, searching with and without
// automatic search, the filter choice, and where a picked person goes for each calling mode
// (the result screen, the deferred door choice, the muster record, the multi-user screens).

#include <gtest/gtest.h>

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/muster/tests/muster_fixture.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/search/user_search_page_state.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr::muster_testing {
namespace {

// A deferred entry/exit validator whose first half answers what the test says.
class SearchDeferredValidator : public DeferredEntryExitValidator {
 public:
  // Notes each call as badge, user id and a mark for a searched person, as in "1001/1/searched",
  // then returns the prepared answer without suspending. While no answer is set it returns an
  // empty optional.
  QCoro::Task<std::optional<UserActivityObject>> validateBadgeBasic(QString rawBadgeData, qint64 userId,
                                                                    bool bSearched) override {
    calls << rawBadgeData + QLatin1Char('/') + QString::number(userId) + (bSearched ? s("/searched") : s(""));
    co_return answer;
  }
  // The remaining overrides hand the activity back unchanged, since the search screen itself
  // awaits only validateBadgeBasic.
  QCoro::Task<UserActivityObject> completeValidationWithDoor(UserActivityObject activity, KTRDoor, Mode) override {
    co_return activity;
  }
  QCoro::Task<UserActivityObject> processPinValidation(UserActivityObject activity, QString) override {
    co_return activity;
  }
  bool checkUserZonePermission(qint64, qint64) override { return false; }

  QStringList calls;
  std::optional<UserActivityObject> answer;
};

// Two people on a muster site, with the search opened over the calling mode's screen. The tests
// drive the page state directly, without QML, and read the navigator's stack to see where a pick
// leads.
class UserSearchPageTest : public MusterWorld {
 protected:
  void SetUp() override {
    MusterWorld::SetUp();
    emptySite();
    standardSite();
    setPref("muster_site_id", 1);
    // Both in the monitored Laboratory; Bob has reported at the assembly point.
    person(1, "Ann", "Able", 3, "2024-05-02 08:00:00");
    person(2, "Bob", "Baker", 3, "2024-05-02 08:00:00");
    musterRow(2, s("1002"), "2024-05-02 09:00:00", 1, 6, 1);
    Model::instance().musterListType = MusterListType::missing;
  }
  void TearDown() override {
    // The page goes first: its destructor disposes the provider, which should happen while the
    // world beneath it still stands.
    search_.reset();
    Model::instance().musterListType = MusterListType::missing;
    MusterWorld::TearDown();
  }
  // The mode screen, then the search opened over it as the app bar opens it.
  UserSearchPageState& open(Mode mode) {
    // The order matters: the mode screen has to lie under the search for the stack checks to mean
    // anything, and the calling mode must be set before loading because it decides the mode and
    // filter of the first fetch. Loading is called directly because componentComplete() only
    // queues it. A second open() destroys the earlier page, so a reference kept from the first
    // call must not be used again.
    openPage(mode, BadgeScanHandlingMode::disabled);
    navigation::navigateToSearchPage(mode);
    search_ = std::make_unique<UserSearchPageState>();
    search_->setCallingMode(int(mode));
    search_->initState();
    search_->loadInitialUsers();
    return *search_;
  }
  std::unique_ptr<UserSearchPageState> search_;
};

TEST_F(UserSearchPageTest, OpensOnEveryoneAndSearchesOnlyWhenAskedWithoutAutomaticSearch) {
  UserSearchPageState& search = open(Mode::entry);
  EXPECT_EQ(search.provider().users().size(), 2);
  search.textEdited(s("bak"));
  processEvents();
  EXPECT_EQ(search.provider().users().size(), 2) << "typing alone searches nothing";
  EXPECT_FALSE(search.provider().debouncePending());
  // The search button takes the text with it, so it works without any earlier automatic search.
  // "bak" matches Baker only.
  search.searchPressed(s("bak"));
  EXPECT_EQ(search.provider().users().size(), 1);
  search.textEdited(QString());
  EXPECT_EQ(search.provider().users().size(), 2) << "an emptied box lists everyone at once";
}

// The rows show what the shared user row shows for the search's list: the identifier line under
// a name (the e-mail under a name look-up; "None" for a holder without a badge), and in muster
// mode the missing or scanned list's times and zones, or the profile's own line.
TEST_F(UserSearchPageTest, RowsShowTheLinesOfTheirListKind) {
  insert(s("readers"), {{s("id"), 4}, {s("name"), s("North gate")}});
  // A time and a reader that differ from Ann's zone entry, so the two "missing" cases cannot pass
  // for each other: 08:00 in the Laboratory against 08:30 at the North gate.
  db().execute(s("UPDATE users_last_zone SET last_seen_timestamp = '2024-05-02 08:30:00', last_seen_reader_id = 4 "
                 "WHERE user_id = 1"));
  // Leaves Bob without a badge for the "no badge" case. His muster record still holds 1002, which
  // is why the scanned case can show that number.
  db().execute(s("DELETE FROM badges WHERE user_id = 2"));
  // Formats the time through UserInfo itself, so the expected text holds whatever the display
  // format is.
  const auto shown = [](const char* utc) {
    UserInfo user;
    user.setTimeStamp(s(utc));
    return user.timestampFormatted;
  };
  const QString badge = AppLocalizations::translate("badge__");
  // In the custom line case the name and the lines are empty because the custom text takes the
  // place of both, at the size 24.5 from the preferences. In the other cases the size stays at 18.
  const struct {
    const char* why;
    Mode mode;
    MusterListType list;
    std::vector<std::pair<const char*, QString>> prefs;
    int row;
    QString name;
    QStringList lines;
    QString customLine;
    double customLineSize;
    QString gridLine;  // the grid's tiles show the badge or the employee number only
  } cases[] = {
      {"badge", Mode::entry, MusterListType::missing, {}, 0, s("ABLE, ANN"), {badge + s("1001")}, {}, 18,
       badge + s("1001")},
      {"no badge", Mode::entry, MusterListType::missing, {}, 1, s("BAKER, BOB"), {badge + s("None")}, {}, 18,
       badge + s("None")},
      {"name look-up", Mode::entry, MusterListType::missing,
       {{"enable_name_based_lookup", s("true")}, {"display_employee_no_instead", s("true")}}, 0, s("ABLE, ANN"),
       {AppLocalizations::translate("email__") + s("E-1")}, {}, 18,
       AppLocalizations::translate("employee_number_") + s("E-1")},
      {"first name first", Mode::verification, MusterListType::missing, {{"first_name_first", s("true")}}, 0,
       s("ANN ABLE"), {badge + s("1001")}, {}, 18, badge + s("1001")},
      {"missing", Mode::muster, MusterListType::missing, {}, 0, s("ABLE, ANN"),
       {shown("2024-05-02 08:00:00"), s("Laboratory")}, {}, 18, badge + s("1001")},
      {"missing, by last reader", Mode::muster, MusterListType::missing,
       {{"show_and_sort_by_last_reader_scan", s("true")}}, 0, s("ABLE, ANN"),
       {shown("2024-05-02 08:30:00"), s("North gate")}, {}, 18, badge + s("1001")},
      {"missing, custom line", Mode::muster, MusterListType::missing,
       {{"muster_custom_list_sql", s("SELECT 'Desk ' || users.employee_no")}, {"muster_custom_list_size", s("24.5")}},
       0, {}, {}, s("Desk E-1"), 24.5, badge + s("1001")},
      {"scanned", Mode::muster, MusterListType::scanned, {}, 0, s("BAKER, BOB"),
       {shown("2024-05-02 09:00:00"), s("Assembly point")}, {}, 18, badge + s("1002")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const auto& [key, value] : c.prefs) {
      // The text "true" marks a flag; other values, such as the custom query or "24.5", are stored
      // as they are.
      if (value == s("true")) {
        setFlag(key, true);
      } else {
        setPref(key, value);
      }
    }
    // Announces the changed preferences before the page opens. The list type is also set first,
    // because the first fetch already depends on it.
    ReaderProfileChangeStream::instance().setStatus();
    Model::instance().musterListType = c.list;
    UserSearchPageState& search = open(c.mode);
    // Stops here if the list is too short, so that the row access below stays within range.
    ASSERT_GT(search.rows().size(), c.row);
    const QVariantMap row = search.rows()[c.row].toMap();
    EXPECT_EQ(row.value(s("name")).toString(), c.name);
    EXPECT_EQ(row.value(s("lines")).toStringList(), c.lines);
    EXPECT_EQ(row.value(s("customLine")).toString(), c.customLine);
    EXPECT_EQ(row.value(s("customLineSize")).toDouble(), c.customLineSize);
    EXPECT_EQ(row.value(s("gridLine")).toString(), c.gridLine);
    // A grid tile names the person even where a list row shows the custom line instead.
    EXPECT_EQ(row.value(s("gridName")).toString(), c.name.isEmpty() ? s("ABLE, ANN") : c.name);
    // The cases share one preference store. Without this, first_name_first, for example, would
    // still turn the names around in the cases after it.
    for (const auto& [key, value] : c.prefs) app_testing::run(prefs().remove(s(key)));
  }
}

TEST_F(UserSearchPageTest, ChoosingAFilterStoresItAndChangesOnlyTheHintOnAnEmptyBox) {
  setFlag("show_search_filter", true);
  ReaderProfileChangeStream::instance().setStatus();
  UserSearchPageState& search = open(Mode::entry);
  EXPECT_TRUE(search.showFilterButton());
  // With an empty box the choice is stored and applied but nothing is searched, so both people
  // stay listed.
  search.chooseFilter(1, QString());
  // The preference is written by a detached coroutine, so pending events are run before the stored
  // value is read.
  processEvents();
  EXPECT_EQ(prefs().getInt(s("searchFilterOption")), 1);
  EXPECT_EQ(search.provider().searchFilter(), SearchFilterOption::name);
  EXPECT_TRUE(search.filterActive());
  EXPECT_EQ(search.provider().users().size(), 2);
  // Index 2 is the badge filter. As the box holds text this time, the search runs at once and
  // finds Bob alone.
  search.chooseFilter(2, s("1002"));
  EXPECT_EQ(search.provider().users().size(), 1);
}

TEST_F(UserSearchPageTest, MusterModeHasNoFilterAndItsHintFollowsTheList) {
  setFlag("show_search_filter", true);
  setFlag("muster_enable_missing_search", true);
  ReaderProfileChangeStream::instance().setStatus();
  // The filter is switched on in the profile, yet muster mode must not offer it.
  UserSearchPageState& search = open(Mode::muster);
  EXPECT_FALSE(search.showFilterButton());
  EXPECT_EQ(search.hint(), AppLocalizations::translate("search_missing"));
  // The hint is worked out from the shared model on each call, so it follows the new list type
  // without the page being reopened.
  Model::instance().musterListType = MusterListType::scanned;
  EXPECT_EQ(search.hint(), AppLocalizations::translate("search_scanned"));
}

// The first three cases leave the validation screen alone on the stack, as it replaces the mode
// screen. A person from the scanned list is only displayed, so the muster screen stays beneath to
// go back to.
TEST_F(UserSearchPageTest, APickGoesWhereTheCallingModeTakesABadge) {
  const struct {
    Mode mode;
    MusterListType list;
    QStringList stack;
    // Row 0 is picked each time: Ann comes first by last name, while the scanned list holds only
    // Bob, so id 2 is expected there.
    qint64 id;
    ValidationStatus status;
  } cases[] = {
      {Mode::entry, MusterListType::missing, {s("UserValidationPage")}, 1, ValidationStatus::NOT_VALIDATED},
      {Mode::verification, MusterListType::missing, {s("UserValidationPage")}, 1, ValidationStatus::NOT_VALIDATED},
      {Mode::muster, MusterListType::missing, {s("UserValidationPage")}, 1, ValidationStatus::NOT_VALIDATED},
      {Mode::muster, MusterListType::scanned, {s("EntryExitPage"), s("UserValidationPage")}, 2,
       ValidationStatus::DISPLAY_USER_DETAILS},
  };
  for (const auto& c : cases) {
    Model::instance().musterListType = c.list;
    UserSearchPageState& search = open(c.mode);
    search.pick(0);
    processEvents();
    EXPECT_EQ(screenStack(), c.stack) << toString(c.mode).toStdString();
    const ValidationScreenArguments arguments = validationArguments();
    ASSERT_TRUE(arguments.userInfo.has_value()) << toString(c.mode).toStdString();
    EXPECT_EQ(arguments.userInfo->id, c.id);
    EXPECT_EQ(arguments.userInfo->validationStatus, c.status);
    // A picked person was not read from a badge, so no scan data may go along.
    EXPECT_FALSE(arguments.badgeScanData.has_value());
  }
}

TEST_F(UserSearchPageTest, AMultiUserPickIsPublishedAfterTheSearchCloses) {
  QList<qint64> published;
  QStringList stackWhenPublished;
  auto subscription = UserSelectedStream::instance().userSelectedStream().listen([&](const UserInfo& user) {
    published << user.id;
    // Taken at the moment of delivery, since a look at the stack after the pick could not tell
    // whether the search closed before or after the person was published.
    stackWhenPublished = screenStack();
  });
  UserSearchPageState& search = open(Mode::multiEntry);
  search.pick(1);
  processEvents();
  EXPECT_EQ(published, QList<qint64>{2});
  EXPECT_FALSE(stackWhenPublished.contains(s("UserSearchPage")));
}

TEST_F(UserSearchPageTest, DeferredEntryChoosesADoorOrShowsTheRefusal) {
  setFlag("enable_deferred_entry_exit", true);
  auto validator = std::make_shared<SearchDeferredValidator>();
  // Hands out the same validator whatever the mode, so the test can read its calls and change its
  // answer between picks.
  PageHooks::instance().makeDeferredValidation = [validator](Mode) { return validator; };
  UserActivityObject allowed;
  allowed.bAccessAllowed = true;
  allowed.validationStatus = ValidationStatus::DEFERRED_ZONE_SELECTION;
  validator->answer = allowed;
  UserSearchPageState& search = open(Mode::entry);
  search.pick(0);
  processEvents();
  EXPECT_EQ(validator->calls, QStringList{s("1001/1/searched")});
  // The door choice takes the place of the search, with the entry screen still beneath it.
  EXPECT_EQ(screenStack(), (QStringList{s("EntryExitPage"), s("DeferredDoorSelectorPage")}));

  UserActivityObject refused;
  // Only the status is set. The page decides by bAccessAllowed, which keeps its default here,
  // while the status goes on to the result screen.
  refused.validationStatus = ValidationStatus::ACCESS_DENIED;
  validator->answer = refused;
  UserSearchPageState& again = open(Mode::entry);
  again.pick(1);
  processEvents();
  // The refusal also leaves the entry screen beneath, ready for the next person.
  EXPECT_EQ(screenStack(), (QStringList{s("EntryExitPage"), s("UserValidationPage")}));
}

}  // namespace
}  // namespace ktr::muster_testing
