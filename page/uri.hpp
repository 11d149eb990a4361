// Addresses as URIs: an href made ASCII before it is resolved, and an
// address made readable for the window. No shared state: safe from every
// worker thread at once (libidn2 and the charset converters keep none).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cartolane {

// An href as the page has it (bytes in charset, as next_link reads it)
// made ASCII the way browsers request it (URL Standard): the href is read
// in charset; its host, when it has one with letters beyond ASCII, becomes
// IDNA (punycode, TR46 non-transitional); its path and fragment are written
// as UTF-8 with percent-escapes for every byte beyond ASCII, control
// characters, space and "<>\^`{|}[], and "\" becomes "/" there as browsers
// read it; its query is written in charset, escaped the same way. Escapes
// already present are kept (hex upper-cased, so "/a b", "/a%20b" and
// "/a%20B"... are one address), a "%" that starts none is written %25, and
// "|" is always %7C, so "||" never stands in an address.
// Hrefs of schemes other than http and https come back unchanged. None
// when the host cannot be made a valid host name.
std::optional<std::string> normalise_href(std::string_view href, std::string_view charset);

// A host name in UTF-8 (or ASCII) as it is looked up: lower case, IDNA
// when it has letters beyond ASCII. None when it is no valid host name.
std::optional<std::string> host_to_ascii(std::string_view host);

// An address as a person reads it: an IDNA host shown in Unicode, and
// escapes of bytes beyond ASCII decoded when together they are valid
// UTF-8 (otherwise, say in a GBK query, the address stays as it is).
// Escapes of ASCII stay, so what is shown reads back as the same address.
std::string decode_for_display(std::string_view address);

}  // namespace cartolane
