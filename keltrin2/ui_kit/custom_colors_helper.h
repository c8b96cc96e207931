#pragma once

#include <QColor>

namespace ktr {

// The four colours of the entry/exit screen's banner: the entry pair while the reader is set to
// entry, the exit pair otherwise. The reader profile's custom colours override them.
// UI thread only.
class CustomColorsHelper {
 public:
  static CustomColorsHelper& instance();
  // The defaults, as a new process starts: for tests.
  void reset();

  // Reads the profile's "custom_colors": each of the four keys it gives sets its colour (the
  // low 32 bits as ARGB), a key it leaves out or that does not read takes its default. A
  // profile without custom colours changes nothing.
  void loadColors();

  QColor entryForegroundColor() const { return entryForeground_; }
  QColor entryBackgroundColor() const { return entryBackground_; }
  QColor exitForegroundColor() const { return exitForeground_; }
  QColor exitBackgroundColor() const { return exitBackground_; }

 private:
  CustomColorsHelper();
  QColor entryForeground_;
  QColor entryBackground_;
  QColor exitForeground_;
  QColor exitBackground_;
};

}  // namespace ktr
