#pragma once

#include "app/common/Settings.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <utility>

// What the keys tab shows and does, without its widgets: the key files found in the backed-up
// folders, the last key backup, the daily run on demand and the restore of every key file from one
// place. One model per showing of the tab; it starts afresh each time.
class KeysModel final : public QObject {
    Q_OBJECT

public:
    struct State {
        // The paths found; none until this showing's search has ended.
        std::optional<QStringList> files;
        std::optional<QUuid> placeId;
        // A restore is under way.
        bool busy = false;
        // The last restore's outcome, shown in place of the hint.
        std::optional<QString> message;
    };

    // What the engine contributes to the look.
    struct Inputs {
        QList<Place> places = {};
        bool running = false;
        std::optional<QDateTime> lastKeysRun = {};
        QString home = {};
    };

    struct Form {
        QString status;
        // The found paths as shown.
        QStringList paths;
        // Picker entries: title of the place's kind, place id.
        QList<std::pair<QString, QUuid>> places;
        // The chosen entry; -1 for none.
        int placeIndex = -1;
        bool backupEnabled = false;
        bool restoreEnabled = false;
        bool spinner = false;
        // The restore's outcome, else the hint.
        QString note;
    };

    static Form form(const State& state, const Inputs& inputs);
    // "Found: 3 · Latest backups: never"; "…" in place of a count that is not known yet.
    static QString statusLine(std::optional<qsizetype> count, const std::optional<QDateTime>& lastKeysRun);
    // `path` with a leading home folder written as "~"; only a whole leading component counts.
    static QString shortPath(const QString& path, const QString& home);

    explicit KeysModel(QObject* parent = nullptr);

    const State& state() const { return m_state; }
    // The look for the engine's current settings, places and run.
    Form form() const;

    // The showing's search, off the main thread; its end chooses the first place when none is chosen.
    // Awaitable; a result that arrives after the model is gone is dropped.
    QCoro::Task<> show();
    // Follows the picker; an id that is not among the places chooses none.
    void choose(const std::optional<QUuid>& placeId);
    // The daily run of both kinds, at once; the engine reports its own outcome.
    void backUp();
    // Restores every key file of the chosen place after the owner confirms; a refusal ends silently.
    QCoro::Task<> restore();

signals:
    void changed();

private:
    State m_state;
};
