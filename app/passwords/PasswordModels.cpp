/*
 * Holds the logic behind the password windows, apart from their widgets. The generator, detail and
 * editor models each keep a small state of their own, and the last two are handed the vault only
 * for the calls that need it. PasswordsModel keeps the vault by reference, listens to its signals
 * and rebuilds the list from the query and selection, then emits changed(). Advice, captions and
 * the chosen login are worked out on request and not stored, so they follow the vault's current
 * items.
 */
#include "app/passwords/PasswordModels.h"

#include "app/common/L10n.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cmath>

// Translates `what` itself, so callers pass the untranslated word. "Пароль" gives "Скопировано:
// Пароль." followed by the clipboard sentence.
QString copiedNote(const QString& what) {
    return localized(QStringLiteral("Скопировано")) + QStringLiteral(": ") + localized(what) +
           QStringLiteral(". ") + localized(QStringLiteral("Буфер обмена очистится сам через 60 секунд."));
}

QString strengthText(const QString& password) {
    // Cut off, not rounded: 77.9 bits reads as 77, so the text does not overstate the strength.
    const int bits = int(std::trunc(PasswordGenerator::entropyBits(password)));
    return fillPlaceholders(localized(QStringLiteral("Стойкость ≈ %d бит")), {QString::number(bits)});
}

// The generator sheet.

GeneratorModel::GeneratorModel()
    : m_value(PasswordGenerator::generate(m_options).value_or(QString())) {}

void GeneratorModel::setOptions(PasswordGenerator::Options options) {
    // Clamped before the comparison: a step past the limit becomes equal to the current options,
    // and the password on screen survives.
    options.length = std::clamp(options.length, kShortest, kLongest);
    if (options == m_options) return;
    m_options = options;
    another();
}

void GeneratorModel::setLength(qint64 length) {
    PasswordGenerator::Options options = m_options;
    options.length = length;
    setOptions(options);
}

void GeneratorModel::another() {
    // When the generator returns nothing for these options, the value becomes empty; the previous
    // password is not kept.
    m_value = PasswordGenerator::generate(m_options).value_or(QString());
}

QString GeneratorModel::lengthText() const {
    return fillPlaceholders(localized(QStringLiteral("Длина: %d")), {QString::number(m_options.length)});
}

int GeneratorModel::bits() const {
    // Cut off the same way as in the free strengthText(), so the number and the text agree.
    return int(std::trunc(PasswordGenerator::entropyBits(m_value)));
}

QString GeneratorModel::strengthText() const {
    // The leading colons are needed: inside the class the member of the same name hides the free
    // function.
    return ::strengthText(m_value);
}

QString GeneratorModel::copy(const SecretCopy& copy) const {
    copy(m_value, {});
    return copiedNote(QStringLiteral("Пароль"));
}

// The login detail.

LoginDetailModel::LoginDetailModel(Login login, QList<Advice> advice)
    : m_login(std::move(login))
    , m_advice(std::move(advice)) {}

void LoginDetailModel::show(Login login, QList<Advice> advice) {
    // Compared before the move below overwrites the old login. An edited login with the same id
    // stays revealed.
    if (login.id != m_login.id) m_reveal = false;
    m_login = std::move(login);
    m_advice = std::move(advice);
}

QString LoginDetailModel::shown(const QString& value) {
    return value.isEmpty() ? QStringLiteral("—") : value;
}

QString LoginDetailModel::bullets(const QString& password) {
    if (password.isEmpty()) return shown(password);
    // One bullet per visible character, so a letter with a combining accent counts once. Above
    // kMostBullets the count stops growing, and the length of a long password does not show.
    return QString(std::min(Text::graphemeCount(password), kMostBullets), QChar(0x2022));
}

QString LoginDetailModel::password() const {
    return m_reveal ? shown(m_login.password) : bullets(m_login.password);
}

bool LoginDetailModel::orange(const QString& password) {
    return PasswordAudit::isWeak(password);
}

