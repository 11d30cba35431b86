#include "app/places/PlaceCardModel.h"

#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Text.h"

namespace {

QCoro::Task<> nothing() {
    co_return;
}

QString errorText() {
    return localized(QStringLiteral("Ошибка"));
}

} // namespace

PlaceCardModel::Section PlaceCardModel::section(PlaceKind kind) {
    switch (kind) {
    case PlaceKind::r2:
    case PlaceKind::b2:
    case PlaceKind::s3:
        return Section::keys;
    case PlaceKind::icloud:
    case PlaceKind::gdrive:
    case PlaceKind::folder:
        return Section::folder;
    case PlaceKind::dropbox:
    case PlaceKind::onedrive:
    case PlaceKind::yandex:
        return Section::drive;
    case PlaceKind::sftp:
        return Section::sftp;
    case PlaceKind::github:
        return Section::github;
    }
    return Section::folder;
}

QString PlaceCardModel::symbol(PlaceKind kind) {
    switch (kind) {
    case PlaceKind::r2:
    case PlaceKind::b2:
    case PlaceKind::s3:
        return QStringLiteral("cloud");
    case PlaceKind::icloud:
        return QStringLiteral("icloud");
    case PlaceKind::gdrive:
    case PlaceKind::dropbox:
    case PlaceKind::onedrive:
    case PlaceKind::yandex:
        return QStringLiteral("externaldrive.badge.icloud");
    case PlaceKind::sftp:
        return QStringLiteral("server.rack");
    case PlaceKind::folder:
        return QStringLiteral("externaldrive");
    case PlaceKind::github:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    }
    return QStringLiteral("externaldrive");
}

PlaceCardModel::PlaceCardModel(const QUuid& placeId, QObject* parent)
    : QObject(parent)
    , m_id(placeId) {}

std::optional<Place> PlaceCardModel::place() const {
    for (const Place& p : Engine::shared().settings().places)
        if (p.id == m_id) return p;
    return std::nullopt;
}

template <typename Change> bool PlaceCardModel::update(Change change) const {
    Engine& engine = Engine::shared();
    Settings settings = engine.settings();
    for (Place& p : settings.places) {
        if (p.id != m_id) continue;
        const Place before = p;
        change(p);
        if (p != before) engine.setSettings(settings);
        return true;
    }
    return false;
}

void PlaceCardModel::setKeyId(const QString& text) {
    if (text == m_keyId) return;
    m_keyId = text;
    emit changed();
}

void PlaceCardModel::setSecret(const QString& text) {
    if (text == m_secret) return;
    m_secret = text;
    emit changed();
}

void PlaceCardModel::setCfToken(const QString& text) {
    if (text == m_cfToken) return;
    m_cfToken = text;
    emit changed();
}

void PlaceCardModel::setResult(bool ok, const QString& text) {
    m_testResult = Outcome{ok, text};
    emit changed();
}

QString PlaceCardModel::keyAccount() const {
    const std::optional<Place> p = place();
    return p && p->kind == PlaceKind::github ? KeychainAccount::gitHubToken : CloudKeys::account(m_id);
}

void PlaceCardModel::appear() {
    m_hasKey = Keychain::getText(keyAccount()).has_value();
    emit changed();
}

QString PlaceCardModel::caption(const Place& place) {
    const QString used = place.usedBytes ? byteCount(*place.usedBytes) : QStringLiteral("—");
    return localized(QStringLiteral("Последние копии")) + QStringLiteral(": ") +
           relativeDate(place.lastBackup) + QStringLiteral(" · ") + localized(QStringLiteral("Занято")) +
           QStringLiteral(": ") + used;
}

std::optional<QString> PlaceCardModel::errorLine(const Place& place) {
    // Known before any run, and true for as long as it lasts: it needs no check to show.
    if (std::optional<QString> problem = Restic::standingProblem(place)) return problem;
    return place.lastError;
}

bool PlaceCardModel::canTest() const {
    return !m_testing && canBackup();
}

bool PlaceCardModel::canBackup() const {
    const std::optional<Place> p = place();
    return p && !Engine::shared().running() && p->isConfigured();
}

QString PlaceCardModel::testButtonText() const {
    return localized(m_testing ? QStringLiteral("Проверка…") : QStringLiteral("Проверить"));
}

