#pragma once

#include <string_view>

namespace zelkor::sql {

// The TDS data type name of a server type code ("Int4", "NVarchar", "Datetime2").
std::string_view tds_type_name(int server_type);

}  // namespace zelkor::sql
