#pragma once

#include <QString>

// The system clipboard as the application's secrets use it.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Replaces the contents with `text` as plain text, marked for clipboard managers as a secret
    // they should not record (KDE's "x-kde-passwordManagerHint", which Klipper and others honour).
    virtual void setSecret(const QString& text) = 0;
    // Replaces the contents with `text` as plain text that clipboard managers may keep (an address).
    virtual void setText(const QString& text) = 0;
    // Moves whenever the contents change, whoever changed them; compared, never interpreted.
    virtual quint64 changeCount() const = 0;
    virtual void clear() = 0;
    // The plain text it holds; empty when it holds none.
    virtual QString text() const = 0;

    // The system clipboard; needs a QGuiApplication.
    static Clipboard& system();
};

// Test double: holds the contents in memory; `copyElsewhere` stands for another program's copy.
class TestClipboard final : public Clipboard {
public:
    void setSecret(const QString& text) override;
    void setText(const QString& text) override;
    quint64 changeCount() const override { return m_count; }
    void clear() override;
    QString text() const override { return m_text; }

    void copyElsewhere(const QString& text);
    bool concealed() const { return m_concealed; }

private:
    QString m_text;
    bool m_concealed = false;
    quint64 m_count = 0;
};
