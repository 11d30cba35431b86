#include "platform/SecretStore.h"

#include <QHash>
#include <QLoggingCategory>
#include <QScopeGuard>

// glib's headers name a struct field "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
// The calls by object path, which spare a proxy object and its round trips per item.
#define SECRET_API_SUBJECT_TO_CHANGE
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

struct StrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using Paths = std::unique_ptr<gchar*, StrvFree>;

struct VariantFree {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

// One D-Bus property of an object of the service; none when it could not be read.
Variant property(SecretService* secrets, const char* path, const char* interface, const char* name,
                 CallError& error) {
    GDBusProxy* proxy = G_DBUS_PROXY(secrets);
    const Variant reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
}

// The default keyring, by its path: where new items go.
struct DefaultKeyring {
    std::optional<Error> error;
    QByteArray path;
    bool locked = false;
};

DefaultKeyring defaultKeyring(SecretService* secrets, const char* operation, const QString& service,
                              const QString& account) {
    CallError error;
    gchar* path =
        secret_service_read_alias_dbus_path_sync(secrets, SECRET_COLLECTION_DEFAULT, nullptr, error.out());
    const auto freePath = qScopeGuard([path] { g_free(path); });
    if (!path) {
        if (error.get()) return {report(operation, service, account, error), {}, false};
        return {report(operation, service, account, Failure::Failed, QStringLiteral("no default keyring")),
                {},
                false};
    }
    const Variant locked = property(secrets, path, "org.freedesktop.Secret.Collection", "Locked", error);
    if (!locked || !g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN))
        return {report(operation, service, account, error), {}, false};
    return {std::nullopt, QByteArray(path), g_variant_get_boolean(locked.get()) != FALSE};
}

} // namespace

