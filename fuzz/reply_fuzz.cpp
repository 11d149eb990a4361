// The reply reader on fuzzed bytes. The first byte picks the method and
// the body limit; the rest is the stream, fed once whole and once in
// pieces whose sizes the input's own bytes choose. Both readings must agree,
// the body must stay within its limit, and nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/reply.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Reading {
  cartolane::ReplyState state;
  cartolane::Response reply;
  bool reusable;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const cartolane::Method method = (data[0] & 0x80) != 0   ? cartolane::Method::Head
                                   : (data[0] & 0x10) != 0 ? cartolane::Method::GetIfHtml
                                                           : cartolane::Method::Get;
  const bool close = (data[0] & 0x40) != 0;
  const std::size_t max_body = (data[0] & 0x20) != 0 ? std::size_t{1} << 20 : data[0] & 0x0f;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  Reading whole{cartolane::ReplyState::More, {}, false};
  {
    cartolane::ReplyParser parser(method, max_body, whole.reply);
    whole.state = parser.feed(stream);
    if (close) whole.state = parser.finish();
    whole.reusable = parser.reusable();
    check(parser.consumed() <= stream.size());
  }

  Reading pieces{cartolane::ReplyState::More, {}, false};
  {
    cartolane::ReplyParser parser(method, max_body, pieces.reply);
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + static_cast<unsigned char>(stream[at]) % 7);
      pieces.state = parser.feed(stream.substr(at, n));
      at += n;
    }
    if (close) pieces.state = parser.finish();
    pieces.reusable = parser.reusable();
  }

  check(whole.state == pieces.state);
  check(whole.reply.body.size() <= max_body);
  if (whole.state == cartolane::ReplyState::Done) {
    check(whole.reply.body == pieces.reply.body);
    check(whole.reply.status == pieces.reply.status);
    check(whole.reply.body_cut == pieces.reply.body_cut);
    check(whole.reply.head.size() <= cartolane::kReplyHeadMax);
    check(whole.reply.status >= 200 && whole.reply.status <= 999);
    if (method == cartolane::Method::Head) check(whole.reply.body.empty());
    if (method == cartolane::Method::GetIfHtml && !cartolane::is_html_type(whole.reply.content_type)) {
      check(whole.reply.body.empty());
    }
  }
  return 0;
}
