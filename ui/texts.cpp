// The built-in texts. The Chinese wording is the program's own.
#include "ui/texts.hpp"

#include "core/window_values.hpp"
#include "support/home.hpp"
#include "support/language.hpp"
#include "support/text.hpp"

namespace cartolane {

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

std::string logo_tooltip() { return current_language() == Language::Chinese ? maker_brand() + "出品" : "Made by " + maker_brand(); }

std::string logo_hint() {
  return current_language() == Language::Chinese ? maker_brand() + "出品，点击访问 " + home_address()
                                                  : "Made by " + maker_brand() + "; click to visit " + home_address();
}

std::string maker_credit_line() {
  return current_language() == Language::Chinese ? maker_brand() + " 出品  " + home_address()
                                                  : "Made by " + maker_brand() + "  " + home_address();
}

std::string versioned_caption() {
  // The minor number is shown with two digits: 1.3 reads "v1.03".
  char version[64];
  format_bounded(version, sizeof version, "v%d.%02d (Build %d)", kVersionMajor, kVersionMinor,
                 kVersionBuild);
  return "Cartolane " + std::string(version) + " - " + pick("网站地图生成器", "Sitemap generator") + " - " +
         maker_brand() + " ";
}

namespace {

std::vector<std::string> chinese_usage_lines() {
  return {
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
      "* 支持模板文件，可生成符合您的网站风格的HTML网站地图",
      "* 支持 GZIP 压缩和未压缩 XML 文件格式",
      "* 支持网站编码设定",
      "* 支持网站链接层数设定",
      "* 支持搜索引擎来访频率设定",
      "* 支持多线程抓取",
      "* 绿色免费的 Linux 程序：窗口版 cartolane，命令行版 cartolane-cli",
      "",
      "",
      "",
      "一步步教您如何使用：",
      "",
      "1，运行 cartolane 程序（在没有图形界面的服务器上运行 cartolane-cli，见 cartolane-cli --help）",
      "",
      "2，打开编辑HTML网站地图模板文件，sitemap_template.html (可跳过)",
      "可以按照您的需要编辑这个模板文件，以符合您网站的风格。",
      "",
      "3，“网站起始地址”框，输入一个或者多个您的网站URL。通过这几个网站URL可以爬行到",
      "您网站的所有页面。",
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
}

std::vector<std::string> english_usage_lines() {
  return {
      "         Cartolane sitemap generator",
      "",
      "Download: " + product_page_address(),
      "",
      "A sitemap is a file that lists the addresses of every page of a site.",
      "Search engines find pages by following links; deep pages and pages with few links",
      "are often missed. A sitemap gives a search engine every address at once,",
      "so your site is indexed sooner and more completely, together with how often",
      "each page changes and how important it is.",
      "",
      "Cartolane crawls your whole site and writes sitemap files that follow the",
      "Sitemaps XML 0.9 protocol, and an HTML sitemap for your visitors.",
      "",
      "* no plug-in on the web site needed",
      "* the whole sitemap in one go",
      "* Sitemaps 0.9 XML files, gzip-compressed or plain",
      "* HTML sitemap pages from a template in your site's style",
      "* character set, link depth, change frequencies and threads to choose",
      "* free Linux programs: the window (cartolane) and the command line (cartolane-cli)",
      "",
      "",
      "Step by step:",
      "",
      "1. Run cartolane (on a server without a desktop, run cartolane-cli; see cartolane-cli --help)",
      "",
      "2. Edit the HTML sitemap template, sitemap_template.html, to match your site (optional)",
      "",
      "3. Enter one or more addresses of your site in the start-address box; every page",
      "   of the site should be reachable from them by links.",
      "",
      "4. Set the options you need (optional)",
      "",
      "5. Press \"Start\": the sitemap is written when the crawl ends",
      "",
      "6. Upload the sitemap and submit it to the search engines as the instructions say",
      "",
      "",
      maker_credit_line(),
      home_address() + "/",
      product_page_address(),
  };
}

std::vector<std::string> chinese_instruction_lines(const std::string& site) {
  const std::string index = site + "/sitemapxml/index.xml";
  return {
      "\t一步步教您发布网站地图并提交给各大搜索引擎",
      "",
      "",
      "一、上传网站地图",
      "将以下两个目录整体上传（连目录一起上传）到您网站的根目录下面（注意，一定是根目录）：",
      "",
      "sitemap",
      "sitemapxml",
      "",
      "可以使用主机控制面板的文件管理器、SFTP 客户端，或者命令行，例如：",
      "rsync -av sitemap sitemapxml 用户名@服务器:网站根目录/",
      "上传后请在浏览器中打开下面两个地址，确认可以访问。",
      "",
      "sitemap 目录里面存放的是 HTML 形式的网站地图，供访客浏览，地址为：",
      site + "/sitemap/index.html",
      "请在您网站每个页面的页脚添加这个链接，以便于访客和搜索引擎找到全部页面。",
      "",
      "sitemapxml 目录里面存放的是搜索引擎需要的 XML 格式网站地图，索引文件的地址为：",
      index,
      "",
      "",
      "二、在 robots.txt 中声明网站地图",
      "在网站根目录的 robots.txt 文件中添加下面一行（如果没有 robots.txt 文件，请新建一个）：",
      "Sitemap: " + index,
      "支持网站地图的搜索引擎都会读取这一行。",
      "",
      "",
      "三、向各大搜索引擎提交网站地图",
      "",
      "1，Google 搜索控制台（Google Search Console）",
      "https://search.google.com/search-console",
      "验证网站所有权后，在“站点地图”页面填入上面的索引文件地址并提交。",
      "",
      "2，Bing 网站管理员工具（Bing Webmaster Tools）",
      "https://www.bing.com/webmasters",
      "验证网站后，在“站点地图”页面提交索引文件地址（也可以从 Google 搜索控制台导入网站）。",
      "页面更新后，可以用 IndexNow 立即通知 Bing、Yandex 等支持它的搜索引擎：",
      "https://www.indexnow.org/",
      "",
      "3，百度搜索资源平台",
      "https://ziyuan.baidu.com/",
      "验证网站后，在“普通收录”的 sitemap 方式中提交索引文件地址；",
      "没有 sitemap 方式的网站，可以用 API 推送或手动提交的方式提交网址。",
      "",
      "4，其他仍然接受网站地图的中文搜索引擎",
      "搜狗站长平台：https://zhanzhang.sogou.com/",
      "360 站长平台：https://zhanzhang.so.com/",
      "神马站长平台：https://zhanzhang.sm.cn/",
      "验证网站后，在各平台的 sitemap 提交页面填入索引文件地址。",
      "",
      "网站内容更新后，重新生成并上传网站地图即可，搜索引擎会定期重新读取。",
      "",
      "",
      "Cartolane 网站地图生成器",
      maker_credit_line(),
      product_page_address(),
  };
}

std::vector<std::string> english_instruction_lines(const std::string& site) {
  const std::string index = site + "/sitemapxml/index.xml";
  return {
      "\tPublishing the sitemap and submitting it to search engines, step by step",
      "",
      "",
      "1. Upload the sitemap",
      "Upload these two folders, folders included, to the root folder of your web site:",
      "",
      "sitemap",
      "sitemapxml",
      "",
      "Use your host's file manager, an SFTP client, or the command line, for example:",
      "rsync -av sitemap sitemapxml user@server:site-root/",
      "Then open the two addresses below in a browser to check that they load.",
      "",
      "The sitemap folder holds the HTML sitemap for your visitors, at:",
      site + "/sitemap/index.html",
      "Link to it from the footer of every page so visitors and crawlers find every page.",
      "",
      "The sitemapxml folder holds the XML sitemap for search engines; its index file is:",
      index,
      "",
      "",
      "2. Name the sitemap in robots.txt",
      "Add this line to robots.txt in the root folder of your site (create the file if there is none):",
      "Sitemap: " + index,
      "Every search engine that reads sitemaps reads this line.",
      "",
      "",
      "3. Submit the sitemap to search engines",
      "",
      "Google Search Console",
      "https://search.google.com/search-console",
      "Verify that you own the site, then enter the index address above under Sitemaps.",
      "",
      "Bing Webmaster Tools",
      "https://www.bing.com/webmasters",
      "Verify the site (or import it from Google Search Console), then submit the index address under Sitemaps.",
      "To tell Bing, Yandex and other engines about changed pages at once, use IndexNow:",
      "https://www.indexnow.org/",
      "",
      "Baidu (百度搜索资源平台)",
      "https://ziyuan.baidu.com/",
      "Verify the site, then submit the index address with the sitemap method of the indexing tool;",
      "where that method is not offered, submit addresses by API push or by hand.",
      "",
      "Other Chinese search engines that take sitemaps",
      "Sogou: https://zhanzhang.sogou.com/",
      "360 Search: https://zhanzhang.so.com/",
      "Shenma: https://zhanzhang.sm.cn/",
      "Verify the site on each and enter the index address on its sitemap page.",
      "",
      "When the site changes, make the sitemap again and upload it; search engines read it again by themselves.",
      "",
      "",
      "Cartolane sitemap generator",
      maker_credit_line(),
      product_page_address(),
  };
}

std::string lower_ascii_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

const char* usage_file_name() {
  return current_language() == Language::Chinese ? kUsageFileName : kUsageFileNameEnglish;
}

std::vector<std::string> usage_text_lines() {
  return current_language() == Language::Chinese ? chinese_usage_lines() : english_usage_lines();
}

std::vector<std::string> instruction_text_lines(const std::string& site_origin) {
  const std::string site = site_origin.empty() ? std::string(kSitePlaceholder) : site_origin;
  return current_language() == Language::Chinese ? chinese_instruction_lines(site)
                                                  : english_instruction_lines(site);
}

std::string site_origin_of(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::string scheme = lower_ascii_copy(address.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return {};
  const std::size_t host_from = scheme_end + 3;
  const std::size_t host_end = address.find_first_of("/?#", host_from);
  std::string_view authority = address.substr(host_from, host_end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : host_end - host_from);
  // user:password@ never belongs in a published address.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  std::string host(authority);
  std::string port;
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = std::string(authority.substr(0, colon));
    port = std::string(authority.substr(colon + 1));
  }
  if (host.empty()) return {};
  const std::string default_port = scheme == "https" ? "443" : "80";
  std::string origin = scheme + "://" + lower_ascii_copy(host);
  if (!port.empty() && port != default_port) origin += ":" + port;
  return origin;
}

std::string sitemap_index_origin(std::string_view index_xml) {
  constexpr std::string_view kLoc = "<loc>";
  constexpr std::string_view kFolder = "/sitemapxml/";
  const std::size_t loc = index_xml.find(kLoc);
  if (loc == std::string_view::npos) return {};
  const std::string_view rest = index_xml.substr(loc + kLoc.size());
  const std::size_t end = rest.find("</loc>");
  if (end == std::string_view::npos) return {};
  const std::string_view address = rest.substr(0, end);
  const std::size_t folder = address.find(kFolder);
  if (folder == std::string_view::npos) return {};
  return site_origin_of(address.substr(0, folder + 1));
}

std::string published_origin(const std::string& index_origin, const std::string& start_origin) {
  if (index_origin.empty()) return start_origin;
  if (start_origin.empty()) return index_origin;
  // "scheme://host" is a prefix of "scheme://host:port".
  const bool index_has_port = index_origin.find(':', index_origin.find("://") + 3) != std::string::npos;
  if (!index_has_port && start_origin.starts_with(index_origin + ":")) return start_origin;
  return index_origin;
}

}  // namespace cartolane
