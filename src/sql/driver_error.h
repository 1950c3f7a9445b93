#pragma once

#include <string>
#include <string_view>

#include "lib/data_error.h"

namespace zelkor::sql {

enum class Phase { Connecting, Statement };

// Kind from the driver's full error text (message and causes), message "Could not <action> (<kind>): <error>".
DataErrorDto classify_error(std::string_view message, std::string_view causes, Phase phase, std::string_view action);

// A failure on the way to a logged-in session.
DataErrorDto connect_error(std::string_view message, std::string_view causes = "",
                           std::string_view action = "connect to the database");
// A failure of the statement or of its session settings.
DataErrorDto statement_error(std::string_view message);

// Settings or a statement that no server is asked about.
DataErrorDto config_error(std::string message);
// A positional placeholder written into the statement: the driver would bind it to nothing.
DataErrorDto unfilled_placeholder_error();

}  // namespace zelkor::sql
