#include "kit/agent/Agent.h"
#include "kit/agent/AgentServer.h"
#include "kit/agent/Files.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/TestSupport.h"
#include "tests/kit/agent/AgentTests.h"
#include "tests/kit/agent/FakeAgent.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The same value is written to the key file, expected in recorded requests and given to the real
// server, so client and agent agree on it.
const QString key = QString(64, QLatin1Char('a'));

// Uses Qt's own file name encoding, so the raw POSIX calls below reach the same file as the Qt
// calls do. The returned bytes must outlive the call that takes their constData(); a temporary
// inside the call expression does.
QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Follows links and drops the file type bits, so a regular file with st_mode 0100600 gives 0600. A
// failed stat gives 0, which cannot be mistaken for the 0600 or 0700 the tests expect.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(encoded(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets access and modification time alike and cuts off any fraction of a second. A link would be
// changed itself, not its target.
bool setTime(const QString& path, double seconds) {
    const timespec time{static_cast<time_t>(seconds), 0};
    const timespec times[2] = {time, time};
    return ::utimensat(AT_FDCWD, encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QString user() {
    // getpwuid returns a pointer to storage that a later lookup may overwrite, so the name is
    // copied out at once. An account without an entry gives a null string.
    const passwd* account = ::getpwuid(::getuid());
    return account != nullptr ? QFile::decodeName(account->pw_name) : QString();
}

// Text that does not parse, or whose top level is not an object, comes back as an empty object
// instead of an error.
QJsonObject object(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// The shape of a refusal: ok is false, code is for the program to tell cases apart, and error is
// the text a person reads.
QJsonObject failure(const QString& code, const QString& text) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("code"), code}, {QStringLiteral("error"), text}};
}

// A successful status carries nothing but ok, and a failed one travels as the general code "error"
// with its description.
QJsonObject fromResult(const LMFilesStatus& status) {
    if (!status) return failure(QStringLiteral("error"), status.error().description());
    return {{QStringLiteral("ok"), true}};
}

// What the agent answers for the operations a cached copy needs, from this process's own files.
QJsonObject servedHere(const QJsonObject& request) {
    const QString op = request.value(QStringLiteral("op")).toString();
    const QString path = request.value(QStringLiteral("path")).toString();
    if (op == QLatin1String("stat")) {
        // A missing file is still a successful answer: ok is true, exists is false and the entry
        // is left out. Callers therefore can tell "not there" from "could not ask".
        const std::optional<LMFileEntry> entry = LMLocalFiles::entry(path);
        QJsonObject reply{{QStringLiteral("ok"), true}, {QStringLiteral("exists"), entry.has_value()}};
        if (entry) reply.insert(QStringLiteral("entry"), entry->json());
        return reply;
    }
    if (op == QLatin1String("read")) {
        // The limit comes from the request, so an oversized file is refused here just as it is for
        // a local read. A request without max would count as a limit of 0.
        const LMFilesResult<QByteArray> read =
            LMLocalFiles::read(path, request.value(QStringLiteral("max")).toInteger());
        if (!read) return failure(QStringLiteral("error"), read.error().description());
        // JSON strings cannot hold arbitrary bytes, so the contents travel as base64.
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("data"), QString::fromLatin1(read->toBase64())}};
    }
    if (op == QLatin1String("copy"))
        return fromResult(LMLocalFiles::copy(request.value(QStringLiteral("from")).toString(),
                                             request.value(QStringLiteral("to")).toString()));
    // Operations outside these three are refused by name, so a test that sends another one without
    // setting its own answer gets an error reply.
    return failure(QStringLiteral("badop"),
                   QStringLiteral("неизвестная операция «") + op + QStringLiteral("»"));
}

// Calls the facade the way a row of the request table names.
void perform(const QString& call, const QString& home) {
    // The two paths differ only in their folder: Documents is protected and plain is not. Results
    // are thrown away because only the recorded request matters. A name that matches no branch
    // sends nothing, which makes the comparison in requests() fail.
    const QString documents = home + QStringLiteral("/Documents/x");
    const QString plain = home + QStringLiteral("/plain/x");
    if (call == QLatin1String("list")) (void)LMFiles::list(documents, false);
    // Depth 20 and the unsorted skip list are chosen to be changed on the way: the table expects
    // depth 8 and the names as a, b.
    if (call == QLatin1String("walk up")) (void)LMFiles::walk(documents, 20, {"b", "a"}, false);
    // A negative depth is raised to 0 before it is sent.
    if (call == QLatin1String("walk down")) (void)LMFiles::walk(documents, -3, {}, false);
    // newest has a lower ceiling than walk: 9 goes out as 4.
    if (call == QLatin1String("newest up")) (void)LMFiles::newest(documents, 9, false);
    if (call == QLatin1String("newest down")) (void)LMFiles::newest(documents, -1, false);
    if (call == QLatin1String("read")) (void)LMFiles::read(documents, 1000, false);
    if (call == QLatin1String("write")) (void)LMFiles::write("hello", documents, false);
    if (call == QLatin1String("stat")) (void)LMFiles::stat(documents, false);
    if (call == QLatin1String("statOrThrow")) (void)LMFiles::statOrThrow(documents, false);
    if (call == QLatin1String("exists")) (void)LMFiles::exists(documents, false);
    if (call == QLatin1String("mkdir")) (void)LMFiles::mkdir(documents, false);
    if (call == QLatin1String("trash")) (void)LMFiles::trash(documents, false);
    if (call == QLatin1String("copy in")) (void)LMFiles::copy(plain, documents, false);
    if (call == QLatin1String("move out")) (void)LMFiles::move(documents, plain, false);
    // Resolves in three steps: the tilde becomes the home, Music/.. cancels out and the trailing
    // slash goes, leaving Pictures/x below the home.
    if (call == QLatin1String("tilde and dots"))
        (void)LMFiles::list(QStringLiteral("~/Music/../Pictures/x/"), false);
    if (call == QLatin1String("volume")) (void)LMFiles::stat(QStringLiteral("/Volumes//Stick/a"), false);
}

} // namespace

