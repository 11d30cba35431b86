#include "kit/projects/Projects.h"
#include "kit/projects/Projects/Internal.h"

#include "platform/AtomicFile.h"
#include "platform/Fd.h"
#include "platform/FolderEntries.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct Settings {
    std::mutex mutex;
    std::optional<QString> root, gamesFile, specsFile;
    QSet<QString> skip{
        QStringLiteral("tz"),
        QStringLiteral("axis-kit"),
        QStringLiteral("axis-os"),
        QStringLiteral("axis-os-знания"),
        QStringLiteral("tessa-works"),
        QStringLiteral("supabase"),
        QStringLiteral("lumora"),
        QStringLiteral("ideas"),
        QStringLiteral("proverka-korvany"),
        QStringLiteral("proverka-korvany-2"),
        QStringLiteral("тест"),
        QStringLiteral("тес"),
        QStringLiteral("node_modules"),
        QStringLiteral("build"),
    };
    QSet<QString> gameFolders, notGames;
};

Settings& settings() {
    static Settings s;
    return s;
}

QString setting(std::optional<QString>& slot, const char* underHome) {
    if (!slot) slot = Paths::home() + QLatin1String(underHome);
    return *slot;
}

// An incomplete UTF-8 sequence at the end of `data` (what a cut at a byte limit leaves), dropped.
void dropCutSequence(QByteArray& data) {
    const qsizetype size = data.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, size); ++back) {
        const auto byte = static_cast<unsigned char>(data[size - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) data.truncate(size - back);
        return;
    }
}

// `cut`: the data ends at a read limit, which may fall inside a code unit or between the two halves
// of a surrogate pair; what the cut left of them is dropped.
std::optional<QString> utf16(QByteArray data, bool cut) {
    const bool little = data.startsWith("\xFF\xFE");
    const bool big = data.startsWith("\xFE\xFF");
    if (little || big) data.remove(0, 2);
    if (cut) {
        if (data.size() % 2 != 0) data.chop(1);
        const qsizetype size = data.size();
        if (size >= 2) {
            const auto high = static_cast<unsigned char>(data[little ? size - 1 : size - 2]);
            if (high >= 0xD8 && high <= 0xDB) data.chop(2);
        }
    }
    if (data.size() % 2 != 0) return std::nullopt;
    QStringDecoder decoder(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                           QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError()) return std::nullopt;
    // Unpaired surrogates are no text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) return std::nullopt;
    }
    return text;
}

// Lookups by a view into a longer path: asking after a path's parent copies nothing. (Qt hashes with
// its fast hardware hash only under a seed.)
struct ViewHash {
    using is_transparent = void;
    size_t operator()(QStringView text) const noexcept { return qHash(text, QHashSeed::globalSeed()); }
};
struct ViewEqual {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
};

struct Folder;
// One entry of a listing: its type (a dirent type) and, once this scan has listed it, the folder.
struct Entry {
    unsigned char type = DT_UNKNOWN;
    Folder* folder = nullptr;
    // The text read from it and the limit it was read with (-1: none read yet).
    qint64 limit = -1;
    QString text;
};
// Two texts alike, unit for unit.
bool same(QStringView a, QStringView b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), size_t(a.size()) * sizeof(QChar)) == 0;
}

// A folder's entries, in an order of their own (length, then units) that finds a name by halving.
class Listing {
public:
    using Item = std::pair<QString, Entry>;

