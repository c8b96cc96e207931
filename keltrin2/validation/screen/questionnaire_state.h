#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "keltrin2/model/questionnaire_data.h"
#include "keltrin2/model/questionnaire_result.h"

namespace ktr {

// The questionnaire a holder answers on the validation result screen before passing: the
// questions the reader profile names, loaded when the state is made and again whenever a
// synchronisation changes `activity_form_fields`, the answers given so far, and the deny and
// skip confirmations. It reports one verdict through `finished`.
//
// The list is read once the screen has shown that it is loading (the reads are queued, not done
// while the state is made), and read again the same way after each such synchronisation. While
// it loads there is nothing to answer: a submission then waits for the questions rather than
// pass the holder on a list not yet read. A failed read leaves the list empty and says why.
//
// Texts typed belong to their question's id, so they survive a reload; every other answer
// belongs to the question record and starts afresh when the list is reloaded. A display text
// counts as viewed from the moment it is loaded. UI thread only.
class QuestionnaireState : public QObject {
  Q_OBJECT
  // One map per question: "id", "kind" (the InputFieldType's name), "prompt", "name",
  // "required", "text" (the text typed) and "answer" (true, false or undefined).
  Q_PROPERTY(QVariantList questions READ questions NOTIFY questionsChanged)
  // The id of the deny question whose confirmation is asked; -1 when none is.
  Q_PROPERTY(qint64 denyAsked READ denyAsked NOTIFY dialogsChanged)
  Q_PROPERTY(bool skipAsked READ skipAsked NOTIFY dialogsChanged)
  Q_PROPERTY(QString title READ title NOTIFY questionsChanged)
  // "loading" until a read of the list has ended, then "error" when it failed (errorText says
  // why), "empty" when it found no question, else "list".
  Q_PROPERTY(QString listState READ listState NOTIFY questionsChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY questionsChanged)

 public:
  explicit QuestionnaireState(QObject* parent = nullptr);

  QVariantList questions() const;
  const QList<QuestionnaireData>& questionList() const { return questions_; }
  qint64 denyAsked() const { return denyAsked_; }
  bool skipAsked() const { return skipAsked_; }
  QString title() const;
  QString listState() const;
  QString errorText() const { return errorText_; }
  bool isFinished() const { return finished_; }

  // Reads the profile's questions again, on the next turn of the event loop.
  void reload();

  Q_INVOKABLE void setText(qint64 id, const QString& text);
  // A check box ticked or cleared, a yes or a no chosen.
  Q_INVOKABLE void setAnswer(qint64 id, bool value);
  // The screen's "submit": the answers are checked; a required question left empty is named in
  // a toast and nothing else happens.
  Q_INVOKABLE void submit();
  // A deny button: asks for the confirmation; its "yes" refuses the access.
  Q_INVOKABLE void askDeny(qint64 id);
  Q_INVOKABLE void answerDeny(bool yes);
  // The back arrow: asks whether to pass without answering; its "yes" grants without answers.
  Q_INVOKABLE void askSkip();
  Q_INVOKABLE void answerSkip(bool yes);

 Q_SIGNALS:
  void questionsChanged();
  void dialogsChanged();
  void finished(const ktr::QuestionnaireResult& result);

 private:
  void load();
  void check(qint64 denyButtonId);
  void finish(QuestionnaireResult result);

  QList<QuestionnaireData> questions_;
  bool loading_ = true;
  // Counts the reads asked for: only the last one asked reads the list.
  quint64 loadGeneration_ = 0;
  QString errorText_;
  QHash<qint64, QString> texts_;
  qint64 denyAsked_ = -1;
  bool skipAsked_ = false;
  bool finished_ = false;
};

}  // namespace ktr
