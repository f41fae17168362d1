// The parts of the URL API the application leans on: http(s) address checks,
// file URLs and paths, form decoding, origins and the component getters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/url/url.hpp"

using namespace quenlow;
using namespace quenlow::url;

TEST(UrlApi, ComponentsOfAMixedCaseAddressWithDefaultPort) {
  std::optional<Url> url = url_parse("HTTPS://Example.COM:443/a/../b?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://example.com/b?x#y");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_EQ(url->port(), "");
  EXPECT_EQ(url->port_number(), std::nullopt);
  EXPECT_EQ(url->port_or_default(), 443);
  EXPECT_EQ(url->pathname(), "/b");
  EXPECT_EQ(url->search(), "?x");
  EXPECT_EQ(url->hash(), "#y");
  EXPECT_EQ(url_serialize(*url, true), "https://example.com/b?x");
  EXPECT_EQ(url_origin(*url).serialize(), "https://example.com");
}

TEST(UrlApi, RepositoryLinkHostPathAndQueryPairs) {
  std::optional<Url> url = url_parse("vcc://vpm/addRepo?url=https%3A%2F%2Fa.b%2Fv.json&headers[]=X:1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "vcc");
  EXPECT_EQ(url->host_kind(), HostKind::opaque);
  EXPECT_EQ(url->hostname(), "vpm");
  EXPECT_EQ(url->pathname(), "/addRepo");
  FormPairs expected = {{"url", "https://a.b/v.json"}, {"headers[]", "X:1"}};
  EXPECT_EQ(form_urlencoded_parse(*url->query()), expected);
  // Non-special schemes keep the host's letter case.
  EXPECT_EQ(url_parse("quenlow://VPM/x")->hostname(), "VPM");
}

TEST(UrlApi, EmptyAndAbsentQueryAndFragmentDiffer) {
  std::optional<Url> bare = url_parse("http://a/p");
  std::optional<Url> empty = url_parse("http://a/p?#");
  ASSERT_TRUE(bare && empty);
  EXPECT_EQ(bare->query(), std::nullopt);
  EXPECT_EQ(bare->fragment(), std::nullopt);
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->pathname(), "/p");
  EXPECT_EQ(url_serialize(*empty, true), "http://a/p?");
}

TEST(UrlApi, PathSegmentsStayEncoded) {
  std::optional<Url> url = url_parse("http://a/x%2Fy/%C3%BC/b c/");
  ASSERT_TRUE(url);
  std::vector<std::string_view> expected = {"x%2Fy", "%C3%BC", "b%20c", ""};
  EXPECT_EQ(url->path_segments(), expected);
  EXPECT_TRUE(url_parse("mailto:x@y")->path_segments().empty());
}

TEST(UrlApi, InvalidUtf8InInputBecomesReplacementCharacter) {
  std::optional<Url> url = url_parse("http://a/\xFF?\xC3#\x80");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://a/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(url_parse("http://\xFF/"));
}

