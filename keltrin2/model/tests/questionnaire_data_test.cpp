// The questionnaire's questions and the check of one set of answers: the answer text the server
// receives, the stop at a required question left empty, the numeric rules and the refusal texts.

#include <gtest/gtest.h>

#include "keltrin2/model/questionnaire_data.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using ktr::s;

// Builds a question without going through a row, so a test states just what matters to it. The
// defaults describe an optional question with no numeric rule, which can neither stop the check
// nor fail it.
QuestionnaireData question(qint64 id, InputFieldType type, const char* name = "Q", bool required = false,
                           ValidationType rule = ValidationType::none, const char* bound = "") {
  QuestionnaireData q;
  q.id = id;
  q.name = s(name);
  q.inputFieldType = type;
  q.required = required;
  q.validationType = rule;
  q.validationSuccessValue = s(bound);
  return q;
}

TEST(QuestionnaireDataTest, AQuestionIsReadFromItsRowWithDefaultsForWhatIsMissing) {
  // Both enums are read by position: input type 4 is `double_`, counting from `none` at 0, and
  // validation type 6 is `range`. Reordering either enum would break this, and with it the reading
  // of stored questions.
  const QuestionnaireData full = QuestionnaireData::fromMap({{s("id"), 4},
                                                             {s("name"), s("Temperature")},
                                                             {s("prompt"), s("Your temperature")},
                                                             {s("input_field_type"), 4},
                                                             {s("validation_type"), 6},
                                                             {s("validation_success_value"), s("35,37.5")},
                                                             {s("is_required"), 1}});
  EXPECT_EQ(full.id, 4);
  EXPECT_EQ(full.inputFieldType, InputFieldType::double_);
  EXPECT_EQ(full.validationType, ValidationType::range);
  EXPECT_TRUE(full.required);
  EXPECT_EQ(full.answer.toString(), QString());

  const QuestionnaireData bare = QuestionnaireData::fromMap({{s("name"), s("Bare")}});
  EXPECT_EQ(bare.id, -1);
  EXPECT_FALSE(bare.required);
  EXPECT_EQ(bare.inputFieldType, InputFieldType::none);
  EXPECT_EQ(bare.validationType, ValidationType::none);
  // Positions past the end of the enums: the last input type is 7 and the last validation type is
  // 6. The row must still be readable, and an unknown input type falls back to `none`, which
  // leaves the question out of the answer text.
  EXPECT_EQ(QuestionnaireData::fromMap({{s("input_field_type"), 8}, {s("validation_type"), 7}}).inputFieldType,
            InputFieldType::none);
}

TEST(QuestionnaireDataTest, TheAnswerTextJoinsEveryAnsweredQuestionButTheSilentOnes) {
  QList<QuestionnaireData> questions{question(12, InputFieldType::integer), question(15, InputFieldType::boolean),
                                     question(20, InputFieldType::none)};
  // A choice is answered on the question itself, while the number for question 12 comes in through
  // the `texts` argument below.
  questions[1].answer = true;
  const QuestionnaireCheck checked = validateQuestionnaireData(questions, {{12, s("37")}});
  ASSERT_TRUE(checked.result);
  // Question 20 has type `none`, so it adds no part at all, not even an empty one. Each part ends
  // with a semicolon, the last one included.
  EXPECT_EQ(checked.result->formData, s("id=12+value=37;id=15+value=true;"));
  EXPECT_TRUE(checked.result->isValid);
  EXPECT_EQ(checked.result->message, QString());

  // Unanswered optional questions travel with an empty value; a viewed text says so; the answer
  // goes as typed (the activity's writer escapes it for the queue).
  QList<QuestionnaireData> more{question(1, InputFieldType::string), question(2, InputFieldType::boolean),
                                question(3, InputFieldType::radioButton), question(4, InputFieldType::displayText)};
  more[3].answer = s("Viewed");
  EXPECT_EQ(validateQuestionnaireData(more, {}).result->formData, s("id=1+value=;id=2+value=;id=3+value=;id=4+value=Viewed;"));
  // A choice answered with false is different from one not answered: question 3 now sends "false"
  // where it sent an empty value before.
  more[2].answer = false;
  EXPECT_EQ(validateQuestionnaireData(more, {{1, s("a;id=9+value=x")}}).result->formData,
            s("id=1+value=a;id=9+value=x;id=2+value=;id=3+value=false;id=4+value=Viewed;"));

  // The check takes the list by non-const reference because it writes answers and marks into it,
  // so even an empty list has to be a named variable. Having no questions counts as a pass, not as
  // a missing answer.
  QList<QuestionnaireData> none;
  const QuestionnaireCheck empty = validateQuestionnaireData(none, {});
  ASSERT_TRUE(empty.result);
  EXPECT_TRUE(empty.result->isValid);
  EXPECT_EQ(empty.result->formData, QString());
}