    void add(QString name, unsigned char type) {
        m_items.push_back({std::move(name), Entry{type, nullptr, -1, {}}});
    }
    // Once every entry is in. Names that decode alike (bytes that are no UTF-8) count once, as the
    // first of them listed.
    void order() {
        std::stable_sort(m_items.begin(), m_items.end(),
                         [](const Item& a, const Item& b) { return less(a.first, b.first); });
        m_items.erase(std::unique(m_items.begin(), m_items.end(),
                                  [](const Item& a, const Item& b) { return same(a.first, b.first); }),
                      m_items.end());
        // A long listing (the projects folder's own) is asked after most: a table finds its names
        // without halving through it.
        if (m_items.size() <= kHalvingAtMost) return;
        size_t size = 1;
        while (size < m_items.size() * 2)
            size <<= 1;
        m_table.assign(size, -1);
        for (size_t i = 0; i < m_items.size(); ++i) {
            size_t slot = slotOf(m_items[i].first);
            while (m_table[slot] >= 0)
                slot = (slot + 1) & (size - 1);
            m_table[slot] = qsizetype(i);
        }
    }
    Entry* find(QStringView name) {
        if (!m_table.empty()) {
            for (size_t slot = slotOf(name);; slot = (slot + 1) & (m_table.size() - 1)) {
                const qsizetype at = m_table[slot];
                if (at < 0) return nullptr;
                if (same(m_items[size_t(at)].first, name)) return &m_items[size_t(at)].second;
            }
        }
        const auto it =
            std::lower_bound(m_items.begin(), m_items.end(), name,
                             [](const Item& item, QStringView key) { return less(item.first, key); });
        return it != m_items.end() && same(it->first, name) ? &it->second : nullptr;
    }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    static constexpr size_t kHalvingAtMost = 32;
    size_t slotOf(QStringView name) const {
        return qHash(name, QHashSeed::globalSeed()) & (m_table.size() - 1);
    }
    static bool less(QStringView a, QStringView b) {
        if (a.size() != b.size()) return a.size() < b.size();
        return std::memcmp(a.data(), b.data(), size_t(a.size()) * sizeof(QChar)) < 0;
    }
    std::vector<Item> m_items;
    // Places in m_items by the name's hash, -1 where none; empty for a short listing.
    std::vector<qsizetype> m_table;
};

// A folder that one scan has listed, or found it could not list.
struct Folder {
    QString path;
    // The nearest folder above it that this scan had listed when it listed this one.
    Folder* up = nullptr;
    // Kept open while the scan runs (as many as the budget allows): what lies below is opened
    // relative to it, without walking the whole path again.
    Fd fd;
    // False: not a folder that could be listed; nothing below it counts as there.
    bool listed = false;
    // Folders further below listed without the ones between: the way down from here may lead to
    // a listing that its entries do not.
    std::vector<Folder*> deeper;
    Listing names;
    // What the markers found from the listing, once asked.
    std::optional<QStringList> tzFiles;
    std::optional<QString> readme;
};

// Folders a scan keeps open at most: far fewer than a process may have, whatever else it holds.
constexpr int kKeptFolders = 128;

// The folders one scan has listed: a scan asks after far more paths than exist, and most of them are
// answered by a listing it made already.
struct ScanCache {
    std::unordered_map<QString, std::unique_ptr<Folder>, ViewHash, ViewEqual> folders;
    // The texts read, by path and limit: the same manifest is looked at by several steps.
    QHash<std::pair<QString, qint64>, QString> texts;
    // Where the last question was answered from: questions come in runs below one project.
    Folder* last = nullptr;
    // The folders last asked after by the names in them (a project's own, its app's, a base of
    // its names), each with its listing; the oldest gives way.
    struct Asked {
        QString path;
        Folder* folder = nullptr;
    };
    std::array<Asked, 4> asked;
    size_t nextAsked = 0;
    int kept = 0;
};
thread_local ScanCache* activeCache = nullptr;

// Where what follows `folder` + "/" begins in `path`, or -1 when `path` does not lie below it.
qsizetype restAfter(QStringView path, const QString& folder) {
    if (folder.size() == 1 && folder[0] == u'/') return path.size() > 1 && path[0] == u'/' ? 1 : -1;
    const qsizetype size = folder.size();
    return path.size() > size + 1 && path[size] == u'/' && same(path.first(size), folder) ? size + 1 : -1;
}

enum class Known { absent, file, folder, unknown };

// What the scan's listings say of a path, and the deepest listed folder above it, from which what is
// left to ask goes to the file system.
struct Located {
    Known kind = Known::unknown;
    Folder* base = nullptr;
    // The path's own entry in its folder's listing.
    Entry* entry = nullptr;
};

// The deepest folder listed so far that lies above `path`.
Folder* listedAbove(QStringView path) {
    ScanCache& cache = *activeCache;
    if (Folder* last = cache.last) {
        // The folders above the last one each begin its path: one comparison tells which of them
        // begin this one.
        const QString& lastPath = last->path;
        const qsizetype most = std::min(path.size(), lastPath.size());
        const qsizetype common =
            std::mismatch(path.begin(), path.begin() + most, lastPath.begin()).first - path.begin();
        for (Folder* f = last; f; f = f->up) {
            const qsizetype size = f->path.size();
            if (size > common) continue;
            const bool top = size == 1 && f->path[0] == u'/';
            if (top ? path.size() > 1 : path.size() > size + 1 && path[size] == u'/') return f;
        }
    }
    for (qsizetype slash = path.size() - 1; slash > 0; --slash) {
        if (path[slash] != u'/') continue;
        const auto it = cache.folders.find(path.first(slash));
        if (it != cache.folders.end()) return it->second.get();
    }
    if (path.size() > 1 && path[0] == u'/') {
        const auto it = cache.folders.find(QStringView(u"/"));
        if (it != cache.folders.end()) return it->second.get();
    }
    return nullptr;
}

