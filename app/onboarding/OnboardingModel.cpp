/*
 * Keeps the state of the first run and leads each way through it, whether a new phrase, the kept
 * password, a typed one or a key file, to finish(). A password is stored before finish() runs, and
 * a failure to store it stays on the current screen as an error. The view reads the state again at
 * each changed().
 */
#include "app/onboarding/OnboardingModel.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "app/keys/TransferBundle.h"
#include "platform/LoginItem.h"
#include "platform/Text.h"

OnboardingModel::OnboardingModel(QObject* parent)
    : QObject(parent) {}

OnboardingModel::Screen OnboardingModel::screen() const {
    // A phrase outranks the existing-password screen, so a new one is shown whatever was open
    // before.
    if (m_phrase) return Screen::phrase;
    if (m_existing) return Screen::existing;
    return Screen::start;
}

void OnboardingModel::start() {
    // Only a value that reads as text counts: anything else cannot serve as the password.
    if (Engine::password()) {
        // Nothing is stored yet: the answer arrives as finish(), create() or dismissReplace().
        m_askReplace = true;
        emit changed();
        return;
    }
    create();
}

void OnboardingModel::create() {
    m_askReplace = false;
    if (const std::optional<QString> phrase = Engine::shared().createPassword()) {
        m_phrase = phrase;
        m_saveError.reset();
    } else {
        m_saveError = localized(QStringLiteral("Не удалось сохранить пароль в Связке ключей"));
    }
    emit changed();
}

void OnboardingModel::finish() {
    m_askReplace = false;
    m_phrase.reset();
    Engine& engine = Engine::shared();
    engine.addDefaultSources();
    // Read again: the default source was just added by its own assignment.
    Settings settings = engine.settings();
    settings.setupDone = true;
    engine.setSettings(settings);
    Nav::shared().setLocked(false);
    // Starting at login is a convenience; setup is complete without it.
    (void)LoginItem::registerApp();
    m_finished = true;
    emit changed();
}

void OnboardingModel::dismissReplace() {
    // After an answer the flag is already down, and closing the question causes no second
    // changed().
    if (!m_askReplace) return;
    m_askReplace = false;
    emit changed();
}

void OnboardingModel::showExisting() {
    m_existing = true;
    emit changed();
}

void OnboardingModel::cancelExisting() {
    m_existing = false;
    emit changed();
}

void OnboardingModel::setTyped(const QString& typed) {
    if (typed == m_typed) return;
    m_typed = typed;
    emit changed();
}

// Graphemes count what is seen: "e" with a combining accent is one.
bool OnboardingModel::canSubmit() const {
    // Blanks alone would store nothing and leave setup without a password.
    return Text::graphemeCount(m_typed) >= 8 && Engine::normalizedPassword(m_typed).has_value();
}

void OnboardingModel::submitTyped() {
    if (!canSubmit()) return;
    const QString typed = m_typed;
    // Cleared before the attempt, so a password that fails must be typed again; finishUnless()
    // emits the change either way.
    m_typed.clear();
    finishUnless(Engine::shared().usePassword(typed));
}

void OnboardingModel::keyFileOpened(const QString& text) {
    if (const std::optional<TransferBundle> bundle = TransferBundle::parse(text))
        finishUnless(bundle->apply());
    else
        finishUnless(Engine::shared().usePassword(text));
}

void OnboardingModel::finishUnless(const std::optional<QString>& error) {
    if (error) {
        m_saveError = error;
        emit changed();
        return;
    }
    m_saveError.reset();
    finish();
}
