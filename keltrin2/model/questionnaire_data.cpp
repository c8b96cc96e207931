/*
 * Loads questions from database rows and judges a submitted form. validateQuestionnaireData stores
 * the typed texts and a pressed deny button as answers, then walks the questions in order,
 * building the form text and letting checkInputValues mark answers that miss their limits.
 * getDenyErrorMessage turns those marks into the refusal text. The questions are changed in place,
 * so the caller's list holds the answers and marks afterwards.
 */
#include "keltrin2/model/questionnaire_data.h"

#include <QStringList>

#include "keltrin2/model/access_status.h"
#include "keltrin2/model/row_values.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

// `last` must be the enumerator with the highest code, since it is the upper limit of the check. A
// missing column reads as -1 and, like any code outside 0 to `last`, gives the enumerator of value
// 0.
template <class Enum>
Enum enumAt(const DbRow& row, const char* column, Enum last) {
  const qint64 code = rows::intOr(row, s(column), -1);
  if (code < 0 || code > qint64(last)) return Enum{};
  return Enum(code);
}

bool isNumeric(InputFieldType type) { return type == InputFieldType::integer || type == InputFieldType::double_; }

bool takesText(InputFieldType type) {
  return type == InputFieldType::string || isNumeric(type);
}

// A number as the question's kind reads it: a whole number for an integer question, a decimal
// one otherwise; nothing when the text is not such a number.
std::optional<double> readNumber(const QString& text, InputFieldType type) {
  bool ok = false;
  const QString trimmed = text.trimmed();
  // An integer question refuses "3.5" because toLongLong reads whole numbers only; a decimal
  // question accepts it. Both come back as double so that one set of comparisons serves them.
  const double value = type == InputFieldType::integer ? double(trimmed.toLongLong(&ok, 10)) : trimmed.toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

QuestionnaireData QuestionnaireData::fromMap(const DbRow& row) {
  QuestionnaireData question;
  question.id = rows::intOr(row, s("id"), -1);
  question.name = rows::textOf(row, s("name"));
  question.prompt = rows::textOf(row, s("prompt"));
  question.validationSuccessValue = rows::textOf(row, s("validation_success_value"));
  question.required = rows::intOr(row, s("is_required"), 0) == 1;
  question.inputFieldType = enumAt(row, "input_field_type", InputFieldType::displayText);
  question.validationType = enumAt(row, "validation_type", ValidationType::range);
  return question;
}

// An answer that was never set gives the empty text, which the checks below treat as unanswered.
QString questionnaireAnswerText(const QVariant& answer) {
  if (answer.typeId() == QMetaType::Bool) return answer.toBool() ? s("true") : s("false");
  return answer.toString();
}

// Only sets the mark and never clears it, so the caller must reset outOfRange before a new check.
// Without a limit or an answer there is nothing to compare, and the question stays unmarked.
void checkInputValues(QuestionnaireData& question) {
  if (!isNumeric(question.inputFieldType)) return;
  const QString answerText = questionnaireAnswerText(question.answer);
  if (question.validationSuccessValue.isEmpty() || answerText.isEmpty()) return;
  // Text that does not read as a number is compared as 0.
  const double answer = readNumber(answerText, question.inputFieldType).value_or(0);

  bool passes = true;
  if (question.validationType == ValidationType::range) {
    // Both ends belong to the range: "10,20" accepts 10 and 20 and marks 21. Anything but two
    // readable bounds leaves the question unchecked.
    const QStringList bounds = question.validationSuccessValue.split(QLatin1Char(','));
    if (bounds.size() != 2) return;
    const std::optional<double> lower = readNumber(bounds[0], question.inputFieldType);
    const std::optional<double> upper = readNumber(bounds[1], question.inputFieldType);
    if (!lower || !upper) return;
    passes = *lower <= answer && answer <= *upper;
  } else {
    const double bound = readNumber(question.validationSuccessValue, question.inputFieldType).value_or(0);
    switch (question.validationType) {
      // Without a rule, each answer passes. The range case was handled above and is listed only
      // because the switch has no default.
      case ValidationType::none:
      case ValidationType::range:
        break;
      case ValidationType::equals:
        passes = answer == bound;
        break;
      case ValidationType::greater:
        passes = answer > bound;
        break;
      case ValidationType::greaterOrEqual:
        passes = answer >= bound;
        break;
      case ValidationType::lesser:
        passes = answer < bound;
        break;
      case ValidationType::lesserOrEqual:
        passes = answer <= bound;
        break;
    }
  }
  if (!passes) question.outOfRange = true;
}

QString getDenyErrorMessage(const QList<QuestionnaireData>& questions) {
  QStringList names;
  for (const QuestionnaireData& question : questions) {
    if (question.outOfRange) names << question.name;
  }
  if (names.isEmpty()) return {};
  QString joined = names.last();
  if (names.size() > 1) {
    // Names A, B and C give "A, B and C out of range"; a single A gives "A out of range".
    joined = QStringList(names.mid(0, names.size() - 1)).join(s(", ")) + s(" and ") + names.last();
  }
  return joined + s(" out of range");
}

QuestionnaireCheck validateQuestionnaireData(QList<QuestionnaireData>& questions, const QHash<qint64, QString>& texts,
                                             qint64 denyButtonId) {
  for (QuestionnaireData& question : questions) {
    // Marks left by an earlier submission are cleared, otherwise a corrected answer would still be
    // refused. A typed question with no entry in `texts` keeps the answer it had.
    question.outOfRange = false;
    if (takesText(question.inputFieldType) && texts.contains(question.id)) question.answer = texts.value(question.id);
  }
  const bool denied = denyButtonId != -1;
  QString refusal;
  if (denied) {
    refusal = getText(AccessStatus::deniedOnQuestionnaireSubmit);
    for (QuestionnaireData& question : questions) {
      // The pressed button is recorded as answered, so the form text shows which one refused.
      if (question.id == denyButtonId) question.answer = true;
    }
  }

  QString formData;
  for (QuestionnaireData& question : questions) {
    if (question.inputFieldType == InputFieldType::none) continue;
    const QString answer = questionnaireAnswerText(question.answer);
    const bool asksAnswer = takesText(question.inputFieldType) || question.inputFieldType == InputFieldType::radioButton;
    // The first required question without an answer stops the walk and is returned in place of a
    // result, even when a deny button was pressed. Text of blanks only counts as an answer, as it
    // is not trimmed here.
    if (asksAnswer && question.required && answer.isEmpty()) return {std::nullopt, question};
    // Question 7 answered yes adds "id=7+value=yes;". An optional question left open is still
    // listed, with nothing after "value=".
    formData += s("id=") + QString::number(question.id) + s("+value=") + answer + QLatin1Char(';');
    // Limits are not checked after a deny button, so no marks are set and the button's refusal
    // text stands below.
    if (!denied) checkInputValues(question);
  }
  if (const QString outOfRange = getDenyErrorMessage(questions); !outOfRange.isEmpty()) refusal = outOfRange;
  // An empty refusal text is what makes the result a pass.
  return {QuestionnaireResult{refusal.isEmpty(), formData, refusal}, std::nullopt};
}

}  // namespace ktr
