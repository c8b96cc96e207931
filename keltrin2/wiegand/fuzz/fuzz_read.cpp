// Credential reads decoded by a definitions text: the input is the definitions, a zero byte and
// the read; without a zero byte the whole input is a read decoded by the built-in definitions.
// The read is decoded as it is, as a number with a facility code, and encoded for the board.

#include <cstdlib>
#include <cstring>

#include "keltrin2/wiegand/fuzz/fuzz_support.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ktr::WiegandFormatFactory;
  using ktr::WiegandInputParser;
  ktr::fuzz::quietOnce();

  // Every input starts from the same list, whatever the one before it loaded: the built-in
  // definitions are parsed again only after an input that brought its own.
  static bool builtInLoaded = false;
  const auto* separator = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  QString read;
  if (separator != nullptr) {
    WiegandFormatFactory::reset();
    builtInLoaded = false;
    WiegandFormatFactory::loadFromText(ktr::fuzz::utf8(data, static_cast<size_t>(separator - data)));
    read = ktr::fuzz::utf8(separator + 1, size - static_cast<size_t>(separator - data) - 1);
  } else {
    if (!builtInLoaded) {
      WiegandFormatFactory::reset();
      WiegandFormatFactory::loadFromText(ktr::fuzz::builtInDefinitions());
      builtInLoaded = true;
    }
    read = ktr::fuzz::utf8(data, size);
  }

  (void)WiegandInputParser::create(read);
  const qint64 facilityCode = size > 0 ? static_cast<qint8>(data[size - 1]) : 1;
  (void)WiegandInputParser::createWithFacilityCode(read, facilityCode);
  const QString hex = WiegandInputParser::badgeNumberToWiegandHex(static_cast<qint64>(read.size()) * 4099, facilityCode);
  // The board is given a 26-bit card or nothing.
  if (!hex.isEmpty() && !hex.startsWith(QStringLiteral("0x1A"))) std::abort();
  return 0;
}
