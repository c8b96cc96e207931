#pragma once

#include <QString>

namespace ktr {

// The outcome of the questionnaire a holder answered before passing: whether the answers let the
// holder through, the answers as the server receives them (empty when the questionnaire was
// skipped) and a message (the refusal's, or the text of a grant without a submitted form).
struct QuestionnaireResult {
  bool isValid = false;
  QString formData{};
  QString message{};

  friend bool operator==(const QuestionnaireResult&, const QuestionnaireResult&) = default;
};

}  // namespace ktr
