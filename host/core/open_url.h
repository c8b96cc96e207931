#pragma once

#include <string_view>

namespace host {

// Whether the application may have the desktop open `url`: a web address (http or https, naming a
// host) or a mail address (mailto), written as a URI is, every character of it ASCII and allowed
// in one (anything else percent-encoded). The desktop hands such a text to whatever program is
// registered for its scheme, on a command line of that program's making: another scheme (file:,
// a share, a program's own protocol) or a bare path would start something other than a browser
// or a mail program, and a quote or a space would let the text add arguments of its own.
bool urlMayBeOpened(std::string_view url);

}  // namespace host
