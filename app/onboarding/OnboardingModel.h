#pragma once

#include <QObject>
#include <QString>

#include <optional>

// What the first-run screen shows and does: leave a repository password in the Keychain, then finish
// setup. Widget-free, so tests drive it without a window. Main thread only.
class OnboardingModel final : public QObject {
    Q_OBJECT

public:
    enum class Screen { start, phrase, existing };

    explicit OnboardingModel(QObject* parent = nullptr);

    Screen screen() const;
    // The new recovery phrase while it is shown.
    const std::optional<QString>& phrase() const { return m_phrase; }
    bool existing() const { return m_existing; }
    const QString& typed() const { return m_typed; }
    // The question whether to keep the password already on this computer.
    bool askReplace() const { return m_askReplace; }
    const std::optional<QString>& saveError() const { return m_saveError; }
    bool finished() const { return m_finished; }

    // "Get Started": asks the replace question when a password is stored, else creates one.
    void start();
    // A new phrase stored as the repository password; the error text when the Keychain did not keep it.
    void create();
    // Ends setup: the default source, setupDone, the window unlocked, the login item.
    void finish();
    // The replace question went away without an answer.
    void dismissReplace();

    void showExisting();
    // Back to the start screen; the typed text stays for a later visit.
    void cancelExisting();
    void setTyped(const QString& typed);
    // "Done" needs at least 8 characters as the person sees them and something to store.
    bool canSubmit() const;
    // Stores the typed password and finishes; stays with the error when it was not kept.
    void submitTyped();
    // The text an opened key file held: a transfer bundle is applied, anything else is the password.
    void keyFileOpened(const QString& text);

signals:
    void changed();

private:
    // Finishes unless `error` is set, which then shows.
    void finishUnless(const std::optional<QString>& error);

    std::optional<QString> m_phrase;
    bool m_existing = false;
    QString m_typed;
    bool m_askReplace = false;
    std::optional<QString> m_saveError;
    bool m_finished = false;
};
