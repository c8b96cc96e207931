#pragma once

#include <QString>

#include "keltrin2/wiegand/wiegand_format.h"

namespace ktr {

// Decodes one credential text into a badge number, a facility code and the badge text of its
// format, by the enabled Wiegand formats (WiegandFormatFactory); run the other way, it encodes a
// badge number and facility code into the hexadecimal Wiegand text the door-controller board
// expects. One parser serves one input: it decodes in its factory function and is then only read.
//
// Inputs:
//   "0x" + two hexadecimal digits of the bit count + the card's bits in hexadecimal (at least 12
//     characters; a leading "x" gets its "0", anything from a comma on is ignored): the formats
//     of that bit count are tried in order until one decodes it;
//   decimal digits: a badge number, encoded with the facility code as a 26-bit card and decoded
//     again by the 26-bit formats, those with a facility code field first;
//   text beginning "0d": nothing is decoded and the badge number stays empty (callers use the
//     raw text);
//   any other text: the badge number is the text itself, without facility code.
// A format whose definition cannot decode the card (a field outside it, a facility code or an
// offset beyond 64 bits) is refused like one that does not match, and the next format is tried.
// Whatever goes wrong, the parser ends with a badge number its callers can use: the input itself
// when no format decodes it. It never throws.
//
// The formats' inverted parity is what the door-controller boards expect: the even-parity bit is
// 1 when its range holds an even number of ones, the odd-parity bit 1 when its range holds an odd
// number. A number encoded by a format whose byte order is reversed does not decode back to
// itself through that format.
//
// Decoding is synchronous: the only wait the decoder can have is loading the built-in
// definitions when no format is loaded, a read of a few kilobytes.
class WiegandInputParser {
 public:
  enum class INPUT_TYPE { HEX, DEC, NUMERIC_ID, STRING };

  // The facility code a number is encoded with when the caller gives none.
  static constexpr qint64 kDefaultFacilityCode = 1;

  static WiegandInputParser create(const QString& rawInput);
  // As create, with the facility code that a number is encoded with and that the result carries.
  static WiegandInputParser createWithFacilityCode(const QString& badgeNumber, qint64 facilityCode);
  // The Wiegand hexadecimal text of a badge for the door-controller board: "0x", the bit count
  // and the bits in hexadecimal, of the 26-bit format that encoded it (or else of the last one
  // that got as far as encoding it). Empty when no format could encode it: no 26-bit format, a
  // number too wide for every format, a negative number or facility code.
  static QString badgeNumberToWiegandHex(qint64 badgeNumber, qint64 facilityCode);

  INPUT_TYPE inputType() const { return inputType_; }
  const QString& sRawInput() const { return sRawInput_; }
  // The decoded badge number; empty when nothing was decoded.
  const QString& sBadgeNo() const { return sBadgeNo_; }
  // The badge text the format's output template makes, or the badge number when it has none.
  const QString& sFormattedOutput() const { return sFormattedOutput_; }
  // The decoded facility code; -1 when there is none.
  qint64 iResultFacilityCode() const { return iResultFacilityCode_; }
  // The card's bits after the byte-order step, and their Wiegand hexadecimal text.
  const QString& sBinaryString() const { return sBinaryString_; }
  const QString& sHexString() const { return sHexString_; }

 private:
  WiegandInputParser() = default;

  void parseRawInput(const QString& input);
  void processWiegandFormats(const QString& adjusted);
  bool tryProcessFormat(const WiegandFormat& format, const QString& adjusted);
  bool parse(const QString& hexText, const QString& bits, const WiegandFormat& format);
  bool facilityCodeRequiredAndMissing(const WiegandFormat& format) const;

  qint64 iFacilityCode_ = kDefaultFacilityCode;
  bool bFacilityCodeGiven_ = false;
  INPUT_TYPE inputType_ = INPUT_TYPE::STRING;
  QString sRawInput_;
  QString sBadgeNo_;
  QString sFormattedOutput_;
  qint64 iResultFacilityCode_ = -1;
  qint64 iWiegandBitLength_ = 0;
  QString sBinaryString_;
  QString sHexString_;
};

}  // namespace ktr
