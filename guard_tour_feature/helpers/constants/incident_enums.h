/*
 * Ties each incident enumeration to its numbers, names and fallback through one traits template,
 * so that the conversions are written once for all three. fromValue turns a stored number into a
 * value by searching the traits' list, and numberOf goes the other way. nameOf and toString find
 * the value's place with indexOf and read the name at that same place, so the two lists of a
 * specialisation must stay in step.
 */
#pragma once

#include <QString>

#include <array>
#include <cstddef>

namespace gt {

// The incident enumerations. Each value has an index (its place in the declaration) and a
// number; the number is what rows, forms and server requests carry.
enum class IncidentSeverity : qint64 { low = 1, medium = 2, high = 3, urgent = 4 };
enum class IncidentStatus : qint64 { pending = 1, assigned = 2, completed = 3 };
enum class IncidentType : qint64 {
  safety = 1,
  security = 2,
  operational = 3,
  quality = 4,
  workplace = 5,
  health = 6,
  technical = 7,
  muster = 8,
  other = 9,
};

// Declared without a body, so using the helpers that read it with an enumeration that has no
// specialisation fails to compile.
template <class E>
struct IncidentEnumInfo;

template <>
struct IncidentEnumInfo<IncidentSeverity> {
  static constexpr const char* typeName = "IncidentSeverity";
  static constexpr std::array values{IncidentSeverity::low, IncidentSeverity::medium, IncidentSeverity::high,
                                     IncidentSeverity::urgent};
  // The size is written out here but deduced for values. A new enumerator needs an entry at the
  // same place in both lists and a larger size here.
  static constexpr std::array<const char*, 4> names{"low", "medium", "high", "urgent"};
  static constexpr IncidentSeverity fallback = IncidentSeverity::low;
};

template <>
struct IncidentEnumInfo<IncidentStatus> {
  static constexpr const char* typeName = "IncidentStatus";
  static constexpr std::array values{IncidentStatus::pending, IncidentStatus::assigned, IncidentStatus::completed};
  static constexpr std::array<const char*, 3> names{"pending", "assigned", "completed"};
  static constexpr IncidentStatus fallback = IncidentStatus::pending;
};

template <>
struct IncidentEnumInfo<IncidentType> {
  static constexpr const char* typeName = "IncidentType";
  static constexpr std::array values{IncidentType::safety,    IncidentType::security, IncidentType::operational,
                                     IncidentType::quality,   IncidentType::workplace, IncidentType::health,
                                     IncidentType::technical, IncidentType::muster,   IncidentType::other};
  static constexpr std::array<const char*, 9> names{"safety", "security",  "operational", "quality", "workplace",
                                                    "health", "technical", "muster",      "other"};
  static constexpr IncidentType fallback = IncidentType::other;
};

// The value whose number is `number`, else the enumeration's fallback (low, pending, other).
template <class E>
constexpr E fromValue(qint64 number) {
  // The number is compared with listed values before it becomes an enumerator, so a row may hold
  // any number: 3 read as a severity gives high, 7 gives low.
  for (const E value : IncidentEnumInfo<E>::values) {
    if (static_cast<qint64>(value) == number) return value;
  }
  return IncidentEnumInfo<E>::fallback;
}

template <class E>
constexpr qint64 numberOf(E value) {
  return static_cast<qint64>(value);
}

template <class E>
constexpr std::size_t indexOf(E value) {
  for (std::size_t i = 0; i < IncidentEnumInfo<E>::values.size(); ++i) {
    if (IncidentEnumInfo<E>::values[i] == value) return i;
  }
  // Reached only for a value missing from the list, which then takes the first entry's name, not
  // the fallback's.
  return 0;
}

// The value's own name, "low".
template <class E>
QString nameOf(E value) {
  return QString::fromLatin1(IncidentEnumInfo<E>::names[indexOf(value)]);
}

// The text form, "IncidentSeverity.low".
template <class E>
QString toString(E value) {
  return QString::fromLatin1(IncidentEnumInfo<E>::typeName) + QLatin1Char('.') + nameOf(value);
}

}  // namespace gt