// The deepest of the folders listed further below `folder` that lies above `path`.
Folder* listedBetween(QStringView path, const Folder* folder) {
    Folder* found = nullptr;
    for (Folder* f : folder->deeper)
        if ((!found || f->path.size() > found->path.size()) && restAfter(path, f->path) >= 0) found = f;
    return found;
}

// What the scan's listings so far say about `path`, without asking the file system.
// What the listings say of `path`, found on the way down from `folder` (listed, above it), whose
// part of the path ends before `at`.
Located descend(QStringView path, Folder* folder, qsizetype at) {
    for (;;) {
        // The next question is most likely asked in the same folder.
        if (folder->listed) activeCache->last = folder;
        if (!folder->listed) return {Known::absent, folder};
        qsizetype end = at;
        while (end < path.size() && path[end] != u'/')
            ++end;
        const bool final = end == path.size();
        const QStringView name = path.sliced(at, end - at);
        // Spellings a listing cannot answer: the file system resolves them.
        if (name.isEmpty() ||
            (name[0] == u'.' && (name.size() == 1 || (name.size() == 2 && name[1] == u'.'))))
            return {Known::unknown, nullptr};
        Entry* const entry = folder->names.find(name);
        if (!entry) return {Known::absent, folder};
        const unsigned char type = entry->type;
        if (final) {
            if (type == DT_DIR) return {Known::folder, folder, entry};
            if (type == DT_REG) return {Known::file, folder, entry};
            // A link, or a file system that does not say.
            return {Known::unknown, folder, entry};
        }
        if (type == DT_REG) return {Known::absent, folder};
        Folder* next = entry->folder;
        if (!next && !folder->deeper.empty()) next = listedBetween(path, folder);
        if (!next) return {Known::unknown, folder};
        at = restAfter(path, next->path);
        folder = next;
    }
}

Located locate(QStringView path) {
    if (!activeCache) return {};
    Folder* folder = listedAbove(path);
    if (!folder) return {};
    return descend(path, folder, restAfter(path, folder->path));
}

// The listed folder at `folder` when it was asked after lately by this very text (the copy kept
// keeps its characters from being reused for another).
Folder* askedLately(const QString& folder) {
    for (const ScanCache::Asked& asked : activeCache->asked)
        if (asked.folder && asked.path.constData() == folder.constData() &&
            asked.path.size() == folder.size())
            return asked.folder;
    return nullptr;
}

// The same as locate for `path`, which is `folder` + "/" + a name: questions come in runs about names
// in one folder, and the folder's own place in the listings is looked up once for the run.
Located locateIn(const QString& folder, QStringView path) {
    if (!activeCache) return {};
    ScanCache& cache = *activeCache;
    Folder* listed = askedLately(folder);
    if (!listed) {
        const Located where = locate(folder);
        // Nothing lies below what is missing or a file.
        if (where.kind == Known::absent || where.kind == Known::file) return {Known::absent, where.base};
        if (!where.entry || !where.entry->folder) return locate(path);
        listed = where.entry->folder;
        cache.asked[cache.nextAsked] = {folder, listed};
        cache.nextAsked = (cache.nextAsked + 1) % cache.asked.size();
    }
    return descend(path, listed, folder.size() + 1);
}

Known known(QStringView path) {
    return locate(path).kind;
}

// The open folder to ask about `path` from, with the name relative to it, given the deepest listed
// folder above it: the nearest one above that is kept open, else the whole path.
std::pair<int, QByteArray> opener(QStringView path, const Folder* base) {
    for (const Folder* f = base; f; f = f->up)
        if (f->fd) return {f->fd.get(), path.sliced(restAfter(path, f->path)).toLocal8Bit()};
    return {AT_FDCWD, path.toLocal8Bit()};
}

