/*
 * Builds and sends the after-crawl notices to search engines through the caller's PushTransport,
 * so no network code lives here. push_addresses reduces the changes to unique addresses in
 * first-seen order. indexnow_push first GETs <origin>/<key>.txt and posts JSON batches built by
 * indexnow_body only when that file answers 200 with the key. baidu_push puts site and token into
 * one query URL and posts newline-separated batches, reading each answer with parse_baidu_answer.
 * Every request made adds to PushSummary::requests and to its log lines, while sent counts only
 * addresses the engine reported as accepted.
 */
#include "crawl/search_push.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "support/language.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

// These are the only two IndexNow statuses that add a batch to sent; any other status is logged
// with its meaning but counts nothing.
constexpr int kOk = 200;
constexpr int kAccepted = 202;

std::string host_of(std::string_view origin) {
  std::string_view host = origin;
  if (const std::size_t at = host.find("://"); at != std::string_view::npos) host.remove_prefix(at + 3);
  if (const std::size_t slash = host.find('/'); slash != std::string_view::npos) host = host.substr(0, slash);
  // IndexNow's host is the name alone; a port stays with the addresses.
  if (!host.empty() && host.front() != '[') {
    // rfind takes the last colon, which is the one before the port.
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  }
  return std::string(host);
}

// JSON string contents (RFC 8259 7): quote, backslash and controls escaped.
void append_json_text(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", byte);
      out += buf;
    } else {
      out += c;
    }
  }
}

// The RFC 3986 unreserved set. Every other byte, including each byte of a UTF-8 sequence, is
// percent-escaped by append_query_value.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// ':' and '/' are escaped too, so a whole origin can sit inside one query value without being read
// as part of the URL.
void append_query_value(std::string& out, std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      append_percent_escape(out, byte);
    }
  }
}

// Removes is_c_space characters from both ends. A text made only of spaces gives an empty string.
std::string trimmed(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_c_space(text[first])) ++first;
  while (last > first && is_c_space(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

// Gives "HTTP 404"-style words when an answer came, otherwise the transport's own failure text.
std::string answer_words(const PushAnswer& answer) {
  return answer.reached ? "HTTP " + std::to_string(answer.status) : answer.failure;
}

// The number behind "name": in a flat JSON object; nullopt when absent.
std::optional<long> json_number(std::string_view json, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\"";
  std::size_t at = json.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at = json.find(':', at + key.size());
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  while (at < json.size() && is_c_space(json[at])) ++at;
  // Only a minus sign or a digit may start the value, so a string, true or null value gives
  // nullopt instead of a number.
  if (at >= json.size() || (json[at] != '-' && (json[at] < '0' || json[at] > '9'))) return std::nullopt;
  return read_leading_number(json.substr(at));
}

}  // namespace

// The set records which addresses were already taken. Example: a, b, a gives a, b, and the later
// duplicate is dropped.
std::vector<std::string> push_addresses(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const Change& change : changes) {
    if (seen.insert(change.address).second) out.push_back(change.address);
  }
  return out;
}

// Writes addresses [first, first + count), stopped at addresses.size(), so a first past the end
// gives an empty urlList. The test i != first puts a comma only between entries.
std::string indexnow_body(std::string_view host, std::string_view key, std::string_view key_location,
                          const std::vector<std::string>& addresses, std::size_t first, std::size_t count) {
  std::string out = "{\"host\":\"";
  append_json_text(out, host);
  out += "\",\"key\":\"";
  append_json_text(out, key);
  out += "\",\"keyLocation\":\"";
  append_json_text(out, key_location);
  out += "\",\"urlList\":[";
  for (std::size_t i = first; i < first + count && i < addresses.size(); ++i) {
    if (i != first) out += ',';
    out += '"';
    append_json_text(out, addresses[i]);
    out += '"';
  }
  out += "]}";
  return out;
}

std::string explain_indexnow(int status) {
  switch (status) {
    case kOk: return pick("已收到地址", "the addresses were received");
    case kAccepted: return pick("已收到，密钥待验证", "received; the key will be validated later");
    case 400: return pick("请求格式错误", "bad request: the format is invalid");
    case 403: return pick("密钥无效（未找到密钥文件或内容不符）", "forbidden: the key is not valid (key file missing or different)");
    case 422: return pick("地址不属于此主机，或密钥与网站不符", "unprocessable: addresses not of this host, or the key does not match the site");
    case 429: return pick("请求过多，稍后再试", "too many requests: try again later");
    default: return pick("意外的应答", "an unexpected answer");
  }
}

