// The plain anchor scan that LinkScanner must match, byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cartolane::reference {

std::size_t next_link_plain(std::string_view html, std::size_t from, std::string& text,
                            std::string& href, std::size_t text_size, std::size_t href_size);

}  // namespace cartolane::reference