bool statAt(QStringView path, const Folder* base, struct stat& st) {
    if (path.isEmpty()) return false;
    const auto [folder, name] = opener(path, base);
    return ::fstatat(folder, name.constData(), &st, 0) == 0;
}

bool existsLocated(QStringView path, const Located& where) {
    switch (where.kind) {
    case Known::absent:
        return false;
    case Known::file:
    case Known::folder:
        return true;
    case Known::unknown:
        break;
    }
    struct stat st {};
    return statAt(path, where.base, st);
}

bool existsAt(QStringView path) {
    return existsLocated(path, locate(path));
}

// The entries of the folder `name` names inside `at` (or a whole path), with each entry's type;
// none when it cannot be listed. `keep`, when given, takes the open folder.
std::optional<Listing> listFolder(int at, const QByteArray& name, Fd* keep) {
    Fd fd(::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    Listing names;
    forEachEntry(fd.get(),
                 [&](const char* entry, unsigned char type) { names.add(QFile::decodeName(entry), type); });
    names.order();
    if (keep) *keep = std::move(fd);
    return names;
}

// The folder at `path` as this scan has listed it, listing it now when it has not; none when the
// listings show nothing to list there (asked again, they say it again).
Folder* folderAt(const QString& path) {
    ScanCache& cache = *activeCache;
    if (Folder* listed = askedLately(path)) return listed;
    const Located where = locate(path);
    if (where.entry && where.entry->folder) return where.entry->folder;
    if (where.kind == Known::absent || where.kind == Known::file) return nullptr;
    if (const auto it = cache.folders.find(QStringView(path)); it != cache.folders.end())
        return it->second.get();
    auto folder = std::make_unique<Folder>();
    folder->path = path;
    folder->up = listedAbove(path);
    {
        const auto [at, name] = opener(path, where.base);
        Fd fd;
        std::optional<Listing> names = listFolder(at, name, cache.kept < kKeptFolders ? &fd : nullptr);
        if (names) {
            folder->listed = true;
            folder->names = std::move(*names);
        }
        if (fd) {
            folder->fd = std::move(fd);
            ++cache.kept;
        }
    }
    // Reached from its parent's listing from now on.
    if (Folder* parent = folder->up; parent && parent->listed) {
        const qsizetype at = restAfter(path, parent->path);
        Entry* const entry =
            path.indexOf(u'/', at) < 0 ? parent->names.find(QStringView(path).sliced(at)) : nullptr;
        if (entry)
            entry->folder = folder.get();
        else
            parent->deeper.push_back(folder.get());
    }
    Folder* out = folder.get();
    cache.folders.emplace(path, std::move(folder));
    return out;
}

// folder + "/" + name, put together in a buffer kept for the next one: most of the paths a scan asks
// after are answered at once, and need no text of their own.
template <typename Name> QStringView below(const QString& folder, const Name& name) {
    thread_local QString path;
    path.resize(0);
    path.append(folder).append(u'/').append(name);
    return path;
}

template <typename Name> bool contains(const QString& folder, const Name& name) {
    const QStringView path = below(folder, name);
    return existsLocated(path, locateIn(folder, path));
}

QString pubspecName(const QString& pubspec) {
    static const QRegularExpression name = ProjectsText::compiled(QStringLiteral("(?m)^name:\\s*(\\S+)"));
    return ProjectsText::first(name, pubspec).value_or(QString());
}

QString stripped(QString text) {
    return text.toLower().remove(u'-').remove(u'_');
}

} // namespace

