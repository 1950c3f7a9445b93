#include "sql/collect.h"
namespace zelkor::sql {
RunResult run_postgres(const StringMap&, const StringMap&, const Prepared&, RunContext&) { return std::unexpected(config_error("x")); }
}
