/*
 * Each setStatus call reads the whole profile from the preference store into a new model and
 * pushes it to the listeners of one process-wide stream, whose reference must be fetched again
 * once reset has replaced it.
 */
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"

namespace ktr {

ReaderProfileChangeStream::ReaderProfileChangeStream()
    : stream_(std::make_unique<vane::EventStream<ReaderProfileModel>>(/*keepsLastValue=*/false)) {}

ReaderProfileChangeStream& ReaderProfileChangeStream::instance() {
  static ReaderProfileChangeStream stream;
  return stream;
}

void ReaderProfileChangeStream::reset() {
  stream_ = std::make_unique<vane::EventStream<ReaderProfileModel>>(/*keepsLastValue=*/false);
}

void ReaderProfileChangeStream::setStatus() { stream_->add(ReaderProfileModel::initialData()); }

vane::EventStream<ReaderProfileModel>& ReaderProfileChangeStream::readerProfileChangeStream() const {
  return *stream_;
}

}  // namespace ktr
