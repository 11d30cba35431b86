// What a scan reads inside a project folder, written by anyone: the input is laid out as a pubspec, a
// strings file, a build script, an open-me file, a names file, the games file and the specs cache.
// Nothing fails, every read stays within its limit, a UTF-16 file cut at any limit reads as the start
// of what it holds, and every name found is trimmed, non-empty and free of build variables and
// resource references.
#include "kit/projects/Projects.h"
#include "tests/fuzz/Fuzz.h"

#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(data);
}

void checkName(const std::optional<QString>& name) {
    if (!name) return;
    FUZZ_CHECK(!name->isEmpty());
    FUZZ_CHECK(*name == Text::trimmedBlanks(*name));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QByteArray input = Fuzz::bytes(data, size);
    const QString folder = dir.path() + QStringLiteral("/Projects/app");
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(folder);
    const QString flutter = folder + QStringLiteral("/app");
    write(flutter + QStringLiteral("/pubspec.yaml"), "flutter\n" + input);
    QDir().mkpath(flutter + QStringLiteral("/android"));
    write(flutter + QStringLiteral("/ios/Runner/en.lproj/InfoPlist.strings"), input);
    write(flutter + QStringLiteral("/ios/Runner.xcodeproj/project.pbxproj"), input);
    write(folder + QStringLiteral("/build.sh"), input);
    write(folder + QStringLiteral("/ОТКРОЙМЕНЯ.md"), input);
    write(folder + QStringLiteral("/ТЗ.md"), input);
    write(folder + QStringLiteral("/names.json"), input);
    write(dir.path() + QStringLiteral("/games.json"), input);
    write(dir.path() + QStringLiteral("/specs.json"), input);

    FUZZ_CHECK(LMProjectsScan::read(folder + QStringLiteral("/build.sh"), 7).size() <= 7);
    const QString wide = folder + QStringLiteral("/wide.strings");
    write(wide, "\xFF\xFE" + input);
    const QString whole = LMProjectsScan::read(wide, qint64(input.size()) + 3);
    if (!whole.isEmpty())
        for (const qint64 limit : {qint64(3), qint64(input.size() / 2 + 2), qint64(input.size() + 1)})
            FUZZ_CHECK(whole.startsWith(LMProjectsScan::read(wide, limit)));
    const LMProjectsScan::Names names = LMProjectsScan::names(folder, flutter);
    checkName(names.ru);
    checkName(names.en);
    for (const std::optional<QString>& name : {names.ru, names.en})
        if (name)
            FUZZ_CHECK(!name->contains(QStringLiteral("$(")) && !name->contains(QStringLiteral("@string")));
    const LMProject p = LMProjectsScan::inspect(folder, {QStringLiteral("scan")});
    FUZZ_CHECK(p.kind == u"game" || p.kind == u"app" || p.kind == u"site");
    FUZZ_CHECK(p.id == LMQueueLive::norm(folder));
    const QString text = Fuzz::text(data, size);
    const std::optional<QString> title = LMProjectsScan::nameIn(LMProjectsScan::titleLine(text), true);
    if (title) FUZZ_CHECK(Text::graphemeCount(*title) <= 30);
    for (const QString& game : LMProjectsScan::games(dir.path() + QStringLiteral("/games.json")))
        FUZZ_CHECK(game.startsWith(u'/'));
    const LMProjectsScan::SpecsSummary specs =
        LMProjectsScan::specs(dir.path() + QStringLiteral("/specs.json"));
    for (auto it = specs.begin(); it != specs.end(); ++it)
        FUZZ_CHECK(it.key() == LMQueueLive::norm(it.key()));
    return 0;
}
