#include "sql/collect.h"
namespace zelkor::sql {
RunResult run_mysql(const StringMap&, const StringMap&, const Prepared&, RunContext&) { return std::unexpected(config_error("x")); }
}
