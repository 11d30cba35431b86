/*
 * Holds the state behind two key dialogs, without widgets. One model takes a file and a password
 * and returns the opened text, dropping the password on success; the other asks the owner to
 * confirm, then keeps the recovery phrase until its sheet closes.
 */
#include "app/keys/KeyFileModel.h"

#include "app/backup/Engine.h"
#include "app/backup/Recovery.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/security/Lock.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <QPointer>

void OpenKeyModel::choose(const FileChoice& choice) {
    if (!choice.confirmed) return;
    m_file = choice.path.isEmpty() ? std::nullopt : std::optional<QString>(choice.path);
}

OpenKeyModel::Form OpenKeyModel::form() const {
    Form f;
    f.chosen = m_file.has_value();
    if (m_file) f.fileName = Paths::lastComponent(*m_file);
    // Counts what a reader sees as characters, not UTF-16 units: four emoji are enough, though
    // they take eight units or more.
    f.doneEnabled = Text::graphemeCount(m_pass) >= minLength;
    f.error = m_error;
    return f;
}

std::optional<QString> OpenKeyModel::open() {
    if (!m_file) return std::nullopt;
    // A key file holds one sealed phrase or transfer bundle; what is larger is no key file.
    const FileContents contents = readRegularFile(*m_file, KeyFile::maxFileBytes);
    if (contents.status != FileContents::Status::Read) return std::nullopt;
    std::optional<QString> text = KeyFile::open(contents.data, m_pass);
    if (!text) {
        // The password stays after a wrong attempt, so it can be corrected instead of typed anew.
        m_error = localized(QStringLiteral("Неверный пароль"));
        return std::nullopt;
    }
    m_pass.clear();
    return text;
}

ShowKeyModel::ShowKeyModel(QObject* parent)
    : QObject(parent) {}

ShowKeyModel::~ShowKeyModel() {
    m_phrase.reset();
}

QCoro::Task<> ShowKeyModel::press() {
    const QPointer<ShowKeyModel> self(this);
    const QString reason = localized(QStringLiteral("Ключ восстановления"));
    const bool granted = co_await Lock::unlock(reason, true);
    // The model may be destroyed while the owner is being asked; `self` is then null and no member
    // may be touched.
    if (!self || !granted) co_return;
    std::optional<QString> phrase = Engine::password();
    if (!phrase) co_return;
    m_phrase = std::move(phrase);
    emit changed();
}

void ShowKeyModel::close() {
    if (!m_phrase) return;
    m_phrase.reset();
    emit changed();
}
