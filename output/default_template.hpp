// The default HTML sitemap template, written to sitemap_template.html when
// that file is missing. Lines end in CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cartolane {

// The template's lines, without line ends.
const std::vector<std::string>& default_template_lines();

// The template's text as it stands on disk: each line ended by CR LF.
// Contains HOME_DOMAIN.
const std::string& default_template_text();

// Writes the default template to program_dir when missing (never over an
// existing file); false when it was missing and could not be written.
bool write_default_template_if_missing();

}  // namespace cartolane
