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

std::shared_ptr<ReaderStream>& installed() {
  static std::shared_ptr<ReaderStream> stream = std::make_shared<NoReaderStream>();
  return stream;
}

}  // namespace

ReaderStream& ReaderStream::current() { return *installed(); }

bool ReaderStream::hasInstalled() { return dynamic_cast<NoReaderStream*>(installed().get()) == nullptr; }

void ReaderStream::install(std::shared_ptr<ReaderStream> stream) {
  installed() = stream ? std::move(stream) : std::make_shared<NoReaderStream>();
}

}  // namespace ktr
