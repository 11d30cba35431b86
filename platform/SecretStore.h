#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// Generic secret items of the login keyring, keyed by service and account, holding raw bytes.
// Over the Secret Service (libsecret). Synchronous and callable from any thread. A locked or absent
// keyring is never unlocked on our behalf: reading then gives no value and writing fails. Every failure
// is written to the log with libsecret's own words (never a value), and comes back to the caller as an
// `Error`, so that "no keyring" can be told apart from "no such item".
namespace SecretStore {

enum class Failure {
    // Nothing answers for the Secret Service: no session bus, or no keyring daemon on it.
    NoService,
    // The item or the default keyring is locked.
    Locked,
    // The service refused or failed the request, or has no default keyring to hold new items.
    Failed,
};

struct Error {
    Failure kind = Failure::Failed;
    // libsecret's message, for the log.
    QString text;
};

// Success, or the error that prevented it.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error)
        : m_error(std::move(error)) {}
    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const std::optional<Error>& error() const { return m_error; }

private:
    std::optional<Error> m_error;
};

// What a read found: the value; or no value, with `error` telling why when the keyring could not
// answer, and without one when there is no such item. A search that finds nothing in a locked
// default keyring is the keyring's `Locked`: a locked keyring may hide its items from searches.
struct Lookup {
    std::optional<QByteArray> value;
    std::optional<Error> error;
};

[[nodiscard]] Lookup lookup(const QString& service, const QString& account);
// The value, or none for a missing item and for a keyring that could not answer alike.
[[nodiscard]] std::optional<QByteArray> read(const QString& service, const QString& account);
// Replaces the value of an existing item (its other attributes stay) or creates the item. When the
// search for an existing item fails, nothing is created.
[[nodiscard]] Status store(const QString& service, const QString& account, const QByteArray& value);
// Succeeds when no such item remains (also when there was none); never when the search failed or a
// locked keyring may hide the item.
[[nodiscard]] Status remove(const QString& service, const QString& account);
// The accounts that hold an item of `service`, each once, in no fixed order; none when the search
// failed or the default keyring is locked (which hides its items), with the reason in `why` when given.
[[nodiscard]] std::optional<QStringList> accounts(const QString& service,
                                                  std::optional<Error>* why = nullptr);

// Many reads and writes of one service's items in a row (an import of many keys), each with the outcome
// of the call of the same name above, at a fraction of the keyring's work: one connection, one search
// of the service's items and one look at the default keyring for the whole batch, where each call
// above pays for its own; and new items are sent without waiting for each answer. What the search found
// stands for the batch: it suits a caller that keeps other writers of the service's accounts out
// meanwhile. A batch lives on one thread.
class Batch {
public:
    explicit Batch(const QString& service);
    // Waits for what is still on its way.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    [[nodiscard]] Lookup lookup(const QString& account);
    // For an account the batch has no item of, the item is sent and success means sent: the outcome
    // comes with finish(). Any other failure comes back at once.
    [[nodiscard]] Status store(const QString& account, const QByteArray& value);
    [[nodiscard]] Status remove(const QString& account);
    // Waits for every item sent; the accounts whose item the keyring did not make, each with why.
    [[nodiscard]] QList<std::pair<QString, Error>> finish();

private:
    struct State;
    std::unique_ptr<State> m;
};

} // namespace SecretStore
