/*
 * Gathers what is known about one project from the files in its folder: platforms, version, ids,
 * names, kind and icon. inspect runs straight down and its order matters: the Flutter root comes
 * first, the pubspec text read there feeds the version, the fallback name and the game check, and
 * the finished platform list helps to tell a site from an app. The helpers above it search text
 * that was already read, against patterns compiled once and kept in statics.
 */
#include "kit/projects/Projects.h"
#include "kit/projects/Projects/Internal.h"

#include "platform/Paths.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

using namespace ProjectsText;

// gameDependency builds one pattern per entry and pairs the two lists by index.
const QStringList LMProjectsScan::gameDeps{QStringLiteral("flame"),        QStringLiteral("bonfire"),
                                           QStringLiteral("forge2d"),      QStringLiteral("flame_audio"),
                                           QStringLiteral("spritewidget"), QStringLiteral("flutter_game")};
// Looked for as substrings of a lower-cased description, so entries must be lower case; a stem
// such as "аркад" catches its inflected forms.
const QStringList LMProjectsScan::gameWords{QStringLiteral("игра"), QStringLiteral("game"),
                                            QStringLiteral("пасьянс"), QStringLiteral("головолом"),
                                            QStringLiteral("аркад")};

namespace {

QString iosIdIn(const QString& project) {
    static const QRegularExpression identifier =
        compiled(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER = \"?([\\w.-]+)\"?;"));
    QString found;
    eachCapture(identifier, project, [&](const QString& id) {
        // Returning false sends eachCapture on to the next id: with com.a.appTests before
        // com.a.app, the second one is kept. If none qualifies the result stays empty.
        if (id.endsWith(u"Tests") || id.contains(u"Extension") || id.contains(u"Widget")) return false;
        found = id;
        return true;
    });
    return found;
}

// A line of the pubspec that names one of the game packages.
bool gameDependency(const QString& pubspec) {
    // Exactly two blanks at the line start leave deeper nested keys out, and the colon after the
    // name keeps flame from matching a flame_audio line.
    static const QList<QRegularExpression> lines = [] {
        QList<QRegularExpression> out;
        for (const QString& package : LMProjectsScan::gameDeps)
            out.append(compiled(QStringLiteral("(?m)^  ") + QRegularExpression::escape(package) +
                                QStringLiteral("\\s*:")));
        return out;
    }();
    // A package's line holds its name: most pubspecs name none of them.
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (pubspec.contains(LMProjectsScan::gameDeps[i]) && lines[i].match(pubspec).hasMatch()) return true;
    return false;
}

} // namespace

