/*
 * Checks request reading and the choice of limits on JSON text alone, without a database. The
 * limits table goes through read_sql_request and then effective_limits, so the type and range
 * rules are tested together, while the malformed requests must stop at the reader.
 */
#include "sql/request.h"

#include <gtest/gtest.h>

namespace zelkor::sql {
namespace {

TEST(SqlRequest, DriverWords) {
  EXPECT_EQ(parse_driver(" MySQL ").value(), Driver::MySql);
  EXPECT_EQ(parse_driver("postgres").value(), Driver::Postgres);
  EXPECT_EQ(parse_driver("SQLITE").value(), Driver::Sqlite);
  EXPECT_EQ(parse_driver("mssql").value(), Driver::MsSql);
  // This longer spelling is not an accepted driver word, and the message shows it trimmed and in
  // lower case.
  auto bad = parse_driver(" PostgreSQL ");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DataErrorKind::Config);
  EXPECT_EQ(bad.error().message,
            "The Zelkor Agent Studio desktop host cannot execute the SQL driver \"postgresql\": expected one of "
            "postgres, mysql, mssql, sqlite.");
}

// Many cases sit on the edge of a range: timeouts of 999 and 300001 fall back to 30000, while 1000
// and 300000 are kept.
TEST(SqlRequest, EffectiveLimitsTable) {
  struct Case {
    const char* request;
    std::uint64_t rows, bytes, timeout;
  } cases[] = {
      {R"({})", 10000, 4194304, 30000},
      {R"({"maxRows":50,"limits":{"maxRows":10}})", 50, 4194304, 30000},
      {R"({"maxRows":0,"limits":{"maxRows":10}})", 10, 4194304, 30000},
      {R"({"maxRows":0,"limits":{"maxRows":0}})", 10000, 4194304, 30000},
      {R"({"maxRows":2000000,"limits":{"maxRows":-3}})", 10000, 4194304, 30000},
      {R"({"maxRows":1000000})", 1000000, 4194304, 30000},
      {R"({"statementTimeoutMs":999})", 10000, 4194304, 30000},
      {R"({"statementTimeoutMs":300001})", 10000, 4194304, 30000},
      {R"({"statementTimeoutMs":1000})", 10000, 4194304, 1000},
      {R"({"limits":{"statementTimeoutMs":300000}})", 10000, 4194304, 300000},
      {R"({"maxResultBytes":1023,"limits":{"maxResultBytes":1024}})", 10000, 1024, 30000},
      {R"({"maxResultBytes":33554433})", 10000, 4194304, 30000},
      {R"({"maxResultBytes":33554432,"limits":null})", 10000, 33554432, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto json = Json::parse(c.request);
    // The reader requires a driver and a statement, so adding them here keeps the table to limits
    // alone.
    json["driver"] = "sqlite";
    json["statement"] = "select 1";
    auto request = read_sql_request(json);
    ASSERT_TRUE(request.has_value()) << request.error();
    auto limits = effective_limits(*request);
    EXPECT_EQ(limits.max_rows, c.rows);
    EXPECT_EQ(limits.max_result_bytes, c.bytes);
    EXPECT_EQ(limits.statement_timeout_ms, c.timeout);
  }
}

// Each text has a single fault, so a refusal can come from that field alone. The large maxRows is
// one above the signed 64-bit maximum.
TEST(SqlRequest, RefusesMalformedRequests) {
  const char* bad[] = {
      R"({"statement":"x"})",
      R"({"driver":"sqlite"})",
      R"({"driver":"sqlite","statement":"x","maxRows":1.5})",
      R"({"driver":"sqlite","statement":"x","limits":{"statementTimeoutMs":2.5}})",
      R"({"driver":"sqlite","statement":"x","maxRows":9223372036854775808})",
      R"({"driver":"sqlite","statement":"x","config":{"port":5432}})",
      R"({"driver":"sqlite","statement":"x","params":[1]})",
      R"({"driver":"sqlite","statement":"x","allowWrites":"no"})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_sql_request(Json::parse(text)).has_value());
  }
  // The unknown key and the null params must both be accepted.
  auto ok = read_sql_request(Json::parse(
      R"({"driver":"sqlite","statement":"x","unknown":1,"params":null,"config":{"a":"b"},"allowWrites":false})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->config.at("a"), "b");
  // An unset optional would not equal false, so this proves that the explicit value was stored.
  EXPECT_EQ(ok->allow_writes, false);
}

}  // namespace
}  // namespace zelkor::sql
