#include "kit/projects/Projects.h"
#include "kit/projects/Projects/Internal.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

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

bool statOf(const QString& path, struct stat& st) {
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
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
// A folder's entries by name, with each entry's type.
using Listing = std::unordered_map<QString, unsigned char, ViewHash, ViewEqual>;

// The folders one scan has listed: a scan asks after far more paths than exist, and most of them are
// answered by a listing it made already.
struct ScanCache {
    // None: not a folder that could be listed.
    std::unordered_map<QString, std::optional<Listing>, ViewHash, ViewEqual> folders;
    // The texts read, by path and limit: the same manifest is looked at by several steps.
    QHash<std::pair<QString, qint64>, QString> texts;
    // The folder asked after last, with what the listings said of it: paths come in runs below one
    // folder (the site files, the Flutter folder's files), and these need no lookup. Forgotten when a
    // listing is added.
    QString lastFolder;
    const std::optional<Listing>* lastListing = nullptr;
    bool lastAbsent = false;
    bool lastValid = false;
};
thread_local ScanCache* activeCache = nullptr;

std::optional<Listing> listFolder(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return std::nullopt;
    Listing names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        names.emplace(QFile::decodeName(name), entry->d_type);
    }
    ::closedir(dir);
    return names;
}

enum class Known { absent, file, folder, unknown };

// What the scan's listings so far say about `path`, without asking the file system.
Known known(QStringView path) {
    if (!activeCache) return Known::unknown;
    qsizetype slash = path.size() - 1;
    while (slash > 0 && path[slash] != u'/')
        --slash;
    if (slash <= 0) return Known::unknown;
    const QStringView parent = path.first(slash);
    ScanCache& cache = *activeCache;
    if (!cache.lastValid || parent != cache.lastFolder) {
        const auto it = cache.folders.find(parent);
        const std::optional<Listing>* listing = it == cache.folders.end() ? nullptr : &it->second;
        // Asked only when the parent was never listed.
        const bool absent = listing ? !*listing : known(parent) == Known::absent;
        cache.lastFolder.resize(0);
        cache.lastFolder.append(parent);
        cache.lastListing = listing;
        cache.lastAbsent = absent;
        cache.lastValid = true;
    }
    if (cache.lastAbsent) return Known::absent;
    if (!cache.lastListing) return Known::unknown;
    const Listing& listing = **cache.lastListing;
    const auto entry = listing.find(path.sliced(slash + 1));
    if (entry == listing.end()) return Known::absent;
    if (entry->second == DT_DIR) return Known::folder;
    if (entry->second == DT_REG) return Known::file;
    // A link, or a file system that does not say.
    return Known::unknown;
}

bool existsAt(QStringView path) {
    switch (known(path)) {
    case Known::absent:
        return false;
    case Known::file:
    case Known::folder:
        return true;
    case Known::unknown:
        break;
    }
    struct stat st {};
    return !path.isEmpty() && ::stat(path.toLocal8Bit().constData(), &st) == 0;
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
    return existsAt(below(folder, name));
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
    return known(below(folder, name)) == Known::absent;
}

bool ProjectsText::existsIn(const QString& folder, QStringView name) {
    return contains(folder, name);
}

bool ProjectsText::existsIn(const QString& folder, QLatin1String name) {
    return contains(folder, name);
}

