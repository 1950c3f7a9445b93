#pragma once

#include <libsecret/secret.h>

namespace zelkor::llm {

// The Secret Service schema of the application's items: attributes "service" and "account".
const SecretSchema* generic_password_schema();

}  // namespace zelkor::llm
