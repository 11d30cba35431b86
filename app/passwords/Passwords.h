#pragma once

#include "platform/Crypto.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <variant>
#include <vector>

// The password vault: the person's logins, sealed in one file under a key kept in the keyring, with
// the generator, the strength estimate, the audit, the search and the site-name cleaner around it.

// One stored login.
struct Login {
    QUuid id;
    QString title;
    // Site or application, as `Domains::normalize` leaves it.
    QString domain;
    QString username;
    QString password;
    QString notes;
    QDateTime created;
    // When the password last changed.
    QDateTime updated;
    // When a field of it was last copied.
    std::optional<QDateTime> lastUsed;
    // How many times a field of it was copied.
    qint64 uses = 0;

    // A new login: a random id, both dates now, the rest empty.
    static Login make();

    bool operator==(const Login&) const = default;
};

// The JSON form of the sealed list: the field names as keys, the id in upper case, dates in whole
// seconds of UTC, `lastUsed` left out while there is none. Decoding is strict: every key but
// `lastUsed` (absent or null) is required with its own type, dates without fractions of a second.
QJsonObject toJson(const Login& login);
// One login object as JSON text.
[[nodiscard]] Result<Login> loginFromJson(const QByteArray& json);
// A compact array in the given order.
QByteArray loginsToJson(const QList<Login>& logins);
// The list, or where it stopped being a list of complete logins (keys and positions, never values).
[[nodiscard]] Result<QList<Login>> loginsFromJson(const QByteArray& json);

// Sealing the list: AES-256-GCM under the vault key in a small compact JSON envelope.
namespace PasswordCrypto {

// The additional authenticated data of every seal of the file; fixed for good.
QByteArrayView aad();

struct Envelope {
    qint64 v = 1;
    QString alg;
    // Standard Base64 of the nonce, the ciphertext and the tag.
    QString box;

    bool operator==(const Envelope&) const = default;
};
QByteArray toJson(const Envelope& envelope);
// All three members with their types; other members are passed over.
[[nodiscard]] std::optional<Envelope> envelopeFromJson(const QByteArray& json);

enum class Failure {
    // Not an envelope this version can open.
    badFormat,
    // The seal does not authenticate under the key.
    badKey,
};
// The seal opened but did not hold a list of complete logins; says where.
struct ListError {
    QString where;

    bool operator==(const ListError&) const = default;
};
using Opened = std::variant<QList<Login>, Failure, ListError>;

// A new vault key from `source`; none when it fails.
[[nodiscard]] std::optional<Crypto::Key> newKey(const Crypto::RandomSource& source = Crypto::secureRandom);

// The file's bytes for `logins`, under a fresh nonce of `source`; none when sealing fails.
[[nodiscard]] std::optional<QByteArray> seal(const QList<Login>& logins, const Crypto::Key& key,
                                             const Crypto::RandomSource& source = Crypto::secureRandom);

// Checks the envelope, then the Base64, then the box's size (badFormat), then the seal (badKey),
// then decodes the list.
[[nodiscard]] Opened open(const QByteArray& file, const Crypto::Key& key);

} // namespace PasswordCrypto

// Site names as the vault stores them.
namespace Domains {

// The lower-case host of a typed or copied address ("https://WWW.Example.com:8443/a?b" gives
// "example.com"), without a leading "www." and trailing dots. Text that holds no host by the
// strict URL rules (a space, anything outside printable ASCII) is kept, trimmed, and cleaned alike.
QString normalize(const QString& site);

} // namespace Domains

namespace PasswordGenerator {

struct Options {
    // Clamped to 8...128 by `generate`.
    qint64 length = 20;
    bool upper = true;
    bool lower = true;
    bool digits = true;
    bool symbols = true;

    bool operator==(const Options&) const = default;
};

// The four classes, without the characters that are easily taken for one another (I, O, l, 0, 1).
struct Alphabets {
    QString upper;
    QString lower;
    QString digits;
    QString symbols;
};
const Alphabets& alphabets();

// The alphabets whose flags are on, in the order upper, lower, digits, symbols; lower alone when
// none is on.
QStringList classes(const Options& options);

// A password of the clamped length drawn evenly over the joined classes; a draw that lacks a class
// is thrown away whole and drawn again. None when the random source fails.
[[nodiscard]] std::optional<QString> generate(const Options& options = {},
                                              const Crypto::RandomSource& source = Crypto::secureRandom);

// An even draw from 0 to bound - 1 (bound 1...256) by rejection over single bytes of `source`.
// None for a bound out of range or when the source fails.
[[nodiscard]] std::optional<int> uniform(int bound,
                                         const Crypto::RandomSource& source = Crypto::secureRandom);

// The strength estimate in bits: characters times log2 of the pool of the kinds present (lower
// case 26, upper case 26, numbers 10, anything else 33), a pool under 3 taken as 2.
double entropyBits(const QString& password);

} // namespace PasswordGenerator

