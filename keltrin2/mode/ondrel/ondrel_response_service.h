#pragma once

#include <QString>

namespace ktr {

// The board's verdict on a relay command: whether it opened the relay, and the answer as the
// diagnostics show it.
struct OndrelResponseResult {
  bool success = false;
  QString fullResponse;

  friend bool operator==(const OndrelResponseResult&, const OndrelResponseResult&) = default;
};

// Reads the board's answer to a relay command. Stateless.
class OndrelResponseService {
 public:
  // With the relay sense on, the answer is shown after a line "Finger:true" or "Finger:false"
  // and the relay opened when it holds "relay=1" (in any letter case) and the local biometric
  // check did not fail. With it off, the relay opened when the answer holds the response type
  // followed by the success value, compared without regard to letter case and not followed by
  // another digit: with "result=" and "2", RESULT=2 opens and result=25 does not.
  static OndrelResponseResult parseResponse(bool fingerFailure, const QString& body, const QString& responseType,
                                            const QString& successValue, bool relaySense);
};

}  // namespace ktr
