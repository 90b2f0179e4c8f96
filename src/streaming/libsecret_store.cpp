// SecretStore over libsecret: the password calls with a schema of two attributes, "target" and
// "user", in the default collection.

#include "streaming/secret_store.h"

#include "platform/session_bus.h"

#include <libsecret/secret.h>

#include <cstring>
#include <functional>

namespace korvo {
namespace {

constexpr const char* secretUser = "default";

const SecretSchema* streamKeySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.korvo.Credential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// A GCancellable cancelled when the stop token is.
class CallCancel {
public:
    explicit CallCancel(std::stop_token stop)
        : cancellable_(g_cancellable_new())
        , onStop_(std::move(stop), [c = cancellable_] { g_cancellable_cancel(c); })
    {
    }
    ~CallCancel() { g_object_unref(cancellable_); }
    CallCancel(const CallCancel&) = delete;
    CallCancel& operator=(const CallCancel&) = delete;
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::stop_callback<std::function<void()>> onStop_;
};

// libsecret talks over the session bus GLib shares.
void keepProcessWhenBusCloses()
{
    if (GDBusConnection* bus = sessionBusKeepingProcess())
        g_object_unref(bus);
}

// The service's text for a failure.
std::string takeError(GError* error)
{
    std::string text = error ? error->message : "the Secret Service gave no answer";
    if (error)
        g_error_free(error);
    return "the Secret Service is unavailable: " + text;
}

class LibsecretStore final : public SecretStore {
public:
    Lookup read(const std::string& target, std::stop_token stop) override
    {
        CallCancel cancel(std::move(stop));
        GError* error = nullptr;
        keepProcessWhenBusCloses();
        gchar* secret = secret_password_lookup_nonpageable_sync(streamKeySchema(), cancel.get(), &error, "target",
                                                                target.c_str(), "user", secretUser, nullptr);
        Lookup lookup;
        if (error) {
            lookup.error = takeError(error);
            return lookup;
        }
        lookup.ok = true;
        if (secret) {
            lookup.secret.emplace(secret);
            secret_password_free(secret);
        }
        return lookup;
    }

    bool write(const std::string& target, std::string_view secret, std::string& errorText,
               std::stop_token stop) override
    {
        CallCancel cancel(std::move(stop));
        std::string copy(secret);
        const std::string label = "Korvo " + target;
        GError* error = nullptr;
        keepProcessWhenBusCloses();
        const gboolean stored =
            secret_password_store_sync(streamKeySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), copy.c_str(),
                                       cancel.get(), &error, "target", target.c_str(), "user", secretUser, nullptr);
        wipeSecret(copy);
        if (!stored) {
            errorText = takeError(error);
            return false;
        }
        return true;
    }

    bool erase(const std::string& target, std::string& errorText, std::stop_token stop) override
    {
        CallCancel cancel(std::move(stop));
        GError* error = nullptr;
        keepProcessWhenBusCloses();
        secret_password_clear_sync(streamKeySchema(), cancel.get(), &error, "target", target.c_str(), "user",
                                   secretUser, nullptr);
        if (error) {
            errorText = takeError(error);
            return false;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<SecretStore> SecretStore::create()
{
    return std::make_unique<LibsecretStore>();
}

void wipeSecret(std::string& text)
{
    explicit_bzero(text.data(), text.size());
    text.clear();
}

} // namespace korvo
