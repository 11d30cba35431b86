#pragma once

#include "app/common/SectionList.h"
#include "app/envvault/EnvModel.h"
#include "app/passwords/Passwords.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class Clipboard;

// Hands the window's foot-line message on.
using NoteSink = std::function<void(const QString& note)>;

// The copy message of the password views: "Copied: <what>. The clipboard clears itself in 60 seconds."
// with `what` a Russian label, looked up.
QString copiedNote(const QString& what);

// What the generator sheet shows: its options and the password drawn for them. Every change of the
// options draws again.
class GeneratorModel {
public:
    static constexpr qint64 kShortest = 8;
    static constexpr qint64 kLongest = 64;

    GeneratorModel();

    const PasswordGenerator::Options& options() const { return m_options; }
    const QString& value() const { return m_value; }
    // Draws again when `options` differ; the length is held within 8…64.
    void setOptions(PasswordGenerator::Options options);
    void setLength(qint64 length);
    // "Ещё вариант".
    void another();
    QString lengthText() const;
    int bits() const;
    QString strengthText() const;
    // Puts the password on the concealed clipboard; gives the window's note.
    QString copy(const SecretCopy& copy) const;

private:
    PasswordGenerator::Options m_options;
    QString m_value;
};

// The strength line of a password: its text and whether it is drawn in orange (the weak rule).
QString strengthText(const QString& password);

// What the detail pane shows of one login. The reveal flag goes back to hidden whenever another login
// is shown; the delete question keeps its state.
class LoginDetailModel {
public:
    static constexpr qsizetype kMostBullets = 16;

    LoginDetailModel(Login login, QList<Advice> advice);

    const Login& login() const { return m_login; }
    const QList<Advice>& advice() const { return m_advice; }
    // Another login (or this one again, changed): reveal resets only when the id changes.
    void show(Login login, QList<Advice> advice);

    bool reveal() const { return m_reveal; }
    void toggleReveal() { m_reveal = !m_reveal; }
    bool askDelete() const { return m_askDelete; }
    void setAskDelete(bool ask) { m_askDelete = ask; }

    // A field's value as shown: "—" for an empty one.
    static QString shown(const QString& value);
    // The hidden password: one bullet per character, at most 16; "—" when empty.
    static QString bullets(const QString& password);
    QString password() const;
    // Orange: the password is weak.
    static bool orange(const QString& password);

    // Copies `value`, counts a use of the login in `vault` and gives the note for `label` (Russian).
    QString copy(const SecretCopy& copy, PasswordVault& vault, const QString& value,
                 const QString& label) const;
    // The delete confirmation's action; the vault's answer is not looked at.
    void remove(PasswordVault& vault) const;

private:
    Login m_login;
    QList<Advice> m_advice;
    bool m_reveal = false;
    bool m_askDelete = false;
};

// What the login editor shows and saves: its own copy of the login and its failure text.
class LoginEditorModel {
public:
    explicit LoginEditorModel(Login login);

    Login& login() { return m_login; }
    const Login& login() const { return m_login; }
    const std::optional<QString>& error() const { return m_error; }

    // A password, and a name that is not blank or a site that normalises to something.
    bool canSave() const;
    static bool canSave(const Login& login);
    // The weak tip under the password field.
    bool weakTip() const;
    void generate();
    // Stores the login; on a refusal sets the failure text. True when stored.
    [[nodiscard]] bool save(PasswordVault& vault);

private:
    Login m_login;
    std::optional<QString> m_error;
};

// What the passwords window shows: the vault's logins as sections, the advice, the chosen login and
// the foot line. Lists, advice and sections are made afresh from the vault on every change.
class PasswordsModel final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kFrequent = 5;
    static constexpr qsizetype kAdviceRows = 4;

    explicit PasswordsModel(PasswordVault& vault = PasswordVault::shared(), QObject* parent = nullptr);

    PasswordVault& vault() { return m_vault; }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    const std::optional<QUuid>& selected() const { return m_selected; }
    void select(const QUuid& id);
    const std::optional<QString>& note() const { return m_note; }
    void setNote(const QString& note);

    // Each time the window is shown: the vault reads its file again.
    void shown();

    QList<Login> list() const;
    QList<Login> frequent() const;
    QList<Advice> advice() const;
    // The advice of one login, in audit order.
    QList<Advice> advice(const QUuid& id) const;
    // "Частые" (only without a query) and "Все" or "Найдено".
    QList<ListSection> sections() const;
    SectionListModel& listModel() { return m_list; }
    // The heading of the advice panel and its first rows ("• title: tip"), each with its login.
    QString adviceHeading() const;
    QList<std::pair<QUuid, QString>> adviceRows() const;
    // The chosen login when the vault still has it.
    std::optional<Login> chosen() const;
    // The pane's text when no login is shown.
    QString placeholder() const;
    QString footLine() const;

    // "Добавить": a new login with a generated password.
    static Login newLogin();
    // "Из буфера": a new login with the clipboard's text as its site, user name or password.
    static Login fromClipboardText(const QString& text);
    static Login fromClipboard(const Clipboard& clipboard);
    // The list row's second line.
    static QString caption(const Login& login);

signals:
    void changed();

private:
    void refresh();

    PasswordVault& m_vault;
    QString m_query;
    std::optional<QUuid> m_selected;
    std::optional<QString> m_note;
    SectionListModel m_list;
};
