#pragma once

#include <QLatin1StringView>
#include <QString>

#include <cstddef>
#include <string_view>

namespace gt {

// A piece of SQL written in this package's source: a table or column name, a condition with "?"
// placeholders, an order. It can only be made from a string literal, so no value read at run
// time (a scanned code, a name from the server) can ever become part of a statement's text:
// values travel as bound parameters only.
//
// A default-made SqlText is "not given" (an optional part of a statement left out), which is
// not the same as the empty literal "".
class SqlText {
 public:
  constexpr SqlText() = default;
  template <std::size_t N>
  consteval SqlText(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT: implicit by design

  QString toString() const { return QString::fromLatin1(text_.data(), static_cast<qsizetype>(text_.size())); }
  std::string_view view() const { return text_; }
  constexpr bool isGiven() const { return text_.data() != nullptr; }

 private:
  std::string_view text_;
};

// A whole statement made of SqlText pieces and placeholder lists, nothing else.
class SqlStatement {
 public:
  SqlStatement(SqlText text) : text_(text.toString()) {}  // NOLINT: implicit by design

  SqlStatement& append(SqlText text) {
    text_ += text.toString();
    return *this;
  }
  // `count` placeholders joined by ",": the parameters of an IN list.
  SqlStatement& appendPlaceholders(qsizetype count) {
    for (qsizetype i = 0; i < count; ++i) text_ += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
    return *this;
  }

  const QString& text() const { return text_; }

 private:
  QString text_;
};

}  // namespace gt