QString LoginDetailModel::copy(const SecretCopy& copy, PasswordVault& vault, const QString& value,
                               const QString& label) const {
    copy(value, {});
    // Copying the username marks the login as used just as copying the password does.
    vault.markUsed(m_login.id);
    return copiedNote(label);
}

void LoginDetailModel::remove(PasswordVault& vault) const {
    // A vault that cannot write keeps the login; the pane then keeps showing it.
    (void)vault.remove(m_login.id);
}

// The login editor.

LoginEditorModel::LoginEditorModel(Login login)
    : m_login(std::move(login)) {}

// A password is required, plus either a title that is not blank or a domain that is still
// non-empty after normalizing. A title without a domain is enough, and so is the reverse.
bool LoginEditorModel::canSave(const Login& login) {
    if (login.password.isEmpty()) return false;
    return !PasswordVault::isBlankTitle(login.title) || !Domains::normalize(login.domain).isEmpty();
}

bool LoginEditorModel::canSave() const {
    return canSave(m_login);
}

bool LoginEditorModel::weakTip() const {
    // An empty password gives no tip, so the warning does not appear before anything is typed.
    return !m_login.password.isEmpty() && PasswordAudit::isWeak(m_login.password);
}

void LoginEditorModel::generate() {
    // Uses the default options, not those chosen in the generator sheet.
    m_login.password = PasswordGenerator::generate({}).value_or(QString());
}

// On failure the edited login stays in the model beside the error, and a later successful save
// clears that error.
bool LoginEditorModel::save(PasswordVault& vault) {
    if (vault.upsert(m_login)) {
        m_error.reset();
        return true;
    }
    m_error = localized(QStringLiteral("Не удалось сохранить"));
    return false;
}

// The passwords window.

PasswordsModel::PasswordsModel(PasswordVault& vault, QObject* parent)
    : QObject(parent)
    , m_vault(vault) {
    connect(&m_vault, &PasswordVault::itemsChanged, this, &PasswordsModel::refresh);
    connect(&m_vault, &PasswordVault::damagedChanged, this, &PasswordsModel::refresh);
    refresh();
}

void PasswordsModel::setQuery(const QString& query) {
    // The same query again emits nothing, so writing the text back into a search field cannot
    // start a loop.
    if (query == m_query) return;
    m_query = query;
    refresh();
}

void PasswordsModel::select(const QUuid& id) {
    // The id is not checked here; if the vault has no such login, chosen() returns nothing.
    m_selected = id;
    refresh();
}

void PasswordsModel::setNote(const QString& note) {
    m_note = note;
    // Only the foot line depends on the note, so the list is not rebuilt.
    emit changed();
}

void PasswordsModel::shown() {
    m_vault.load();
    // Refreshes whether or not loading made the vault signal a change.
    refresh();
}

void PasswordsModel::refresh() {
    m_list.setSections(sections());
    // Written with the same upperUuid() as the row keys in sections(), otherwise the chosen row
    // would not be found. No selection gives an empty key.
    m_list.setChosenKey(m_selected ? upperUuid(*m_selected) : QString());
    emit changed();
}

QList<Login> PasswordsModel::list() const {
    return m_vault.search().filter(m_query);
}

QList<Login> PasswordsModel::frequent() const {
    return m_vault.search().frequent(kFrequent);
}

QList<Advice> PasswordsModel::advice() const {
    // The audit runs anew on each call against the current time, so the heading, the rows and the
    // per-login advice each pay for a full pass.
    return PasswordAudit::audit(m_vault.items(), Clock::shared().now());
}

QList<Advice> PasswordsModel::advice(const QUuid& id) const {
    QList<Advice> mine;
    for (const Advice& a : advice())
        if (a.login == id) mine.append(a);
    return mine;
}

// For example "anna · example.com", or just "example.com" when the username is empty.
QString PasswordsModel::caption(const Login& login) {
    if (login.username.isEmpty()) return login.domain;
    return login.username + QStringLiteral(" · ") + login.domain;
}

