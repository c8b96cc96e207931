// FASC-N texts of any length and content.

#include <cstdlib>

#include "keltrin2/wiegand/fascn_parser.h"
#include "keltrin2/wiegand/fuzz/fuzz_support.h"
#include "keltrin2/wiegand/wiegand_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ktr::fuzz::quietOnce();
  try {
    const ktr::FascnParser parser(ktr::fuzz::utf8(data, size));
    // A text that decodes has every field at its full width.
    if (parser.agencyCode.size() != 4 || parser.personIdentifier.size() != 10 ||
        parser.personOrganizationAssociation.size() != 1) {
      std::abort();
    }
  } catch (const ktr::WiegandError&) {
  }
  return 0;
}
