// The value dialog's rules: its title by kind, what each kind's field lets through, the password
// hidden again at every opening, and the answer handed back as typed.

#include <gtest/gtest.h>

#include "keltrin2/settings/tests/settings_test_support.h"

namespace ktr {
namespace {

using namespace settings_testing;

TEST(InSettingsDialogTest, TitleByKindUnlessOneIsGiven) {
  const QList<QPair<DialogType, QString>> cases = {{DialogType::ip, s("ip_address")},
                                                   {DialogType::http, s("http_port")},
                                                   {DialogType::https, s("https_port")},
                                                   {DialogType::volume, s("slide_to_adjust_volume")},
                                                   {DialogType::password, s("standalone_password")}};
  // One dialog object takes the kinds in turn, so each setKind must also replace the title left by
  // the kind before it.
  InSettingsDialogState dialog;
  for (const auto& [kind, key] : cases) {
    dialog.setKind(int(kind));
    EXPECT_EQ(dialog.titleKey(), key);
  }
  // The kind is still password here, so the given title has to win over standalone_password.
  dialog.setTitle(s("ondrel_encryption_key"));
  EXPECT_EQ(dialog.titleKey(), s("ondrel_encryption_key"));
}

TEST(InSettingsDialogTest, EachKindAcceptsOnlyItsCharacters) {
  struct Case {
    DialogType kind;
    const char* text;
    bool accepted;
  };
  const QList<Case> cases = {
      {DialogType::ip, "10.0.0.5", true},
      {DialogType::ip, "reader-host.example", true},
      {DialogType::ip, "", true},
      // No ":" and so no IPv6 literal; no blanks, no slash.
      {DialogType::ip, "fe80::1", false},
      {DialogType::ip, "host name", false},
      {DialogType::ip, "host/x", false},
      {DialogType::http, "30000", true},
      {DialogType::http, "", true},
      {DialogType::https, "-1", false},
      {DialogType::https, "3.5", false},
      {DialogType::password, "p@ss wörd:1", true},
      {DialogType::volume, "5", false},
  };
  // Empty text passes for ip and http, so a field can be cleared, while volume refuses even a
  // digit because it has no text field.
  for (const Case& c : cases) {
    EXPECT_EQ(InSettingsDialogState::accepts(c.kind, s(c.text)), c.accepted) << int(c.kind) << " " << c.text;
  }
}

TEST(InSettingsDialogTest, PasswordIsHiddenAgainAtEveryOpening) {
  InSettingsDialogState dialog;
  dialog.setKind(int(DialogType::password));
  EXPECT_TRUE(dialog.obscured());
  dialog.toggleObscured();
  EXPECT_FALSE(dialog.obscured());
  // No setKind comes between the toggle and this call, so opened() alone has to hide the password
  // again.
  dialog.opened();
  EXPECT_TRUE(dialog.obscured());
  // The volume has neither field nor cancel.
  dialog.setKind(int(DialogType::volume));
  EXPECT_FALSE(dialog.hasTextField());
  EXPECT_FALSE(dialog.cancelShown());
}

class ValueDialogAnswersTest : public SettingsWorldTest {};

TEST_F(ValueDialogAnswersTest, AnswersComeBackAsTypedOrNotAtAll) {
  SettingsPageState& state = open();
  struct Case {
    const char* name;
    // nullopt stands for a cancelled dialog, which must stay distinct from an empty text that was
    // confirmed.
    std::optional<QString> answer;
  };
  const QList<Case> cases = {{"ok without typing", s("30000")},
                             {"cleared, then ok", s("")},
                             {"blanks kept", s(" 30001 ")},
                             {"a tap outside", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer optional tells whether askValue has finished, the inner one what it answered. With
    // a single optional, a cancelled dialog would look like one still waiting.
    std::optional<std::optional<QString>> got;
    // The lambda captures nothing because its closure is a temporary that is gone before the
    // coroutine resumes; the page and the result go in as parameters, which the coroutine frame
    // keeps.
    detach([](SettingsPageState& page, std::optional<std::optional<QString>>& out) -> QCoro::Task<void> {
      out = co_await page.askValue(DialogType::http, s("30000"));
    }(state, got));
    // Nothing spins the event loop before this check, so the request must already be posted when
    // detach returns.
    ASSERT_EQ(state.request().value(s("kind")).toInt(), int(DialogType::http));
    EXPECT_EQ(state.request().value(s("value")).toString(), s("30000"));
    if (c.answer) {
      state.answerRequest(*c.answer);
    } else {
      state.cancelRequest();
    }
    ASSERT_TRUE(spinUntil([&] { return got.has_value(); }, 3000));
    EXPECT_EQ(*got, c.answer);
    // The cases share one page: a request left behind could satisfy the next case's checks in
    // place of its own.
    EXPECT_TRUE(state.request().isEmpty());
  }
}

}  // namespace
}  // namespace ktr