QList<ListSection> PasswordsModel::sections() const {
    const auto rows = [](const QList<Login>& logins) {
        QList<ListRow> out;
        for (const Login& login : logins)
            out.append({upperUuid(login.id), login.title, caption(login)});
        return out;
    };
    QList<ListSection> out;
    // The frequent section appears only without a query and only if it has rows. A frequent login
    // can be listed in the full section too, so the same key may occur twice.
    if (m_query.isEmpty()) {
        const QList<Login> often = frequent();
        if (!often.isEmpty()) out.append({localized(QStringLiteral("Частые")), rows(often)});
    }
    // Added even without rows, so a search that finds nothing still shows its heading.
    out.append(
        {localized(m_query.isEmpty() ? QStringLiteral("Все") : QStringLiteral("Найдено")), rows(list())});
    return out;
}

QString PasswordsModel::adviceHeading() const {
    // Counts all the advice, while adviceRows() stops at kAdviceRows, so the number can exceed the
    // rows shown.
    return fillPlaceholders(localized(QStringLiteral("Советов по паролям: %d")),
                            {QString::number(advice().size())});
}

QList<std::pair<QUuid, QString>> PasswordsModel::adviceRows() const {
    const QList<Advice> all = advice();
    QList<std::pair<QUuid, QString>> out;
    for (qsizetype i = 0; i < std::min(all.size(), kAdviceRows); ++i) {
        const Advice& a = all.at(i);
        // Stays empty if no login in the vault has the advice's id; the row is still added.
        QString title;
        for (const Login& login : m_vault.items())
            if (login.id == a.login) {
                title = login.title;
                break;
            }
        out.append({a.login, QStringLiteral("• ") + title + QStringLiteral(": ") + a.text()});
    }
    return out;
}

// Looks the login up in the vault each time, so an edit shows at once and a removed login gives
// nothing even while its id is still selected.
std::optional<Login> PasswordsModel::chosen() const {
    if (!m_selected) return std::nullopt;
    for (const Login& login : m_vault.items())
        if (login.id == *m_selected) return login;
    return std::nullopt;
}

QString PasswordsModel::placeholder() const {
    if (!m_vault.items().isEmpty()) return localized(QStringLiteral("Выберите запись слева"));
    // A file that did not open (a locked keyring, a missing key) may hold logins: nothing says it is empty.
    if (m_vault.damaged()) return localized(QStringLiteral("Пароли не прочитаны"));
    return localized(QStringLiteral("Паролей пока нет. Нажмите «Добавить» или «Из буфера»."));
}

QString PasswordsModel::footLine() const {
    // Once set, a note replaces the standing line about encryption.
    if (m_note) return *m_note;
    return localized(QStringLiteral("Пароли зашифрованы на этом Маке (AES-256). Ключ — только в Связке "
                                    "ключей. На серверы ничего не уходит."));
}

// Prepares a login with a generated password for the caller; nothing is stored in the vault here.
Login PasswordsModel::newLogin() {
    Login login = Login::make();
    login.password = PasswordGenerator::generate({}).value_or(QString());
    return login;
}

Login PasswordsModel::fromClipboardText(const QString& copied) {
    const QString text = copied.trimmed();
    Login login = Login::make();
    const QChar space = QLatin1Char(' ');
    const QChar at = QLatin1Char('@');
    const QString site = Domains::normalize(text);
    // A leading "http" decides alone. Otherwise the text needs a dot, no space, no @ and at most
    // 79 characters, and its normalized form has to contain a dot as well.
    const bool isSite =
        text.startsWith(QLatin1String("http")) ||
        (text.contains(QLatin1Char('.')) && !text.contains(space) && Text::graphemeCount(text) <= 79 &&
         site.contains(QLatin1Char('.')) && !text.contains(at));
    if (isSite)
        login.domain = site;
    else if (text.contains(at) && !text.contains(space))
        login.username = text;
    else
        login.password = text;
    return login;
}

Login PasswordsModel::fromClipboard(const Clipboard& clipboard) {
    // An empty clipboard passes none of the tests and gives a login with an empty password.
    return fromClipboardText(clipboard.text());
}