PushSummary indexnow_push(std::string_view site_origin, std::string_view key, std::string_view endpoint,
                          const std::vector<std::string>& addresses, const PushTransport& transport) {
  PushSummary summary;
  // An empty list sends nothing at all, not even the key check, and returns zero counts with no
  // lines.
  if (addresses.empty()) return summary;
  std::string origin(site_origin);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  const std::string key_location = origin + "/" + std::string(key) + ".txt";
  // The engines fetch this file to trust the key; without it every post is refused.
  ++summary.requests;
  // An empty content type makes this a GET under the transport's contract.
  const PushAnswer check = transport({key_location, "", ""});
  // Only the first kKeyFileMax bytes are read (substr takes a shorter body whole), trimmed, and
  // they must equal the key exactly. On failure the one request is counted and no address goes
  // out.
  if (!check.reached || check.status != kOk || trimmed(check.body.substr(0, kKeyFileMax)) != key) {
    summary.lines.push_back(std::string("IndexNow: ") + key_location + " (" + answer_words(check) + ") " +
                            pick("没有给出密钥；请在网站根目录发布内容为密钥的文本文件，然后再次抓取。没有提交任何地址。",
                                 "does not serve the key; publish a text file holding the key at the site's root, "
                                 "then crawl again. No address was submitted."));
    return summary;
  }
  const std::string host = host_of(origin);
  // Example: 25,000 addresses give batches of 10000, 10000 and 5000. That is three posts, so
  // requests ends at 4 with the key check.
  for (std::size_t first = 0; first < addresses.size(); first += kIndexNowBatchMax) {
    const std::size_t count = std::min(kIndexNowBatchMax, addresses.size() - first);
    ++summary.requests;
    const PushAnswer answer = transport({std::string(endpoint), "application/json; charset=utf-8",
                                         indexnow_body(host, key, key_location, addresses, first, count)});
    std::string line = "IndexNow: " + std::to_string(count) + pick(" 个地址 → ", " addresses → ") + answer_words(answer);
    if (answer.reached) {
      line += ": " + explain_indexnow(answer.status);
      // A 4xx batch is still logged with its meaning but leaves sent unchanged.
      if (answer.status == kOk || answer.status == kAccepted) summary.sent += count;
    }
    summary.lines.push_back(std::move(line));
  }
  return summary;
}

// Finds each field by searching the text rather than parsing the JSON fully. A field that is
// absent stays nullopt, 0 or empty.
BaiduAnswer parse_baidu_answer(std::string_view json) {
  BaiduAnswer out;
  out.remain = json_number(json, "remain");
  out.success = json_number(json, "success");
  out.error = json_number(json, "error");
  if (const std::size_t at = json.find("\"not_valid\""); at != std::string_view::npos) {
    const std::size_t open = json.find('[', at);
    // The search for ']' starts at '[' when one was found. When no '[' was found, the check on the
    // next line discards the result anyway.
    const std::size_t close = json.find(']', open == std::string_view::npos ? at : open);
    if (open != std::string_view::npos && close != std::string_view::npos) {
      const std::string_view list = json.substr(open + 1, close - open - 1);
      // Each string entry has two quotes. Example: ["a","b"] holds four quotes, which gives 2.
      out.not_valid = static_cast<std::size_t>(std::count(list.begin(), list.end(), '"') / 2);
    }
  }
  if (const std::size_t at = json.find("\"message\""); at != std::string_view::npos) {
    const std::size_t colon = json.find(':', at);
    // A missing position carries on as npos through each step, so a missing colon or quote leaves
    // message empty.
    const std::size_t open = colon == std::string_view::npos ? colon : json.find('"', colon);
    const std::size_t close = open == std::string_view::npos ? open : json.find('"', open + 1);
    if (close != std::string_view::npos) out.message = std::string(json.substr(open + 1, close - open - 1));
  }
  return out;
}

PushSummary baidu_push(std::string_view site_origin, std::string_view token, std::string_view endpoint,
                       const std::vector<std::string>& addresses, const PushTransport& transport) {
  PushSummary summary;
  if (addresses.empty()) return summary;
  std::string origin(site_origin);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::string url(endpoint);
  // Uses '&' when the endpoint already carries a query, otherwise '?'.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "site=";
  append_query_value(url, origin);
  url += "&token=";
  append_query_value(url, token);
  for (std::size_t first = 0; first < addresses.size(); first += kBaiduBatchMax) {
    const std::size_t count = std::min(kBaiduBatchMax, addresses.size() - first);
    std::string body;
    // Each address is followed by "\n", the last one included.
    for (std::size_t i = first; i < first + count; ++i) body += addresses[i] + "\n";
    ++summary.requests;
    const PushAnswer answer = transport({url, "text/plain", body});
    std::string line = pick("百度推送：", "Baidu push: ") + std::to_string(count) + pick(" 个地址 → ", " addresses → ") +
                       answer_words(answer);
    if (answer.reached) {
      const BaiduAnswer parsed = parse_baidu_answer(answer.body);
      // sent takes Baidu's own success count, not count. Example: 2000 posted with "success":1990
      // adds 1990.
      if (parsed.success) {
        summary.sent += static_cast<std::size_t>(*parsed.success);
        line += pick("：成功 ", ": success ") + std::to_string(*parsed.success);
      }
      if (parsed.remain) line += pick("，今日剩余 ", ", remaining today ") + std::to_string(*parsed.remain);
      if (parsed.not_valid > 0) line += pick("，无效地址 ", ", not valid ") + std::to_string(parsed.not_valid);
      // The error code and message are appended after any success or quota figures from the same
      // answer.
      if (parsed.error) line += pick("：错误 ", ": error ") + std::to_string(*parsed.error) + " " + parsed.message;
    }
    summary.lines.push_back(std::move(line));
  }
  return summary;
}

}  // namespace cartolane