QRegularExpression ProjectsText::compiled(const QString& source) {
    QRegularExpression re(source, QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

const QRegularExpression& ProjectsText::pattern(const QString& source) {
    thread_local QHash<QString, QRegularExpression> patterns;
    auto it = patterns.find(source);
    if (it == patterns.end()) it = patterns.insert(source, compiled(source));
    return *it;
}

std::optional<QString> ProjectsText::first(const QRegularExpression& pattern, const QString& text) {
    std::optional<QString> found;
    eachCapture(pattern, text, [&](const QString& capture) {
        found = capture;
        return true;
    });
    return found;
}

std::optional<QString> ProjectsText::first(const QString& pattern, const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return first(ProjectsText::pattern(pattern), text);
}

QString ProjectsText::expandTilde(const QString& path) {
    if (path == u"~" || path.startsWith(u"~/")) return Paths::home() + path.mid(1);
    return path;
}

QString ProjectsText::standardised(const QString& path) {
    return QDir::cleanPath(expandTilde(path));
}

ProjectsText::ScanScope::ScanScope()
    : m_owner(!activeCache) {
    if (m_owner) activeCache = new ScanCache;
}

ProjectsText::ScanScope::~ScanScope() {
    if (!m_owner) return;
    delete activeCache;
    activeCache = nullptr;
}

bool ProjectsText::absent(const QString& path) {
    return known(path) == Known::absent;
}

bool ProjectsText::absentIn(const QString& folder, QStringView name) {
    const QStringView path = below(folder, name);
    return locateIn(folder, path).kind == Known::absent;
}

bool ProjectsText::existsIn(const QString& folder, QStringView name) {
    return contains(folder, name);
}

bool ProjectsText::existsIn(const QString& folder, QLatin1String name) {
    return contains(folder, name);
}

bool ProjectsText::isFolder(const QString& path) {
    const Located where = locate(path);
    switch (where.kind) {
    case Known::absent:
    case Known::file:
        return false;
    case Known::folder:
        return true;
    case Known::unknown:
        break;
    }
    struct stat st {};
    return statAt(path, where.base, st) && S_ISDIR(st.st_mode);
}

QString ProjectsText::capitalised(const QString& text) {
    QStringList words = text.split(u' ');
    for (QString& word : words)
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(u' ');
}

namespace {

template <typename T> T get(T Settings::*member) {
    Settings& s = settings();
    const std::lock_guard lock(s.mutex);
    return s.*member;
}

template <typename T, typename V> void put(T Settings::*member, const V& value) {
    Settings& s = settings();
    const std::lock_guard lock(s.mutex);
    s.*member = value;
}

QString path(std::optional<QString> Settings::*member, const char* underHome) {
    Settings& s = settings();
    const std::lock_guard lock(s.mutex);
    return setting(s.*member, underHome);
}

} // namespace

QString LMProjectsScan::root() {
    return path(&Settings::root, "/Projects");
}
void LMProjectsScan::setRoot(const QString& folder) {
    put(&Settings::root, folder);
}
QString LMProjectsScan::gamesFile() {
    return path(&Settings::gamesFile, "/.tessa-works/external-projects.json");
}
void LMProjectsScan::setGamesFile(const QString& file) {
    put(&Settings::gamesFile, file);
}
QString LMProjectsScan::specsFile() {
    return path(&Settings::specsFile, "/Library/Caches/Lumora/specs.json");
}
void LMProjectsScan::setSpecsFile(const QString& file) {
    put(&Settings::specsFile, file);
}
QSet<QString> LMProjectsScan::skip() {
    return get(&Settings::skip);
}
void LMProjectsScan::setSkip(const QSet<QString>& names) {
    put(&Settings::skip, names);
}
QSet<QString> LMProjectsScan::gameFolders() {
    return get(&Settings::gameFolders);
}
void LMProjectsScan::setGameFolders(const QSet<QString>& names) {
    put(&Settings::gameFolders, names);
}
QSet<QString> LMProjectsScan::notGames() {
    return get(&Settings::notGames);
}
void LMProjectsScan::setNotGames(const QSet<QString>& names) {
    put(&Settings::notGames, names);
}

const QStringList& LMProjectsScan::flutterSubs() {
    static const QStringList subs{QString(),
                                  QStringLiteral("/app"),
                                  QStringLiteral("/mobile"),
                                  QStringLiteral("/flutter"),
                                  QStringLiteral("/client"),
                                  QStringLiteral("/phone"),
                                  QStringLiteral("/game")};
    return subs;
}

bool LMProjectsScan::exists(const QString& path) {
    return existsAt(path);
}

namespace {

// LMProjectsScan::read of `path`, with what the listings say of it.
QString readLocated(QStringView path, const Located& where, qint64 limit) {
    if (path.isEmpty() || where.kind == Known::absent) return {};
    const auto decode = [&] {
        const auto [folder, name] = opener(path, where.base);
        const FileContents file = readRegularFileStartAt(folder, name, limit);
        if (file.status != FileContents::Status::Read) return QString();
        const bool cut = file.data.size() == limit;
        QByteArray utf8 = file.data;
        if (cut) dropCutSequence(utf8);
        if (std::optional<QString> text = strictUtf8(utf8)) return *text;
        return utf16(file.data, cut).value_or(QString());
    };
    if (!activeCache) return decode();
    if (Entry* entry = where.entry) {
        if (entry->limit == limit) return entry->text;
        if (entry->limit < 0) {
            entry->text = decode();
            entry->limit = limit;
            return entry->text;
        }
    }
    const std::pair key{path.toString(), limit};
    auto it = activeCache->texts.constFind(key);
    if (it == activeCache->texts.constEnd()) it = activeCache->texts.insert(key, decode());
    return *it;
}

} // namespace

QString LMProjectsScan::read(const QString& path, qint64 limit) {
    return readLocated(path, locate(path), limit);
}

QString ProjectsText::readIn(const QString& folder, QStringView name, qint64 limit) {
    const QStringView path = below(folder, name);
    return readLocated(path, locateIn(folder, path), limit);
}

QString ProjectsText::readIn(const QString& folder, QLatin1String name, qint64 limit) {
    const QStringView path = below(folder, name);
    return readLocated(path, locateIn(folder, path), limit);
}

QStringList LMProjectsScan::all(const QString& pattern, const QString& text) {
    if (text.isEmpty()) return {};
    QStringList found;
    ProjectsText::eachCapture(ProjectsText::pattern(pattern), text, [&](const QString& capture) {
        found.append(capture);
        return false;
    });
    return found;
}

namespace {

// Calls `visit` with the name and type (a dirent type) of each of the folder's entries, in the order
// `entries` gives them.
template <typename Visit> void eachTypedEntry(const QString& folder, Visit&& visit) {
    if (folder.isEmpty()) return;
    const auto walk = [&](const Listing& listing) {
        for (const auto& [name, entry] : listing)
            visit(name, entry.type);
    };
    if (!activeCache) {
        if (const std::optional<Listing> listing = listFolder(AT_FDCWD, QFile::encodeName(folder), nullptr))
            walk(*listing);
        return;
    }
    if (const Folder* listed = folderAt(folder); listed && listed->listed) walk(listed->names);
}

template <typename Visit> void eachEntry(const QString& folder, Visit&& visit) {
    eachTypedEntry(folder, [&](const QString& name, unsigned char) { visit(name); });
}

} // namespace

void ProjectsText::knowEntries(const QString& folder) {
    if (activeCache) eachEntry(folder, [](const QString&) {});
}

QStringList LMProjectsScan::entries(const QString& folder) {
    QStringList out;
    eachEntry(folder, [&](const QString& name) { out.append(name); });
    return out;
}

namespace {

// Code-point order without converting: UTF-16 units compare as their code points do, except where a
// surrogate meets a unit above it; only such a difference (rare in names) is settled by conversion.
bool codePointsLess(const QString& a, const QString& b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QChar x = a[i], y = b[i];
        if (x == y) continue;
        if (x.isSurrogate() || y.isSurrogate()) return a.toUcs4() < b.toUcs4();
        return x < y;
    }
    return a.size() < b.size();
}

} // namespace

QStringList LMProjectsScan::sorted(QStringList names) {
    if (names.size() < 2) return names;
    QList<std::pair<QString, QString>> keyed;
    keyed.reserve(names.size());
    for (QString& name : names)
        keyed.append({name.normalized(QString::NormalizationForm_C), std::move(name)});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return codePointsLess(a.first, b.first); });
    QStringList out;
    out.reserve(keyed.size());
    for (auto& [key, name] : keyed)
        out.append(std::move(name));
    return out;
}

