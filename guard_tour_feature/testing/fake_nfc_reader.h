#pragma once

#include <QString>

#include <coroutine>
#include <deque>
#include <optional>

#include "guard_tour_feature/core/interfaces/nfc_reader.h"

namespace gt::testing {

// An NFC reader the test plays: each poll waits until the test answers it with a tag or an
// error (or takes an answer given before it), and goes on at once inside that answer. Counts
// polls and session ends. A test answers every poll it started before the reader goes.
class FakeNfcReader final : public NfcReader {
 public:
  bool available = true;
  int polls = 0;
  int finishes = 0;
  // The prompt and time-out of the last poll.
  QString lastPrompt;
  std::chrono::milliseconds lastTimeout{0};

  QCoro::Task<bool> isAvailable() override { co_return available; }

  QCoro::Task<NfcTag> poll(std::chrono::milliseconds timeout, QString prompt) override {
    ++polls;
    lastTimeout = timeout;
    lastPrompt = prompt;
    co_await AnswerWait{this};
    const Answer answer = answers_.front();
    answers_.pop_front();
    if (answer.error) throw NfcError(answer.error->toStdString());
    co_return NfcTag{answer.tagId};
  }

  QCoro::Task<void> finish() override {
    ++finishes;
    co_return;
  }

  // Answers the waiting poll (or the next one) with a tag of this identifier.
  void tag(const QString& id) { answer({id, std::nullopt}); }
  // Ends the waiting poll (or the next one) without a tag.
  void fail(const QString& error) { answer({QString(), error}); }
  // Polls waiting for an answer.
  int waitingPolls() const { return static_cast<int>(waiting_.size()); }

 private:
  struct Answer {
    QString tagId;
    std::optional<QString> error;
  };
  struct AnswerWait {
    FakeNfcReader* reader;
    bool await_ready() const noexcept { return !reader->answers_.empty(); }
    void await_suspend(std::coroutine_handle<> handle) { reader->waiting_.push_back(handle); }
    void await_resume() const noexcept {}
  };

  void answer(Answer answer) {
    answers_.push_back(std::move(answer));
    if (waiting_.empty()) return;
    const std::coroutine_handle<> next = waiting_.front();
    waiting_.pop_front();
    next.resume();
  }

  std::deque<Answer> answers_;
  std::deque<std::coroutine_handle<>> waiting_;
};

}  // namespace gt::testing
