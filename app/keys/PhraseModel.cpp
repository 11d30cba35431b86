/*
 * Cuts a phrase into numbered cells for the grid, and seals a phrase under a password into a key
 * file. save() runs in a fixed order (password checks, file choice, optional bundle, sealing,
 * writing) and stops at the first step that fails. Failures with something to say leave it in
 * m_error, which form() passes to the sheet. The passwords are cleared after the write, so a
 * failed attempt can be repeated without typing them again.
 */
#include "app/keys/PhraseModel.h"

#include "app/backup/Engine.h"
#include "app/backup/Recovery.h"
#include "app/common/L10n.h"
#include "app/keys/TransferBundle.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>

namespace PhraseGrid {

QStringList words(const QString& phrase) {
    return phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Numbers count the kept pieces: "a  b" with two spaces gives "1. a" and "2. b".
QStringList cells(const QString& phrase) {
    QStringList out;
    const QStringList all = words(phrase);
    for (qsizetype i = 0; i < all.size(); ++i)
        out.append(QString::number(i + 1) + QStringLiteral(". ") + all.at(i));
    return out;
}

} // namespace PhraseGrid

SaveKeyModel::SaveKeyModel(QString phrase)
    : m_phrase(std::move(phrase)) {}

SaveKeyModel::~SaveKeyModel() {
    clear();
}

// Asks the engine on each call, so bundles() follows places added or removed while the sheet is
// open.
bool SaveKeyModel::hasPlaces() {
    return !Engine::shared().settings().places.isEmpty();
}

SaveKeyModel::Form SaveKeyModel::form() const {
    Form f;
    f.showsToggle = hasPlaces();
    f.placeholder = bundles() ? localized(QStringLiteral("Пароль (от 12 символов — в файле ключи облаков)"))
                              : localized(QStringLiteral("Пароль (от 12 символов)"));
    // Looks at the first password alone: 11 characters keep saving off with the hint, 12 turn it
    // on. A differing repeat is reported by save().
    f.saveEnabled = Text::graphemeCount(m_p1) >= minLength;
    if (!f.saveEnabled) f.saveHint = localized(QStringLiteral("Сохранить можно, когда в пароле 12 символов"));
    f.error = m_error;
    return f;
}

std::optional<QString> SaveKeyModel::save(const Chooser& choose) {
    if (m_p1 != m_p2) {
        m_error = localized(QStringLiteral("Пароли не совпадают"));
        return std::nullopt;
    }
    // The button is off below the minimum; nothing shorter is sealed whatever calls this.
    if (Text::graphemeCount(m_p1) < minLength) return std::nullopt;

    const QString name =
        localized(QStringLiteral("Аркел — ключ восстановления")) + QStringLiteral(".arkelkey");
    const QString iCloud = Paths::iCloudDrive();
    const FileChoice choice = choose(name, QFileInfo(iCloud).isDir() ? iCloud : QString());
    // Cancelling sets no error. It also returns without touching a member, which matters because
    // the owning sheet may be deleted while the chooser runs.
    if (!choice.confirmed || choice.path.isEmpty()) return std::nullopt;

    QString text = m_phrase;
    if (bundles()) {
        const Result<QString> bundle = TransferBundle::make(m_phrase);
        if (!bundle.ok()) {
            m_error = bundleFailure(bundle.error());
            return std::nullopt;
        }
        text = bundle.value();
    }
    const Result<QByteArray> sealed = KeyFile::seal(text, m_p1);
    // The readable copy is dropped as soon as it is sealed, ahead of both failure returns below.
    text.clear();
    if (!sealed.ok()) {
        m_error =
            fillPlaceholders(localized(QStringLiteral("Не удалось зашифровать ключ: %@")), {sealed.error()});
        return std::nullopt;
    }
    // The content is sealed: the file gets the permissions any new file of the person gets.
    if (const std::optional<QString> failed =
            writeFileAtomically(choice.path, sealed.value(), defaultFileMode())) {
        m_error =
            fillPlaceholders(localized(QStringLiteral("Не удалось записать файл ключа: %@")), {*failed});
        return std::nullopt;
    }
    clear();
    return fillPlaceholders(localized(QStringLiteral("Сохранено: %@")), {Paths::lastComponent(choice.path)});
}

QString SaveKeyModel::bundleFailure(const QString& reason) {
    // One reason has a sentence of its own; any other is inserted into the general message.
    if (reason == TransferBundle::noKeychain())
        return localized(QStringLiteral("Не удалось прочитать ключи из Связки ключей"));
    return fillPlaceholders(localized(QStringLiteral("Не удалось собрать файл для переноса: %@")), {reason});
}

// Harmless to repeat: it runs after a save, when the sheet closes and again from the destructor.
// The error and the bundle choice stay.
void SaveKeyModel::clear() {
    m_p1.clear();
    m_p2.clear();
}
