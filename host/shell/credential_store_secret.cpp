/*
 * Stores, reads and deletes binary secrets through libsecret's blocking calls, each addressed by a
 * service and entry pair under one shared schema. Every operation checks the reported error first
 * and only then the returned value, so a failing secret service is kept apart from a secret that
 * does not exist. No state is held between calls.
 */
#include "credential_store_secret.hpp"

#include <libsecret/secret.h>

#include <string>

#include "glib_ptr.hpp"

namespace qevo::shell {
namespace {

// Secrets are addressed by two attributes, so other programs' items never match.
const SecretSchema* vault_schema()
{
    // Static, so the returned pointer stays valid after the call; the entry with a null name ends
    // the attribute list.
    static const SecretSchema schema = {
        "com.quenmar.dovrask.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

StoreStatus failed(const g_error_out& error)
{
    return {StoreStatus::Code::failed, error->message ? error->message : "secret service error"};
}

struct SecretValueUnref {
    void operator()(SecretValue* v) const
    {
        if (v)
            secret_value_unref(v);
    }
};
using secret_value_ptr = std::unique_ptr<SecretValue, SecretValueUnref>;

} // namespace

StoreBytes SecretServiceStore::get(std::string_view service, std::string_view name)
{
    // A string_view need not end in a zero byte, which the C calls below rely on, hence the
    // copies.
    const std::string s(service), n(name);
    g_error_out error;
    secret_value_ptr value(secret_password_lookup_binary_sync(vault_schema(), nullptr, error.out(), "service",
                                                              s.c_str(), "entry", n.c_str(), nullptr));
    if (error)
        return {failed(error), {}};
    // Null without an error means that nothing matched.
    if (!value)
        return {{StoreStatus::Code::not_found, "no secret stored under " + n}, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Built with the length, so zero bytes inside the secret survive, and copied before `value`
    // releases the buffer.
    return {{}, std::string(bytes, length)};
}

StoreStatus SecretServiceStore::set(std::string_view service, std::string_view name, std::string_view bytes)
{
    const std::string s(service), n(name);
    secret_value_ptr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"));
    // Display text only, for example "Qevo (token)" for the name "token"; lookups go by the
    // attributes.
    const std::string label = "Qevo (" + n + ")";
    g_error_out error;
    // Storing under an existing pair replaces its value.
    gboolean stored = secret_password_store_binary_sync(vault_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value.get(), nullptr, error.out(), "service", s.c_str(),
                                                        "entry", n.c_str(), nullptr);
    if (error)
        return failed(error);
    if (!stored)
        return {StoreStatus::Code::failed, "the secret service did not store " + n};
    return {};
}

StoreStatus SecretServiceStore::remove(std::string_view service, std::string_view name)
{
    const std::string s(service), n(name);
    g_error_out error;
    gboolean removed = secret_password_clear_sync(vault_schema(), nullptr, error.out(), "service", s.c_str(), "entry",
                                                  n.c_str(), nullptr);
    if (error)
        return failed(error);
    // False without an error means nothing matched, so removing the same entry twice gives
    // not_found the second time.
    if (!removed)
        return {StoreStatus::Code::not_found, "no secret stored under " + n};
    return {};
}

} // namespace qevo::shell
