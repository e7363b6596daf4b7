#pragma once
// Small text helpers shared by all subsystems.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvana {

// Go's %q: double quotes, backslash escapes for quotes, backslashes and
// non-printable characters; invalid UTF-8 bytes as \xNN.
std::string goQuote(std::string_view s);

// Escapes & ' < > " as &amp; &#39; &lt; &gt; &#34;.
std::string htmlEscape(std::string_view s);

// Percent-encoding of one path segment (Go's url.PathEscape).
std::string pfadSegmentEscape(std::string_view s);
// Percent-encoding for a query value (Go's url.QueryEscape: blank as '+').
std::string queryEscape(std::string_view s);
// Percent-decoding; '+' becomes a blank when plusAlsLeer. Fails on a bad escape.
bool prozentDekodieren(std::string_view s, bool plusAlsLeer, std::string& aus);

std::string trimLeer(std::string_view s);  // trims ASCII and Unicode white space like Go's strings.TrimSpace
std::string_view trimLeerSicht(std::string_view s);  // the same, as a view into s
std::string klein(std::string_view s);     // ASCII lower case
bool gleichOhneFall(std::string_view a, std::string_view b);  // ASCII case-insensitive

// Decodes one UTF-8 code point at s[i]; returns the code point or -1 for an invalid
// byte, and sets laenge to the bytes consumed (1 for an invalid byte).
int32_t utf8Lesen(std::string_view s, size_t i, size_t& laenge);
void utf8Schreiben(std::string& aus, int32_t cp);
size_t utf8Zeichen(std::string_view s);  // number of code points (invalid bytes count one each)

std::vector<std::string> teile(std::string_view s, char trenner);

}  // namespace orvana

namespace orvana {
// A URL for an href/src attribute: one whose scheme is not http, https or mailto
// (relative addresses are fine) becomes the inert "#ZgotmplZ". Escape the result with
// the template as usual.
std::string sichereURL(std::string_view url);
// The same without a copy: url itself or the literal "#ZgotmplZ".
std::string_view sichereURLSicht(std::string_view url);
}  // namespace orvana