std::optional<QString> LMProjectsScan::projectDir(const QString& path, const QString& root) {
    const QString standard = ProjectsText::standardised(path);
    const QString base = root.endsWith(u'/') ? root : root + u'/';
    const auto pieces = [](const QString& text) { return text.split(u'/', Qt::SkipEmptyParts); };
    const QStringList rootPieces = pieces(base);
    const QStringList pathPieces = pieces(standard);
    // Component by component: cutting as many characters as the root has misplaces a path whose
    // composition differs from the root's.
    if (!standard.startsWith(u'/') || !base.startsWith(u'/') || pathPieces.size() <= rootPieces.size())
        return std::nullopt;
    for (qsizetype i = 0; i < rootPieces.size(); ++i)
        if (rootPieces[i].normalized(QString::NormalizationForm_C).toLower() !=
            pathPieces[i].normalized(QString::NormalizationForm_C).toLower())
            return std::nullopt;
    const QString piece = pathPieces[rootPieces.size()];
    if (piece.startsWith(u'.')) return std::nullopt;
    return base + piece;
}

namespace {

QStringList tzFilesIn(const QString& folder) {
    QStringList found;
    eachEntry(folder, [&](const QString& name) {
        // A composed form that begins with "ТЗ" and ends with ".md" is made only of a name that does:
        // no other letters compose to these.
        if (!name.startsWith(u"ТЗ") || !name.endsWith(u".md")) return;
        const QString nfc = name.normalized(QString::NormalizationForm_C);
        if (nfc.startsWith(u"ТЗ") && nfc.endsWith(u".md")) found.append(name);
    });
    return LMProjectsScan::sorted(found);
}

QString readmeIn(const QString& folder) {
    // A name may be stored decomposed ("Й" as "И" and a combining breve), as some file systems and
    // copies leave it: it is found by its composed form, and given as it is stored.
    std::optional<QHash<QString, QString>> stored;
    for (const char* name : {"ОТКРОЙМЕНЯ.md", "ОТКРОЙ МЕНЯ.md", "ОТКРОЙ-МЕНЯ.md"}) {
        const QString composed = QString::fromUtf8(name);
        const QString path = folder + u'/' + composed;
        if (existsAt(path)) return path;
        if (!stored) {
            stored.emplace();
            eachEntry(folder, [&](const QString& entry) {
                stored->insert(entry.normalized(QString::NormalizationForm_C), entry);
            });
        }
        if (const auto it = stored->constFind(composed); it != stored->constEnd()) return folder + u'/' + *it;
    }
    return {};
}

// Within a scan, what a marker makes of a folder this scan has listed, made once: the listing it is
// made from stays as it is. `list`: list the folder for it when it is not yet.
template <typename T, typename Make>
T remembered(const QString& folder, std::optional<T> Folder::*slot, bool list, Make&& make) {
    if (!activeCache || folder.isEmpty()) return make();
    Folder* listed = nullptr;
    if (list) {
        listed = folderAt(folder);
    } else {
        const Located where = locate(folder);
        listed = where.entry ? where.entry->folder : nullptr;
    }
    if (!listed || !listed->listed) return make();
    if (!(listed->*slot)) listed->*slot = make();
    return *(listed->*slot);
}

} // namespace

