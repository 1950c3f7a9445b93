/*
 * Checks the command access rules, the built application context, version ordering and the asset
 * resolver. The table-driven tests run one loop over their rows and put the failing input into the
 * message, so a wrong row can be told from the others. The asset tests serve from an in-memory
 * table, so each fallback and content type follows from the files listed in the test itself.
 */
#include <gtest/gtest.h>

#include <map>

#include "lib/access_rules.h"
#include "lib/app_context.h"
#include "lib/assets.h"

namespace zelkor {
namespace {

TEST(AccessRules, MainWindowGrantsExactlyTheListedFrameworkCommands) {
  const auto& rules = AccessRules::main_window();
  // The exact count catches a grant that was added or dropped but is not among the names sampled
  // below, so it has to change together with the rule list.
  EXPECT_EQ(rules.size(), 102u);
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"plugin:window|inner_size", true}, {"plugin:window|set_title", false},
      {"plugin:window|close", false},     {"plugin:process|restart", true},
      {"plugin:process|exit", false},     {"plugin:opener|open_url", true},
      {"plugin:opener|open_path", false}, {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},       {"plugin:dialog|message", true},
      {"plugin:dialog|ask", false},       {"plugin:updater|download_and_install", true},
      {"plugin:event|listen", true},      {"plugin:webview|create_webview", false},
  };
  // Every row asks for the window main with the last argument true. The two checks after the loop
  // take a command granted here and change one argument each, so their refusal can only come from
  // that argument.
  for (const auto& c : cases) EXPECT_EQ(rules.allows(c.name, "main", true), c.allowed) << c.name;
  EXPECT_FALSE(rules.allows("plugin:window|inner_size", "other", true)) << "granted to the window main only";
  EXPECT_FALSE(rules.allows("plugin:window|inner_size", "main", false)) << "no remote origin is granted";
  EXPECT_EQ(AccessRules::refusal("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
}

TEST(AccessRules, OpenerScopeAllowsFourSchemes) {
  for (const char* url : {"https://example.com/a", "http://x", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_FALSE(AccessRules::check_open_url(url).has_value()) << url;
  }
  // HTTPSX begins with the letters of an allowed scheme: a case-blind prefix check that left out
  // the colon would let it through. The app's own scheme is refused as well.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "zelkor://localhost/", "HTTPSX://y"}) {
    auto refusal = AccessRules::check_open_url(url);
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(refusal.has_value()) << url;
    EXPECT_EQ(*refusal, std::string("Not allowed to open url ") + url);
  }
}

TEST(ApplicationContext, IdentityWindowAndVersion) {
  auto context = build_application_context();
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->config.product_name, "Zelkor Agent Studio");
  EXPECT_EQ(context->config.identifier, "com.zelkor.agentstudio");
  EXPECT_EQ(context->config.window.title, "Zelkor Agent Studio");
  EXPECT_EQ(context->config.window.width, 1200);
  EXPECT_EQ(context->config.window.min_height, 600);
  // 32 x 32 pixels of 4 bytes make 4096. The lambda below indexes without a bounds check, so a
  // wrong size must end the test here.
  ASSERT_EQ(context->default_icon_rgba.size(), 4096u);
  // The logo's pixels: a clear corner beyond its rounded square, its dark ground inside.
  auto pixel = [&](int x, int y) {
    // Pixels lie row by row: (16, 3) starts at byte (3 * 32 + 16) * 4 = 448.
    const auto* at = &context->default_icon_rgba[(y * 32 + x) * 4];
    return std::array<int, 4>{at[0], at[1], at[2], at[3]};
  };
  // Only the alpha byte counts here; the colour of a fully clear pixel is left open.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(16, 3), (std::array<int, 4>{0x26, 0x22, 0x4b, 0xff}));
  EXPECT_EQ(context->package.version.pre_release, "beta.7");
  // Only the end of the URL is compared, so the host may vary. A version bump has to change both
  // the pre-release expected above and the ending expected below.
  auto endpoint = update_endpoint(context->config.plugins["updater"], "linux", "x86_64", APP_VERSION);
  EXPECT_TRUE(endpoint.ends_with("/update/stable/linux/x86_64/1.0.0-beta.7")) << endpoint;
}

// The rows pin the ordering rules: a pre-release comes before its release, numeric parts compare
// as numbers (7 before 10, though "7" sorts after "10" as text), a numeric part ranks below a
// word, and build metadata after the plus sign is ignored.
TEST(SemanticVersion, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.0.0-beta.7", "1.0.0", -1},
      {"1.0.0-beta.7", "1.0.0-beta.10", -1},
      {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0-beta.7", "1.0.0-beta.7", 0},
      {"1.0.1", "1.0.0", 1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"2.0.0", "10.0.0", -1},
  };
  for (const auto& c : cases) {
    auto a = SemanticVersion::parse(c.a);
    auto b = SemanticVersion::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    // The result is compared with exactly -1, 0 or 1, so returning just any negative or positive
    // number would fail.
    EXPECT_EQ(compare(*a, *b), c.expected) << c.a << " vs " << c.b;
  }
  // In turn: a missing patch number, a leading zero, an empty pre-release, letters for numbers,
  // and no text at all.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "a.b.c", ""}) EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

class MapAssets : public AssetTable {
 public:
  std::map<std::string, std::string> files;
  std::optional<std::string> lookup(std::string_view key) const override {
    // Keys in `files` must start with a slash, since lookup adds one when it is absent; an entry
    // stored as "index.html" could never be found.
    std::string normalised = key.starts_with('/') ? std::string(key) : "/" + std::string(key);
    auto it = files.find(normalised);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

TEST(AssetResolver, FallbacksAndContentTypes) {
  MapAssets table;
  const std::string page = "<!doctype html><html><body>app</body></html>";
  // Built with an explicit length, like the icon below. The icon's signature starts with a zero
  // byte, where a plain C string would already end.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  table.files = {{"/index.html", page},
                 {"/oauth/callback.html", "<!doctype html><p>callback</p>"},
                 {"/main-ABCD1234.js", "console.log(1)"},
                 {"/styles-XYZ.css", "body{}"},
                 {"/media/tabler-icons-1.woff2", "wOF2...."},
                 {"/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
                 {"/logo.png", png},
                 {"/favicon.ico", std::string("\x00\x00\x01\x00", 4) + "ico"}};
  struct Case {
    const char* path;
    int status;
    const char* type;
    // A std::string, unlike the other text fields, because the icon's body contains zero bytes
    // that a const char* comparison would stop at.
    std::string body;
  } cases[] = {
      {"/", 200, "text/html", page},
      {"", 200, "text/html", page},
      {"/main-ABCD1234.js", 200, "text/javascript", "console.log(1)"},
      {"/styles-XYZ.css", 200, "text/css", "body{}"},
      {"/media/tabler-icons-1.woff2", 200, "application/font-woff", "wOF2...."},
      {"/logo.svg", 200, "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"/oauth/callback", 200, "text/html", "<!doctype html><p>callback</p>"},
      {"/oauth/", 200, "text/html", page},
      {"/chunk-MISSING1.js", 200, "text/html", page},
      {"/logo%2Epng", 200, "image/png", png},
      {"/favicon.ico", 200, "image/vnd.microsoft.icon", std::string("\x00\x00\x01\x00", 4) + "ico"},
  };
  // "/oauth/" matches none of its own candidates and ends at the index page. The missing chunk
  // does too, and is served as text/html in spite of its .js ending because the bytes are examined
  // before the extension.
  for (const auto& c : cases) {
    auto response = serve_asset(table, c.path, "script-src 'self'");
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    EXPECT_EQ(response.headers["Access-Control-Allow-Origin"], "zelkor://localhost") << c.path;
    EXPECT_EQ(response.headers["Content-Security-Policy"], "script-src 'self'") << c.path;
  }
  // With no files even the last fallback fails. The origin header is still expected, as it is set
  // before the lookup.
  MapAssets empty;
  auto missing = serve_asset(empty, "/", "");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.content_type, "text/plain");
  EXPECT_EQ(missing.headers["Access-Control-Allow-Origin"], "zelkor://localhost");
}

TEST(AssetResolver, InlineScriptsAreHashedButExternalOnesAreNot) {
  // The upper-case tag must be found and its body returned as written, while the middle script is
  // skipped for its src attribute.
  auto scripts = inline_scripts(
      "<html><script>a()</script><script src=\"main.js\" type=\"module\"></script><SCRIPT type=x>b()</SCRIPT></html>");
  EXPECT_EQ(scripts, (std::vector<std::string>{"a()", "b()"}));
  auto policy = content_security_policy({"'sha256-abc'"});
  for (const char* part : {"script-src 'self' 'sha256-abc'", "object-src 'none'", "base-uri 'self'",
                           "frame-ancestors 'none'", "connect-src 'self' https: wss:"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace zelkor
