#include "platform/SecretStore.h"

#include <QLoggingCategory>
#include <QScopeGuard>

// glib's headers name a struct field "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>
#include <mutex>

Q_LOGGING_CATEGORY(lcKeyring, "arkel.keyring")

namespace SecretStore {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"app.delmar.Keychain",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct GObjectFree {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectFree>;

struct ListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

struct HashFree {
    void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};

// The error slot of one libsecret call, freed with the holder.
class CallError {
public:
    CallError() = default;
    ~CallError() { clear(); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;

    GError** out() {
        clear();
        return &m_error;
    }
    const GError* get() const { return m_error; }

private:
    void clear() {
        if (m_error) g_error_free(m_error);
        m_error = nullptr;
    }
    GError* m_error = nullptr;
};

// libsecret's sync calls are thread-safe, but one lock keeps a read from racing a replace of
// the same item between our search and our write.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

Failure classify(const GError* error) {
    // Failing to reach the bus at all.
    if (error->domain == G_IO_ERROR) return Failure::NoService;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return Failure::NoService;
        default:
            break;
        }
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return Failure::Locked;
    return Failure::Failed;
}

// Writes the failure to the log and gives it back. The texts come from libsecret and the bus, which
// never put a secret's bytes into a message.
Error report(const char* operation, const QString& service, const QString& account, Failure kind,
             const QString& text) {
    qCWarning(lcKeyring, "%s %s/%s: %s", operation, qUtf8Printable(service), qUtf8Printable(account),
              qUtf8Printable(text));
    return Error{kind, text};
}

Error report(const char* operation, const QString& service, const QString& account, const CallError& error) {
    if (!error.get())
        return report(operation, service, account, Failure::Failed, QStringLiteral("no answer"));
    return report(operation, service, account, classify(error.get()),
                  QString::fromUtf8(error.get()->message));
}

GPtr<SecretService> connect(CallError& error) {
    return GPtr<SecretService>(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
}

std::unique_ptr<GHashTable, HashFree> attributes(const QString& service, const QString& account) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return std::unique_ptr<GHashTable, HashFree>(table);
}

// Items matching service and account, never unlocking anything. False when the search itself failed:
// then nothing is known about the items, which is not the same as there being none.
bool find(SecretService* secrets, const QString& service, const QString& account, bool loadSecrets,
          ItemList& items, CallError& error) {
    const auto attrs = attributes(service, account);
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    items.reset(secret_service_search_sync(secrets, schema(), attrs.get(), flags, nullptr, error.out()));
    return !error.get();
}

// A keyring that the daemon loaded locked hides its items' attributes, so a search finds nothing and
// says nothing. Then nothing is known about our items, which live in the default keyring.
std::optional<Error> hiddenByLock(SecretService* secrets, const char* operation, const QString& service,
                                  const QString& account) {
    CallError error;
    const GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection || !secret_collection_get_locked(collection.get())) return std::nullopt;
    return report(operation, service, account, Failure::Locked,
                  QStringLiteral("the default keyring is locked"));
}

} // namespace

