#include "data/request.h"

#include <gtest/gtest.h>

namespace zelkor::data {
namespace {

TEST(ReadAuth, ReadsEachModeAndRefusesIncompleteOnes) {
  struct Case {
    const char* label;
    Json auth;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{
           {"none", {{"mode", "none"}}, true},
           {"bearer", {{"mode", "bearer"}, {"secretKey", "t"}}, true},
           {"bearer without key", {{"mode", "bearer"}}, false},
           {"basic", {{"mode", "basic"}, {"userSecretKey", "u"}, {"passwordSecretKey", "p"}}, true},
           {"basic without password", {{"mode", "basic"}, {"userSecretKey", "u"}}, false},
           {"basic-token", {{"mode", "basic-token"}, {"tokenSecretKey", "t"}}, true},
           {"header with null prefix",
            {{"mode", "header"}, {"header", "X"}, {"secretKey", "k"}, {"prefix", nullptr}},
            true},
           {"header with numeric prefix",
            {{"mode", "header"}, {"header", "X"}, {"secretKey", "k"}, {"prefix", 1}},
            false},
           {"query", {{"mode", "query"}, {"param", "key"}, {"secretKey", "k"}}, true},
           {"query without param", {{"mode", "query"}, {"secretKey", "k"}}, false},
           {"oauth ignores extra fields", {{"mode", "oauth2-client-credentials"}, {"tokenUrl", "https://t"}}, true},
           {"oauth2-refresh", {{"mode", "oauth2-refresh"}}, true},
           {"aws-sigv4", {{"mode", "aws-sigv4"}}, true},
           {"unknown mode", {{"mode", "digest"}}, false},
           {"no mode", {{"secretKey", "k"}}, false},
           {"mode not a string", {{"mode", 3}}, false},
       }) {
    EXPECT_EQ(read_auth(c.auth).has_value(), c.ok) << c.label;
  }
}

TEST(ReadDataRequest, RefusesWrongShapes) {
  Json good = {{"url", "http://x"}, {"method", "GET"}};
  EXPECT_TRUE(read_data_request(good).has_value());
  struct Case {
    const char* label;
    Json patch;
  };
  for (const auto& c : std::vector<Case>{
           {"url missing", {{"url", nullptr}}},
           {"method a number", {{"method", 1}}},
           {"headers a list", {{"headers", Json::array()}}},
           {"header value a number", {{"headers", {{"a", 1}}}}},
           {"body a number", {{"body", 1}}},
           {"negative timeout", {{"timeoutMs", -1}}},
           {"fractional limit", {{"maxResponseBytes", 1.5}}},
       }) {
    Json request = good;
    request.merge_patch(c.patch);
    if (c.patch.begin().value().is_null()) request.erase(c.patch.begin().key());
    EXPECT_FALSE(read_data_request(request).has_value()) << c.label;
  }
}

TEST(Limits, TimeoutDefaultsAndClampsAndResponseLimitIsCapped) {
  EXPECT_EQ(effective_timeout_ms(std::nullopt), 30000u);
  EXPECT_EQ(effective_timeout_ms(0), 30000u);
  EXPECT_EQ(effective_timeout_ms(1), 1000u);
  EXPECT_EQ(effective_timeout_ms(1500), 1500u);
  EXPECT_EQ(effective_timeout_ms(999999), 300000u);
  EXPECT_EQ(effective_response_limit(std::nullopt), 4194304u);
  EXPECT_EQ(effective_response_limit(0), 4194304u);
  EXPECT_EQ(effective_response_limit(10), 10u);
  EXPECT_EQ(effective_response_limit(MAX_RESPONSE_LIMIT), MAX_RESPONSE_LIMIT);
  EXPECT_EQ(effective_response_limit(std::uint64_t(-1)), MAX_RESPONSE_LIMIT);
}

DataRequestDto request_of(std::string method, std::string url) {
  DataRequestDto dto;
  dto.method = std::move(method);
  dto.url = std::move(url);
  dto.connection_base_url = "https://api.example.com";
  return dto;
}

TEST(PrepareRequest, RefusalsAreConfigErrorsWithTheirSentence) {
  struct Case {
    const char* label;
    DataRequestDto request;
    std::optional<AuthDto> auth;
    std::string message;
  };
  auto with_headers = [](std::vector<std::pair<std::string, std::string>> headers) {
    auto dto = request_of("GET", "https://api.example.com/x");
    dto.headers = std::move(headers);
    return dto;
  };
  auto base64_body = [](std::string body) {
    auto dto = request_of("POST", "https://api.example.com/x");
    dto.body = std::move(body);
    dto.body_encoding = "base64";
    return dto;
  };
  auto elsewhere = [](std::optional<std::string> base, std::string url) {
    auto dto = request_of("GET", std::move(url));
    dto.connection_base_url = std::move(base);
    return dto;
  };
  const auto bearer = AuthDto{AuthMode::Bearer, "token"};
  const std::vector<Case> cases = {
      {"empty method", request_of("", "https://api.example.com"), std::nullopt, "Unsupported HTTP method ''."},
      {"method with a space inside", request_of(" GE T ", "https://api.example.com"), std::nullopt,
       "Unsupported HTTP method ' GE T '."},
      {"upper-case scheme", request_of("GET", " HTTPS://api.example.com "), std::nullopt,
       "Unsupported URL 'HTTPS://api.example.com'."},
      {"ftp", request_of("GET", "ftp://api.example.com"), std::nullopt, "Unsupported URL 'ftp://api.example.com'."},
      {"header name", with_headers({{" Bad Name ", "v"}}), std::nullopt, "Invalid header name 'Bad Name'."},
      {"header value with a line feed", with_headers({{"X-A", "a\nb"}}), std::nullopt,
       "Invalid value for header 'X-A'."},
      {"header value with DEL", with_headers({{"X-A", "a\x7f"}}), std::nullopt, "Invalid value for header 'X-A'."},
      {"header auth without a name", request_of("GET", "https://api.example.com"),
       AuthDto{.mode = AuthMode::Header, .secret_key = "token", .header = "  "},
       "Connection \"conn-x\" uses header auth but declares no header name."},
      {"header auth with a bad name", request_of("GET", "https://api.example.com"),
       AuthDto{.mode = AuthMode::Header, .secret_key = "token", .header = "X Key"}, "Invalid header name 'X Key'."},
      {"query auth without a name", request_of("GET", "https://api.example.com"),
       AuthDto{.mode = AuthMode::Query, .secret_key = "token", .param = ""},
       "Connection \"conn-x\" uses query auth but declares no parameter name."},
      {"aws", request_of("GET", "https://api.example.com"), AuthDto{.mode = AuthMode::AwsSigV4},
       "Connection \"conn-x\" requires AWS SigV4 signing, which this host cannot apply to an HTTP Request step."},
      {"secret not listed", request_of("GET", "https://api.example.com"),
       AuthDto{.mode = AuthMode::Bearer, .secret_key = "other"},
       "Connection \"conn-x\" is missing the secret \"other\"."},
      {"oauth without a token", request_of("GET", "https://api.example.com"),
       AuthDto{.mode = AuthMode::OAuth2ClientCredentials},
       "Connection \"conn-x\" is missing the secret \"accessToken\"."},
      {"basic: user reported first", request_of("GET", "https://api.example.com"),
       AuthDto{.mode = AuthMode::Basic, .user_secret_key = "u", .password_secret_key = "p"},
       "Connection \"conn-x\" is missing the secret \"u\"."},
      {"bad base64", base64_body("aGk!"), std::nullopt, "Request body is not valid base64."},
      {"credentials to another host", elsewhere("https://api.example.com", "https://evil.example.net/x"), bearer,
       "Connection \"conn-x\" sends its credentials only to https://api.example.com; the request to "
       "https://evil.example.net was refused."},
      {"credentials over another scheme", elsewhere("https://api.example.com", "http://api.example.com/x"), bearer,
       "Connection \"conn-x\" sends its credentials only to https://api.example.com; the request to "
       "http://api.example.com was refused."},
      {"credentials to another port", elsewhere("https://api.example.com", "https://api.example.com:8443/x"), bearer,
       "Connection \"conn-x\" sends its credentials only to https://api.example.com; the request to "
       "https://api.example.com:8443 was refused."},
      {"credentials without a base URL", elsewhere(std::nullopt, "https://api.example.com/x"), bearer,
       "Connection \"conn-x\" declares no base URL, so its credentials are not sent to https://api.example.com."},
      {"credentials with a non-http base URL", elsewhere("ftp://api.example.com", "https://api.example.com/x"), bearer,
       "Connection \"conn-x\" has a base URL that is not an http or https URL, so its credentials are not sent."},
  };
  SecretMap secrets{{"token", "secret-token-value"}};
  for (const auto& c : cases) {
    auto prepared = prepare_request(c.request, c.auth, "conn-x", secrets);
    ASSERT_FALSE(prepared.has_value()) << c.label;
    EXPECT_EQ(prepared.error().kind, DataErrorKind::Config) << c.label;
    EXPECT_EQ(prepared.error().message, c.message) << c.label;
  }
}

TEST(PrepareRequest, NormalisesMethodUrlAndLimits) {
  auto dto = request_of(" get ", "  https://api.example.com/x  ");
  dto.timeout_ms = 1;
  dto.headers = {{"Authorization", "Bearer page-value"}, {"x-a", "1"}, {"X-A", "2"}, {"  ", "skipped"}};
  auto prepared = prepare_request(dto, std::nullopt, "", {});
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->method, "GET");
  EXPECT_EQ(prepared->url, "https://api.example.com/x");
  EXPECT_EQ(prepared->timeout_ms, 1000u);
  EXPECT_EQ(prepared->response_limit, DEFAULT_RESPONSE_LIMIT);
  ASSERT_EQ(prepared->headers.entries().size(), 1u);
  EXPECT_EQ(*prepared->headers.find("x-a"), "2");
  EXPECT_EQ(prepared->headers.find("authorization"), nullptr);
  EXPECT_FALSE(prepared->credential_origin.has_value());

