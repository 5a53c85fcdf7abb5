#pragma once
// A store of small secrets addressed by (service, entry name).

#include <string>
#include <string_view>

namespace qevo {

struct StoreStatus {
    enum class Code { ok, not_found, failed };
    Code code = Code::ok;
    std::string error; // the store's own text when code is failed or not_found

    [[nodiscard]] bool ok() const { return code == Code::ok; }
    [[nodiscard]] bool not_found() const { return code == Code::not_found; }
};

struct StoreBytes {
    StoreStatus status;
    std::string bytes;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    [[nodiscard]] virtual StoreBytes get(std::string_view service, std::string_view name) = 0;
    [[nodiscard]] virtual StoreStatus set(std::string_view service, std::string_view name,
                                          std::string_view bytes) = 0;
    [[nodiscard]] virtual StoreStatus remove(std::string_view service, std::string_view name) = 0;
};

} // namespace qevo
