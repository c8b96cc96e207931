#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <stdexcept>
#include <vector>

namespace ktr {

// A failure inside the Wiegand layer: a definitions text that cannot be used, an output template
// that cannot be applied, a FASC-N text that cannot be read. It never leaves the layer: the loader
// turns it into an error text and the decoder into its "nothing decoded" result. Its text never
// holds badge data.
class WiegandError : public std::runtime_error {
 public:
  explicit WiegandError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// A decimal integer with an optional sign, white space around it ignored; nothing when the text
// is not one or does not fit 64 bits.
std::optional<qint64> parseWiegandInteger(QStringView text);
// Whether the text is such an integer, whatever the size of its number.
bool isWiegandIntegerText(QStringView text);

// Bit positions [start, end) of a card, counted from the last bit of its bit string: position 0
// is the last bit, position 1 the one before it.
struct IntRangeIE {
  qint64 start = 0;
  qint64 end = 0;

  friend bool operator==(const IntRangeIE&, const IntRangeIE&) = default;
};

// Which end of a piece holds its most significant bit: with leftToRight the bit at position
// end - 1, with rightToLeft the bit at position start.
enum class ReadDirection { leftToRight, rightToLeft };

// How a field's value is written: upper-case hexadecimal or decimal (the default).
enum class FieldValueFormat { hex, decimal };

struct FieldPiece {
  IntRangeIE range;
  ReadDirection direction = ReadDirection::leftToRight;

  friend bool operator==(const FieldPiece&, const FieldPiece&) = default;
};

// One field of a format: its key ("employee_no", "facility_code", ...) and its pieces, the most
// significant first. A field of several pieces is their bits side by side.
struct WiegandField {
  QString key;
  std::vector<FieldPiece> pieces;

  friend bool operator==(const WiegandField&, const WiegandField&) = default;
};

// One piece of an output template: literal text, or the name of a variable.
struct Extract {
  QString text;
  bool isVariable = false;

  friend bool operator==(const Extract&, const Extract&) = default;
};

// Turns the decoded values of a card into its badge text, by the "output format" template of a
// definition: literal pieces as written, %VARIABLE% pieces resolved from the values.
class OutputFormatter {
 public:
  // Throws WiegandError when the template holds an odd number of "%".
  static OutputFormatter fromTemplate(const QString& outputTemplate);

  // The badge text for `values` (field key to decoded text); `formatName` names the format in
  // errors. Throws WiegandError when a variable cannot be resolved.
  QString format(const QHash<QString, QString>& values, const QString& formatName, bool trimOutput) const;

  const std::vector<Extract>& pieces() const { return pieces_; }

 private:
  std::vector<Extract> pieces_;
};

// One Wiegand format: where a card of `numberBits` bits keeps its badge number, facility code,
// parity bits and other fields, and how the badge text is written. Built once by the loader and
// never changed.
struct WiegandFormat {
  QString name;
  bool enabled = false;
  // False: the decoder and the encoder reverse the order of the card's bytes.
  bool reverseByteOrder = false;
  qint64 numberBits = 0;
  std::vector<WiegandField> fields;
  std::optional<IntRangeIE> parityEvenRange;
  std::optional<IntRangeIE> parityOddRange;
  std::optional<OutputFormatter> outputFormatter;
  // The formatter removes the leading zeros of its result.
  bool trimOutput = false;
  QHash<QString, FieldValueFormat> fieldValueFormats;
  // The offset text of a field, under the field's key followed by "_offset".
  QHash<QString, QString> fieldOffsets;
  std::optional<QStringList> requiredFacilityCodes;

  // The field of that key, or null.
  const WiegandField* field(const QString& key) const;
  bool hasField(const QString& key) const { return field(key) != nullptr; }
};

// The field keys the decoder and the encoder give a meaning.
namespace wiegand_keys {
inline const QString employeeNo = QStringLiteral("employee_no");
inline const QString facilityCode = QStringLiteral("facility_code");
inline const QString parityEven = QStringLiteral("parity_even");
inline const QString parityOdd = QStringLiteral("parity_odd");
}  // namespace wiegand_keys

}  // namespace ktr
