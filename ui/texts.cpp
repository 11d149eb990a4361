// The built-in texts. The Chinese wording is the program's own.
#include "ui/texts.hpp"

#include "core/window_values.hpp"
#include "support/home.hpp"
#include "support/text.hpp"

namespace cartolane {

// Only ASCII 'a' to 'z' are raised, byte by byte; digits, dots, hyphens and non-ASCII bytes pass
// unchanged, so "ab-1.cd" becomes "AB-1.CD".
std::string maker_brand() {
  std::string brand(HOME_DOMAIN);
  for (char& c : brand) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return brand;
}

std::string home_address() {
  const std::string_view url = HOME_PAGE_URL;
  const std::size_t scheme = url.find("://");
  const std::size_t host_from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t host_end = url.find_first_of("/?#", host_from);
  return std::string(url.substr(0, host_end));
}

std::string product_page_address() {
  const std::vector<std::string> designed = designed_start_lines();
  if (designed.size() >= 2) return designed[1];
  return "http://www." + std::string(HOME_DOMAIN) + "/";
}

// The tooltip, hint and credit line all begin with maker_brand; the hint and credit line also
// carry home_address without a trailing slash.
std::string logo_tooltip() { return maker_brand() + "出品"; }

std::string logo_hint() { return maker_brand() + "出品，点击访问 " + home_address(); }

std::string maker_credit_line() { return maker_brand() + " 出品  " + home_address(); }

std::string versioned_caption() {
  // The minor number is shown with two digits: 1.3 reads "v1.03".
  char version[64];
  // The fixed parts take 11 characters and each int at most 11, so at most 44 characters plus the
  // terminator, which fits in 64.
  format_bounded(version, sizeof version, "v%d.%02d (Build %d)", kVersionMajor, kVersionMinor,
                 kVersionBuild);
  return "Cartolane " + std::string(version) + " - 网站地图生成器 - " + maker_brand() + " ";
}

const std::vector<std::string>& usage_text_lines() {
  // The lambda runs once, on the first call, under C++'s thread-safe static initialization;
  // product_page_address and maker_credit_line are read then, and every later call returns the
  // same vector.
  static const std::vector<std::string> lines = [] {
    return std::vector<std::string>{
        "         Cartolane 网站地图生成器",
        "",
        "下载地址：" + product_page_address(),
        "",
        "网站地图（Sitemap）是一个列出网站全部页面地址的文件。",
        "搜索引擎的爬虫只能顺着链接寻找页面，层次较深或者链接较少的页面常常不被收录；",
        "有了网站地图，搜索引擎一次就能得到网站全部页面的地址，",
        "从而更快、更全面地收录您的网站，并了解各个页面的更新频率和重要程度。",
        "各大搜索引擎都支持网站地图，提交网站地图是网站推广的重要一步。",
        "",
        "Cartolane 网站地图生成器自动爬行您的整个网站，生成符合 Sitemap XML 0.9 规范的",
        "网站地图文件，以及方便访客浏览的 HTML 格式网站地图。",
        "",
        "",
        "* 无需任何网站插件支持",
        "* 一键生成整个网站地图",
        "* 支持 Sitemap 0.9 规范 XML 格式",
        "* 支持传统的 HTML 格式",
        "* 支持模板文件，可生产符合您的网站风格的HTML网站地图",
        "* 支持 GZIP 压缩和未压缩 XML 文件格式",
        "* 支持网站编码设定",
        "* 支持网站链接层数设定",
        "* 支持搜索引擎来访频率设定",
        "* 支持多线程抓取",
        "* 绿色免费，仅为一个400K大小的EXE文件",
        "",
        "",
        "",
        "一步步教您如何使用：",
        "",
        "1，运行Cartolane.exe软件",
        "",
        "2，打开编辑HTML网站地图模板文件，sitemap_template.html (可跳过)",
        "可以按照您的需要编辑这个模板文件，以符合您网站的风格。",
        "",
        "3，“网站起始地址”框，输入一个或者多个您的网站URL。通过这几个网站URL可以爬行到",
        "您网站的搜有页面。",
        "",
        "4，根据您的需要，设置参数（可跳过）",
        "",
        "5，点击“开始抓取”，一键生成网站地图",
        "",
        "6，根据说明上传网站地图和提交到各大搜索引擎",
        "",
        "",
        "",
        maker_credit_line(),
        home_address() + "/",
        product_page_address(),
    };
  }();
  return lines;
}

const std::vector<std::string>& instruction_text_lines() {
  // Built once like the usage text; the site is always the literal kSitePlaceholder text, and
  // every call returns the same vector.
  static const std::vector<std::string> lines = [] {
    return std::vector<std::string>{
        "\t一步步教您向Google、Yahoo!、MSN、Ask和百度等各大搜索引擎提交Sitemap",
        "",
        "",
        "将以下目录整体上传（连目录一起上传）到您网站的根目录下面（注意，一定是根目录）",
        "",
        "sitemap",
        "sitemapxml",
        "",
        "",
        "sitemap 目录里面存放的是html形式的网站地图文件，可以通过以下地址访问：",
        "http://www.your_site/sitemap/index.html",
        "请在您网站的每个页面的页脚添加这个链接，以便于搜索引擎来访抓取",
        "",
        "sitemapxml 目录里面存放的是搜索引擎需要的xml格式的网站地图文件",
        "",
        "",
        "",
        "向各大搜索引擎提交sitemap的方法：",
        "",
        "1，Google",
        "向Google提交网站地图Sitemap: 通过下面的网址管理提交;",
        "http://www.google.com/webmasters/tools/",
        "使用Google账号登陆后，验证您的网站，然后就可以再“sitemap”页面提交了",
        "需要提交的您网站的sitemap地址为",
        "http://www.your_site/sitemapxml/index.xml",
        "",
        "",
        "2，Yahoo",
        "向Yahoo!提交网站地图Sitemap，通过下面的网址管理提交",
        "http://siteexplorer.search.yahoo.com/",
        "",
        "3，雅虎中国",
        "向雅虎中国提交网站地图Sitemap，通过下面的网址管理提交",
        "http://sitemap.cn.yahoo.com/mysites",
        "",
        "",
        "4，向MSN提交网站地图Sitemap，用URL直接提交：",
        "http://api.moreover.com/ping?u=http%3A//www.your_site/sitemapxml/index.xml",
        "",
        "5，向ASK提交网站地图Sitemap，直接提交",
        "http://submissions.ask.com/ping?sitemap=http%3A//www.your_site/sitemapxml/index.xml",
        "",
        "6，向百度Baidu提交网站地图Sitemap，没办法，现在百度不支持Sitemap。",
        "但可通过http://www.baidu.com/search/url_submit.html来提交你的网址。",
        "百度会自行搜索，通过robots.txt爬行你的sitemap，更新速度很快。",
        "",
        "在你的网站robots.txt文件中添加:",
        "sitemap:http://www.your_site/sitemapxml/index.xml",
        "http://www.your_site/sitemap/index.html",
        "（如果没有robots.txt文件，请在网站根目录下添加robots.txt文件）",
        "",
        "",
        "",
        "Cartolane 网站地图生成器",
        maker_credit_line(),
        product_page_address(),
    };
  }();
  return lines;
}

}  // namespace cartolane