LMProject LMProjectsScan::inspect(const QString& dir, const QStringList& sources) {
    LMProject p;
    // The same normalised form that LMProjectsLive::find makes of its text, so ids compare
    // directly.
    p.id = LMQueueLive::norm(dir);
    p.folder = Paths::lastComponent(dir);
    p.dir = dir;
    p.sources = sources;
    p.tz = tzFiles(dir);
    p.readme = readme(dir);
    p.flutterRoot = flutterRoot(dir);
    // The Flutter folder is asked after a dozen times below (platforms, names, icons, store files):
    // within a scan one listing of it answers them, where each would otherwise go to the file system.
    if (p.isFlutter()) knowEntries(p.flutterRoot);
    const QString pubspec =
        p.isFlutter() ? readIn(p.flutterRoot, u"pubspec.yaml", kManifestLimit) : QString();

    // In the platform order.
    const std::array<QString, 4> order{QStringLiteral("ios"), QStringLiteral("android"),
                                       QStringLiteral("mac"), QStringLiteral("web")};
    // One flag per place in order. Several checks may report the same platform, and the flags keep
    // it single and in the fixed order: web and ios found in that order still give ios, web. Words
    // of native that order lacks are dropped.
    std::array<bool, 4> platforms{};
    for (const QString& word : native(dir))
        if (const auto at = std::find(order.begin(), order.end(), word); at != order.end())
            platforms[size_t(at - order.begin())] = true;
    if (p.isFlutter()) {
        if (existsIn(p.flutterRoot, u"ios")) platforms[0] = true;
        if (existsIn(p.flutterRoot, u"android")) platforms[1] = true;
    }
    const bool unity = isUnity(dir);
    if (unity) platforms[0] = platforms[1] = true;
    if (isSite(dir)) platforms[3] = true;
    for (size_t i = 0; i < order.size(); ++i)
        if (platforms[i]) p.platforms.append(order[i]);

    if (p.isFlutter()) {
        // Anchored at the line start, so an indented version key is not taken; "version: 1.2.0+5"
        // gives 1.2.0+5, build number included.
        static const QRegularExpression version = compiled(QStringLiteral("(?m)^version:\\s*(\\S+)"));
        // The optional equals sign covers both the Kotlin form, applicationId = "a.b", and the
        // Groovy form without it.
        static const QRegularExpression application =
            compiled(QStringLiteral("applicationId\\s*=?\\s*\"([\\w.]+)\""));
        p.version = first(version, pubspec).value_or(QString());
        for (const char* gradle : {"android/app/build.gradle.kts", "android/app/build.gradle"}) {
            const QString text = readIn(p.flutterRoot, QLatin1String(gradle), kManifestLimit);
            if (std::optional<QString> id = first(application, text)) {
                p.androidId = *id;
                break;
            }
        }
        p.iosId = iosIdIn(readIn(p.flutterRoot, u"ios/Runner.xcodeproj/project.pbxproj", kManifestLimit));
    }

    const Names found = names(dir, p.flutterRoot);
    p.nameRu = found.ru.value_or(QString());
    p.nameEn = found.en.value_or(QString());
    // The pubspec name steps in whenever the English name is missing, even if a Russian one was
    // found; the folder name only when both are missing.
    if (p.nameEn.isEmpty()) {
        static const QRegularExpression pubspecName = compiled(QStringLiteral("(?m)^name:\\s*(\\S+)"));
        if (std::optional<QString> name = first(pubspecName, pubspec)) {
            // Both ends are cut in one pass: p12_my_chess_app becomes my_chess, then My Chess.
            // Only one suffix goes, so a_mobile_app becomes A Mobile.
            static const QRegularExpression affix(
                QStringLiteral("(^p\\d+_|_(app|phone|mobile|flutter|client)$)"),
                QRegularExpression::UseUnicodePropertiesOption);
            p.nameEn = capitalised(name->remove(affix).replace(u'_', u' '));
        }
    }
    if (p.nameEn.isEmpty() && p.nameRu.isEmpty())
        p.nameEn = capitalised(QString(p.folder).replace(u'-', u' '));

    const auto title = [](const QString& path) {
        return path.isEmpty() ? QString() : titleLine(read(path, kTitleLimit));
    };
    // The headings of the first spec file and of the readme, lower-cased once for the word checks
    // below; the blank keeps their neighbouring words apart.
    const QString description =
        (title(p.tz.isEmpty() ? QString() : dir + u'/' + p.tz.first()) + u' ' + title(p.readme)).toLower();

    const bool gameDep = gameDependency(pubspec);

    const QString lowerFolder = p.folder.toLower();
    const bool wordGame = std::any_of(gameWords.begin(), gameWords.end(),
                                      [&](const QString& word) { return description.contains(word); });
    // A folder listed in notGames is no game whatever else speaks for it; otherwise any single
    // sign is enough. Web must be the only platform for a site, so ios with web is an app.
    if (!notGames().contains(lowerFolder) &&
        (sources.contains(QStringLiteral("games")) || gameFolders().contains(lowerFolder) || gameDep ||
         unity || wordGame))
        p.kind = QStringLiteral("game");
    else if (p.platforms == QStringList{QStringLiteral("web")} ||
             (p.platforms.isEmpty() && description.contains(QStringLiteral("сайт"))))
        p.kind = QStringLiteral("site");
    else
        p.kind = QStringLiteral("app");

    // The table below holds pointers to base and dir, so both must stay in place until its loop
    // ends.
    const QString& base = p.isFlutter() ? p.flutterRoot : dir;
    // In order of preference: the first file that exists wins, so a Play store icon is taken
    // before assets/icon/icon.png.
    const std::array<std::pair<const QString*, QStringView>, 8> icons{{
        {&base, u"store/play/icon_512.png"},
        {&base, u"ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png"},
        {&dir, u"логотип-pro.png"},
        {&dir, u"логотип.png"},
        {&dir, u"art/logo1.png"},
        {&dir, u"art/mac-1024.png"},
        {&base, u"android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png"},
        {&base, u"assets/icon/icon.png"},
    }};
    for (const auto& [folder, name] : icons)
        if (existsIn(*folder, name)) {
            p.icon = QString(*folder).append(u'/').append(name);
            break;
        }
    return p;
}
