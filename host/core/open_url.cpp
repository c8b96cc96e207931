#include "host/core/open_url.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace host {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The characters a URI may hold as they stand (RFC 3986: unreserved, general and sub-delimiters).
bool isUriCharacter(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
  return kOthers.find(c) != std::string_view::npos;
}

bool isWrittenAsUri(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%') {
      if (i + 2 >= url.size() || !isHexDigit(url[i + 1]) || !isHexDigit(url[i + 2])) return false;
      i += 2;
    } else if (!isUriCharacter(url[i])) {
      return false;
    }
  }
  return true;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The host of "//[userinfo@]host[:port]..." after the scheme, empty when there is none.
std::string_view hostOf(std::string_view hierarchy) {
  if (!hierarchy.starts_with("//")) return {};
  std::string_view authority = hierarchy.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // A bracketed IPv6 literal keeps its colons; otherwise a colon starts the port.
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace

bool urlMayBeOpened(std::string_view url) {
  if (!isWrittenAsUri(url)) return false;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = lowered(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto") return !rest.empty();
  if (scheme == "http" || scheme == "https") return !hostOf(rest).empty();
  return false;
}

}  // namespace host
