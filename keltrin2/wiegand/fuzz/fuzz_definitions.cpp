// Definitions texts: the INI repairs, the reader, every key of a section and the output
// templates, applied to a values map that names the usual fields.

#include <QHash>

#include "keltrin2/wiegand/fuzz/fuzz_support.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ktr::fuzz::quietOnce();
  const QString text = ktr::fuzz::utf8(data, size);
  const auto formats = ktr::WiegandFormatFactory::parseWiegandFormats(text);
  if (!formats) return 0;
  const QHash<QString, QString> values{{QStringLiteral("employee_no"), QStringLiteral("0012345")},
                                       {QStringLiteral("facility_code"), QStringLiteral("007")},
                                       {QStringLiteral("agency_code"), QStringLiteral("0032")}};
  for (const ktr::WiegandFormat& format : *formats) {
    if (!format.outputFormatter) continue;
    try {
      (void)format.outputFormatter->format(values, format.name, format.trimOutput);
    } catch (const ktr::WiegandError&) {
      // A template that cannot be applied is a finding of the decoder's, not a fault.
    }
  }
  return 0;
}