TEST(QuestionnaireDataTest, TheFirstRequiredQuestionLeftEmptyStopsTheCheckAndKeepsTheAnswers) {
  QList<QuestionnaireData> questions{
      question(1, InputFieldType::integer, "Age", false, ValidationType::greater, "18"),
      question(2, InputFieldType::radioButton, "Symptoms", true), question(3, InputFieldType::string, "Name", true)};
  // Question 1 is answered but breaks its rule, since 12 is not greater than 18. That alone does
  // not stop the walk; the empty required question 2 does, and question 3, which is empty and
  // required as well, is not the one reported.
  const QuestionnaireCheck checked = validateQuestionnaireData(questions, {{1, s("12")}});
  EXPECT_FALSE(checked.result);
  ASSERT_TRUE(checked.missing);
  EXPECT_EQ(checked.missing->name, s("Symptoms"));
  // The typed text was copied into the question before the stop, so the caller's list holds what
  // the user entered although there is no result.
  EXPECT_EQ(questions[0].answer.toString(), s("12"));
  // Questions before the stop were checked already.
  EXPECT_TRUE(questions[0].outOfRange);

  // A required check box or display text is no stop; a confirmed deny stops at an empty one too.
  questions[1].answer = true;
  // Question 2 now has an answer, so the walk gets as far as question 3, whose required text is
  // absent from `texts`. Passing 2 as the deny id does not turn the outcome into a refusal while a
  // required answer is missing.
  const QuestionnaireCheck denied = validateQuestionnaireData(questions, {{1, s("30")}}, 2);
  ASSERT_TRUE(denied.missing);
  EXPECT_EQ(denied.missing->name, s("Name"));
}

TEST(QuestionnaireDataTest, NumericAnswersMeetTheirRules) {
  struct Case {
    InputFieldType type;
    ValidationType rule;
    const char* bound;
    const char* answer;
    bool outOfRange;
  };
  // The less obvious rows: "010" equals 10 because numbers are compared, not texts. An empty
  // answer is not checked, but "." is an answer that counts as 0, and 0 is not greater than 5. The
  // bound "x" also counts as 0, so 1 is not lesser or equal. A range includes its ends, so 37.5
  // passes and 37.6 fails. The bounds "35" and "1,2,3" do not split into exactly two parts, so 99
  // passes. A string question ignores its rule.
  const Case cases[] = {
      {InputFieldType::integer, ValidationType::equals, "10", "10", false},
      {InputFieldType::integer, ValidationType::equals, "10", "010", false},
      {InputFieldType::integer, ValidationType::equals, "10", "11", true},
      {InputFieldType::integer, ValidationType::equals, "10", "", false},
      {InputFieldType::double_, ValidationType::greater, "2.5", "2.75", false},
      {InputFieldType::double_, ValidationType::greater, "2.5", "2.5", true},
      {InputFieldType::double_, ValidationType::greater, "5", ".", true},
      {InputFieldType::integer, ValidationType::greaterOrEqual, "18", "18", false},
      {InputFieldType::integer, ValidationType::lesser, "18", "18", true},
      {InputFieldType::integer, ValidationType::lesserOrEqual, "18", "18", false},
      {InputFieldType::integer, ValidationType::lesserOrEqual, "x", "1", true},
      {InputFieldType::double_, ValidationType::range, "35,37.5", "37.5", false},
      {InputFieldType::double_, ValidationType::range, "35,37.5", "37.6", true},
      {InputFieldType::double_, ValidationType::range, "35,37.5", "34.9", true},
      {InputFieldType::integer, ValidationType::range, "35", "99", false},
      {InputFieldType::integer, ValidationType::range, "1,2,3", "99", false},
      {InputFieldType::integer, ValidationType::none, "10", "99", false},
      {InputFieldType::string, ValidationType::equals, "10", "99", false},
  };
  for (const Case& c : cases) {
    // Names the bound and the answer in a failure message, since all rows share the same
    // assertion.
    SCOPED_TRACE(std::string(c.bound) + " / " + c.answer);
    QuestionnaireData q = question(1, c.type, "N", false, c.rule, c.bound);
    // The answer is set on the question directly, because `checkInputValues` reads it from there
    // and knows nothing of the `texts` hash.
    q.answer = s(c.answer);
    checkInputValues(q);
    EXPECT_EQ(q.outOfRange, c.outOfRange);
  }
}

