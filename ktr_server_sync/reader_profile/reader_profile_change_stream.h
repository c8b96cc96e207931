#pragma once

#include <memory>

#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "vane/event_stream.h"

namespace ktr {

// Announces each completed copy of the reader profile with a model built from the store right
// after the copy. The stream keeps no value: a listener hears only of copies completed after it
// subscribed, so it takes its first model by constructing one.
class ReaderProfileChangeStream {
 public:
  static ReaderProfileChangeStream& instance();
  // A new stream without listeners, as in a new process: subscriptions to the old one end, and
  // the old one must not be used any more.
  void reset();

  // Builds a model from the store as it is now and announces it.
  void setStatus();
  vane::EventStream<ReaderProfileModel>& readerProfileChangeStream() const;

  ReaderProfileChangeStream(const ReaderProfileChangeStream&) = delete;
  ReaderProfileChangeStream& operator=(const ReaderProfileChangeStream&) = delete;

 private:
  ReaderProfileChangeStream();
  std::unique_ptr<vane::EventStream<ReaderProfileModel>> stream_;
};

}  // namespace ktr
