#pragma once

#include <exception>
#include <stdexcept>
#include <QString>

namespace gt {

// The failure of a row constructor: a required key is missing or does not parse, or a key that
// must hold text holds something else.
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that could not be read in its expected form. The tour state machine shows its text as
// it is, where other failures of a scan's validation read as a connection problem.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of a caught failure, as the state machines put it into their error states.
QString errorText(const std::exception_ptr& failure);

}  // namespace gt
