#pragma once
// The credential store on the desktop's Secret Service (gnome-keyring, KWallet, ...).
// Blocking: call it from the worker pool only.

#include "lib/credential_store.hpp"

namespace qevo::shell {

class SecretServiceStore final : public CredentialStore {
public:
    [[nodiscard]] StoreBytes get(std::string_view service, std::string_view name) override;
    [[nodiscard]] StoreStatus set(std::string_view service, std::string_view name, std::string_view bytes) override;
    [[nodiscard]] StoreStatus remove(std::string_view service, std::string_view name) override;
};

} // namespace qevo::shell
