#pragma once

#include "platform/FileChoice.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the recovery phrase view shows, without its widgets.
namespace PhraseGrid {

inline constexpr int columns = 4;

// The phrase's words: split at single spaces, empty pieces dropped.
QStringList words(const QString& phrase);
// Each word as shown in the grid, "1. word", numbered without gaps.
QStringList cells(const QString& phrase);

} // namespace PhraseGrid

// The save-key sheet's state and its one action: the password typed twice, and whether the file
// carries the whole setup (places with their cloud keys) or only the phrase. The typed passwords live
// here only, and go on success and when the sheet closes.
class SaveKeyModel final {
public:
    // Every new key file needs this many characters as the person sees them: the phrase alone opens
    // every backup, and a carried file can be attacked offline.
    static constexpr int minLength = 12;

    struct Form {
        QString placeholder;
        bool showsToggle = false;
        bool saveEnabled = false;
        // Why saving is off, while it is.
        std::optional<QString> saveHint;
        std::optional<QString> error;
    };

    // Picks the file to write: the suggested file name and the folder to start in (empty: the
    // dialog's own).
    using Chooser = std::function<FileChoice(const QString& name, const QString& folder)>;

    // What the person reads when the transfer file cannot be made from `reason`, the bundle's own word.
    static QString bundleFailure(const QString& reason);

    explicit SaveKeyModel(QString phrase);
    ~SaveKeyModel();
    SaveKeyModel(const SaveKeyModel&) = delete;
    SaveKeyModel& operator=(const SaveKeyModel&) = delete;

    void setPassword(const QString& p1) { m_p1 = p1; }
    void setRepeat(const QString& p2) { m_p2 = p2; }
    void setWithPlaces(bool on) { m_withPlaces = on; }
    bool withPlaces() const { return m_withPlaces; }
    // The settings hold a place: the file can carry the setup.
    static bool hasPlaces();
    // The file will hold the transfer bundle rather than the bare phrase.
    bool bundles() const { return m_withPlaces && hasPlaces(); }

    Form form() const;

    // Checks the passwords, asks `choose` for the file, seals and writes it. The confirmation to show
    // on success ("Saved: name"), after which the passwords are gone; none while the sheet stays open
    // (with the error to show, when there is one).
    [[nodiscard]] std::optional<QString> save(const Chooser& choose);

    // Forgets the typed passwords.
    void clear();

private:
    const QString m_phrase;
    QString m_p1;
    QString m_p2;
    std::optional<QString> m_error;
    bool m_withPlaces = true;
};