Lookup lookup(const QString& service, const QString& account) {
    const std::lock_guard guard(lock());
    CallError error;
    const auto secrets = connect(error);
    if (!secrets) return {std::nullopt, report("read", service, account, error)};
    ItemList items;
    if (!find(secrets.get(), service, account, true, items, error))
        return {std::nullopt, report("read", service, account, error)};
    bool locked = false;
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        SecretValue* value = secret_item_get_secret(item);
        // The search leaves out a secret it could not load, without a word; asking again tells why.
        if (!value) {
            if (!secret_item_load_secret_sync(item, nullptr, error.out()))
                return {std::nullopt, report("read", service, account, error)};
            value = secret_item_get_secret(item);
            if (!value) continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        QByteArray result(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        return {std::move(result), std::nullopt};
    }
    if (locked)
        return {std::nullopt, report("read", service, account, Failure::Locked, QStringLiteral("locked"))};
    if (!items) return {std::nullopt, hiddenByLock(secrets.get(), "read", service, account)};
    return {};
}

std::optional<QByteArray> read(const QString& service, const QString& account) {
    return lookup(service, account).value;
}

Status store(const QString& service, const QString& account, const QByteArray& value) {
    const std::lock_guard guard(lock());
    CallError error;
    const auto secrets = connect(error);
    if (!secrets) return report("store", service, account, error);
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
    const auto releaseSecret = qScopeGuard([secret] { secret_value_unref(secret); });

    ItemList items;
    // Creating after a failed search could make a second item beside one that exists.
    if (!find(secrets.get(), service, account, false, items, error))
        return report("store", service, account, error);
    if (items) {
        auto* item = static_cast<SecretItem*>(items.get()->data);
        if (secret_item_get_locked(item))
            return report("store", service, account, Failure::Locked, QStringLiteral("locked"));
        if (!secret_item_set_secret_sync(item, secret, nullptr, error.out()))
            return report("store", service, account, error);
        return {};
    }

    GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        secrets.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection) {
        if (error.get()) return report("store", service, account, error);
        return report("store", service, account, Failure::Failed, QStringLiteral("no default keyring"));
    }
    // Unlocking the default collection would need a prompt; without one we cannot store.
    if (secret_collection_get_locked(collection.get()))
        return report("store", service, account, Failure::Locked,
                      QStringLiteral("the default keyring is locked"));
    const auto attrs = attributes(service, account);
    const QByteArray label = (service + QStringLiteral(": ") + account).toUtf8();
    GPtr<SecretItem> created(secret_item_create_sync(collection.get(), schema(), attrs.get(),
                                                     label.constData(), secret, SECRET_ITEM_CREATE_NONE,
                                                     nullptr, error.out()));
    if (!created) return report("store", service, account, error);
    return {};
}

Status remove(const QString& service, const QString& account) {
    const std::lock_guard guard(lock());
    CallError error;
    const auto secrets = connect(error);
    if (!secrets) return report("remove", service, account, error);
    ItemList items;
    if (!find(secrets.get(), service, account, false, items, error))
        return report("remove", service, account, error);
    if (!items) {
        if (std::optional<Error> locked = hiddenByLock(secrets.get(), "remove", service, account))
            return *locked;
        return {};
    }
    Status status;
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        // Deleting a locked item would ask for an unlock.
        if (secret_item_get_locked(item)) {
            if (status)
                status = report("remove", service, account, Failure::Locked, QStringLiteral("locked"));
        } else if (!secret_item_delete_sync(item, nullptr, error.out())) {
            if (status) status = report("remove", service, account, error);
        }
    }
    return status;
}

std::optional<QStringList> accounts(const QString& service) {
    const std::lock_guard guard(lock());
    CallError error;
    const auto secrets = connect(error);
    if (!secrets) {
        (void)report("list", service, QStringLiteral("*"), error);
        return std::nullopt;
    }
    std::unique_ptr<GHashTable, HashFree> attrs(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    ItemList items(secret_service_search_sync(secrets.get(), schema(), attrs.get(), SECRET_SEARCH_ALL,
                                              nullptr, error.out()));
    if (error.get()) {
        (void)report("list", service, QStringLiteral("*"), error);
        return std::nullopt;
    }
    QStringList names;
    for (GList* l = items.get(); l; l = l->next) {
        std::unique_ptr<GHashTable, HashFree> found(
            secret_item_get_attributes(static_cast<SecretItem*>(l->data)));
        const auto* account = static_cast<const gchar*>(g_hash_table_lookup(found.get(), "account"));
        if (account != nullptr && !names.contains(QString::fromUtf8(account)))
            names.append(QString::fromUtf8(account));
    }
    return names;
}

} // namespace SecretStore
