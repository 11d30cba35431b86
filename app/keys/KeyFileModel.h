#pragma once

#include "app/keys/PhraseModel.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <optional>

// Opening a key file, without its widgets: the chosen file and the typed password; a success hands
// the sealed text on unchanged.
class OpenKeyModel final {
public:
    // Opening keeps the short minimum, so files made under shorter passwords still open.
    static constexpr int minLength = 4;

    struct Form {
        bool chosen = false;
        // The chosen file's name.
        QString fileName;
        bool doneEnabled = false;
        std::optional<QString> error;
    };

    OpenKeyModel() = default;
    ~OpenKeyModel() { m_pass.clear(); }
    OpenKeyModel(const OpenKeyModel&) = delete;
    OpenKeyModel& operator=(const OpenKeyModel&) = delete;

    // The open dialog's answer: a confirmed choice replaces the file (none without an address); a
    // cancelled one changes nothing. The password and message stay.
    void choose(const FileChoice& choice);
    void setPassword(const QString& pass) { m_pass = pass; }
    const std::optional<QString>& file() const { return m_file; }

    Form form() const;

    // The opened text, after which the password is gone; none when nothing is chosen, the file cannot
    // be read (no message), or it does not open under the password ("Wrong password").
    [[nodiscard]] std::optional<QString> open();

private:
    std::optional<QString> m_file;
    QString m_pass;
    std::optional<QString> m_error;
};

// The show-key button's state: the phrase while its sheet is open, read afresh after the owner
// confirms at every press.
class ShowKeyModel final : public QObject {
    Q_OBJECT

public:
    explicit ShowKeyModel(QObject* parent = nullptr);
    ~ShowKeyModel() override;

    const std::optional<QString>& phrase() const { return m_phrase; }

    // Asks the owner every time, then reads the repository password; a refusal, a missing item or one
    // that is not UTF-8 shows nothing.
    QCoro::Task<> press();
    // The sheet closed in any way: the phrase goes.
    void close();

signals:
    void changed();

private:
    std::optional<QString> m_phrase;
};