// The facade's routes, requests and replies against a stand-in agent, and the cache of copies.
class TestFiles : public QObject {
    Q_OBJECT

    ShortDir m_folder{'f'};
    // Initialised from m_folder, so it has to stay declared after it; members are built in
    // declaration order.
    QString m_home = m_folder.path();
    std::mutex m_lock;
    FakeAgent::Answer m_answer = servedHere;

    // A stand-in agent that answers by whatever m_answer is at the time.
    std::unique_ptr<FakeAgent> agent() {
        // m_answer is looked up for each request, so a test can change the reply after the agent
        // has started. The lock is held while the reply is made, so an answer function must not
        // call answer() itself: the mutex is not recursive.
        auto fake = std::make_unique<FakeAgent>([this](const QJsonObject& request) {
            const std::lock_guard guard(m_lock);
            return m_answer(request);
        });
        return fake->listening() ? std::move(fake) : nullptr;
    }
    void answer(FakeAgent::Answer reply) {
        const std::lock_guard guard(m_lock);
        m_answer = std::move(reply);
    }
    void answer(const QJsonObject& reply) {
        // The reply is captured by value because the function outlives the caller's argument.
        answer([reply](const QJsonObject&) { return reply; });
    }
    QString at(const QString& relative) const { return m_home + QLatin1Char('/') + relative; }

private slots:
    // Qt Test calls this once before the other tests. The home has to be set before the first call
    // of cacheDir(), which would otherwise settle on a different home.
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        LMAgent::setHome(m_home);
        LMAgent::setDir(at(QStringLiteral("agent")));
        QVERIFY(makeFolders(LMAgent::dir(), 0700, FolderMode::exact) == std::nullopt);
        // Requests carry the key stored here; without the file the client reports that an agent is
        // needed, as withoutAnAgent shows.
        QVERIFY(writeFile(LMAgent::keyPath(), key.toLatin1()));
        QVERIFY(QDir().mkpath(at(QStringLiteral("Documents"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("plain"))));

        // The cache follows the home folder of its first use, and stays there.
        QCOMPARE(LMFiles::cacheDir(), at(QStringLiteral("Library/Caches/Lumora/files")));
        LMAgent::setHome(QStringLiteral("/elsewhere"));
        QCOMPARE(LMFiles::cacheDir(), at(QStringLiteral("Library/Caches/Lumora/files")));
        // Later tests pass paths that begin with a tilde, so the real test home has to be put
        // back.
        LMAgent::setHome(m_home);
    }
    // Runs before each test and each data row, so a canned reply set by one does not leak into the
    // next.
    void init() { answer(servedHere); }

