#pragma once

#include "app/common/SectionList.h"
#include "app/envvault/EnvBridge.h"
#include "app/envvault/EnvEntry.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Hands a secret to the concealed clipboard; `cleared` runs once the clipboard's minute is over.
using SecretCopy = std::function<void(const QString& text, std::function<void()> cleared)>;

// What the environment tab shows: the index without values, whether helper access is open, the entry
// whose usage sheet is up and the one-line message. Main thread.
class EnvViewModel final : public QObject {
    Q_OBJECT

public:
    explicit EnvViewModel(SecretCopy copy, EnvBridge& bridge = EnvBridge::shared(),
                          QObject* parent = nullptr);

    // The index as last loaded, in file order.
    const QList<EnvEntry>& entries() const { return m_entries; }
    // Helper access was open at the last reload or close.
    bool open() const { return m_open; }
    const std::optional<EnvEntry>& usage() const { return m_usage; }
    void setUsage(std::optional<EnvEntry> entry);
    const std::optional<QString>& message() const { return m_message; }

    // The distinct groups in plain text order (by code point).
    QStringList groups() const;
    static QStringList groups(const QList<EnvEntry>& entries);
    // One section per group, its rows in index order.
    SectionListModel& list() { return m_list; }
    // The first entry named `name`.
    std::optional<EnvEntry> entry(const QString& name) const;

    // The row's second line: the hidden value, the date it was added and the document section.
    static QString caption(const EnvEntry& entry, const QDateTime& now, bool russian);
    // The access row's text and symbol.
    QString accessText() const;
    QString accessSymbol() const;

    // Reads the index and the bridge again; in the test mode opens the sheet ARKEL_OPEN_USAGE names.
    void reload();
    // Withdraws helper access.
    void closeAccess();
    // Asks the owner, then puts the value on the concealed clipboard; a refusal changes nothing.
    QCoro::Task<> copy(EnvEntry entry);

signals:
    void changed();

private:
    void setMessage(std::optional<QString> message);

    SecretCopy m_copy;
    EnvBridge& m_bridge;
    QList<EnvEntry> m_entries;
    bool m_open = false;
    std::optional<EnvEntry> m_usage;
    std::optional<QString> m_message;
    // Moves with every message, so the minute of an earlier copy never clears a later message.
    quint64 m_messageCount = 0;
    SectionListModel m_list;
};

// What the usage sheet shows of one key: its section, where it came from and the project files that
// name it (none while the search runs).
class EnvUsageModel final : public QObject {
    Q_OBJECT

public:
    explicit EnvUsageModel(EnvEntry entry, QObject* parent = nullptr);

    const EnvEntry& entry() const { return m_entry; }
    QString title() const;
    // The source path with the home folder written as "~".
    std::optional<QString> source() const;
    const std::optional<QStringList>& files() const { return m_files; }

    // Searches the projects once; the result stays until the sheet goes.
    QCoro::Task<> search();

signals:
    void changed();

private:
    const EnvEntry m_entry;
    std::optional<QStringList> m_files;
};
