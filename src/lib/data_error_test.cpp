/*
 * Checks that a data error becomes an object of kind and message, and that fail_data returns it as
 * the error.
 */
#include "lib/data_error.h"

#include <gtest/gtest.h>

namespace zelkor {
namespace {

TEST(DataError, JsonShape) {
  EXPECT_EQ(to_json(DataErrorDto{DataErrorKind::Tls, "bad certificate"}),
            (Json{{"kind", "tls"}, {"message", "bad certificate"}}));
  auto failed = fail_data(DataErrorKind::Timeout, "late");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error()["kind"], "timeout");
}

}  // namespace
}  // namespace zelkor
