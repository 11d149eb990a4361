// What the generation run is told: made once by a front end from its
// settings and passed by value, so a run never reads settings back.
#pragma once

#include <array>
#include <string>

namespace cartolane {

inline constexpr int kDefaultUrlsPerPage = 10000;

// Where <lastmod> comes from: the server's Last-Modified (else the run's
// date), the run's date, or no <lastmod> at all.
enum class LastmodMode { Server, Run, None };

struct OutputOptions {
  std::string charset = "GB2312";  // the site's charset, for titles that are not UTF-8
  // <changefreq> of levels 0-1, 2, and deeper; "" writes none.
  std::array<std::string, 3> freq = {"daily", "daily", "daily"};
  int urls_per_page = kDefaultUrlsPerPage;  // addresses per HTML page
  bool compress = true;                      // gzip the XML files
  LastmodMode lastmod = LastmodMode::Server;
  bool operator==(const OutputOptions&) const = default;
};

}  // namespace cartolane
