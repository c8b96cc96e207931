/*
 * Holds the installed reader stream in one function-local static that begins as a stream with
 * empty methods, so current() has an object to return before any install.
 */
#include "keltrin2/navigation/reader_stream.h"

#include <utility>

namespace ktr {
namespace {

// The stream as it is until its area installs itself: nothing to start.
class NoReaderStream final : public ReaderStream {
 public:
  QCoro::Task<void> configure() override { co_return; }
  void setListener(ReaderStreamListener) override {}
  QCoro::Task<void> start() override { co_return; }
  bool isStarted() const override { return false; }
};

std::shared_ptr<ReaderStream>& installedStream() {
  static std::shared_ptr<ReaderStream> stream = std::make_shared<NoReaderStream>();
  return stream;
}

}  // namespace

ReaderStream& ReaderStream::current() { return *installedStream(); }

// The type decides and no flag is kept, so installing nullptr makes this false again.
bool ReaderStream::hasInstalled() { return dynamic_cast<NoReaderStream*>(installedStream().get()) == nullptr; }

void ReaderStream::install(std::shared_ptr<ReaderStream> stream) {
  // This gives up the old stream, so don't keep a reference from current() across an install.
  installedStream() = stream ? std::move(stream) : std::make_shared<NoReaderStream>();
}

}  // namespace ktr