QString PlaceCardModel::fieldText(const Place& place, Field field) {
    switch (field) {
    case Field::endpoint:
        return place.endpoint;
    case Field::bucket:
        return place.bucket;
    case Field::prefix:
        return place.prefix;
    case Field::region:
        return place.region.value_or(QString());
    case Field::host:
        return place.host.value_or(QString());
    case Field::port:
        return place.port.value_or(QString());
    case Field::user:
        return place.user.value_or(QString());
    }
    return {};
}

void PlaceCardModel::setField(Field field, const QString& text) {
    (void)update([&](Place& p) {
        if (fieldText(p, field) == text &&
            (field != Field::region || p.region.has_value() == !text.isEmpty()))
            return;
        switch (field) {
        case Field::endpoint:
            p.endpoint = text;
            break;
        case Field::bucket:
            p.bucket = text;
            break;
        case Field::prefix:
            p.prefix = text;
            break;
        case Field::region:
            // An emptied region is none, not an empty one.
            p.region = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
            break;
        case Field::host:
            p.host = text;
            break;
        case Field::port:
            p.port = text;
            break;
        case Field::user:
            p.user = text;
            break;
        }
        p.initialized = false;
    });
}

void PlaceCardModel::setEnabled(bool enabled) {
    (void)update([&](Place& p) { p.enabled = enabled; });
}

void PlaceCardModel::setPath(const QString& path) {
    if (path.isEmpty()) return;
    (void)update([&](Place& p) {
        p.path = path;
        p.initialized = false;
    });
}

QString PlaceCardModel::endpointLabel(PlaceKind kind) {
    return localized(kind == PlaceKind::b2 ? QStringLiteral("S3-адрес B2 (для телефона)")
                                           : QStringLiteral("Адрес (endpoint)"));
}

QString PlaceCardModel::endpointPlaceholder(PlaceKind kind) {
    if (kind == PlaceKind::s3) return QStringLiteral("https://s3.eu-central-1.amazonaws.com");
    if (kind == PlaceKind::b2) return QStringLiteral("https://s3.us-west-004.backblazeb2.com");
    return {};
}

QString PlaceCardModel::keyIdPlaceholder(PlaceKind kind) {
    // Backblaze's own names for its keys, the same in every language.
    if (kind == PlaceKind::b2) return QStringLiteral("keyID");
    return localized(QStringLiteral("Ключ доступа (Access Key ID)"));
}

QString PlaceCardModel::secretPlaceholder(PlaceKind kind) {
    if (kind == PlaceKind::b2) return QStringLiteral("applicationKey");
    return localized(QStringLiteral("Секретный ключ"));
}

bool PlaceCardModel::canSaveKeys() const {
    return !m_keyId.isEmpty() && !m_secret.isEmpty();
}

void PlaceCardModel::saved(bool ok) {
    m_hasKey = ok;
    if (ok)
        (void)update([](Place& p) { p.initialized = false; });
    else
        m_testResult = Outcome{false, errorText()};
    emit changed();
}

void PlaceCardModel::saveKeys() {
    if (!canSaveKeys()) return;
    const CloudKeys keys{Text::trimmedBlanks(m_keyId), Text::trimmedBlanks(m_secret), std::nullopt};
    m_keyId.clear();
    m_secret.clear();
    if (!place()) {
        emit changed();
        return;
    }
    saved(keys.save(m_id));
}

QCoro::Task<> PlaceCardModel::saveServerPassword() {
    if (m_secret.isEmpty()) return nothing();
    QString password = m_secret;
    m_secret.clear();
    emit changed();
    return runServerPassword(this, m_id, std::move(password));
}

QCoro::Task<> PlaceCardModel::runServerPassword(QPointer<PlaceCardModel> self, QUuid id, QString password) {
    const std::optional<QString> obscured = co_await Rclone::obscure(std::move(password));
    if (!self) co_return;
    if (!obscured) {
        self->setResult(false, errorText());
        co_return;
    }
    // The user name as it is now: one typed while rclone ran is the one stored.
    const std::optional<Place> now = self->place();
    if (!now) co_return;
    const CloudKeys keys{now->user.value_or(QString()), *obscured, std::nullopt};
    self->saved(keys.save(id));
}

void PlaceCardModel::saveGitHubToken() {
    if (m_secret.isEmpty()) return;
    const QString token = Text::trimmedBlanks(m_secret);
    m_secret.clear();
    saved(Keychain::set(token, KeychainAccount::gitHubToken) &&
          Keychain::getText(KeychainAccount::gitHubToken) == token);
}