// One finding of the audit.
struct Advice {
    enum class Kind { weak, reused, old };

    QUuid login;
    Kind kind = Kind::weak;

    // The login's upper-case id, "-" and the kind's raw value: unique within one audit.
    QString id() const;
    // The tip for the finding in the interface language.
    QString text() const;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString& raw);

    bool operator==(const Advice&) const = default;
};

namespace PasswordAudit {

// The commonest passwords, lower case.
const QSet<QString>& common();

// Fewer than 10 characters, a common password in any letter case, or under 60 bits.
bool isWeak(const QString& password);

// Findings in list order, per login weak, reused (exactly the same text elsewhere), old (more than
// 365 days since the password changed); logins without a password get none.
QList<Advice> audit(const QList<Login>& logins, const QDateTime& now);

} // namespace PasswordAudit

namespace PasswordSearch {

// The logins whose title, domain and username together hold every whitespace-separated term of the
// query in any letter case; most used first, then most recently used, never used last, then by title
// in the interface language's order without regard to case; ties keep the list's order.
QList<Login> filter(const QList<Login>& logins, const QString& query);

// At most `limit` logins that were used at all, in the order of `filter` with no query.
QList<Login> frequent(const QList<Login>& logins, qsizetype limit);

// The same two answers over one list whose search texts and order are made once, so a keystroke
// only looks for the terms.
class Index {
public:
    Index() = default;
    explicit Index(QList<Login> logins);

    const QList<Login>& logins() const { return m_logins; }
    QList<Login> filter(const QString& query) const;
    // The positions in `logins()` of what `filter` gives, for a list model that shows them in place.
    std::vector<qsizetype> rows(const QString& query) const;
    QList<Login> frequent(qsizetype limit) const;

private:
    QList<Login> m_logins;
    QStringList m_texts;
    // Positions of `m_logins` in the order of `PasswordSearch::filter`.
    std::vector<qsizetype> m_order;
};

} // namespace PasswordSearch

// The one password vault of the application. Main thread only; every change re-seals and rewrites
// the whole file before it is published.
class PasswordVault final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Login> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool damaged READ damaged NOTIFY damagedChanged)

public:
    // "passwords.seal" in the data folder.
    static PasswordVault& shared();

    // A vault over another file, for tests and benchmarks; the key is the same keyring item
    // (`KeychainAccount::passwordVaultKey`).
    explicit PasswordVault(QString file, Crypto::RandomSource random = Crypto::secureRandom,
                           QObject* parent = nullptr);

    // The logins in stored order.
    const QList<Login>& items() const { return m_items; }
    // An existing file failed to open: every write is refused until a load opens it or finds none.
    // When the keyring could not be read (locked, not answering), the next change loads again first.
    bool damaged() const { return m_damaged; }
    // The last load found the keyring locked: the file may be fine, its key out of reach.
    bool keyringLocked() const { return m_keyringLocked; }
    const QString& file() const { return m_file; }

    // Search over `items`, made again after they change.
    const PasswordSearch::Index& search() const;

    // Reads and opens the file; on any failure `items` stays as it was, nothing is touched.
    void load();
    // Stores `login` with its domain normalised and a blank title replaced by that domain: in place of
    // the login with its id (a changed password moves `updated`), else appended with both dates now.
    [[nodiscard]] bool upsert(const Login& login);
    // Drops the login with `id`; saves also when there was none.
    [[nodiscard]] bool remove(const QUuid& id);
    // Counts one use of the login with `id` now; nothing when there is none.
    void markUsed(const QUuid& id);

    // The title that stands for none: blanks only (`Text::isBlank`; a line break counts as text). The
    // vault names such a login after its domain; the editor's save rule asks the same.
    static bool isBlankTitle(const QString& title);

signals:
    void itemsChanged();
    void damagedChanged();

private:
    // The key in the keyring when it is 32 bytes; otherwise, only with `create` and a keyring that
    // answered, a new one stored there. `unread`: the keyring could not answer; `locked`: it was locked.
    std::optional<Crypto::Key> key(bool create, bool* unread = nullptr, bool* locked = nullptr);
    // Loads when nothing was loaded yet, or the last load could not read the key.
    void ensureLoaded();
    [[nodiscard]] bool save(const QList<Login>& logins);
    void setItems(QList<Login> items);
    void setDamaged(bool damaged, bool keyringLocked = false);

    const QString m_file;
    const Crypto::RandomSource m_random;
    QList<Login> m_items;
    bool m_damaged = false;
    bool m_keyringLocked = false;
    bool m_loaded = false;
    bool m_keyUnread = false;
    mutable std::optional<PasswordSearch::Index> m_search;
};
