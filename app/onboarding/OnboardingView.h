#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class OnboardingModel;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

// The first-run screen, shown instead of everything else until setup is done: a new recovery phrase,
// a typed password or a key file leaves the repository password in the Keychain, then setup ends.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingView(QWidget* parent = nullptr);

    const OnboardingModel& model() const { return *m_model; }
    OnboardingModel& model() { return *m_model; }

    // The phrase's words with their copy and save-as-key-file buttons.
    using PhraseViewFactory = std::function<QWidget*(const QString& phrase)>;
    // The key-file opener; it calls `done` with the opened text.
    using KeyFileViewFactory = std::function<QWidget*(std::function<void(const QString& text)> done)>;
    // Replace the views the screens embed (tests); an empty function brings the built-in one back.
    static void setPhraseViewFactory(PhraseViewFactory factory);
    static void setKeyFileViewFactory(KeyFileViewFactory factory);

    // The replace question while it is open.
    QMessageBox* replaceQuestion() const { return m_question; }

signals:
    // Setup is done; the window shows its content now.
    void finished();

private:
    QWidget* startScreen();
    QWidget* phraseScreen();
    QWidget* existingScreen();
    void refresh();
    void askReplace();

    OnboardingModel* m_model;
    QWidget* m_start = nullptr;
    QWidget* m_phrase = nullptr;
    QWidget* m_existing = nullptr;
    QLabel* m_startError = nullptr;
    QLabel* m_existingError = nullptr;
    QLineEdit* m_typed = nullptr;
    QPushButton* m_done = nullptr;
    QVBoxLayout* m_phraseSlot = nullptr;
    QWidget* m_phraseView = nullptr;
    QString m_shownPhrase;
    QMessageBox* m_question = nullptr;
    bool m_announced = false;
    bool m_keyFileChosen = false;
};