void PlaceCardModel::removeKey() {
    // A failed deletion leaves nothing to act on here; the next appearance reads the Keychain again.
    (void)Keychain::set(QString(), keyAccount());
    m_hasKey = false;
    emit changed();
}

QString PlaceCardModel::signInText() const {
    if (m_authorizing) return localized(QStringLiteral("Ждём вход в браузере…"));
    const std::optional<Place> p = place();
    return fillPlaceholders(localized(QStringLiteral("Войти в %@")), {p ? title(p->kind) : QString()});
}

QCoro::Task<> PlaceCardModel::login() {
    const std::optional<Place> p = place();
    if (m_authorizing || !p) return nothing();
    m_authorizing = true;
    m_testResult.reset();
    emit changed();
    return runLogin(this, m_id, p->kind);
}

QCoro::Task<> PlaceCardModel::runLogin(QPointer<PlaceCardModel> self, QUuid id, PlaceKind kind) {
    const ::Result<QString> token = co_await Rclone::authorize(kind);
    if (!self) co_return;
    if (!token.ok()) {
        self->failLogin(token.error());
        co_return;
    }
    if (kind == PlaceKind::onedrive) {
        const QString text = token.value();
        const std::optional<std::pair<QString, QString>> drive = co_await Rclone::oneDriveInfo(text);
        if (!self) co_return;
        if (!drive) {
            self->failLogin(errorText());
            co_return;
        }
        (void)self->update([&](Place& p) {
            p.driveId = drive->first;
            p.driveType = drive->second;
        });
    }
    self->storeToken(id, token.value());
}

void PlaceCardModel::failLogin(const QString& text) {
    m_authorizing = false;
    setResult(false, text);
}

void PlaceCardModel::storeToken(const QUuid& id, const QString& token) {
    m_authorizing = false;
    // A place removed during the sign-in gets no credential left behind.
    if (!place()) {
        emit changed();
        return;
    }
    const CloudKeys keys{QString(), QString(), token};
    saved(keys.save(id));
}

QString PlaceCardModel::lockLabel() const {
    const std::optional<Place> p = place();
    if (!p || p->lockDays.value_or(0) < 1) return {};
    return fillPlaceholders(localized(QStringLiteral("Защита от удаления: %d дней")),
                            {QString::number(*p->lockDays)});
}

QString PlaceCardModel::lockButtonText() const {
    return localized(lockLabel().isEmpty() ? QStringLiteral("Защитить от удаления")
                                           : QStringLiteral("Обновить"));
}

bool PlaceCardModel::canLock() const {
    const std::optional<Place> p = place();
    return p && !m_cfToken.isEmpty() && !p->bucket.isEmpty();
}

QCoro::Task<> PlaceCardModel::lock() {
    const std::optional<Place> p = place();
    if (!canLock() || !p) return nothing();
    // The token lives on only in the request; nothing stores it.
    QString token = m_cfToken;
    m_cfToken.clear();
    emit changed();
    return runLock(this, *p, std::move(token));
}

QCoro::Task<> PlaceCardModel::runLock(QPointer<PlaceCardModel> self, Place place, QString token) {
    const std::optional<QString> error = co_await R2Lock::apply(place, std::move(token), lockLength);
    if (!self) co_return;
    if (error) {
        self->setResult(false, *error);
        co_return;
    }
    if (!self->update([](Place& p) { p.lockDays = lockLength; })) co_return;
    self->setResult(true, self->lockLabel());
}

QCoro::Task<> PlaceCardModel::test() {
    const std::optional<Place> p = place();
    if (!canTest() || !p) return nothing();
    m_testing = true;
    m_testResult.reset();
    emit changed();
    return runTest(this, *p);
}

QCoro::Task<> PlaceCardModel::runTest(QPointer<PlaceCardModel> self, Place place) {
    const Engine::TestResult result = co_await Engine::shared().test(std::move(place));
    if (!self) co_return;
    self->m_testing = false;
    self->setResult(result.ok, result.text);
}

QCoro::Task<> PlaceCardModel::backup() {
    if (!canBackup()) return nothing();
    return Engine::shared().backup({SourceKind::code, SourceKind::files}, true, m_id);
}

void PlaceCardModel::remove() {
    // The GitHub token serves every GitHub place and stays.
    (void)Keychain::set(QString(), CloudKeys::account(m_id));
    Engine& engine = Engine::shared();
    Settings settings = engine.settings();
    settings.places.removeIf([&](const Place& p) { return p.id == m_id; });
    engine.setSettings(settings);
}
