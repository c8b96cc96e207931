// Any bytes a reader could notify on its settings characteristic, through the frame decoder and
// the fragment assembler as the settings service feeds them. The decoder's promises are checked,
// so a wrong result fails as surely as a crash.
//
// The input is read as a series of notifications: each starts with a length byte and, for the
// assembler, a byte of milliseconds that pass before it arrives.

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corvitag_ble/settings/settings_codec.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

using namespace corvitag;

// A decoded frame is the frame its bytes began with: encoding it again gives those bytes.
void checkDecoded(QByteArrayView bytes, const SettingsFrame& frame) {
  require(frame.version() == 1);
  const qsizetype n = frame.data().size();
  require(bytes.size() >= n + settings_codec::kFrameOverhead);
  const qsizetype length = frame.isResponse() ? n - 1 : n;
  require(length >= 0 && length <= 0xFFFF);
  if (!frame.isResponse()) {
    const QByteArray again = settings_codec::encodeFrame(frame.flags(), frame.opcode(), frame.data(), frame.sequenceNumber());
    require(again == bytes.first(again.size()));
  } else {
    require(!frame.data().isEmpty() && frame.statusCode().has_value());
    require(frame.responsePayload().size() == n - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto frame = settings_codec::decodeFrame(input)) checkDecoded(input, *frame);

  qint64 now = 1'700'000'000'000'000;
  qsizetype fedBytes = 0;
  qsizetype joinedBytes = 0;
  int completed = 0;
  FragmentAssembler assembler(
      [&](const SettingsFrame& whole) {
        require(whole.flags() == (SettingsFrame::kResponse | SettingsFrame::kFirst));
        joinedBytes += whole.data().size();
        ++completed;
      },
      [&now] { return now; });
  qsizetype offset = 0;
  while (offset + 2 <= input.size()) {
    const qsizetype length = quint8(input.at(offset));
    // Up to about a second in steps of 4.1 ms, so gaps fall on both sides of 500 and between
    // whole milliseconds.
    now += quint8(input.at(offset + 1)) * 4'100;
    offset += 2;
    const QByteArrayView notification = input.sliced(offset, std::min(length, input.size() - offset));
    offset += notification.size();
    const auto frame = settings_codec::decodeFrame(notification);
    if (!frame) continue;
    checkDecoded(notification, *frame);
    fedBytes += frame->data().size();
    const bool wasInProgress = assembler.inProgress();
    const bool taken = assembler.addFrame(*frame);
    const bool first = (frame->flags() & SettingsFrame::kFirst) != 0;
    const bool more = (frame->flags() & SettingsFrame::kMore) != 0;
    // A frame whole in itself is never taken; a continuation is taken only inside a message.
    if (first && !more) require(!taken);
    if (!first && !wasInProgress) require(!taken);
    // A message holds only what was fed, once.
    require(joinedBytes <= fedBytes);
  }
  require(completed == 0 || fedBytes > 0);
  return 0;
}
