#include "SecretStore.h"

#include <QScopeGuard>

// glib's headers name a struct field "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>
#include <mutex>

namespace SecretStore {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"app.delmar.Keychain",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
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

// libsecret's sync calls are thread-safe, but one lock keeps a read from racing a replace of
// the same item between our search and our write.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

GPtr<SecretService> connect() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return GPtr<SecretService>(service);
}

std::unique_ptr<GHashTable, HashFree> attributes(const QString& service, const QString& account) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return std::unique_ptr<GHashTable, HashFree>(table);
}

// Items matching service and account, never unlocking anything.
ItemList find(SecretService* secrets, const QString& service, const QString& account, bool loadSecrets) {
    const auto attrs = attributes(service, account);
    GError* error = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                      (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* items = secret_service_search_sync(secrets, schema(), attrs.get(), flags, nullptr, &error);
    if (error) g_error_free(error);
    return ItemList(items);
}

} // namespace

std::optional<QByteArray> read(const QString& service, const QString& account) {
    const std::lock_guard guard(lock());
    const auto secrets = connect();
    if (!secrets) return std::nullopt;
    const ItemList items = find(secrets.get(), service, account, true);
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        QByteArray result(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        return result;
    }
    return std::nullopt;
}

bool store(const QString& service, const QString& account, const QByteArray& value) {
    const std::lock_guard guard(lock());
    const auto secrets = connect();
    if (!secrets) return false;
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
    const auto releaseSecret = qScopeGuard([secret] { secret_value_unref(secret); });

    const ItemList items = find(secrets.get(), service, account, false);
    if (items) {
        auto* item = static_cast<SecretItem*>(items.get()->data);
        if (secret_item_get_locked(item)) return false;
        GError* error = nullptr;
        const bool ok = secret_item_set_secret_sync(item, secret, nullptr, &error);
        if (error) g_error_free(error);
        return ok;
    }

    GError* error = nullptr;
    GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        secrets.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) g_error_free(error);
    // Creating or unlocking the default collection would need a prompt; without one we cannot store.
    if (!collection || secret_collection_get_locked(collection.get())) return false;
    const auto attrs = attributes(service, account);
    const QByteArray label = (service + QStringLiteral(": ") + account).toUtf8();
    error = nullptr;
    GPtr<SecretItem> created(secret_item_create_sync(collection.get(), schema(), attrs.get(), label.constData(),
                                                     secret, SECRET_ITEM_CREATE_NONE, nullptr, &error));
    if (error) g_error_free(error);
    return created != nullptr;
}

bool remove(const QString& service, const QString& account) {
    const std::lock_guard guard(lock());
    const auto secrets = connect();
    if (!secrets) return false;
    const ItemList items = find(secrets.get(), service, account, false);
    bool ok = true;
    for (GList* l = items.get(); l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error)) ok = false;
        if (error) g_error_free(error);
    }
    return ok;
}

} // namespace SecretStore
