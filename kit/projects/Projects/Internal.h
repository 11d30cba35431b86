#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

// What the scan's steps share.
namespace ProjectsText {

// Byte limits of the files a scan reads.
inline constexpr qint64 kManifestLimit = 200000;
inline constexpr qint64 kProjectLimit = 400000;
inline constexpr qint64 kStringsLimit = 20000;
inline constexpr qint64 kTitleLimit = 4000;

// `source` compiled with Unicode classes; a pattern fixed in the code is kept in a static of its own.
QRegularExpression compiled(const QString& source);
// `source` compiled once per thread, with Unicode classes.
const QRegularExpression& pattern(const QString& source);
// Each first capture of `re` in `text`, in order (matches where it took no part skipped), until
// `take` returns true; true when it did. Matching stops there: most callers want only the first.
template <typename Take> bool eachCapture(const QRegularExpression& re, const QString& text, Take&& take) {
    if (text.isEmpty() || !re.isValid() || re.captureCount() < 1) return false;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart(1) >= 0 && take(match.captured(1))) return true;
    }
    return false;
}
// The first capture of `pattern` in `text`.
std::optional<QString> first(const QRegularExpression& pattern, const QString& text);
std::optional<QString> first(const QString& pattern, const QString& text);
QString expandTilde(const QString& path);
// "~" expanded, ".", ".." and doubled separators resolved.
QString standardised(const QString& path);
bool isFolder(const QString& path);
// True only when a listing of this scan shows that nothing is at `path`.
bool absent(const QString& path);
// Within a scan, lists `folder` (once) so that the questions after paths below it are answered
// from the listing; outside a scan it does nothing.
void knowEntries(const QString& folder);
// The same for folder + "/" + name.
bool absentIn(const QString& folder, QStringView name);
// LMProjectsScan::exists of folder + "/" + name.
bool existsIn(const QString& folder, QStringView name);
bool existsIn(const QString& folder, QLatin1String name);
// LMProjectsScan::read of folder + "/" + name.
QString readIn(const QString& folder, QStringView name, qint64 limit);
QString readIn(const QString& folder, QLatin1String name, qint64 limit);

// For its lifetime on this thread, folder listings are kept and answer what they can of the
// questions after paths; the outermost scope owns them.
class ScanScope {
public:
    ScanScope();
    ~ScanScope();
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

private:
    bool m_owner;
};
// Each blank-separated word with its first letter upper case and the rest lower case.
QString capitalised(const QString& text);

} // namespace ProjectsText
