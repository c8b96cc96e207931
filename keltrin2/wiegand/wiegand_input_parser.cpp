/*
 * Turns one badge text into a badge number, a facility code and a formatted output by trying the
 * enabled formats of the matching bit count. `parseRawInput` classifies the text,
 * `processWiegandFormats` orders the candidates, and `tryProcessFormat` gets the bits, from
 * hexadecimal digits or by building a card with `createBinaryFromFormat`. `parse` then reads the
 * fields back out through `fieldBits` and `BigNumber`. Bit positions count from the right end of a
 * bit text, so position 0 is its last character. The attempts share the parser's members, so
 * values written by a failed format can still be there when the next one starts.
 */
#include "keltrin2/wiegand/wiegand_input_parser.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "keltrin2/wiegand/fascn_parser.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "keltrin2/wiegand/wiegand_log.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"

namespace ktr {
namespace {

using INPUT_TYPE = WiegandInputParser::INPUT_TYPE;

// A text of digits names no card length, so it is encoded as a card of this many bits.
constexpr qint64 kNumericBitLength = 26;
constexpr qint64 kFascnBitLength = 200;
// The limit for a format without an employee number field, equal to what 16 bits can hold.
constexpr qint64 kMaxDefaultBadgeNumber = 65535;
// The widest card the encoder builds; the decoder asks it for 26 bits only.
constexpr qint64 kMaxEncodedBits = 4096;

QString typeName(INPUT_TYPE type) {
  switch (type) {
    case INPUT_TYPE::HEX: return QStringLiteral("HEX");
    case INPUT_TYPE::DEC: return QStringLiteral("DEC");
    case INPUT_TYPE::NUMERIC_ID: return QStringLiteral("NUMERIC_ID");
    case INPUT_TYPE::STRING: return QStringLiteral("STRING");
  }
  return {};
}

void print(const QString& line) { qCDebug(lcWiegand).noquote() << line; }
void trace(const QString& line) { print(QStringLiteral("DEBUG: ") + line); }

bool isHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

bool isDecimalDigits(const QString& text) {
  // `all_of` is true for an empty range, so the empty text has to be refused separately.
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A hexadecimal text needs "0x", two length digits and at least eight more digits. A short one
// such as "0x1A", or one with a stray character in it, is not an error: it falls through the other
// tests and ends as STRING.
INPUT_TYPE determineInputType(const QString& input) {
  if (input.size() >= 12 && input.startsWith(u"0x", Qt::CaseInsensitive) &&
      std::all_of(input.begin() + 2, input.end(), isHexDigit)) {
    return INPUT_TYPE::HEX;
  }
  if (input.startsWith(u"0d", Qt::CaseInsensitive)) return INPUT_TYPE::DEC;
  if (isDecimalDigits(input)) return INPUT_TYPE::NUMERIC_ID;
  return INPUT_TYPE::STRING;
}

// An integer of any size with a sign: a field's bits, plus its offset.
class BigNumber {
 public:
  // Bits as "0" and "1", the most significant first.
  static BigNumber fromBits(QStringView bits) {
    BigNumber number;
    // When the size is a multiple of 32 this is one limb more than needed; `trim` drops the spare.
    number.limbs_.assign(static_cast<size_t>(bits.size() / 32 + 1), 0);
    // Bit i from the end goes to limb i / 32.
    for (qsizetype i = 0; i < bits.size(); ++i) {
      // "101" sets bits 0 and 2 of limb 0, which gives 5.
      if (bits[bits.size() - 1 - i] == u'1') number.limbs_[static_cast<size_t>(i / 32)] |= 1u << (i % 32);
    }
    number.trim();
    return number;
  }

  void add(qint64 offset) {
    // Negating in unsigned arithmetic keeps the smallest qint64 usable: its magnitude, 2^63, does
    // not exist as a positive qint64.
    const quint64 amount = offset < 0 ? 0 - static_cast<quint64>(offset) : static_cast<quint64>(offset);
    // Equal signs add the magnitudes, and a zero first takes the offset's sign. With unequal signs
    // the smaller magnitude is taken from the larger, because `subtractMagnitude` cannot go below
    // zero.
    if ((offset < 0) == negative_ || isZero()) {
      if (isZero()) negative_ = offset < 0;
      addMagnitude(amount);
    } else if (compareMagnitude(amount) >= 0) {
      subtractMagnitude(amount);
    } else {
      // |offset| is larger: the result is |offset| - |this| with the offset's sign.
      BigNumber result = fromUnsigned(amount);
      // 3 with an offset of -10 computes 10 - 3 = 7 here and becomes -7.
      result.subtractMagnitude(*this);
      result.negative_ = offset < 0;
      *this = std::move(result);
    }
    trim();
  }

  QString toDecimal() const {
    if (isZero()) return QStringLiteral("0");
    // The repeated division uses up the limbs, so it works on a copy.
    std::vector<quint32> rest = limbs_;
    QString digits;
    while (!rest.empty()) {
      // Divides by 10^9 and keeps the remainder as nine digits.
      quint64 remainder = 0;
      for (size_t i = rest.size(); i-- > 0;) {
        // The remainder stays below 10^9, so this value fits 64 bits and its quotient fits one
        // limb again.
        const quint64 current = (remainder << 32) | rest[i];
        rest[i] = static_cast<quint32>(current / 1000000000u);
        remainder = current % 1000000000u;
      }
      while (!rest.empty() && rest.back() == 0) rest.pop_back();
      QString chunk = QString::number(remainder);
      // Lower chunks must keep their leading zeros: 1000000007 yields the chunks 7 and then 1,
      // which would read "17" without the padding.
      if (!rest.empty()) chunk = chunk.rightJustified(9, u'0');
      digits.prepend(chunk);
    }
    return negative_ ? u'-' + digits : digits;
  }

  QString toHex() const {
    if (isZero()) return QStringLiteral("0");
    QString digits;
    for (size_t i = limbs_.size(); i-- > 0;) {
      QString chunk = QString::number(limbs_[i], 16).toUpper();
      // Only the top limb goes unpadded: a top limb of 1 above a limb of 10 gives "10000000A".
      if (i + 1 != limbs_.size()) chunk = chunk.rightJustified(8, u'0');
      digits += chunk;
    }
    return negative_ ? u'-' + digits : digits;
  }

  // The value as a 64-bit integer; nothing when it does not fit.
  std::optional<qint64> toInt64() const {
    // The top limb of a trimmed number is not 0, so a third limb means at least 2^64.
    if (limbs_.size() > 2) return std::nullopt;
    quint64 magnitude = 0;
    for (size_t i = limbs_.size(); i-- > 0;) magnitude = (magnitude << 32) | limbs_[i];
    constexpr auto largest = static_cast<quint64>(std::numeric_limits<qint64>::max());
    // The negative side reaches one further than the positive, to -2^63.
    if (magnitude > largest + (negative_ ? 1 : 0)) return std::nullopt;
    if (!negative_) return static_cast<qint64>(magnitude);
    // -2^63 is returned directly, because 2^63 cannot be held as a qint64 and then negated.
    return magnitude == largest + 1 ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
  }

 private:
  static BigNumber fromUnsigned(quint64 value) {
    BigNumber number;
    number.limbs_ = {static_cast<quint32>(value), static_cast<quint32>(value >> 32)};
    number.trim();
    return number;
  }

  bool isZero() const { return limbs_.empty(); }

  // Restores two rules the other methods rely on: the top limb is not 0, so zero has no limbs at
  // all, and zero carries no minus sign.
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
    if (limbs_.empty()) negative_ = false;
  }

  // Deciding by the limb count first is valid only because both numbers are trimmed.
  int compareMagnitude(quint64 value) const {
    const BigNumber other = fromUnsigned(value);
    if (limbs_.size() != other.limbs_.size()) return limbs_.size() < other.limbs_.size() ? -1 : 1;
    for (size_t i = limbs_.size(); i-- > 0;) {
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  // `carry` starts as the whole 64-bit value: its low half goes into this limb, and its high half
  // joins the overflow for the next one. Adding 1 to a single limb of 0xFFFFFFFF leaves 0 there
  // and appends a limb of 1.
  void addMagnitude(quint64 value) {
    quint64 carry = value;
    for (size_t i = 0; carry != 0; ++i) {
      if (i == limbs_.size()) limbs_.push_back(0);
      const quint64 sum = static_cast<quint64>(limbs_[i]) + (carry & 0xFFFFFFFFu);
      limbs_[i] = static_cast<quint32>(sum);
      carry = (carry >> 32) + (sum >> 32);
    }
  }

  // |this| -= |other|, where |this| >= |other|.
  void subtractMagnitude(quint64 value) { subtractMagnitude(fromUnsigned(value)); }
  // May leave zero limbs at the top, so the caller has to trim afterwards. Taking 1 from 2^32
  // (limbs 0 and 1) borrows once and leaves 0xFFFFFFFF and 0.
  void subtractMagnitude(const BigNumber& other) {
    qint64 borrow = 0;
    for (size_t i = 0; i < limbs_.size(); ++i) {
      qint64 difference = static_cast<qint64>(limbs_[i]) - borrow - (i < other.limbs_.size() ? other.limbs_[i] : 0);
      borrow = difference < 0 ? 1 : 0;
      if (difference < 0) difference += qint64{1} << 32;
      limbs_[i] = static_cast<quint32>(difference);
    }
  }

  std::vector<quint32> limbs_;  // the magnitude, least significant first
  bool negative_ = false;
};

QString rangeText(const IntRangeIE& range) { return QStringLiteral("[%1, %2)").arg(range.start).arg(range.end); }

// The bits of a field, the most significant first; nothing, with the piece's range in `outside`,
// when a piece reads bits outside the card. A piece of no bits reads nothing, wherever it lies.
std::optional<QString> fieldBits(const QString& bits, const WiegandField& field, IntRangeIE& outside) {
  // This is the length of the text received, not the format's bit count: after `reverseBytes` a
  // 26-bit card is 32 characters long.
  const qsizetype length = bits.size();
  QString result;
  for (const FieldPiece& piece : field.pieces) {
    const IntRangeIE& range = piece.range;
    if (range.end == range.start) continue;
    if (range.start < 0 || range.end < range.start || range.end > length) {
      outside = range;
      return std::nullopt;
    }
    // Position p is character length - 1 - p.
    QString taken = bits.mid(length - range.end, range.end - range.start);
    // The slice starts with its highest position. Reading right to left turns "100" into "001", so
    // the lowest position becomes the most significant bit.
    if (piece.direction == ReadDirection::rightToLeft) std::reverse(taken.begin(), taken.end());
    // Pieces join in the order of the definition, so the first one supplies the most significant
    // bits.
    result += taken;
  }
  return result;
}

// The largest badge number the format's employee number field holds (its pieces' bits side by
// side), or nothing when the field takes no number at all.
std::optional<qint64> maxBadgeNumber(const WiegandFormat& format) {
  const WiegandField* field = format.field(wiegand_keys::employeeNo);
  if (field == nullptr) return kMaxDefaultBadgeNumber;
  qint64 width = 0;
  for (const FieldPiece& piece : field->pieces) {
    const qint64 pieceWidth = piece.range.end - piece.range.start;
    // A reversed or overlong piece is refused at once, so a negative width cannot offset another
    // piece in the sum.
    if (pieceWidth < 0 || pieceWidth > 63) return std::nullopt;
    width += pieceWidth;
  }
  if (width > 63) return std::nullopt;
  // 16 bits give 65535. The shift is unsigned so that 63 bits, the widest sum allowed, give 2^63 -
  // 1, the largest qint64.
  return static_cast<qint64>((quint64{1} << width) - 1);
}

// The bits of a card that carries `badgeNumber` and `facilityCode` in `format`, position 0 last;
// nothing when they do not fit (printed as "CreateBinaryFromFormat error: "). Throws WiegandError
// for a negative number, which no card can carry.
std::optional<QString> createBinaryFromFormat(qint64 badgeNumber, qint64 facilityCode, const WiegandFormat& format) {
  const auto failed = [](const QString& message) -> std::optional<QString> {
    qCWarning(lcWiegand).noquote() << QStringLiteral("CreateBinaryFromFormat error: ") + message;
    return std::nullopt;
  };
  const qint64 bitCount = format.numberBits;
  // Checked before `cells` is allocated with this size.
  if (bitCount < 1 || bitCount > kMaxEncodedBits) {
    return failed(QStringLiteral("a card of %1 bits cannot be encoded").arg(bitCount));
  }
  const auto inCard = [bitCount](qint64 position) { return position >= 0 && position < bitCount; };
  const auto rangeInCard = [bitCount](const IntRangeIE& range) {
    return range.start >= 0 && range.start <= range.end && range.end <= bitCount;
  };

  // Indexed by position; a slot nothing writes reads as 0.
  QString cells(bitCount, u'0');
  // A format with a parity range but no matching parity field gets that parity bit at position 0.
  qint64 evenPosition = 0;
  qint64 oddPosition = 0;
  QString error;
  const auto write = [&](qint64 value, const WiegandField& field, const QString& tooWide) {
    if (value < 0) throw WiegandError(QStringLiteral("a negative number cannot be written into a Wiegand card"));
    qint64 width = 0;
    for (const FieldPiece& piece : field.pieces) {
      // Each piece is checked before the first cell is written, so the indexing below stays inside
      // `cells`.
      if (!rangeInCard(piece.range)) {
        error = QStringLiteral("field '") + field.key + QStringLiteral("' lies outside the card: ") + rangeText(piece.range);
        return false;
      }
      width += piece.range.end - piece.range.start;
    }
    const QString digits = QString::number(value, 2);
    // 300 needs nine binary digits, so a field of eight bits refuses it instead of cutting it.
    if (digits.size() > width) {
      error = tooWide;
      return false;
    }
    const QString padded = digits.rightJustified(width, u'0');
    qsizetype next = 0;
    for (const FieldPiece& piece : field.pieces) {
      for (qint64 i = 0; i < piece.range.end - piece.range.start; ++i) {
        // The inverse of `fieldBits`, and the two must change together. Left to right puts the
        // most significant digit at the highest position: in the range [17, 25) the first digit
        // goes to 24 and the last to 17.
        const qint64 position =
            piece.direction == ReadDirection::leftToRight ? piece.range.end - 1 - i : piece.range.start + i;
        cells[position] = padded[next++];
      }
    }
    return true;
  };

  for (const WiegandField& field : format.fields) {
    if (field.key == wiegand_keys::facilityCode) {
      if (!write(facilityCode, field, QStringLiteral("Facility code > allotted Wiegand bits"))) return failed(error);
    } else if (field.key == wiegand_keys::employeeNo) {
      if (!write(badgeNumber, field, QStringLiteral("Badge # > allotted Wiegand bits"))) return failed(error);
    } else if (field.key == wiegand_keys::parityEven || field.key == wiegand_keys::parityOdd) {
      // A parity field is a single bit, so just the start of its first piece counts.
      const qint64 position = field.pieces.front().range.start;
      if (!inCard(position)) return failed(QStringLiteral("parity bit %1 lies outside the card").arg(position));
      // Clears what an earlier field may have written to this slot.
      cells[position] = u'0';
      (field.key == wiegand_keys::parityEven ? evenPosition : oddPosition) = position;
    }
  }

  // Both parities are counted on the bits as they stand, so that neither sees the other's bit.
  const QString working = cells;
  // `cells` is still indexed by position at this point, so a range applies as it stands; the
  // reversal into text order has to come after the parities.
  const auto onesIn = [&](const IntRangeIE& range) {
    return std::count(working.begin() + range.start, working.begin() + range.end, u'1');
  };
  // An end of 0 means no parity, the same as a missing range.
  if (format.parityOddRange && format.parityOddRange->end != 0) {
    if (!rangeInCard(*format.parityOddRange)) return failed(QStringLiteral("odd parity range outside the card"));
    // Three ones in the range give an odd-parity bit of 1; the same count gives an even-parity bit
    // of 0 below.
    cells[oddPosition] = onesIn(*format.parityOddRange) % 2 == 1 ? u'1' : u'0';
  }
  if (format.parityEvenRange && format.parityEvenRange->end != 0) {
    if (!rangeInCard(*format.parityEvenRange)) return failed(QStringLiteral("even parity range outside the card"));
    cells[evenPosition] = onesIn(*format.parityEvenRange) % 2 == 0 ? u'1' : u'0';
  }
  std::reverse(cells.begin(), cells.end());
  return cells;
}

// The bits padded on the left to whole bytes, the last byte first.
QString reverseBytes(const QString& bits) {
  // 26 bits get six zeros and become four bytes. The outer remainder keeps a text that already
  // fills whole bytes from gaining eight more.
  const QString padded = QString((8 - bits.size() % 8) % 8, u'0') + bits;
  QString reversed;
  reversed.reserve(padded.size());
  for (qsizetype group = padded.size() - 8; group >= 0; group -= 8) reversed += QStringView(padded).mid(group, 8);
  return reversed;
}

}  // namespace

WiegandInputParser WiegandInputParser::create(const QString& rawInput) {
  WiegandInputParser parser;
  parser.parseRawInput(rawInput);
  return parser;
}

// The code has to be set before `parseRawInput`, which encodes with it; the flag makes `parse`
// report it in place of the decoded one.
WiegandInputParser WiegandInputParser::createWithFacilityCode(const QString& badgeNumber, qint64 facilityCode) {
  WiegandInputParser parser;
  parser.iFacilityCode_ = facilityCode;
  parser.bFacilityCodeGiven_ = true;
  parser.parseRawInput(badgeNumber);
  return parser;
}

// A negative number becomes a text such as "-5", which is classed as STRING and never encoded, so
// the result is empty.
QString WiegandInputParser::badgeNumberToWiegandHex(qint64 badgeNumber, qint64 facilityCode) {
  return createWithFacilityCode(QString::number(badgeNumber), facilityCode).sHexString();
}

void WiegandInputParser::parseRawInput(const QString& input) {
  sRawInput_ = input;
  if (input.isEmpty()) return;
  try {
    QString adjusted = input;
    if (adjusted.startsWith(u'x', Qt::CaseInsensitive)) adjusted.prepend(u'0');
    // Cut before the type is chosen, so "123,456" counts as the number 123.
    if (const qsizetype comma = adjusted.indexOf(u','); comma >= 0) adjusted.truncate(comma);
    inputType_ = determineInputType(adjusted);
    trace(QStringLiteral("Parsing ") + describeBadgeText(typeName(inputType_), adjusted));

    switch (inputType_) {
      case INPUT_TYPE::HEX:
        // "1A" gives 26. `determineInputType` has already checked these digits, so the conversion
        // cannot fail.
        iWiegandBitLength_ = QStringView(adjusted).mid(2, 2).toInt(nullptr, 16);
        break;
      case INPUT_TYPE::NUMERIC_ID:
        iWiegandBitLength_ = kNumericBitLength;
        // Set ahead of the search, so a number that no format gets to decode still reports the
        // facility code.
        iResultFacilityCode_ = iFacilityCode_;
        break;
      case INPUT_TYPE::STRING:
        sBadgeNo_ = adjusted;
        iResultFacilityCode_ = -1;
        return;
      case INPUT_TYPE::DEC:
        // Nothing to decode: the callers take the raw text.
        return;
    }

    // The result of the load is not needed: after a failure the list is still empty, no candidate
    // is found, and the text itself becomes the badge number.
    if (WiegandFormatFactory::wiegandFormatsEnabled()->empty()) WiegandFormatFactory::loadFromAssets();
    // Reached by a hexadecimal text whose length digits are "00".
    if (iWiegandBitLength_ < 1) {
      qCWarning(lcWiegand).noquote() << QStringLiteral("ERROR: Invalid bit length: %1. Cannot proceed with format matching.")
                                            .arg(iWiegandBitLength_);
      sBadgeNo_ = adjusted;
      return;
    }
    processWiegandFormats(adjusted);
    // Still empty when there was no candidate, or when each one refused the number as above its
    // maximum. The other failures in `tryProcessFormat` have already stored the raw input, which
    // includes anything after a comma.
    if (sBadgeNo_.isEmpty()) {
      sBadgeNo_ = adjusted;
      trace(QStringLiteral("Fallback - Using raw input as badge number: ") +
            describeBadgeText(typeName(inputType_), adjusted));
    }
  } catch (const std::exception& error) {
    qCWarning(lcWiegand).noquote() << QStringLiteral("ERROR: Exception in parseRawInput: ") + QString::fromStdString(error.what());
  }
}

void WiegandInputParser::processWiegandFormats(const QString& adjusted) {
  // Held for the whole search: a new list loaded meanwhile takes effect with the next input.
  const WiegandFormatFactory::FormatList formats = WiegandFormatFactory::wiegandFormatsEnabled();
  // These point into the list that `formats` keeps alive, so they must not outlive it.
  std::vector<const WiegandFormat*> candidates;
  if (inputType_ == INPUT_TYPE::NUMERIC_ID) {
    // A number carries the facility code it was given: formats that can hold it go first.
    for (const WiegandFormat& format : *formats) {
      if (format.numberBits == iWiegandBitLength_ && format.hasField(wiegand_keys::facilityCode)) {
        candidates.push_back(&format);
      }
    }
  }
  for (const WiegandFormat& format : *formats) {
    // Adds the formats of the bit count in list order. For a number, those queued above come round
    // again, but the search ends at the first success.
    if (format.numberBits == iWiegandBitLength_) candidates.push_back(&format);
  }
  trace(QStringLiteral("%1 candidate formats for %2 bits").arg(candidates.size()).arg(iWiegandBitLength_));
  for (const WiegandFormat* format : candidates) {
    trace(QStringLiteral("Trying format ") + format->name);
    if (tryProcessFormat(*format, adjusted)) {
      trace(QStringLiteral("Format ") + format->name + QStringLiteral(" decoded the input"));
      return;
    }
  }
}

// Takes one format from the bits to the final facility code check; false sends the search on to
// the next. The format's `numberBits` equals `iWiegandBitLength_`, since the candidates were
// picked by it.
bool WiegandInputParser::tryProcessFormat(const WiegandFormat& format, const QString& adjusted) {
  QString bits;
  if (inputType_ == INPUT_TYPE::HEX) {
    bits = Conversion::hexToBin(adjusted.mid(2));
    // The digits after "0x" still begin with the two length digits. Keeping the last `numberBits`
    // bits drops those and any padding before the card.
    if (bits.size() > format.numberBits) bits = bits.right(format.numberBits);
  } else {
    const std::optional<qint64> number = parseWiegandInteger(adjusted);
    if (!number) {
      sBinaryString_.clear();
      sBadgeNo_ = sRawInput_;
      return false;
    }
    const std::optional<qint64> maximum = maxBadgeNumber(format);
    // Tested before encoding, so a number that is too large passes to the next format without a
    // warning and without touching the results.
    if (!maximum || *number > *maximum) {
      trace(QStringLiteral("The number is above the maximum of format ") + format.name);
      return false;
    }
    const std::optional<QString> encoded = createBinaryFromFormat(*number, iFacilityCode_, format);
    if (!encoded) {
      // No card to send or decode: the format fails before it builds a hexadecimal text.
      sBinaryString_.clear();
      sBadgeNo_ = sRawInput_;
      return false;
    }
    bits = *encoded;
  }

  // With the flag set the bits stay as they are. Otherwise they are padded to whole bytes and the
  // byte order is swapped, and `parse` applies the field positions to that longer text.
  sBinaryString_ = format.reverseByteOrder ? bits : reverseBytes(bits);
  // Stored before `parse` runs, so `badgeNumberToWiegandHex` gets the encoded card even if
  // decoding it fails.
  sHexString_ = QStringLiteral("0x") + Conversion::dec2hex(iWiegandBitLength_) + Conversion::bin2hex(sBinaryString_);

  if (!parse(sHexString_, sBinaryString_, format) || sBadgeNo_.isEmpty()) {
    sBadgeNo_ = sRawInput_;
    return false;
  }
  // A card without a positive facility code skips the second check below.
  if (iResultFacilityCode_ < 1) return true;
  // `parse` compared the code read from the card. A code given by the caller may have replaced it
  // since, so the final one is compared here.
  if (facilityCodeRequiredAndMissing(format)) {
    trace(QStringLiteral("Format ") + format.name + QStringLiteral(" failed facility code validation"));
    sBadgeNo_ = sRawInput_;
    return false;
  }
  return true;
}

// A missing or empty list accepts any code. The comparison is by decimal text, so code 7 is looked
// up as "7".
bool WiegandInputParser::facilityCodeRequiredAndMissing(const WiegandFormat& format) const {
  return format.requiredFacilityCodes && !format.requiredFacilityCodes->isEmpty() &&
         !format.requiredFacilityCodes->contains(QString::number(iResultFacilityCode_));
}

bool WiegandInputParser::parse(const QString& hexText, const QString& bits, const WiegandFormat& format) {
  const auto facilityCodeNotAccepted = [&] {
    if (!facilityCodeRequiredAndMissing(format)) return false;
    print(QStringLiteral("Facility code does not match required list, keeping _sBadgeNo as raw input"));
    return true;
  };

  // Cards of this length bypass the format's fields: `FascnParser` supplies the values, and the
  // output template is required because its text becomes the badge number.
  if (iWiegandBitLength_ == kFascnBitLength) {
    const FascnParser fascn(hexText);
    if (!format.outputFormatter) {
      print(QStringLiteral("No formatter defined for PIV200"));
      return false;
    }
    if (facilityCodeNotAccepted()) return false;
    sFormattedOutput_ = format.outputFormatter->format(fascn.values(), format.name, format.trimOutput);
    sBadgeNo_ = sFormattedOutput_;
    return true;
  }

  // A definition this card cannot be decoded by refuses the format; the next one may decode it.
  const auto cannotDecode = [&format](const QString& reason) {
    qCWarning(lcWiegand).noquote() << QStringLiteral("Format ") + format.name +
                                          QStringLiteral(" cannot decode the card: ") + reason;
    return false;
  };
  QHash<QString, QString> values;
  for (const WiegandField& field : format.fields) {
    IntRangeIE outside;
    const std::optional<QString> taken = fieldBits(bits, field, outside);
    if (!taken) {
      return cannotDecode(QStringLiteral("field '") + field.key + QStringLiteral("' reads the bits ") +
                          rangeText(outside) + QStringLiteral(" of a card of %1 bits").arg(bits.size()));
    }
    // A field without bits gets no entry in `values`, rather than a 0.
    if (taken->isEmpty()) continue;
    BigNumber value = BigNumber::fromBits(*taken);
    const QString offset = format.fieldOffsets.value(field.key + QStringLiteral("_offset"));
    if (!offset.isEmpty()) {
      const std::optional<qint64> amount = parseWiegandInteger(offset);
      // An offset that is written as an integer but is too large refuses the format; text that is
      // no integer at all counts as 0 below.
      if (!amount && isWiegandIntegerText(offset)) {
        return cannotDecode(QStringLiteral("the offset of '") + field.key + QStringLiteral("' does not fit 64 bits"));
      }
      // Field bits worth 5 with an offset of 100 become 105, and the facility code and the output
      // both use the shifted value.
      value.add(amount.value_or(0));
    }
    if (field.key == wiegand_keys::facilityCode) {
      const std::optional<qint64> code = value.toInt64();
      if (!code) return cannotDecode(QStringLiteral("the facility code does not fit 64 bits"));
      iResultFacilityCode_ = *code;
    }
    // Decimal unless the format asks otherwise: 255 becomes "255" or "FF".
    values.insert(field.key, format.fieldValueFormats.value(field.key, FieldValueFormat::decimal) == FieldValueFormat::hex
                                 ? value.toHex()
                                 : value.toDecimal());
  }

  // A refused facility code leaves `sBadgeNo_` as it was, which may be the raw input stored by an
  // earlier format. The later check in `tryProcessFormat` therefore still matters.
  if (!facilityCodeNotAccepted()) sBadgeNo_ = values.value(wiegand_keys::employeeNo);
  // Has to follow the check above, which judges the code on the card and not the caller's.
  if (bFacilityCodeGiven_) {
    iResultFacilityCode_ = iFacilityCode_;
  } else if (iResultFacilityCode_ < 1) {
    iResultFacilityCode_ = parseWiegandInteger(values.value(wiegand_keys::facilityCode)).value_or(-1);
  }
  sFormattedOutput_ = format.outputFormatter ? format.outputFormatter->format(values, format.name, format.trimOutput)
                                             : sBadgeNo_;
  // A format that yields no employee number counts as failed, so the next one is tried.
  return !sBadgeNo_.isEmpty();
}

}  // namespace ktr
