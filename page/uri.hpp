// Addresses as URIs: an href made ASCII before it is resolved, and an
// address made readable for the window. No shared state: safe from every
// worker thread at once (libidn2 and the charset converters keep none).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cartolane {

// An href as the page has it (bytes in charset, as next_link reads it)
// made ASCII the way browsers request it (URL Standard, http and https):
// the href is read in charset; C0 controls and spaces at its ends and tabs
// and line breaks inside are dropped; "\" is "/" and any run of slashes
// before a host is "//"; empty user information goes; the host is made as
// host_to_ascii makes it; the path and fragment are written as UTF-8 with
// percent-escapes for every byte beyond ASCII, control characters, space
// and "<>\^`{|}[]; the query is written in charset with the same escapes
// but for "[]", and "'" escaped too. Escapes already present are kept (hex
// upper-cased, so "/a b", "/a%20b" and "/a%20B" are one address), a "%"
// that starts none is written %25, and "|" is always %7C, so "||" never
// stands in an address. "http:x" (no slashes) is left for resolve_link,
// which knows the page's scheme. Hrefs of schemes other than http and
// https come back unchanged. None when the host or port cannot be used.
std::optional<std::string> normalise_href(std::string_view href, std::string_view charset);

// A host (UTF-8, percent-escapes allowed) as the URL Standard's host
// parser writes it: an IPv6 literal validated and written in its shortest
// form in brackets; otherwise escapes decoded, lower case, IDNA when it has
// letters beyond ASCII, and a host whose last label is a number read as an
// IPv4 address in any number form ("0x7f.1", "2130706433") and written as
// four decimals. None when it is no valid host: out-of-range numbers, bad
// literals, and (stricter than browsers) any byte but letters, digits, "-",
// "_" and ".".
std::optional<std::string> host_to_ascii(std::string_view host);

// An address as a person reads it: an IDNA host shown in Unicode, and
// escapes of bytes beyond ASCII decoded when together they are valid
// UTF-8 (otherwise, say in a GBK query, the address stays as it is).
// Escapes of ASCII stay, so what is shown reads back as the same address.
std::string decode_for_display(std::string_view address);

}  // namespace cartolane