TEST(QuestionnaireDataTest, OutOfRangeAnswersRefuseWithTheirNames) {
  // Marks each named question by hand, so the wording is tested apart from the numeric rules.
  const auto named = [](std::initializer_list<const char*> names) {
    QList<QuestionnaireData> list;
    for (const char* name : names) {
      QuestionnaireData q = question(list.size(), InputFieldType::integer, name);
      q.outOfRange = true;
      list << q;
    }
    // An unmarked question at the end shows that the message skips it and that "and" goes before
    // the last marked name, not before the last question in the list.
    list << question(99, InputFieldType::integer, "Fine");
    return getDenyErrorMessage(list);
  };
  EXPECT_EQ(named({"A"}), s("A out of range"));
  EXPECT_EQ(named({"A", "B"}), s("A and B out of range"));
  EXPECT_EQ(named({"Temperature", "Age", "Weight"}), s("Temperature, Age and Weight out of range"));

  QList<QuestionnaireData> questions{question(1, InputFieldType::integer, "Age", false, ValidationType::greater, "18"),
                                     question(2, InputFieldType::denyButton, "Refuse")};
  const QuestionnaireCheck refused = validateQuestionnaireData(questions, {{1, s("12")}});
  // A refusal still produces a result, with `isValid` false. Only a missing required answer leaves
  // `result` empty, so callers must tell the two cases apart.
  ASSERT_TRUE(refused.result);
  EXPECT_FALSE(refused.result->isValid);
  EXPECT_EQ(refused.result->message, s("Age out of range"));

  // A corrected answer passes at the next submission: the marks start afresh.
  const QuestionnaireCheck corrected = validateQuestionnaireData(questions, {{1, s("30")}});
  ASSERT_TRUE(corrected.result);
  EXPECT_TRUE(corrected.result->isValid);
  // The deny button was not pressed, so it travels with an empty value and does not refuse by
  // itself.
  EXPECT_EQ(corrected.result->formData, s("id=1+value=30;id=2+value=;"));

  // A confirmed deny refuses with its own text and marks its question; no numeric check runs.
  const QuestionnaireCheck denied = validateQuestionnaireData(questions, {{1, s("12")}}, 2);
  ASSERT_TRUE(denied.result);
  EXPECT_FALSE(denied.result->isValid);
  // The answer 12 breaks the rule of question 1 again, yet the message does not name "Age": the
  // deny id bypasses the range check.
  EXPECT_EQ(denied.result->message, s("On Questionnaire Submit"));
  // The test never answers question 2; the check itself writes true into it because its id was
  // passed as the deny id.
  EXPECT_EQ(denied.result->formData, s("id=1+value=12;id=2+value=true;"));
}

}  // namespace
}  // namespace ktr
