#include "llm/secret_store.h"

namespace zelkor::llm {
namespace {

class UnavailableStore : public SecretReader {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view) override {
    return std::unexpected(std::string("The keychain is not available in this build yet."));
  }
};

}  // namespace

SecretReader& secret_reader() {
  static UnavailableStore store;
  return store;
}

}  // namespace zelkor::llm
