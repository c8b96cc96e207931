/*
 * Runs a loading cycle and a verdict cycle over one list of questions. reload() marks the list as
 * loading and queues load(), which swaps in the new questions; the getters turn that state into
 * strings and maps for QML. A submission or a confirmed deny goes through check(), a confirmed
 * skip goes round it, and both routes end in finish(), which emits the verdict. Once that has
 * happened, further checks and confirmations are refused.
 */
#include "keltrin2/validation/screen/questionnaire_state.h"

#include <QLoggingCategory>
#include <QVariantMap>

#include "keltrin2/database/app_database_log.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/access_status.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcQuestionnaire, "keltrin.validation.questionnaire")

namespace {

// These names are the "kind" values QML receives. The switch has no default label, so a compiler
// can warn when a new type lacks its name; the last return covers values outside the enum.
QString kindName(InputFieldType type) {
  switch (type) {
    case InputFieldType::none:
      return s("none");
    case InputFieldType::boolean:
      return s("boolean");
    case InputFieldType::string:
      return s("string");
    case InputFieldType::integer:
      return s("integer");
    case InputFieldType::double_:
      return s("double");
    case InputFieldType::radioButton:
      return s("radioButton");
    case InputFieldType::denyButton:
      return s("denyButton");
    case InputFieldType::displayText:
      return s("displayText");
  }
  return s("none");
}

}  // namespace

QuestionnaireState::QuestionnaireState(QObject* parent) : QObject(parent) {
  reload();
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    if (TablesUpdatedStream::includes(results, QLatin1String("activity_form_fields"))) reload();
  });
}

void QuestionnaireState::reload() {
  loading_ = true;
  const quint64 generation = ++loadGeneration_;
  // Sent before the read so that the view turns to "loading" now; the old questions stay in place
  // until load() replaces them.
  Q_EMIT questionsChanged();
  QMetaObject::invokeMethod(
      this,
      [this, generation] {
        if (generation == loadGeneration_) load();
      },
      Qt::QueuedConnection);
}

void QuestionnaireState::load() {
  const QString fields = ReaderProfileModel().formFieldsDisplayed();
  QList<QuestionnaireData> loaded;
  errorText_.clear();
  // A profile that names no fields skips the database and ends as "empty", not as an error.
  if (!fields.trimmed().isEmpty()) {
    try {
      for (const DbRow& row : database_helper::getQuestionnaireData(fields)) {
        QuestionnaireData question = QuestionnaireData::fromMap(row);
        // Shown as soon as the list is: it counts as seen once, whatever the screen redraws.
        if (question.inputFieldType == InputFieldType::displayText) question.answer = s("Viewed");
        loaded << question;
      }
    } catch (const std::exception& error) {
      database_helper::logFailure(s("Error getting QuestionnaireData : "), error);
      // A row that fails halfway drops the ones read before it, so a partial questionnaire is not
      // offered as complete.
      loaded.clear();
      errorText_ = QString::fromUtf8(error.what());
    }
  }
  questions_ = std::move(loaded);
  // Cleared before the signal, because listeners read listState() in response to it.
  loading_ = false;
  Q_EMIT questionsChanged();
}

QString QuestionnaireState::listState() const {
  // Tested first because the error text of an earlier read remains until load() clears it.
  if (loading_) return s("loading");
  if (!errorText_.isEmpty()) return s("error");
  return questions_.isEmpty() ? s("empty") : s("list");
}

QVariantList QuestionnaireState::questions() const {
  QVariantList list;
  for (const QuestionnaireData& question : questions_) {
    QVariantMap map{{s("id"), question.id},
                    {s("kind"), kindName(question.inputFieldType)},
                    {s("prompt"), question.prompt},
                    {s("name"), question.name},
                    {s("required"), question.required},
                    {s("text"), texts_.value(question.id)}};
    // Answers of other types stay out: the "Viewed" mark of a display text does not reach QML,
    // which sees undefined there.
    if (question.answer.typeId() == QMetaType::Bool) map.insert(s("answer"), question.answer);
    list << map;
  }
  return list;
}

QString QuestionnaireState::title() const { return ReaderProfileModel().formFieldTitle(); }

void QuestionnaireState::setText(qint64 id, const QString& text) { texts_.insert(id, text); }

void QuestionnaireState::setAnswer(qint64 id, bool value) {
  for (QuestionnaireData& question : questions_) {
    // No signal follows, so the view is not rebuilt under the control just used; questions()
    // returns the value when next read.
    if (question.id == id) question.answer = value;
  }
}

void QuestionnaireState::submit() {
  // Nothing has been asked yet.
  if (loading_) return;
  // The value -1 stands for "no deny button pressed".
  check(-1);
}

void QuestionnaireState::askDeny(qint64 id) {
  if (finished_) return;
  denyAsked_ = id;
  Q_EMIT dialogsChanged();
}

void QuestionnaireState::answerDeny(bool yes) {
  // Taken out before it is used, so a second tap on the confirmation finds -1 and checks nothing.
  const qint64 id = std::exchange(denyAsked_, -1);
  Q_EMIT dialogsChanged();
  if (yes && id != -1) check(id);
}

void QuestionnaireState::askSkip() {
  if (finished_) return;
  skipAsked_ = true;
  Q_EMIT dialogsChanged();
}

void QuestionnaireState::answerSkip(bool yes) {
  if (!std::exchange(skipAsked_, false)) return;
  Q_EMIT dialogsChanged();
  // A skip does not go through check(), so unanswered required questions do not hold it back.
  if (yes) finish({true, QString(), getText(AccessStatus::accessGrantedWithoutFormSubmission)});
}

void QuestionnaireState::check(qint64 denyButtonId) {
  if (finished_) return;
  // Three outcomes are possible: a missing answer is named and leaves the form open, a result ends
  // it, and neither of them leaves everything as it was.
  const QuestionnaireCheck checked = validateQuestionnaireData(questions_, texts_, denyButtonId);
  if (checked.missing) {
    UiServices::current().showToast(checked.missing->name + QLatin1Char(' ') +
                                    AppLocalizations::translate("is_required"));
    return;
  }
  if (checked.result) finish(*checked.result);
}

void QuestionnaireState::finish(QuestionnaireResult result) {
  // One verdict per questionnaire: a second tap while the first is being recorded adds nothing.
  if (std::exchange(finished_, true)) return;
  qCInfo(lcQuestionnaire).noquote() << s("Questionnaire answered; valid: ") + (result.isValid ? s("true") : s("false"));
  Q_EMIT finished(result);
}

}  // namespace ktr
