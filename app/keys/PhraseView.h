#pragma once

#include "app/keys/SaveKeySheet.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class Clipboard;
class InkLabel;
class QPushButton;

// The recovery phrase as a numbered grid of words, with a concealed copy that clears itself and a
// sheet that saves it sealed in a key file. Embedded by onboarding after a new phrase is made and by
// the show-key sheet.
class PhraseView final : public QWidget {
    Q_OBJECT

public:
    explicit PhraseView(const QString& phrase, QWidget* parent = nullptr);
    ~PhraseView() override;

    // The copy button's state: true from a copy until the clipboard's minute is over.
    bool copied() const { return m_copied; }
    // The confirmation of the last successful save.
    const std::optional<QString>& saved() const { return m_saved; }
    // The open save sheet, if any.
    SaveKeySheet* sheet() const { return m_sheet; }

    void copy();
    // Opens the save sheet, window-modal; it reports a successful save through the caption.
    void openSaveSheet();

    // Another clipboard and delay in place of the system's and its minute (tests).
    void setClipboard(Clipboard* clipboard, std::chrono::milliseconds delay);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void paintIcons();

    const QString m_phrase;
    bool m_copied = false;
    std::optional<QString> m_saved;
    QPointer<SaveKeySheet> m_sheet;
    Clipboard* m_clipboard = nullptr;
    std::chrono::milliseconds m_delay{0};
    QPushButton* m_copy;
    QPushButton* m_save;
    InkLabel* m_caption;
};