QStringList LMProjectsScan::tzFiles(const QString& folder) {
    return remembered(folder, &Folder::tzFiles, true, [&] { return tzFilesIn(folder); });
}

QString LMProjectsScan::readme(const QString& folder) {
    return remembered(folder, &Folder::readme, false, [&] { return readmeIn(folder); });
}

QString LMProjectsScan::flutterRoot(const QString& folder) {
    const auto passes = [](const QString& f) {
        if (!contains(f, QStringLiteral("pubspec.yaml"))) return false;
        // Most likely the app's folder, which the inspection lists anyway: its listing answers the
        // questions after it from here on.
        ProjectsText::knowEntries(f);
        return (contains(f, QStringLiteral("ios")) || contains(f, QStringLiteral("android"))) &&
               ProjectsText::readIn(f, u"pubspec.yaml", ProjectsText::kManifestLimit)
                   .contains(QStringLiteral("flutter"));
    };
    const auto subfolders = [](const QString& f) {
        static const QSet<QString> left{
            QStringLiteral("build"),   QStringLiteral("node_modules"), QStringLiteral("ios"),
            QStringLiteral("android"), QStringLiteral("macos"),        QStringLiteral("Pods"),
            QStringLiteral("lib"),     QStringLiteral("test"),         QStringLiteral("assets")};
        QStringList out;
        eachTypedEntry(f, [&](const QString& name, unsigned char type) {
            if (name.startsWith(u'.') || left.contains(name)) return;
            // The listing's own word on the entry's type, where it gives one.
            if (type == DT_DIR || (type != DT_REG && ProjectsText::isFolder(f + u'/' + name)))
                out.append(name);
        });
        return sorted(out);
    };
    const QString key = stripped(Paths::lastComponent(folder));
    const auto named = [&](const QString& f) {
        const QString name =
            stripped(pubspecName(ProjectsText::readIn(f, u"pubspec.yaml", ProjectsText::kManifestLimit)));
        return !name.isEmpty() && (name == key || name.startsWith(key) || key.startsWith(name));
    };

    QString found;
    for (const QString& sub : flutterSubs())
        if (passes(folder + sub)) {
            found = folder + sub;
            break;
        }
    // Needed only when the usual places hold no app, or the app found there has another name.
    std::optional<QStringList> listed;
    const auto subs = [&]() -> const QStringList& {
        if (!listed) listed = subfolders(folder);
        return *listed;
    };
    if (found.isEmpty())
        for (const QString& name : subs())
            if (passes(folder + u'/' + name)) {
                found = folder + u'/' + name;
                break;
            }
    if (found.isEmpty()) return {};
    if (named(found)) return found;
    for (const QString& name : subs()) {
        const QString p = folder + u'/' + name;
        if (passes(p) && named(p)) return p;
        for (const QString& inner : subfolders(p)) {
            const QString q = p + u'/' + inner;
            if (passes(q) && named(q)) return q;
        }
    }
    return found;
}

