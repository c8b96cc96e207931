#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "keltrin2/wiegand/wiegand_format.h"

namespace ktr {

// The reader's Wiegand formats. An administrator writes them as an INI text, one section per
// format; the reader gets that text Base64-encoded with its profile, from a file chosen in the
// settings, or from the built-in definitions asset. The enabled formats of the last text that
// loaded form one process-wide list that the decoder and the board mode read.
//
// Loading is synchronous: a definitions text is a few kilobytes and parses in microseconds, and
// the list is replaced in one step at the end, so a decode never sees half of a new list. A text
// that fails leaves the previous list in force.
class WiegandFormatFactory {
 public:
  using FormatList = std::shared_ptr<const std::vector<WiegandFormat>>;

  // The enabled formats in the order of their sections; never null, empty at start.
  static FormatList wiegandFormatsEnabled();
  // Empties the list, as the board-mode reset does; the built-in definitions load again when a
  // decoder next finds it empty.
  static void clearWiegandFormatsEnabled();

  // Loads a Base64 text of definitions (the profile's and the stored `wiegand_file_b64`): Base64,
  // then UTF-8, then parsed. An empty text changes nothing. False, with the reason in `error`,
  // when the text is not Base64, not UTF-8 or does not parse.
  static bool loadFromBase64(const QString& base64, QString* error = nullptr);
  // As loadFromBase64, for a text already decoded.
  static bool loadFromText(const QString& text, QString* error = nullptr);
  // Loads the built-in definitions. A failure is printed as "Error loading Wiegand formats from
  // assets: " and the reason, and keeps the list as it was.
  static bool loadFromAssets();

  // Every format of a definitions text, enabled or not, in section order, without touching the
  // list; nothing, with the reason in `error`, when the whole text fails. Problems of one entry
  // are printed ("Wiegand format error: ...") and that entry is skipped.
  static std::optional<std::vector<WiegandFormat>> parseWiegandFormats(const QString& text,
                                                                         QString* error = nullptr);

  // The two repairs made to a text before it is read as INI: a line that holds no "=" and starts
  // no section or comment continues the line before it; a repeated section name gets "_2", "_3".
  static QString fixContinuationLines(const QString& text);
  static QString fixDuplicateSections(const QString& text);

  // Where the built-in definitions are read from; the one compiled into the program by default.
  static void setAssetPath(const QString& path);
  // Forgets the list and the asset path, as a new process: for tests.
  static void reset();
};

}  // namespace ktr