Lookup lookup(const QString& service, const QString& account) {
    const std::lock_guard guard(lock());
    CallError error;
    const auto secrets = connect(error);
    if (!secrets) return {std::nullopt, report("read", service, account, error)};
    // By the items' paths: a proxy object for each would cost round trips of its own.
    const auto attrs = attributes(service, account);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    const bool searched = secret_service_search_for_dbus_paths_sync(secrets.get(), schema(), attrs.get(),
                                                                    nullptr, &unlocked, &locked, error.out());
    const Paths unlockedPaths(unlocked);
    const Paths lockedPaths(locked);
    if (!searched) return {std::nullopt, report("read", service, account, error)};
    for (gchar** path = unlockedPaths.get(); path && *path; ++path) {
        SecretValue* value =
            secret_service_get_secret_for_dbus_path_sync(secrets.get(), *path, nullptr, error.out());
        if (!value) {
            if (error.get()) return {std::nullopt, report("read", service, account, error)};
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        QByteArray result(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        return {std::move(result), std::nullopt};
    }
    if (lockedPaths && lockedPaths.get()[0] != nullptr)
        return {std::nullopt, report("read", service, account, Failure::Locked, QStringLiteral("locked"))};
    if (!unlockedPaths || unlockedPaths.get()[0] == nullptr)
        return {std::nullopt, hiddenByLock(secrets.get(), "read", service, account)};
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

std::optional<QStringList> accounts(const QString& service, std::optional<Error>* why) {
    const std::lock_guard guard(lock());
    CallError error;
    const auto secrets = connect(error);
    if (!secrets) {
        const Error failed = report("list", service, QStringLiteral("*"), error);
        if (why) *why = failed;
        return std::nullopt;
    }
    // A locked keyring hides some or all of its items: no list is better than a short one.
    if (std::optional<Error> locked = hiddenByLock(secrets.get(), "list", service, QStringLiteral("*"))) {
        if (why) *why = std::move(locked);
        return std::nullopt;
    }
    std::unique_ptr<GHashTable, HashFree> attrs(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    ItemList items(secret_service_search_sync(secrets.get(), schema(), attrs.get(), SECRET_SEARCH_ALL,
                                              nullptr, error.out()));
    if (error.get()) {
        const Error failed = report("list", service, QStringLiteral("*"), error);
        if (why) *why = failed;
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

struct Batch::State {
    QString service;
    GPtr<SecretService> secrets;
    // Why the batch cannot go on: no service, or a search that failed.
    std::optional<Error> failed;
    // The first unlocked item of each account the search found, and those made since.
    QHash<QString, QByteArray> items;
    // Items the search found locked: their accounts cannot be read, so those calls ask on their own.
    bool lockedItems = false;
    std::optional<DefaultKeyring> keyring;
    // The answers to the items sent come in on this context, as the batch waits for them.
    GMainContext* context = g_main_context_new();
    int inFlight = 0;
    QList<std::pair<QString, Error>> failures;

    ~State() {
        wait(0);
        g_main_context_unref(context);
    }

    // Takes answers until at most `most` items are on their way.
    void wait(int most) {
        while (inFlight > most)
            g_main_context_iteration(context, TRUE);
    }

    const DefaultKeyring& defaultKeyring(const char* operation, const QString& account) {
        if (!keyring) keyring = SecretStore::defaultKeyring(secrets.get(), operation, service, account);
        return *keyring;
    }
};

Batch::Batch(const QString& service)
    : m(std::make_unique<State>()) {
    m->service = service;
    const std::lock_guard guard(lock());
    CallError error;
    m->secrets = connect(error);
    if (!m->secrets) {
        m->failed = report("batch", service, QStringLiteral("*"), error);
        return;
    }
    std::unique_ptr<GHashTable, HashFree> attrs(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    const bool searched = secret_service_search_for_dbus_paths_sync(m->secrets.get(), schema(), attrs.get(),
                                                                    nullptr, &unlocked, &locked, error.out());
    const Paths unlockedPaths(unlocked);
    const Paths lockedPaths(locked);
    if (!searched) {
        m->failed = report("batch", service, QStringLiteral("*"), error);
        return;
    }
    m->lockedItems = lockedPaths && lockedPaths.get()[0] != nullptr;
    for (gchar** path = unlockedPaths.get(); path && *path; ++path) {
        const Variant found =
            property(m->secrets.get(), *path, "org.freedesktop.Secret.Item", "Attributes", error);
        if (!found || !g_variant_is_of_type(found.get(), G_VARIANT_TYPE("a{ss}"))) {
            m->failed = report("batch", service, QStringLiteral("*"), error);
            return;
        }
        const gchar* account = nullptr;
        if (g_variant_lookup(found.get(), "account", "&s", &account) && account != nullptr &&
            !m->items.contains(QString::fromUtf8(account)))
            m->items.insert(QString::fromUtf8(account), QByteArray(*path));
    }
}

Batch::~Batch() = default;

Lookup Batch::lookup(const QString& account) {
    if (m->failed)
        return {std::nullopt, report("read", m->service, account, m->failed->kind, m->failed->text)};
    // An item on its way is read once the keyring has answered.
    if (m->items.value(account, QByteArrayLiteral("-")).isEmpty()) m->wait(0);
    const auto found = m->items.constFind(account);
    if (found == m->items.cend()) {
        if (m->lockedItems) return SecretStore::lookup(m->service, account);
        // As a search that finds nothing: a locked default keyring may hide the item.
        const std::lock_guard guard(lock());
        const DefaultKeyring& keyring = m->defaultKeyring("read", account);
        if (!keyring.error && keyring.locked)
            return {std::nullopt, report("read", m->service, account, Failure::Locked,
                                         QStringLiteral("the default keyring is locked"))};
        return {};
    }
    const QByteArray path = *found;
    {
        const std::lock_guard guard(lock());
        CallError error;
        SecretValue* value = secret_service_get_secret_for_dbus_path_sync(m->secrets.get(), path.constData(),
                                                                          nullptr, error.out());
        if (value) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            QByteArray result(bytes, static_cast<qsizetype>(length));
            secret_value_unref(value);
            return {std::move(result), std::nullopt};
        }
        if (error.get()) return {std::nullopt, report("read", m->service, account, error)};
    }
    // Gone or locked since the search: the account's own read tells which.
    m->items.remove(account);
    return SecretStore::lookup(m->service, account);
}

Status Batch::store(const QString& account, const QByteArray& value) {
    if (m->failed) return report("store", m->service, account, m->failed->kind, m->failed->text);
    if (m->lockedItems) return SecretStore::store(m->service, account, value);
    const std::lock_guard guard(lock());
    if (m->items.value(account, QByteArrayLiteral("-")).isEmpty()) m->wait(0);
    CallError error;
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
    const auto releaseSecret = qScopeGuard([secret] { secret_value_unref(secret); });

    if (const auto found = m->items.constFind(account); found != m->items.cend()) {
        const GPtr<SecretItem> item(secret_item_new_for_dbus_path_sync(
            m->secrets.get(), found->constData(), SECRET_ITEM_NONE, nullptr, error.out()));
        if (!item) return report("store", m->service, account, error);
        if (secret_item_get_locked(item.get()))
            return report("store", m->service, account, Failure::Locked, QStringLiteral("locked"));
        if (!secret_item_set_secret_sync(item.get(), secret, nullptr, error.out()))
            return report("store", m->service, account, error);
        return {};
    }

    const DefaultKeyring& keyring = m->defaultKeyring("store", account);
    if (keyring.error) return *keyring.error;
    // Unlocking the default collection would need a prompt; without one we cannot store.
    if (keyring.locked)
        return report("store", m->service, account, Failure::Locked,
                      QStringLiteral("the default keyring is locked"));
    // What secret_item_create gives an item of the schema: its label, its attributes and the schema's name.
    GVariantBuilder fields;
    g_variant_builder_init(&fields, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&fields, "{ss}", "service", m->service.toUtf8().constData());
    g_variant_builder_add(&fields, "{ss}", "account", account.toUtf8().constData());
    g_variant_builder_add(&fields, "{ss}", "xdg:schema", schema()->name);
    const QByteArray label = (m->service + QStringLiteral(": ") + account).toUtf8();
    std::unique_ptr<GHashTable, HashFree> properties(g_hash_table_new_full(
        g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(label.constData())));
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&fields)));
    // The answer's account, and the state to record it in; the state outlives every call (it waits).
    struct Sent {
        State* state;
        QString account;
    };
    const auto answered = [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        CallError error;
        gchar* made =
            secret_service_create_item_dbus_path_finish(SECRET_SERVICE(source), result, error.out());
        --sent->state->inFlight;
        if (made) {
            sent->state->items.insert(sent->account, QByteArray(made));
            g_free(made);
            return;
        }
        sent->state->items.remove(sent->account);
        sent->state->failures.append(
            {sent->account, report("store", sent->state->service, sent->account, error)});
    };
    // A bound on what waits in the keyring's queue.
    constexpr int kMostInFlight = 32;
    m->wait(kMostInFlight - 1);
    g_main_context_push_thread_default(m->context);
    secret_service_create_item_dbus_path(m->secrets.get(), keyring.path.constData(), properties.get(), secret,
                                         SECRET_ITEM_CREATE_NONE, nullptr, answered,
                                         new Sent{m.get(), account});
    g_main_context_pop_thread_default(m->context);
    ++m->inFlight;
    // Known from now on, so that the account's next call waits for the answer instead of sending again.
    m->items.insert(account, QByteArray());
    return {};
}

QList<std::pair<QString, Error>> Batch::finish() {
    m->wait(0);
    return std::exchange(m->failures, {});
}

Status Batch::remove(const QString& account) {
    m->wait(0);
    m->items.remove(account);
    return SecretStore::remove(m->service, account);
}

} // namespace SecretStore
