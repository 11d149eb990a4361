// Page analysis speed: walking the anchors of a 200 KB page, and resolving
// one href against its page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "page/head_scan.hpp"
#include "page/link_extract.hpp"
#include "page/url.hpp"

namespace {

constexpr std::size_t kPageBytes = 200 * 1024;

// A portal-style page: head with scripts and styles, a navigation list, news
// blocks with image links, entities, attributes over several lines, and a
// footer; repeated until the page holds 200 KB.
std::string make_page() {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>示例网站 - 首页</title>\n<link rel=\"stylesheet\" href=\"/static/css/main.css?v=20261213\">\n"
      "<script type=\"text/javascript\">var _hmt = _hmt || []; if (a < b && c > d) { go(); }</script>\n"
      "<style>.nav a:hover{color:#c00}</style>\n</head>\n<body>\n";
  int n = 0;
  while (page.size() < kPageBytes) {
    page += "<div class=\"nav\"><ul>\n";
    for (int i = 0; i < 12; ++i) {
      page += "  <li><a href=\"/channel/" + std::to_string(n + i) + "/index.html\" target=\"_blank\">频道 " +
              std::to_string(i) + "</a></li>\n";
    }
    page += "</ul></div>\n<div class=\"news\">\n";
    for (int i = 0; i < 8; ++i) {
      const std::string id = std::to_string(n * 10 + i);
      page += "<div class=\"item\"><a href='../news/2026/12/" + id +
              ".shtml'><img src=\"/img/thumb/" + id + ".jpg\" alt=\"\" width=\"120\" height=\"90\"></a>\n";
      page += "<h3><A\n   HREF=\"/news/list.php?cat=" + id + "&amp;page=2\"\n   title=\"More &quot;news&quot;\">"
              "新闻标题 Tom &amp; Jerry " + id + "</A></h3>\n";
      page += "<p>这是一段新闻摘要，包含一些正文内容和 <b>加粗</b> 的文字，以及一个 "
              "<a href=\"http://www.example.com/topic/" + id + "#comments\">评论</a> 链接。</p></div>\n";
    }
    page += "</div>\n<div class=\"footer\"><a href=\"mailto:webmaster@example.com\">联系我们</a> | "
            "<a href=\"javascript:void(0)\" onclick=\"fav()\">收藏</a> | <a href=\"#top\">返回顶部</a></div>\n";
    n += 12;
  }
  page += "</body>\n</html>\n";
  return page;
}

// A walk as the page worker makes it.
void walk_page(benchmark::State& state, const std::string& page) {
  std::string text, href;
  std::size_t links = 0;
  for (auto _ : state) {
    links = 0;
    cartolane::LinkScanner scanner(page);
    for (std::size_t pos = scanner.next(0, text, href); pos != cartolane::kNoMoreLinks;
         pos = scanner.next(pos, text, href)) {
      ++links;
    }
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
  state.counters["page_KB"] = static_cast<double>(page.size()) / 1024.0;
  state.counters["anchors"] = static_cast<double>(links);
}

void BM_NextLinkWalk(benchmark::State& state) { walk_page(state, make_page()); }

constexpr std::size_t kHostileBytes = 1024 * 1024;

std::string repeat_to(std::string_view piece, std::size_t bytes, std::string_view tail) {
  std::string page;
  page.reserve(bytes + tail.size());
  while (page.size() + piece.size() <= bytes) page.append(piece);
  page.append(tail);
  return page;
}

// Hostile pages: a megabyte of bare anchors (350,000 of them) whose text
// stands at the very end, and a megabyte of anchors nested in other tags.
// Each anchor's search for text runs to the end of the page; the walk
// must still cost one pass.
void BM_NextLinkWalkBareAnchors(benchmark::State& state) {
  walk_page(state, repeat_to("<a>", kHostileBytes, "end</a>"));
}

void BM_NextLinkWalkNestedTags(benchmark::State& state) {
  walk_page(state, repeat_to("<a href=/n><b><i>", kHostileBytes, "deep</i></b></a>"));
}

void BM_ResolveLink(benchmark::State& state) {
  const std::string page = "http://www.example.com/news/2026/12/index.shtml?page=3";
  const std::vector<std::string> hrefs = {
      "/channel/12/index.html",
      "../../2025/01/7781.shtml",
      "item-42.html",
      "?page=4",
      "#top",
      "http://www.example.com/topic/9#comments",
      "//img.example.com/a/b/../c.jpg",
      "./list.php?cat=5&page=2",
      "mailto:webmaster@example.com",
      "HTTP://WWW.EXAMPLE.COM/A/./B/../C",
  };
  std::string out;
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cartolane::resolve_link(page, hrefs[k], out));
    if (++k == hrefs.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseUrl(benchmark::State& state) {
  const std::string url = "http://www.example.com:8080/news/2026/12/index.shtml?page=3&sort=date";
  std::string host, path;
  int port = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cartolane::parse_url(url, &host, &port, &path));
  state.SetItemsProcessed(state.iterations());
}

// Heads built to make a careless scanner search the same bytes again and
// again: one short piece repeated until the page holds range(1) bytes.
// Linear means the time per byte stays flat as the page grows.
constexpr const char* kAdversarialPieces[] = {
    "<meta name=robots content=noindex>",  // every tag one the scanner reads
    "<link rel=canonical href=x ",          // tags that never close their ">"... until the next one
    "<script><title></scrip",               // raw text whose end tag never comes
    "<!-- <!- -- > ",                       // comments that never end
    "<a b='x' c=\"",                         // quotes opened everywhere
    "<",                                   // one byte per tag start
};

void BM_HeadScanAdversarial(benchmark::State& state) {
  const std::string piece = kAdversarialPieces[state.range(0)];
  std::string page = "<html><head>";
  while (page.size() < static_cast<std::size_t>(state.range(1))) page += piece;
  std::size_t title = 0;
  for (auto _ : state) {
    const cartolane::HeadFacts facts = cartolane::scan_head(page);
    title += facts.title_raw.size();
    benchmark::DoNotOptimize(title);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::min(page.size(), cartolane::kHeadScanMax)));
  state.SetLabel(piece);
}

void BM_MakeTitle(benchmark::State& state) {
  std::string raw;
  while (raw.size() < 64 * 1024) raw += "  Tom &amp; Jerry &#x4E2D;&eacute;\n\t";
  for (auto _ : state) benchmark::DoNotOptimize(cartolane::make_title(raw, "UTF-8"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}

}  // namespace

BENCHMARK(BM_HeadScanAdversarial)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {128 * 1024, 1024 * 1024}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MakeTitle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextLinkWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextLinkWalkBareAnchors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextLinkWalkNestedTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveLink);
BENCHMARK(BM_ParseUrl);

BENCHMARK_MAIN();