bool ProjectsText::isFolder(const QString& path) {
    switch (known(path)) {
    case Known::absent:
    case Known::file:
        return false;
    case Known::folder:
        return true;
    case Known::unknown:
        break;
    }
    struct stat st {};
    return statOf(path, st) && S_ISDIR(st.st_mode);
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

QString LMProjectsScan::read(const QString& path, qint64 limit) {
    if (path.isEmpty() || ProjectsText::absent(path)) return {};
    const auto decode = [&] {
        const FileContents file = readRegularFileStart(path, limit);
        if (file.status != FileContents::Status::Read) return QString();
        const bool cut = file.data.size() == limit;
        QByteArray utf8 = file.data;
        if (cut) dropCutSequence(utf8);
        if (std::optional<QString> text = strictUtf8(utf8)) return *text;
        return utf16(file.data, cut).value_or(QString());
    };
    if (!activeCache) return decode();
    const std::pair key{path, limit};
    auto it = activeCache->texts.constFind(key);
    if (it == activeCache->texts.constEnd()) it = activeCache->texts.insert(key, decode());
    return *it;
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
    const auto walk = [&](const std::optional<Listing>& listing) {
        if (!listing) return;
        for (const auto& [name, type] : *listing)
            visit(name, type);
    };
    if (!activeCache) return walk(listFolder(folder));
    auto it = activeCache->folders.find(QStringView(folder));
    if (it == activeCache->folders.end()) {
        const Known kind = known(folder);
        it = activeCache->folders
                 .emplace(folder,
                          kind == Known::absent || kind == Known::file ? std::nullopt : listFolder(folder))
                 .first;
        activeCache->lastValid = false;
    }
    walk(it->second);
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

QStringList LMProjectsScan::tzFiles(const QString& folder) {
    QStringList found;
    eachEntry(folder, [&](const QString& name) {
        // A composed form that begins with "ТЗ" and ends with ".md" is made only of a name that does:
        // no other letters compose to these.
        if (!name.startsWith(u"ТЗ") || !name.endsWith(u".md")) return;
        const QString nfc = name.normalized(QString::NormalizationForm_C);
        if (nfc.startsWith(u"ТЗ") && nfc.endsWith(u".md")) found.append(name);
    });
    return sorted(found);
}

QString LMProjectsScan::readme(const QString& folder) {
    // A name may be stored decomposed ("Й" as "И" and a combining breve), as some file systems and
    // copies leave it: it is found by its composed form, and given as it is stored.
    std::optional<QHash<QString, QString>> stored;
    for (const char* name : {"ОТКРОЙМЕНЯ.md", "ОТКРОЙ МЕНЯ.md", "ОТКРОЙ-МЕНЯ.md"}) {
        const QString composed = QString::fromUtf8(name);
        const QString path = folder + u'/' + composed;
        if (exists(path)) return path;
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

QString LMProjectsScan::flutterRoot(const QString& folder) {
    const auto passes = [](const QString& f) {
        return contains(f, QStringLiteral("pubspec.yaml")) &&
               (contains(f, QStringLiteral("ios")) || contains(f, QStringLiteral("android"))) &&
               read(f + QStringLiteral("/pubspec.yaml"), ProjectsText::kManifestLimit)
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
            stripped(pubspecName(read(f + QStringLiteral("/pubspec.yaml"), ProjectsText::kManifestLimit)));
        return !name.isEmpty() && (name == key || name.startsWith(key) || key.startsWith(name));
    };

    QString found;
    for (const QString& sub : flutterSubs())
        if (passes(folder + sub)) {
            found = folder + sub;
            break;
        }
    const QStringList subs = subfolders(folder);
    if (found.isEmpty())
        for (const QString& name : subs)
            if (passes(folder + u'/' + name)) {
                found = folder + u'/' + name;
                break;
            }
    if (found.isEmpty()) return {};
    if (named(found)) return found;
    for (const QString& name : subs) {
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
    const QString package = read(folder + QStringLiteral("/Package.swift"), limit) +
                            read(folder + QStringLiteral("/mac/Package.swift"), limit);
    bool macCode = false;
    eachEntry(folder + QStringLiteral("/mac"), [&](const QString& name) {
        if (name.endsWith(u".swift") || name == u"Sources" || name.endsWith(u".xcodeproj")) macCode = true;
    });
    bool mainProgram = mainSwift;
    if (!mainProgram && otherSwift)
        mainProgram = read(folder + QStringLiteral("/build.sh"), limit).contains(QStringLiteral(".app"));
    bool buildScript = false;
    for (const char* script : {"build_app.sh", "build-app.sh", "make_app.sh", "make-app.sh"})
        if (read(folder + u'/' + QLatin1String(script), limit).contains(QStringLiteral(".app"))) {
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
    const QString generator = read(folder + QStringLiteral("/project.yml"), limit) +
                              read(folder + QStringLiteral("/ios/project.yml"), limit);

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
