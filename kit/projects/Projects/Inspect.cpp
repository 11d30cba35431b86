#include "kit/projects/Projects.h"
#include "kit/projects/Projects/Internal.h"

#include "platform/Paths.h"

#include <QSet>

using namespace ProjectsText;

const QStringList LMProjectsScan::gameDeps{QStringLiteral("flame"),        QStringLiteral("bonfire"),
                                           QStringLiteral("forge2d"),      QStringLiteral("flame_audio"),
                                           QStringLiteral("spritewidget"), QStringLiteral("flutter_game")};
const QStringList LMProjectsScan::gameWords{QStringLiteral("игра"), QStringLiteral("game"),
                                            QStringLiteral("пасьянс"), QStringLiteral("головолом"),
                                            QStringLiteral("аркад")};

namespace {

QString iosIdIn(const QString& project) {
    for (const QString& id :
         LMProjectsScan::all(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER = \"?([\\w.-]+)\"?;"), project))
        if (!id.endsWith(QStringLiteral("Tests")) && !id.contains(QStringLiteral("Extension")) &&
            !id.contains(QStringLiteral("Widget")))
            return id;
    return {};
}

} // namespace

LMProject LMProjectsScan::inspect(const QString& dir, const QStringList& sources) {
    LMProject p;
    p.id = LMQueueLive::norm(dir);
    p.folder = Paths::lastComponent(dir);
    p.dir = dir;
    p.sources = sources;
    p.tz = tzFiles(dir);
    p.readme = readme(dir);
    p.flutterRoot = flutterRoot(dir);
    const QString pubspec =
        p.isFlutter() ? read(p.flutterRoot + QStringLiteral("/pubspec.yaml"), kManifestLimit) : QString();

    QSet<QString> platforms;
    for (const QString& word : native(dir))
        platforms.insert(word);
    if (p.isFlutter()) {
        if (exists(p.flutterRoot + QStringLiteral("/ios"))) platforms.insert(QStringLiteral("ios"));
        if (exists(p.flutterRoot + QStringLiteral("/android"))) platforms.insert(QStringLiteral("android"));
    }
    const bool unity = isUnity(dir);
    if (unity) platforms.unite({QStringLiteral("ios"), QStringLiteral("android")});
    if (isSite(dir)) platforms.insert(QStringLiteral("web"));
    for (const char* word : {"ios", "android", "mac", "web"})
        if (platforms.contains(QLatin1String(word))) p.platforms.append(QLatin1String(word));

    if (p.isFlutter()) {
        p.version = first(QStringLiteral("(?m)^version:\\s*(\\S+)"), pubspec).value_or(QString());
        for (const char* gradle : {"build.gradle.kts", "build.gradle"}) {
            const QString text =
                read(p.flutterRoot + QStringLiteral("/android/app/") + QLatin1String(gradle), kManifestLimit);
            if (std::optional<QString> id =
                    first(QStringLiteral("applicationId\\s*=?\\s*\"([\\w.]+)\""), text)) {
                p.androidId = *id;
                break;
            }
        }
        p.iosId = iosIdIn(
            read(p.flutterRoot + QStringLiteral("/ios/Runner.xcodeproj/project.pbxproj"), kManifestLimit));
    }

    const Names found = names(dir, p.flutterRoot);
    p.nameRu = found.ru.value_or(QString());
    p.nameEn = found.en.value_or(QString());
    if (p.nameEn.isEmpty()) {
        if (std::optional<QString> name = first(QStringLiteral("(?m)^name:\\s*(\\S+)"), pubspec)) {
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
    const QString description =
        (title(p.tz.isEmpty() ? QString() : dir + u'/' + p.tz.first()) + u' ' + title(p.readme)).toLower();

    bool gameDep = false;
    for (const QString& package : gameDeps)
        if (pattern(QStringLiteral("(?m)^  ") + QRegularExpression::escape(package) + QStringLiteral("\\s*:"))
                .match(pubspec)
                .hasMatch()) {
            gameDep = true;
            break;
        }

    const QString lowerFolder = p.folder.toLower();
    const bool wordGame = std::any_of(gameWords.begin(), gameWords.end(),
                                      [&](const QString& word) { return description.contains(word); });
    if (!notGames().contains(lowerFolder) &&
        (sources.contains(QStringLiteral("games")) || gameFolders().contains(lowerFolder) || gameDep ||
         unity || wordGame))
        p.kind = QStringLiteral("game");
    else if (p.platforms == QStringList{QStringLiteral("web")} ||
             (p.platforms.isEmpty() && description.contains(QStringLiteral("сайт"))))
        p.kind = QStringLiteral("site");
    else
        p.kind = QStringLiteral("app");

    const QString base = p.isFlutter() ? p.flutterRoot : dir;
    for (const QString& icon :
         {base + QStringLiteral("/store/play/icon_512.png"),
          base + QStringLiteral("/ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png"),
          dir + QStringLiteral("/логотип-pro.png"), dir + QStringLiteral("/логотип.png"),
          dir + QStringLiteral("/art/logo1.png"), dir + QStringLiteral("/art/mac-1024.png"),
          base + QStringLiteral("/android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png"),
          base + QStringLiteral("/assets/icon/icon.png")})
        if (exists(icon)) {
            p.icon = icon;
            break;
        }
    return p;
}
