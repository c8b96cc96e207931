/*
 * Runs a table of addresses through urlMayBeOpened and compares each answer with the expected one.
 * Each row becomes its own test, so one wrong verdict neither hides nor stops the others.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/core/open_url.h"

namespace host {
namespace {

struct UrlCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string url;
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of UrlCase;
// without it a failure would show the struct's raw bytes.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name << ": " << c.url; }

class UrlMayBeOpenedTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlMayBeOpenedTest, AllowsOnlyWebAndMailAddressesWrittenAsUris) {
  EXPECT_EQ(urlMayBeOpened(GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlMayBeOpenedTest,
    ::testing::Values(
        UrlCase{"https", "https://example.com/help?topic=doors#top", true},
        UrlCase{"http_upper_case_scheme", "HTTP://example.com", true},
        UrlCase{"port_and_user", "https://guard@example.com:8443/", true},
        UrlCase{"ipv6_host", "http://[2001:db8::1]:8080/", true},
        UrlCase{"percent_encoded", "https://example.com/a%20b", true},
        UrlCase{"mailto", "mailto:support@example.com?subject=Door%203", true},
        UrlCase{"file", "file:///C:/Windows/System32/cmd.exe", false},
        UrlCase{"windows_path", "C:\\Windows\\System32\\cmd.exe", false},
        UrlCase{"share", "\\\\server\\share\\tool.exe", false},
        UrlCase{"smb", "smb://server/share", false},
        UrlCase{"javascript", "javascript:alert(1)", false},
        UrlCase{"program_protocol", "ms-settings:privacy", false},
        UrlCase{"no_scheme", "example.com", false},
        UrlCase{"empty_scheme", "://example.com", false},
        UrlCase{"web_without_host", "https:no-host", false},
        UrlCase{"web_with_empty_host", "https:///path", false},
        UrlCase{"web_with_only_user", "https://user@/", false},
        UrlCase{"unclosed_ipv6", "http://[2001:db8::1/", false},
        UrlCase{"empty_mailto", "mailto:", false},
        UrlCase{"quote_adds_arguments", "https://example.com\" --new-window \"file:///x", false},
        UrlCase{"space", "https://example.com/a b", false},
        UrlCase{"line_break", "https://example.com/\r\nx", false},
        UrlCase{"backslash", "https://example.com\\..\\x", false},
        UrlCase{"non_ascii", "https://b\xc3\xbcro.example/", false},
        UrlCase{"bad_percent", "https://example.com/%zz", false},
        UrlCase{"cut_percent", "https://example.com/%2", false},
        UrlCase{"empty", "", false}),
    [](const ::testing::TestParamInfo<UrlCase>& param) { return param.param.name; });

}  // namespace
}  // namespace host
