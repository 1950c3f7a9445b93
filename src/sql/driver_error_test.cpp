#include "sql/driver_error.h"

#include <gtest/gtest.h>

namespace zelkor::sql {
namespace {

TEST(SqlErrors, ClassifyTable) {
  struct Case {
    const char* message;
    const char* causes;
    Phase phase;
    DataErrorKind kind;
  } cases[] = {
      {"connection timed out", "", Phase::Connecting, DataErrorKind::Timeout},
      {"boom", "read timeout", Phase::Statement, DataErrorKind::Timeout},
      {"could not translate host name \"x\": Name or service not known", "", Phase::Connecting, DataErrorKind::Dns},
      {"failed to lookup address", "", Phase::Connecting, DataErrorKind::Dns},
      {"SSL error: certificate verify failed", "", Phase::Connecting, DataErrorKind::Tls},
      {"Connection refused", "", Phase::Connecting, DataErrorKind::Connect},
      {"canceling statement due to user request", "", Phase::Statement, DataErrorKind::Aborted},
      {"syntax error at or near \"x\"", "", Phase::Statement, DataErrorKind::Unknown},
      {"SSL SYSCALL error", "", Phase::Statement, DataErrorKind::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto error = classify_error(c.message, c.causes, c.phase, "run the statement");
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.message, std::string("Could not run the statement (") + std::string(data_error_kind_name(c.kind)) +
                                 "): " + c.message);
  }
}

}  // namespace
}  // namespace zelkor::sql
