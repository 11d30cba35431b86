#include "app/passwords/Passwords.h"

#include "app/common/Keychain.h"
#include "app/common/Settings.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>

namespace {

// What a load gives back of a saved login: dates in whole seconds.
Login asStored(Login login) {
    login.created = wholeSecond(login.created);
    login.updated = wholeSecond(login.updated);
    if (login.lastUsed) login.lastUsed = wholeSecond(*login.lastUsed);
    return login;
}

QDateTime now() {
    return wholeSecond(Clock::shared().now());
}

// Far above any real vault; what lies past it is no vault, and reading it would only fill memory.
constexpr qint64 kMaxSealedBytes = 64LL * 1024 * 1024;

} // namespace

PasswordVault& PasswordVault::shared() {
    // Owned for the process's whole life; there is no teardown.
    static PasswordVault* vault =
        new PasswordVault(QDir(Store::dir()).filePath(QStringLiteral("passwords.seal")));
    return *vault;
}

PasswordVault::PasswordVault(QString file, Crypto::RandomSource random, QObject* parent)
    : QObject(parent)
    , m_file(std::move(file))
    , m_random(std::move(random)) {}

const PasswordSearch::Index& PasswordVault::search() const {
    if (!m_search) m_search.emplace(m_items);
    return *m_search;
}

bool PasswordVault::isBlankTitle(const QString& title) {
    return Text::isBlankText(title);
}

std::optional<Crypto::Key> PasswordVault::key(bool create, bool* unread, bool* locked) {
    SecretStore::Lookup found = Keychain::lookup(KeychainAccount::passwordVaultKey);
    if (unread) *unread = !found.value && found.error;
    if (locked) *locked = !found.value && found.error && found.error->kind == SecretStore::Failure::Locked;
    if (found.value) {
        std::optional<Crypto::Key> key = Crypto::Key::fromBytes(*found.value);
        Crypto::wipe(*found.value);
        if (key) return key;
    }
    // A keyring that could not answer may hold a key: a new one would replace it.
    if (!create || found.error) return std::nullopt;
    std::optional<Crypto::Key> key = PasswordCrypto::newKey(m_random);
    if (!key) return std::nullopt;
    QByteArray bytes = key->toBytes();
    const bool stored = Keychain::setData(bytes, KeychainAccount::passwordVaultKey);
    Crypto::wipe(bytes);
    if (!stored) return std::nullopt;
    return key;
}

void PasswordVault::ensureLoaded() {
    if (!m_loaded || m_keyUnread) load();
}

void PasswordVault::load() {
    m_loaded = true;
    m_keyUnread = false;
    // Only a regular file is read, and only so much of it: a FIFO or a device in its place would hold
    // the main thread for ever.
    const FileContents file = readRegularFile(m_file, kMaxSealedBytes);
    if (file.status == FileContents::Status::Missing) {
        setItems({});
        setDamaged(false);
        return;
    }
    // Unread is not damaged: the next use asks the keyring again.
    bool locked = false;
    const std::optional<Crypto::Key> vaultKey = key(false, &m_keyUnread, &locked);
    if (!vaultKey || file.status != FileContents::Status::Read) return setDamaged(true, locked);
    PasswordCrypto::Opened opened = PasswordCrypto::open(file.data, *vaultKey);
    QList<Login>* logins = std::get_if<QList<Login>>(&opened);
    if (!logins) return setDamaged(true);
    setItems(std::move(*logins));
    setDamaged(false);
}

bool PasswordVault::save(const QList<Login>& logins) {
    ensureLoaded();
    if (m_damaged) return false;
    // A key is made only for a vault that has no file yet: a file whose key has gone stays as it is.
    const std::optional<Crypto::Key> vaultKey = key(!QFileInfo::exists(m_file));
    if (!vaultKey) return false;
    QList<Login> stored;
    stored.reserve(logins.size());
    for (const Login& login : logins)
        stored.append(asStored(login));
    const std::optional<QByteArray> sealed = PasswordCrypto::seal(stored, *vaultKey, m_random);
    if (!sealed) return false;
    // Private from the first byte: the temporary file is made 0600 before anything is written to it.
    if (writeFileAtomically(m_file, *sealed, 0600)) return false;
    setItems(std::move(stored));
    return true;
}

bool PasswordVault::upsert(const Login& login) {
    ensureLoaded();
    Login copy = login;
    copy.domain = Domains::normalize(login.domain);
    if (isBlankTitle(copy.title)) copy.title = copy.domain;
    QList<Login> logins = m_items;
    const auto same =
        std::find_if(logins.begin(), logins.end(), [&](const Login& l) { return l.id == copy.id; });
    if (same != logins.end()) {
        if (same->password != copy.password) copy.updated = now();
        *same = std::move(copy);
    } else {
        copy.created = now();
        copy.updated = copy.created;
        logins.append(std::move(copy));
    }
    return save(logins);
}

bool PasswordVault::remove(const QUuid& id) {
    ensureLoaded();
    QList<Login> logins;
    for (const Login& login : std::as_const(m_items))
        if (login.id != id) logins.append(login);
    return save(logins);
}

void PasswordVault::markUsed(const QUuid& id) {
    ensureLoaded();
    QList<Login> logins = m_items;
    const auto used = std::find_if(logins.begin(), logins.end(), [&](const Login& l) { return l.id == id; });
    if (used == logins.end()) return;
    ++used->uses;
    used->lastUsed = now();
    // Not reported: a copy has happened either way.
    (void)save(logins);
}

void PasswordVault::setItems(QList<Login> items) {
    m_items = std::move(items);
    m_search.reset();
    emit itemsChanged();
}

void PasswordVault::setDamaged(bool damaged, bool keyringLocked) {
    if (m_damaged == damaged && m_keyringLocked == keyringLocked) return;
    m_damaged = damaged;
    m_keyringLocked = keyringLocked;
    emit damagedChanged();
}