TEST(UrlApi, ResolvesAgainstBase) {
  std::optional<Url> base = url_parse("https://h.example/dir/file?q#f");
  ASSERT_TRUE(base);
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"other", "https://h.example/dir/other"},
      {"../up", "https://h.example/up"},
      {"?n", "https://h.example/dir/file?n"},
      {"#g", "https://h.example/dir/file?q#g"},
      {"//x.example/p", "https://x.example/p"},
      {"", "https://h.example/dir/file?q"},
      {"http:z", "http://z/"},  // another special scheme: no relative form
  };
  for (const Case& c : cases) {
    std::optional<Url> url = url_parse(c.input, &*base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  EXPECT_FALSE(url_parse("x", "not a url"));
  EXPECT_FALSE(url_parse("x", "mailto:opaque"));
}

TEST(UrlApi, HostParserOnItsOwn) {
  EXPECT_EQ(host_parse("EXAMPLE.com"), "example.com");
  EXPECT_EQ(host_parse("0x7f.1"), "127.0.0.1");
  EXPECT_EQ(host_parse("[0:0::1]"), "[::1]");
  EXPECT_EQ(host_parse("b\xC3\xBC" "cher.de"), "xn--bcher-kva.de");
  EXPECT_EQ(host_parse("a b"), std::nullopt);
  EXPECT_EQ(host_parse("1.2.3.256"), std::nullopt);
  EXPECT_EQ(host_parse(""), std::nullopt);
  EXPECT_EQ(host_parse("A%20B", true), "A%20B");
  EXPECT_EQ(host_parse("a b", true), std::nullopt);
}

TEST(UrlApi, LongInternationalHosts) {
  // Longer than the first buffer, still converted.
  auto long_label = host_parse("\xCF\x8E" + std::string(300, 'a'));
  ASSERT_TRUE(long_label);
  EXPECT_TRUE(long_label->starts_with("xn--"));
  EXPECT_GT(long_label->size(), 300u);
  // ICU refuses these as too long (and reports the input's length): a refusal,
  // never a read of its buffer.
  for (std::size_t count : {1000u, 5000u, 1u << 20}) {
    std::string host = "\xCF\x8E" + std::string(count, 'a');
    EXPECT_EQ(host_parse(host), std::nullopt) << count;
    EXPECT_FALSE(url_parse("https://" + host + "/v.json")) << count;
  }
}

TEST(UrlApi, OriginsUseTheDefaultPort) {
  Origin a = url_origin(*url_parse("http://Example.com/x"));
  Origin b = url_origin(*url_parse("http://example.com:80/y"));
  Origin c = url_origin(*url_parse("http://example.com:8080/"));
  EXPECT_FALSE(a.opaque);
  EXPECT_EQ(a.port, 80);
  EXPECT_TRUE(a.same_origin(b));
  EXPECT_FALSE(a.same_origin(c));
  EXPECT_EQ(c.serialize(), "http://example.com:8080");
  Origin file = url_origin(*url_parse("file:///tmp/x"));
  EXPECT_TRUE(file.opaque);
  EXPECT_FALSE(file.same_origin(file));
  EXPECT_EQ(file.serialize(), "null");
  EXPECT_EQ(url_origin(*url_parse("blob:https://a.example:444/uuid")).serialize(), "https://a.example:444");
  EXPECT_EQ(url_origin(*url_parse("quenlow://vpm/x")).serialize(), "null");
}

TEST(UrlApi, FormUrlencodedParseAndSerialize) {
  FormPairs pairs = form_urlencoded_parse("a=1&&b=%zz+c&=x&d&e=%2B+%C3%BC&f=%FF&g=a=b");
  FormPairs expected = {{"a", "1"}, {"b", "%zz c"}, {"", "x"}, {"d", ""},
                        {"e", "+ \xC3\xBC"}, {"f", "\xEF\xBF\xBD"}, {"g", "a=b"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(form_urlencoded_parse("").empty());
  EXPECT_EQ(form_urlencoded_serialize({{"a b", "~!*'()&="}, {"\xC3\xBC", ""}}),
            "a+b=%7E%21*%27%28%29%26%3D&%C3%BC=");
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(expected)), expected);
  EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
}

TEST(HttpUrlParse, AcceptsAbsoluteHttpAndHttps) {
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"HTTPS://VPM.Example.COM/index.json#frag", "https://vpm.example.com/index.json#frag"},
      {"  http://a.example:80/x/../v.json?x=1 ", "http://a.example/v.json?x=1"},
      {"https://b\xC3\xBC" "cher.example", "https://xn--bcher-kva.example/"},
      {"http://@a.example/", "http://a.example/"},  // empty credentials are no credentials
  };
  for (const Case& c : cases) {
    Result<Url> url = http_url_parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(HttpUrlParse, RefusesOtherAddresses) {
  const AppError incomplete{"invalid_url", "Enter a complete http:// or https:// URL."};
  const AppError refused{"invalid_url", "Use an HTTP or HTTPS URL without embedded login credentials."};
  struct Case {
    const char* input;
    const AppError& error;
  } cases[] = {
      {"", incomplete},
      {"vpm.json", incomplete},
      {"/abs/path", incomplete},
      {"http://exa mple.com/", incomplete},
      {"https://a.example:99999/", incomplete},
      {"http://", incomplete},
      {"https://user@a.example/", refused},
      {"https://:secret@a.example/", refused},
      {"https://user:secret@a.example/", refused},
      {"file:///C:/listing.json", refused},
      {"mailto:someone@example.com", refused},
      {"ftp://a.example/", refused},
      {"quenlow://vpm/addRepo", refused},
  };
  for (const Case& c : cases) {
    Result<Url> url = http_url_parse(c.input);
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(FileUrl, ToPathAndBack) {
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"file:///tmp/listing.json", "/tmp/listing.json"},
      {"file://localhost/tmp/a%20b.json?q#f", "/tmp/a b.json"},
      {"file:///", "/"},
      {"file:///dir/", "/dir/"},
      {"file:///C:/Users/x", "/C:/Users/x"},
      {"file:///%C3%BC/%25", "/\xC3\xBC/%"},
  };
  for (const Case& c : cases) {
    Result<std::filesystem::path> path = file_url_to_path(*url_parse(c.url));
    ASSERT_TRUE(path) << c.url << ": " << path.error().message;
    EXPECT_EQ(path->string(), c.path);
  }
}

TEST(FileUrl, RefusesWhatIsNotALocalPath) {
  for (const char* text : {"file://server/share/x", "file:///a%2Fb", "file:///a%2fb", "file:///a%00b",
                           "http://a.example/x", "quenlow:///x"}) {
    Result<std::filesystem::path> path = file_url_to_path(*url_parse(text));
    ASSERT_FALSE(path) << text;
    EXPECT_EQ(path.error().code, "invalid_url");
  }
}

TEST(FileUrl, PathsRoundTrip) {
  for (const char* text : {"/tmp/plain.json", "/a b/#?%/x.json", "/back\\slash", "/C|/pipe", "/C:/drive",
                           "/\xC3\xBC" "ber/\xE2\x82\xAC", "/dir/", "/", "/x/%2e%2E/y", "/semi;colon/{}^`[]"}) {
    Result<Url> url = path_to_file_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->scheme(), "file");
    EXPECT_EQ(url->hostname(), "");
    Result<std::filesystem::path> back = file_url_to_path(*url);
    ASSERT_TRUE(back) << url->href();
    EXPECT_EQ(back->string(), text) << url->href();
    // The href is a fixed point of the parser.
    EXPECT_EQ(url_parse(url->href())->href(), url->href());
  }
  EXPECT_EQ(path_to_file_url("/a b/c#d")->href(), "file:///a%20b/c%23d");
  EXPECT_EQ(path_to_file_url("/a/./b/../c")->href(), "file:///a/c");
}

TEST(FileUrl, PathRefusals) {
  EXPECT_FALSE(path_to_file_url("relative/x.json"));
  EXPECT_FALSE(path_to_file_url(""));
  Result<Url> invalid = path_to_file_url("/tmp/\xFF.json");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "invalid_url");
}

TEST(UrlApi, ParsesConcurrentlyFromManyThreads) {
  // Commands parse addresses on several pool threads at once; the parser's
  // scratch space and the IDNA instance are shared state to get right.
  const std::vector<std::string> inputs = {"https://B\xC3\xBC" "cher.example/a/../b?x#y", "http://0x7f.1:8080/",
                                           "vcc://vpm/addRepo?url=x", "file:///tmp/a%20b", "http://[::1]/"};
  std::vector<std::string> expected;
  for (const std::string& input : inputs) expected.push_back(url_parse(input)->href());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 500; ++round)
        for (std::size_t i = 0; i < inputs.size(); ++i)
          if (url_parse(inputs[i])->href() != expected[i]) ++wrong;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}