    void normalize_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("home alone") << "~"
                                    << "/Users/a"
                                    << "/Users/a";
        QTest::newRow("below home") << "~/Documents/x"
                                    << "/Users/a"
                                    << "/Users/a/Documents/x";
        // The parent step is worked out on the text alone: none of these folders has to exist.
        QTest::newRow("dot dot") << "/Users/a/Documents/../Music/song"
                                 << "/Users/a"
                                 << "/Users/a/Music/song";
        QTest::newRow("slashes and dots") << "//Users//a/./b/"
                                          << "/Users/a"
                                          << "/Users/a/b";
        QTest::newRow("the home given, not the account's") << "~/x"
                                                           << "/srv/other"
                                                           << "/srv/other/x";
        // The expected home is looked up, not written out, because it differs between systems:
        // usually /root on Linux and /var/root on macOS.
        QTest::newRow("an account's home")
            << "~root/x"
            << "/Users/a" << QFile::decodeName(::getpwnam("root")->pw_dir) + "/x";
        // With no such account the tilde stays as ordinary text, and the path is not made
        // absolute.
        QTest::newRow("an unknown account") << "~nobody-at-all-here/x"
                                            << "/Users/a"
                                            << "~nobody-at-all-here/x";
        // A tilde has a meaning only at the start of a path.
        QTest::newRow("a tilde further in") << "/a/~/b"
                                            << "/Users/a"
                                            << "/a/~/b";
    }
    void normalize() {
        QFETCH(QString, path);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        QCOMPARE(LMFiles::normalize(path, home), expected);
    }

    void isProtected_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Documents") << "/Users/a/Documents" << true;
        QTest::newRow("in Documents") << "/Users/a/Documents/x" << true;
        QTest::newRow("through tilde") << "~/Documents/x" << true;
        QTest::newRow("into Music by dot dot") << "/Users/a/Documents/../Music/song" << true;
        // Whole path components are compared: DocumentsOld begins with the same letters but is a
        // different folder.
        QTest::newRow("a longer name") << "/Users/a/DocumentsOld" << false;
        // The comparison minds case, even though a file system may not.
        QTest::newRow("other case") << "/Users/a/documents" << false;
        QTest::newRow("iCloud") << "/Users/a/Library/Mobile Documents/x" << true;
        // Protection of a folder deep in Library does not spread up to Library itself.
        QTest::newRow("Library") << "/Users/a/Library" << false;
        QTest::newRow("Trash") << "/Users/a/.Trash/old" << true;
        QTest::newRow("home itself") << "/Users/a" << false;
        // Home folders are protected relative to the home passed in, here /Users/a, not for every
        // account.
        QTest::newRow("another home's Documents") << "/Users/b/Documents" << false;
        QTest::newRow("volumes") << "/Volumes" << true;
        QTest::newRow("a volume") << "/Volumes/Stick/a" << true;
        QTest::newRow("a longer root") << "/VolumesX" << false;
        // The removable media roots contain the name of the account running the tests, so these
        // rows are built at run time.
        QTest::newRow("media") << "/media/" + user() + "/Stick/a" << true;
        QTest::newRow("run media") << "/run/media/" + user() << true;
        // One extra letter after the account name makes another component, so the root no longer
        // matches.
        QTest::newRow("another's media") << "/media/" + user() + "x/Stick" << false;
        QTest::newRow("media itself") << "/media" << false;
    }
    void isProtected() {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(LMFiles::isProtected(path, QStringLiteral("/Users/a")), expected);
    }

    void rootsAreSettable() {
        // Kept to be put back below; the list belongs to the facade and would otherwise stay
        // changed for the tests that follow.
        const QStringList saved = LMFiles::protectedRoots();
        QCOMPARE(saved, (QStringList{"/Volumes", "/media/" + user(), "/run/media/" + user()}));
        // The new list replaces the old one and is not added to it, so /Volumes stops being
        // protected until the old list returns.
        LMFiles::setProtectedRoots({QStringLiteral("/mnt/disks")});
        const bool disk = LMFiles::isProtected(QStringLiteral("/mnt/disks/one"), m_home);
        const bool volumes = LMFiles::isProtected(QStringLiteral("/Volumes/Stick"), m_home);
        // The roots are restored before anything is checked, because a failing QVERIFY returns
        // from the test at once and would leave the changed list in place.
        LMFiles::setProtectedRoots(saved);
        QVERIFY(disk);
        QVERIFY(!volumes);
    }

    // H stands for the test home, which is known only at run time. Key and version are left out
    // here and added in requests(). The texts are parsed before comparison, so the order of their
    // members does not matter.
    void requests_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("list") << "list" << QByteArray(R"({"op":"list","path":"H/Documents/x"})");
        QTest::newRow("walk up") << "walk up"
                                 << QByteArray(
                                        R"({"op":"walk","path":"H/Documents/x","depth":8,"skip":["a","b"]})");
        QTest::newRow("walk down") << "walk down"
                                   << QByteArray(
                                          R"({"op":"walk","path":"H/Documents/x","depth":0,"skip":[]})");
        QTest::newRow("newest up") << "newest up"
                                   << QByteArray(R"({"op":"newest","path":"H/Documents/x","depth":4})");
        QTest::newRow("newest down") << "newest down"
                                     << QByteArray(R"({"op":"newest","path":"H/Documents/x","depth":0})");
        QTest::newRow("read") << "read" << QByteArray(R"({"op":"read","path":"H/Documents/x","max":1000})");
        // The data is "hello" in base64: five bytes become eight characters, the last one padding.
        QTest::newRow("write") << "write"
                               << QByteArray(R"({"op":"write","path":"H/Documents/x","data":"aGVsbG8="})");
        QTest::newRow("stat") << "stat" << QByteArray(R"({"op":"stat","path":"H/Documents/x"})");
        QTest::newRow("statOrThrow") << "statOrThrow"
                                     << QByteArray(R"({"op":"stat","path":"H/Documents/x"})");
        // exists has no operation of its own; it asks for a stat and reads the answer's exists
        // member.
        QTest::newRow("exists") << "exists" << QByteArray(R"({"op":"stat","path":"H/Documents/x"})");
        QTest::newRow("mkdir") << "mkdir" << QByteArray(R"({"op":"mkdir","path":"H/Documents/x"})");
        QTest::newRow("trash") << "trash" << QByteArray(R"({"op":"trash","path":"H/Documents/x"})");
        // One protected end is enough to send a copy or move to the agent, whether it is the
        // source or the target.
        QTest::newRow("copy into a protected folder")
            << "copy in" << QByteArray(R"({"op":"copy","from":"H/plain/x","to":"H/Documents/x"})");
        QTest::newRow("move out of a protected folder")
            << "move out" << QByteArray(R"({"op":"move","from":"H/Documents/x","to":"H/plain/x"})");
        QTest::newRow("tilde and dots")
            << "tilde and dots" << QByteArray(R"({"op":"list","path":"H/Pictures/x"})");
        QTest::newRow("a volume") << "volume" << QByteArray(R"({"op":"stat","path":"/Volumes/Stick/a"})");
    }
    void requests() {
        QFETCH(QString, call);
        QFETCH(QByteArray, expected);
        const auto fake = agent();
        QVERIFY(fake);
        answer(object(R"({"ok":true})"));
        perform(call, m_home);
        // The opening quote is part of what is replaced, so only values that start with H/ change:
        // "H/plain/x" becomes the home followed by /plain/x, and "/Volumes/Stick/a" stays as it
        // is.
        QJsonObject wanted = object(expected.replace("\"H/", "\"" + encoded(m_home) + "/"));
        wanted.insert(QStringLiteral("key"), key);
        wanted.insert(QStringLiteral("v"), 1);
        // The whole list is compared, so a second request from one call would fail the test as
        // surely as a wrong one.
        QCOMPARE(fake->requests(), QList<QJsonObject>{wanted});
    }

    void unprotectedAndDirectStayHere() {
        // The agent runs although nothing should reach it: a call taking the wrong route would be
        // recorded and show up in the last check.
        const auto fake = agent();
        QVERIFY(fake);
        const QString file = at(QStringLiteral("plain/here/file"));
        // The folder plain/here does not exist yet, so write has to make missing parents.
        QVERIFY(LMFiles::write("data", file, false).ok());
        QCOMPARE(*LMFiles::read(file, 10, false), QByteArray("data"));
        QCOMPARE(LMFiles::exists(file, false), true);
        QCOMPARE(LMFiles::stat(file, false)->size, 4);
        QVERIFY(LMFiles::newest(at(QStringLiteral("plain")), 2, false).has_value());
        // The two entries are the folder here and the file in it. This holds only while plain is
        // otherwise empty, so tests that leave files there have to be declared after this one.
        QCOMPARE(LMFiles::walk(at(QStringLiteral("plain")), 2, {}, false)->size(), 2);
        QVERIFY(LMFiles::copy(file, at(QStringLiteral("plain/here/copy")), false).ok());
        QVERIFY(LMFiles::move(at(QStringLiteral("plain/here/copy")), at(QStringLiteral("plain/moved")), false)
                    .ok());
        // A protected place, but the caller reads it itself.
        const QString inDocuments = at(QStringLiteral("Documents/direct/file"));
        // The last argument chooses the direct route, which overrides the protection of Documents.
        QVERIFY(LMFiles::write("mine", inDocuments, true).ok());
        QCOMPARE(*LMFiles::read(inDocuments, 10, true), QByteArray("mine"));
        QCOMPARE(names(*LMFiles::list(at(QStringLiteral("Documents/direct")), true)), QStringList{"file"});
        QVERIFY(LMFiles::copy(inDocuments, at(QStringLiteral("plain/from-documents")), true).ok());
        QCOMPARE(fake->requests(), QList<QJsonObject>{});
    }

    // An empty failure means the read succeeds; otherwise it is the start of the message, and the
    // test appends the full path.
    void localReads_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<QString>("failure");
        // The limit is inclusive: ten bytes pass with a maximum of ten.
        QTest::newRow("ten bytes, at most ten") << "plain/ten" << qint64(10) << "";
        // A file one byte over the limit is refused as a whole, not cut to its first nine bytes.
        QTest::newRow("ten bytes, at most nine") << "plain/ten" << qint64(9) << "файл больше 9 байт: ";
        // A folder is reported in the same words as a missing file.
        QTest::newRow("a folder") << "plain" << qint64(10) << "нет файла ";
        QTest::newRow("missing") << "plain/gone" << qint64(10) << "нет файла ";
    }
    void localReads() {
        QFETCH(QString, item);
        QFETCH(qint64, max);
        QFETCH(QString, failure);
        QVERIFY(writeFile(at(QStringLiteral("plain/ten")), "0123456789"));
        // The message names the path as normalised.
        const LMFilesResult<QByteArray> read = LMFiles::read(QStringLiteral("~/./") + item, max, false);
        QCOMPARE(read.ok(), failure.isEmpty());
        if (read.ok())
            QCOMPARE(*read, QByteArray("0123456789"));
        else
            QCOMPARE(read.error(), LMFilesError::io(failure + at(item)));
    }

    void localMkdir() {
        const QString deep = at(QStringLiteral("plain/made/a/b"));
        QVERIFY(LMFiles::mkdir(deep, false).ok());
        QVERIFY(QFileInfo(deep).isDir());
        // Making a folder that is already there counts as success.
        QVERIFY(LMFiles::mkdir(deep, false).ok());
        QVERIFY(writeFile(at(QStringLiteral("plain/made/file")), "x"));
        // A file stands where a parent folder is needed; the system's own error number has to
        // survive in the result.
        const LMFilesStatus below = LMFiles::mkdir(at(QStringLiteral("plain/made/file/c")), false);
        QVERIFY(!below.ok());
        QCOMPARE(below.error().errnum, ENOTDIR);
    }

    void localExistsFollowsLinks_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("expected");
        QTest::newRow("a file") << "target" << true;
        QTest::newRow("a link to it") << "link" << true;
        QTest::newRow("a dangling link") << "dangling" << false;
        QTest::newRow("nothing") << "gone" << false;
    }
    void localExistsFollowsLinks() {
        QFETCH(QString, item);
        QFETCH(bool, expected);
        const QString folder = at(QStringLiteral("plain/links"));
        // The body runs once per row, so from the second row on the links exist already and
        // symlink fails; that is why its result is ignored. Both targets are relative and resolve
        // from the folder holding the link.
        QVERIFY(writeFile(folder + QStringLiteral("/target"), "x"));
        (void)::symlink("target", encoded(folder + QStringLiteral("/link")).constData());
        (void)::symlink("nowhere", encoded(folder + QStringLiteral("/dangling")).constData());
        // A link to nothing gives a definite false, not an empty result, because the question
        // could be answered.
        QCOMPARE(LMFiles::exists(folder + QLatin1Char('/') + item, false), expected);
    }

    void replies() {
        const auto fake = agent();
        QVERIFY(fake);
        const QString path = at(QStringLiteral("Documents/x"));
        // Of the four items, the one without a path and the bare number are skipped. The names are
        // taken from the end of the path, /d/b giving b, and the agent's order is kept.
        answer(object(
            R"({"ok":true,"entries":[{"path":"/d/b"},{"name":"no path"},7,{"path":"/d/a","dir":true}]})"));
        const LMFilesResult<QList<LMFileEntry>> listed = LMFiles::list(path, false);
        QCOMPARE(names(*listed), (QStringList{"b", "a"}));
        QVERIFY(listed->at(1).isDir);
        // Entries of the wrong type count as an empty list, not as a failure.
        answer(object(R"({"ok":true,"entries":{"path":"/d/b"}})"));
        QCOMPARE(LMFiles::walk(path, 1, {}, false)->size(), 0);

        answer(object(R"({"ok":true,"data":"aGVsbG8="})"));
        QCOMPARE(*LMFiles::read(path, 10, false), QByteArray("hello"));
        // Missing data, text that is not base64 and a number all end in the same error. None of
        // them may pass for an empty file.
        for (const char* reply :
             {R"({"ok":true})", R"({"ok":true,"data":"not base64!"})", R"({"ok":true,"data":5})"}) {
            answer(object(reply));
            const LMFilesResult<QByteArray> read = LMFiles::read(path, 10, false);
            QVERIFY2(!read.ok(), reply);
            QCOMPARE(read.error(), LMFilesError::agent(QStringLiteral("агент не прислал данные")));
        }

        // The agent says plainly that nothing is there: statOrThrow succeeds with an empty value
        // and exists gives false, not "unknown".
        answer(object(R"({"ok":true,"exists":false})"));
        QCOMPARE(*LMFiles::statOrThrow(path, false), std::nullopt);
        QCOMPARE(LMFiles::exists(path, false), false);
        // The text "yes" is not a boolean, so exists cannot decide and gives nothing, while stat
        // goes by the entry and still finds the size.
        answer(object(R"({"ok":true,"exists":"yes","entry":{"path":"/d/x","size":3}})"));
        QCOMPARE(LMFiles::exists(path, false), std::nullopt);
        QCOMPARE(LMFiles::stat(path, false)->size, 3);

        answer(object(R"({"ok":true,"mtime":1700000000})"));
        QCOMPARE(LMFiles::newest(path, 1, false), 1700000000.0);
        // A time sent as text is not converted; the result is empty, as if there were no time.
        answer(object(R"({"ok":true,"mtime":"1700000000"})"));
        QCOMPARE(LMFiles::newest(path, 1, false), std::nullopt);
    }

    // A refusal reaches the caller as it is; the three status queries give nothing instead.
    void failuresPassThrough() {
        const auto fake = agent();
        QVERIFY(fake);
        const QString path = at(QStringLiteral("Documents/x"));
        // The file really exists, so a call that fell back to the local disk would succeed and be
        // noticed.
        QVERIFY(writeFile(path, "here"));
        answer(failure(QStringLiteral("denied"), QStringLiteral("путь вне дома или секрет")));
        const LMFilesError denied = LMFilesError::denied(QStringLiteral("путь вне дома или секрет"));
        QCOMPARE(LMFiles::list(path, false).error(), denied);
        QCOMPARE(LMFiles::read(path, 10, false).error(), denied);
        QCOMPARE(LMFiles::write("x", path, false).error(), denied);
        QCOMPARE(LMFiles::copy(path, at(QStringLiteral("plain/y")), false).error(), denied);
        QCOMPARE(LMFiles::statOrThrow(path, false).error(), denied);
        QCOMPARE(LMFiles::stat(path, false), std::nullopt);
        QCOMPARE(LMFiles::exists(path, false), std::nullopt);
        QCOMPARE(LMFiles::newest(path, 1, false), std::nullopt);
        // The code decides the kind of error: nofda maps to the fixed noFullDisk error, whereas
        // denied kept the agent's text.
        answer(failure(QStringLiteral("nofda"), QStringLiteral("нет «Полного доступа к диску»")));
        QCOMPARE(LMFiles::trash(path, false).error(), LMFilesError::noFullDisk());
        // Nothing was tried here instead.
        QCOMPARE(readFile(path), QByteArray("here"));
        QVERIFY(!QFile::exists(at(QStringLiteral("plain/y"))));
    }

    void withoutAnAgent() {
        const QString path = at(QStringLiteral("Documents/there"));
        QVERIFY(writeFile(path, "x"));
        // Two ways of having no agent: first the key is there but nothing listens, then the key
        // file is gone as well. Both must look the same to the caller.
        for (const bool keyFile : {true, false}) {
            if (!keyFile) QVERIFY(QFile::remove(LMAgent::keyPath()));
            // The file exists, but without an agent that is not known, so the answer is empty and
            // not false.
            QCOMPARE(LMFiles::exists(path, false), std::nullopt);
            QCOMPARE(LMFiles::stat(path, false), std::nullopt);
            const LMFilesResult<QList<LMFileEntry>> listed =
                LMFiles::list(at(QStringLiteral("Documents")), false);
            QVERIFY(!listed.ok());
            QCOMPARE(listed.error(), LMFilesError::needsAgent());
            QCOMPARE(listed.error().description(), LMFiles::hint());
        }
        // Puts the key back for the tests that follow.
        QVERIFY(writeFile(LMAgent::keyPath(), key.toLatin1()));
    }

    void unprotectedIsItsOwnCopy() {
        const auto fake = agent();
        QVERIFY(fake);
        // The file was never created: for an unprotected path materialize returns the normalised
        // path without checking that anything is there.
        QCOMPARE(*LMFiles::materialize(QStringLiteral("~/Projects/a.txt")),
                 at(QStringLiteral("Projects/a.txt")));
        QCOMPARE(fake->requests(), QList<QJsonObject>{});
    }

    void copyIsMadeOnceAndKept() {
        const auto fake = agent();
        QVERIFY(fake);
        const QString source = at(QStringLiteral("Documents/report.pdf"));
        QVERIFY(writeFile(source, "report"));
        // A fixed time makes the name of the cache folder predictable.
        QVERIFY(setTime(source, 1700000000));
        const LMFilesResult<QString> first = LMFiles::materialize(QStringLiteral("~/Documents/report.pdf"));
        QVERIFY2(first.ok(), first.ok() ? "" : qPrintable(first.error().description()));
        // The folder name joins the first 16 characters of the path's SHA-1, the modification time
        // in seconds and the size, here ending in -1700000000-6 for the six bytes of "report". The
        // hash is of the normalised path, although the call used a tilde.
        const QString folder = LMFiles::cacheDir() + QLatin1Char('/') + LMLocalFiles::sha1(source).left(16) +
                               QStringLiteral("-1700000000-6");
        QCOMPARE(*first, folder + QStringLiteral("/report.pdf"));
        QCOMPARE(readFile(*first), QByteArray("report"));
        QCOMPARE(modeOf(*first), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(LMFiles::cacheDir()), mode_t(0700));
        // The stat comes first because its time and size name the folder; only then are the
        // contents read.
        QCOMPARE(fake->ops(), (QStringList{"stat", "read"}));
        // Only what is whole stands in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"report.pdf"});

        fake->clear();
        // The second call finds a folder of the same name and fetches nothing. The stat remains,
        // as it is the only way to learn whether the source has changed.
        QCOMPARE(*LMFiles::materialize(source), *first);
        QCOMPARE(fake->ops(), QStringList{"stat"});
    }

    void changedSourceGetsANewCopy() {
        const auto fake = agent();
        QVERIFY(fake);
        const QString source = at(QStringLiteral("Documents/changing.txt"));
        QVERIFY(writeFile(source, "one"));
        const QString first = *LMFiles::materialize(source);
        // The size goes from 3 to 5, so the folder name changes even if both writes fall within
        // the same second.
        QVERIFY(writeFile(source, "three"));
        const LMFilesResult<QString> second = LMFiles::materialize(source);
        QVERIFY(second.ok());
        QVERIFY(QFileInfo(*second).path() != QFileInfo(first).path());
        QCOMPARE(readFile(*second), QByteArray("three"));
        // The outdated copy is removed with its folder once the new one is made.
        QVERIFY(!QFile::exists(QFileInfo(first).path()));
        const QString prefix = LMLocalFiles::sha1(source).left(16) + QLatin1Char('-');
        // The hash part depends on the path alone, so the pattern finds the copies of this source
        // whatever their time and size, and just one may be left.
        QCOMPARE(QDir(LMFiles::cacheDir()).entryList({prefix + QLatin1Char('*')}, QDir::Dirs).size(), 1);
    }

    void protectedFolderIsCopiedWhole() {
        const auto fake = agent();
        QVERIFY(fake);
        const QString source = at(QStringLiteral("Documents/Album"));
        QVERIFY(writeFile(source + QStringLiteral("/a/one.jpg"), "1"));
        QVERIFY(writeFile(source + QStringLiteral("/two.jpg"), "2"));
        const LMFilesResult<QString> copy = LMFiles::materialize(source);
        QVERIFY2(copy.ok(), copy.ok() ? "" : qPrintable(copy.error().description()));
        QCOMPARE(Paths::lastComponent(*copy), QStringLiteral("Album"));
        QCOMPARE(readFile(*copy + QStringLiteral("/a/one.jpg")), QByteArray("1"));
        QCOMPARE(readFile(*copy + QStringLiteral("/two.jpg")), QByteArray("2"));
        // A folder is not sent as data: the agent is asked to copy it straight to the cache, so
        // one copy request covers the whole tree.
        QCOMPARE(fake->ops(), (QStringList{"stat", "copy"}));
    }

    // Nothing is taken as current that was not made whole.
    void copyCutShortIsMadeAgain() {
        const auto fake = agent();
        QVERIFY(fake);
        const QString source = at(QStringLiteral("Documents/Big"));
        QVERIFY(writeFile(source + QStringLiteral("/a"), "a"));
        QVERIFY(writeFile(source + QStringLiteral("/b"), "b"));
        // Lets the stat through and fails only the copy, after leaving one of the two files at the
        // target.
        answer([](const QJsonObject& request) {
            if (request.value(QStringLiteral("op")).toString() != QLatin1String("copy"))
                return servedHere(request);
            // Half a copy, then the agent gives up.
            const QString to = request.value(QStringLiteral("to")).toString();
            (void)LMLocalFiles::write("a", to + QStringLiteral("/a"));
            return failure(QStringLiteral("error"), QStringLiteral("оборвалось"));
        });
        const LMFilesResult<QString> cut = LMFiles::materialize(source);
        QVERIFY(!cut.ok());
        QCOMPARE(cut.error(), LMFilesError::agent(QStringLiteral("оборвалось")));
        answer(servedHere);
        fake->clear();
        const LMFilesResult<QString> whole = LMFiles::materialize(source);
        QVERIFY(whole.ok());
        // The source has not changed, so its stat leads to the same folder name as before. A
        // leftover taken as a finished copy would show here as a lone stat.
        QCOMPARE(fake->ops(), (QStringList{"stat", "copy"}));
        QCOMPARE(readFile(*whole + QStringLiteral("/b")), QByteArray("b"));
    }

    void missingSourceIsNoFile() {
        const auto fake = agent();
        QVERIFY(fake);
        // The agent's answer is a success with exists false; materialize turns that into an error
        // naming the normalised path, without the dot.
        const LMFilesResult<QString> copy = LMFiles::materialize(QStringLiteral("~/Documents/./none.txt"));
        QVERIFY(!copy.ok());
        QCOMPARE(copy.error(), LMFilesError::agent(QStringLiteral("нет файла ") +
                                                   at(QStringLiteral("Documents/none.txt"))));
    }

    void materializeWithoutAnAgent() {
        // An earlier test has already cached a copy of this path. It is not handed out when the
        // agent cannot be asked whether it is current.
        const QString source = at(QStringLiteral("Documents/report.pdf"));
        QVERIFY(writeFile(source, "report"));
        const LMFilesResult<QString> copy = LMFiles::materialize(source);
        QVERIFY(!copy.ok());
        QCOMPARE(copy.error(), LMFilesError::needsAgent());
    }

    // The same roads through the agent's own server.
    void throughTheServer() {
        // The real server's answers depend on access that the machine may not grant to the test
        // process, so the test is skipped there.
        if (!LMAgentServer::fullDiskAccess(m_home)) QSKIP("the home folder is not fully readable here");
        LMAgentServer server(LMAgent::socketPath(), key, m_home, [](const QString&) {});
        QVERIFY(server.start().ok());
        // Stops the server even when a failing check returns early. Declared after the server, the
        // guard runs before the server is destroyed.
        const auto stop = qScopeGuard([&] { server.stop(); });
        const QString folder = at(QStringLiteral("Documents/served"));
        QVERIFY(LMFiles::write("bytes", folder + QStringLiteral("/file.txt"), false).ok());
        QVERIFY(LMFiles::mkdir(folder + QStringLiteral("/sub"), false).ok());
        QCOMPARE(names(*LMFiles::list(folder, false)), (QStringList{"file.txt", "sub"}));
        QCOMPARE(*LMFiles::read(folder + QStringLiteral("/file.txt"), 5, false), QByteArray("bytes"));
        // A definite false this time: the server answered that the file is missing.
        QCOMPARE(LMFiles::exists(folder + QStringLiteral("/gone"), false), false);
        QCOMPARE(LMFiles::stat(folder + QStringLiteral("/file.txt"), false)->size, 5);
        QVERIFY(
            LMFiles::copy(folder + QStringLiteral("/file.txt"), at(QStringLiteral("plain/served.txt")), false)
                .ok());
        QCOMPARE(readFile(at(QStringLiteral("plain/served.txt"))), QByteArray("bytes"));

        const LMFilesResult<QString> file = LMFiles::materialize(folder + QStringLiteral("/file.txt"));
        QVERIFY2(file.ok(), file.ok() ? "" : qPrintable(file.error().description()));
        QCOMPARE(readFile(*file), QByteArray("bytes"));
        const LMFilesResult<QString> whole = LMFiles::materialize(folder);
        QVERIFY2(whole.ok(), whole.ok() ? "" : qPrintable(whole.error().description()));
        QCOMPARE(readFile(*whole + QStringLiteral("/file.txt")), QByteArray("bytes"));
        // The empty subfolder has to arrive too, which a copy made file by file could miss.
        QVERIFY(QFileInfo(*whole + QStringLiteral("/sub")).isDir());
    }

    void pruneCache_data() {
        QTest::addColumn<double>("days");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("a week") << 7.0 << QStringList{"just-now", "yesterday"};
        // With zero days even the copy that is one second old has to go.
        QTest::newRow("none") << 0.0 << QStringList{};
    }
    void pruneCache() {
        QFETCH(double, days);
        QFETCH(QStringList, kept);
        // The cache is emptied for each row, since earlier tests left copies there and the listing
        // at the end is compared exactly.
        const QString dir = LMFiles::cacheDir();
        (void)removeTree(dir);
        const double now = 1'800'000'000;
        const FakeClock clock(QDateTime::fromSecsSinceEpoch(qint64(now), Qt::UTC));
        Clock::setShared(&clock);
        // The shared clock is a plain pointer to a local object. The guard is declared after the
        // clock, so the pointer is reset before the clock goes out of scope.
        const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
        // The ages are 1, 86400 and 864000 seconds. A week is 604800 seconds, so that limit keeps
        // the first two and removes the third.
        const std::pair<const char*, double> copies[] = {
            {"just-now", now - 1}, {"yesterday", now - 86400}, {"ten-days", now - 10 * 86400}};
        for (const auto& [name, time] : copies) {
            const QString folder = dir + QLatin1Char('/') + QLatin1String(name);
            QVERIFY(writeFile(folder + QStringLiteral("/copy"), "x"));
            // The time is set after the file is written, because adding a file to a folder renews
            // the folder's modification time.
            QVERIFY(setTime(folder, time));
        }
        LMFiles::pruneCache(days);
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), kept);
    }

    void pruneWithoutACache() {
        // Points at a folder that does not exist: pruning must cope with that and must not create
        // it.
        LMFiles::setCacheDir(at(QStringLiteral("no-cache")));
        LMFiles::pruneCache(0);
        // Restores the setting by hand, since the cache location is shared by the whole process.
        LMFiles::setCacheDir(at(QStringLiteral("Library/Caches/Lumora/files")));
        QVERIFY(!QFile::exists(at(QStringLiteral("no-cache"))));
    }

private:
    // Stands under private and not under private slots, so Qt Test does not run it as a test. The
    // order of the entries is kept, which lets tests check it.
    static QStringList names(const QList<LMFileEntry>& entries) {
        QStringList found;
        for (const LMFileEntry& entry : entries)
            found << entry.name;
        return found;
    }
};

// Creates a QCoreApplication without any GUI, so no display is needed. The moc include after it is
// required because a Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFiles)
#include "TestFiles.moc"