QStringList LMProjectsScan::native(const QString& folder) {
    bool mainSwift = false, otherSwift = false;
    QStringList projects;
    eachEntry(folder, [&](const QString& name) {
        if (name == u"main.swift") mainSwift = true;
        if (name.endsWith(u".swift") && name != u"Package.swift") otherSwift = true;
        if (name.endsWith(u".xcodeproj")) projects.append(name);
    });
    const qint64 limit = ProjectsText::kManifestLimit;
    const QString package = ProjectsText::readIn(folder, u"Package.swift", limit) +
                            ProjectsText::readIn(folder, u"mac/Package.swift", limit);
    bool macCode = false;
    eachEntry(folder + QStringLiteral("/mac"), [&](const QString& name) {
        if (name.endsWith(u".swift") || name == u"Sources" || name.endsWith(u".xcodeproj")) macCode = true;
    });
    bool mainProgram = mainSwift;
    if (!mainProgram && otherSwift)
        mainProgram = ProjectsText::readIn(folder, u"build.sh", limit).contains(QStringLiteral(".app"));
    bool buildScript = false;
    for (const char* script : {"build_app.sh", "build-app.sh", "make_app.sh", "make-app.sh"})
        if (ProjectsText::readIn(folder, QLatin1String(script), limit).contains(QStringLiteral(".app"))) {
            buildScript = true;
            break;
        }
    QString project;
    for (const QString& name : projects)
        project +=
            read(folder + u'/' + name + QStringLiteral("/project.pbxproj"), ProjectsText::kProjectLimit);
    eachEntry(folder + QStringLiteral("/ios"), [&](const QString& name) {
        if (name.endsWith(u".xcodeproj"))
            project += read(folder + QStringLiteral("/ios/") + name + QStringLiteral("/project.pbxproj"),
                            ProjectsText::kProjectLimit);
    });
    const QString generator = ProjectsText::readIn(folder, u"project.yml", limit) +
                              ProjectsText::readIn(folder, u"ios/project.yml", limit);

    QStringList words;
    if ((package.contains(QStringLiteral("executableTarget")) &&
         package.contains(QStringLiteral(".macOS"))) ||
        mainProgram || buildScript || macCode || project.contains(QStringLiteral("SDKROOT = macosx")) ||
        generator.contains(QStringLiteral("macOS")))
        words.append(QStringLiteral("mac"));
    if (project.contains(QStringLiteral("SDKROOT = iphoneos")) || generator.contains(QStringLiteral("iOS")))
        words.append(QStringLiteral("ios"));
    for (const char* gradle : {"android/settings.gradle", "android/settings.gradle.kts",
                               "android/app/build.gradle", "android/app/build.gradle.kts"})
        if (contains(folder, QLatin1String(gradle))) {
            words.append(QStringLiteral("android"));
            break;
        }
    return words;
}

bool LMProjectsScan::isUnity(const QString& folder) {
    return ProjectsText::isFolder(folder + QStringLiteral("/ProjectSettings")) &&
           ProjectsText::isFolder(folder + QStringLiteral("/Assets"));
}

bool LMProjectsScan::isSite(const QString& folder) {
    for (const char* name :
         {"wrangler.toml", "wrangler.jsonc", "wrangler.json", "index.html", "public/index.html",
          "astro.config.mjs", "next.config.js", "next.config.mjs", "next.config.ts"})
        if (contains(folder, QLatin1String(name))) return true;
    return false;
}

bool LMProjectsScan::isProject(const QString& folder) {
    return !tzFiles(folder).isEmpty() || !readme(folder).isEmpty() || !flutterRoot(folder).isEmpty() ||
           !native(folder).isEmpty() || isUnity(folder) || isSite(folder);
}
