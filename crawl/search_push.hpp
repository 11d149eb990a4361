// Telling search engines what changed, after a completed crawl: IndexNow
// (JSON, at most kIndexNowBatchMax addresses a request, after the site's
// key file has been checked) and Baidu's push interface (text/plain, at
// most kBaiduBatchMax a request, its quota logged). Each answer becomes a
// line for the log that says what it means.
//
// The requests go through the transport given, so that the decisions here
// are tested without a network; the crawl passes one on its fetch.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/site_state.hpp"

namespace cartolane {

// IndexNow: "up to 10,000 URLs per post".
inline constexpr std::size_t kIndexNowBatchMax = 10000;
// Baidu's push interface takes at most 2,000 addresses a call.
inline constexpr std::size_t kBaiduBatchMax = 2000;
// Used only by real runs; tests always name a loopback endpoint.
inline constexpr std::string_view kIndexNowDefaultEndpoint = "https://api.indexnow.org/indexnow";
inline constexpr std::string_view kBaiduDefaultEndpoint = "http://data.zz.baidu.com/urls";
// The key file's answer read at most this far: a key is 8 to 128 characters.
inline constexpr std::size_t kKeyFileMax = 1024;

struct PushRequest {
  std::string url;
  std::string content_type;  // "" for a GET
  std::string body;          // a POST's body
};

struct PushAnswer {
  bool reached = false;  // an answer came (of any status)
  int status = 0;
  std::string body;
  std::string failure;  // why none came
};

// One request, answered: a POST when content_type is set, else a GET.
using PushTransport = std::function<PushAnswer(const PushRequest&)>;

struct PushSummary {
  std::size_t sent = 0;      // addresses in requests that were answered 2xx
  std::size_t requests = 0;  // requests made (the key check included)
  std::vector<std::string> lines;  // for the log, in the order they happened
};

// The addresses to tell about: every kind of change (a page that now
// fails is one the engines should drop), in order, each once.
std::vector<std::string> push_addresses(const std::vector<Change>& changes);

// The IndexNow request body (application/json; charset=utf-8).
std::string indexnow_body(std::string_view host, std::string_view key, std::string_view key_location,
                          const std::vector<std::string>& addresses, std::size_t first, std::size_t count);

// What an IndexNow answer means, in words.
std::string explain_indexnow(int status);

// site_origin: "scheme://host[:port]" of the site. Checks that
// <site_origin>/<key>.txt serves the key, then posts the addresses.
PushSummary indexnow_push(std::string_view site_origin, std::string_view key, std::string_view endpoint,
                          const std::vector<std::string>& addresses, const PushTransport& transport);

// Baidu's answer: {"remain":N,"success":N,"not_valid":[...]} or
// {"error":N,"message":"..."}.
struct BaiduAnswer {
  std::optional<long> remain;
  std::optional<long> success;
  std::size_t not_valid = 0;
  std::optional<long> error;
  std::string message;
};
BaiduAnswer parse_baidu_answer(std::string_view json);

PushSummary baidu_push(std::string_view site_origin, std::string_view token, std::string_view endpoint,
                       const std::vector<std::string>& addresses, const PushTransport& transport);

}  // namespace cartolane
