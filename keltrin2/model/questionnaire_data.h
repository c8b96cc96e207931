#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

#include "keltrin2/model/questionnaire_result.h"
#include "ktr_server_sync/database/interface/database_interface.h"

namespace ktr {

// How a question is asked and answered; the stored `input_field_type` is the position.
enum class InputFieldType { none, boolean, string, integer, double_, radioButton, denyButton, displayText };

// The numeric rule an integer or decimal answer must meet against the question's bound; the
// stored `validation_type` is the position.
enum class ValidationType { none, equals, greater, greaterOrEqual, lesser, lesserOrEqual, range };

// One question of the questionnaire, as the server configured it in `activity_form_fields`. The
// first seven fields are fixed when the question is read; `answer` and `outOfRange` belong to the
// screen asking it.
struct QuestionnaireData {
  qint64 id = -1;
  QString name;
  QString prompt;
  QString validationSuccessValue;
  bool required = false;
  InputFieldType inputFieldType = InputFieldType::none;
  ValidationType validationType = ValidationType::none;
  // The text typed, true or false, or "Viewed"; the empty text until answered.
  QVariant answer = QString();
  bool outOfRange = false;

  static QuestionnaireData fromMap(const DbRow& row);
};

// The answer as it travels: "true"/"false" for a choice, the text otherwise.
QString questionnaireAnswerText(const QVariant& answer);

// The numeric check of one integer or decimal question: marks it out of range when its answer
// fails its rule. A "range" bound reads "lower,upper"; any other bound text checks nothing for a
// range. Numbers that do not read as numbers count as 0.
void checkInputValues(QuestionnaireData& question);

// "A", "A and B", "A, B and C", followed by " out of range", from the names of the questions
// marked out of range, in list order.
QString getDenyErrorMessage(const QList<QuestionnaireData>& questions);

// The outcome of checking a set of answers: a result, or the question whose required answer is
// missing (the screen names it and keeps every answer).
struct QuestionnaireCheck {
  std::optional<QuestionnaireResult> result;
  std::optional<QuestionnaireData> missing;
};

// Checks the answers of `questions` (texts typed into text questions come from `texts`, by
// question id) and builds the answer text "id=<id>+value=<answer>;" of every question but the
// `none` ones. `denyButtonId` -1 is an ordinary submission; otherwise it names the deny question
// whose refusal was confirmed, which refuses the access and skips the numeric checks.
//
// Every submission starts from fresh range marks: an answer corrected since the last one no
// longer refuses.
QuestionnaireCheck validateQuestionnaireData(QList<QuestionnaireData>& questions, const QHash<qint64, QString>& texts,
                                             qint64 denyButtonId = -1);

}  // namespace ktr