  auto extension = request_of("propfind", "https://api.example.com/");
  EXPECT_EQ(prepare_request(extension, std::nullopt, "", {})->method, "PROPFIND");
}

TEST(PrepareRequest, WireFormsOfSecretsAreKeptForRedaction) {
  SecretMap secrets{{"user", "alice"}, {"pass", "wonderland"}, {"key", "a b/c+d%2Fe"}, {"short", "a b"}};
  auto basic = prepare_request(
      request_of("GET", "https://api.example.com/"),
      AuthDto{.mode = AuthMode::Basic, .user_secret_key = "user", .password_secret_key = "pass"}, "conn-x", secrets);
  ASSERT_TRUE(basic.has_value());
  EXPECT_EQ(basic->wire_forms, (std::vector<std::string>{"YWxpY2U6d29uZGVybGFuZA=="}));
  EXPECT_EQ(*basic->headers.find("authorization"), "Basic YWxpY2U6d29uZGVybGFuZA==");

  auto query =
      prepare_request(request_of("GET", "https://api.example.com/?key=OLD"),
                      AuthDto{.mode = AuthMode::Query, .secret_key = "key", .param = " key "}, "conn-x", secrets);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->url, "https://api.example.com/?key=a%20b%2Fc%2Bd%2Fe");
  EXPECT_EQ(query->wire_forms, (std::vector<std::string>{"a%20b%2Fc%2Bd%2Fe"}));

  // A secret too short to redact gets no derived form either.
  auto short_query =
      prepare_request(request_of("GET", "https://api.example.com/"),
                      AuthDto{.mode = AuthMode::Query, .secret_key = "short", .param = "k"}, "conn-x", secrets);
  ASSERT_TRUE(short_query.has_value());
  EXPECT_TRUE(short_query->wire_forms.empty());
}

}  // namespace
}  // namespace zelkor::data
