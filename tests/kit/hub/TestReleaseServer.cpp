#include "kit/hub/VeltaUpdater.h"

#include "platform/Paths.h"
#include "tests/Aside.h"
#include "tests/SelfRun.h"
#include "tests/WebFake.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace LMUpdater {
// QCOMPARE finds this overload through the namespace of Fetched and prints the kind and place on a
// mismatch.
char* toString(const Fetched& fetched) {
    return QTest::toString(QString::number(int(fetched.kind)) + ": " + fetched.where);
}
} // namespace LMUpdater

namespace {

const QByteArray kLatest = R"json({"format": 1, "version": "1", "built": "now", "files": [
  {"id": "x", "app": "X", "version": "1.0", "build": 1, "zip": "x.zip", "sha256": "ab", "size": 1, "open": false}]})json";

// Closing comes before chmod, and chmod sets the mode outright, so neither the umask nor the mode
// of a file already there decides it; the access file tests depend on the exact bits.
bool write(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           (file.close(), ::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// The part of the config that is the same for each address. With fail, an HTTP error makes curl
// fail instead of saving the error page. location with max-redirs = 0 makes a redirect an error,
// where without location curl would keep the 302 answer and report success. The address goes in as
// given, so callers pass it already escaped.
QString fixedLines(const QString& url) {
    return "url = \"" + url +
           "\"\nfail\nsilent\nshow-error\nlocation\nmax-redirs = 0\nretry = 3\nconnect-timeout = 15\n";
}

// latest() is expected to remove its download whatever the outcome. QDir::System is needed to list
// FIFOs and dangling links as well as files and folders. Another process making such names during
// the run would show up here too.
QStringList leftovers() {
    return QDir(Paths::temporary())
        .entryList({QStringLiteral("velta-latest-*")}, QDir::AllEntries | QDir::System);
}

} // namespace

// Where the release server is, the access token that admits this machine, what curl is told and what
// a fetch gives.
class TestReleaseServer : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_home.isValid());
        m_access = m_home.filePath(QStringLiteral("access.env"));
        // Rows and tests share one path, so a token left by the last one would leak into the next.
        // This removes a file or a link but not a folder, which is why accessFile() clears its
        // folder itself.
        QFile::remove(m_access);
        LMUpdater::setAccessFile(m_access);
    }

    void baseFromTheEnvironment() {
        if (!isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DELMAR_GET"), QString());
            // The parent only starts the child and returns; the checks and the setBase() call
            // happen in the child, so the base in this process stays as it was.
            runInChild(env);
            return;
        }
        // Set but empty is used as it is; the manifest's address is then "/latest.json", which fails.
        QCOMPARE(LMUpdater::base(), QString());
        QCOMPARE(aside([] { return LMUpdater::latest(LMUpdater::base()); }), std::nullopt);
        LMUpdater::setBase(QStringLiteral("file:///x"));
        QCOMPARE(LMUpdater::base(), QStringLiteral("file:///x"));
    }

    void config_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QByteArray>("access");
        QTest::addColumn<QString>("config");
        // The secret is s"e\c in the file. A backslash escapes inside curl's quoted values, so it
        // must come out as s\"e\\c; the quote in the middle is part of the value and is not
        // stripped.
        const QByteArray both = "CF_ACCESS_CLIENT_ID=id1\nCF_ACCESS_CLIENT_SECRET=s\"e\\c\n";
        const QString headers =
            "header = \"CF-Access-Client-Id: id1\"\nheader = \"CF-Access-Client-Secret: s\\\"e\\\\c\"\n";
        QTest::newRow("no output") << "http://h/a" << QString() << QByteArray() << fixedLines("http://h/a");
        QTest::newRow("output") << "http://h/a"
                                << "/t/m.zip" << QByteArray()
                                << fixedLines("http://h/a") + "output = \"/t/m.zip\"\n";
        QTest::newRow("quotes and backslashes")
            << "https://h/a\"b\\c"
            << "/t/\"x\\" << QByteArray()
            << fixedLines("https://h/a\\\"b\\\\c") + "output = \"/t/\\\"x\\\\\"\n";
        QTest::newRow("headers for https")
            << "https://h/a"
            << "/o" << both << fixedLines("https://h/a") + "output = \"/o\"\n" + headers;
        QTest::newRow("no headers for http")
            << "http://h/a"
            << "/o" << both << fixedLines("http://h/a") + "output = \"/o\"\n";
        QTest::newRow("one value missing")
            << "https://h/a" << QString() << QByteArray("CF_ACCESS_CLIENT_ID=id1\n")
            << fixedLines("https://h/a");
        // The quotes are stripped before the test for empty, so a secret of "" counts as missing,
        // and no header goes out rather than the id alone.
        QTest::newRow("one value empty")
            << "https://h/a" << QString()
            << QByteArray("CF_ACCESS_CLIENT_ID=id1\nCF_ACCESS_CLIENT_SECRET=\"\"\n")
            << fixedLines("https://h/a");
    }
    void config() {
        QFETCH(QString, url);
        QFETCH(QString, out);
        QFETCH(QByteArray, access);
        QFETCH(QString, config);
        if (!access.isEmpty()) QVERIFY(write(m_access, access, 0600));
        QCOMPARE(LMUpdater::curlConfig(url, out.isNull() ? std::nullopt : std::optional<QString>(out)),
                 std::optional<QString>(config));
    }

    void lineBreaksRefused_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QByteArray>("access");
        // curl reads its config line by line, so a line break inside a value would let the rest
        // act as an option of its own, here an extra header. Such a value is not escaped: the
        // whole config is refused.
        QTest::newRow("in the address") << "https://h/a\nheader = \"X: y\"" << QString() << QByteArray();
        QTest::newRow("carriage return in the address") << "https://h/a\r" << QString() << QByteArray();
        QTest::newRow("in the path") << "https://h/a"
                                     << "/t/x\nurl = \"http://elsewhere/\"" << QByteArray();
        QTest::newRow("NUL in the path") << "https://h/a" << QString::fromUtf8("/t/x\0y", 6) << QByteArray();
        // A carriage return in the middle of a value refuses the config as a whole; it does not
        // just drop the headers. At the end of a line it is trimmed away, as the CRLF row of
        // accessValues_data() shows.
        QTest::newRow("in an access value")
            << "https://h/a" << QString()
            << QByteArray("CF_ACCESS_CLIENT_ID=a\rb\nCF_ACCESS_CLIENT_SECRET=b\n");
    }
    void lineBreaksRefused() {
        QFETCH(QString, url);
        QFETCH(QString, out);
        QFETCH(QByteArray, access);
        if (!access.isEmpty()) QVERIFY(write(m_access, access, 0600));
        QCOMPARE(LMUpdater::curlConfig(url, out.isNull() ? std::nullopt : std::optional<QString>(out)),
                 std::nullopt);
        // Nothing is fetched then: not even a file copy starts for such an address.
        QVERIFY(!aside([&] {
            return LMUpdater::fetch(QStringLiteral("x"), m_home.filePath("never"), url,
                                    LMUpdater::latestLimit);
        }));
        QVERIFY(!QFile::exists(m_home.filePath("never")));
    }

    void accessValues_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("secret");
        QTest::newRow("plain") << "CF_ACCESS_CLIENT_ID=a1\nCF_ACCESS_CLIENT_SECRET=b2"
                               << "a1"
                               << "b2";
        QTest::newRow("export and quotes")
            << "export CF_ACCESS_CLIENT_ID=\"a1\"\nexport CF_ACCESS_CLIENT_SECRET='b2'"
            << "a1"
            << "b2";
        // Blanks around the value go first, then quotes of both kinds, so "'a 1'" ends as a 1 with
        // its inner blank kept.
        QTest::newRow("blanks and mixed quotes") << "CF_ACCESS_CLIENT_ID= \"'a 1'\" "
                                                 << "a 1"
                                                 << "";
        QTest::newRow("later wins") << "CF_ACCESS_CLIENT_ID=a\nCF_ACCESS_CLIENT_ID=b"
                                    << "b"
                                    << "";
        QTest::newRow("nothing after = is ignored") << "CF_ACCESS_CLIENT_ID=a\nCF_ACCESS_CLIENT_ID="
                                                    << "a"
                                                    << "";
        // Unlike the row above, there is something after the =, so the later line wins and leaves
        // an empty value in place of a.
        QTest::newRow("only quotes sets empty") << "CF_ACCESS_CLIENT_ID=a\nCF_ACCESS_CLIENT_ID=\"\""
                                                << ""
                                                << "";
        QTest::newRow("first = splits") << "CF_ACCESS_CLIENT_SECRET=b=c"
                                        << ""
                                        << "b=c";
        QTest::newRow("other keys and lines") << "# c\nOTHER=1\nno equals\n=x\n\nCF_ACCESS_CLIENT_ID=z"
                                              << "z"
                                              << "";
        QTest::newRow("key not trimmed") << " CF_ACCESS_CLIENT_ID=a"
                                         << ""
                                         << "";
        // The carriage return has to go before the quotes do, or the closing quote would not be
        // the last character of its line.
        QTest::newRow("CRLF line ends")
            << "export CF_ACCESS_CLIENT_ID=\"a1\"\r\nCF_ACCESS_CLIENT_SECRET=b2\r\n"
            << "a1"
            << "b2";
    }
    void accessValues() {
        QFETCH(QString, text);
        QFETCH(QString, id);
        QFETCH(QString, secret);
        const LMUpdater::Access access = LMUpdater::accessValues(text);
        QCOMPARE(access.id, id);
        QCOMPARE(access.secret, secret);
    }

    // The token admits this machine: only a private regular file of the person's counts.
    void accessFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("counts");
        QTest::newRow("private file") << "0600" << true;
        QTest::newRow("owner read only") << "0400" << true;
        QTest::newRow("group may read") << "0640" << false;
        QTest::newRow("others may read") << "0604" << false;
        // The target is 0600 and the person's own, so the link itself is what is refused.
        QTest::newRow("a link to a private file") << "link" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("another person's") << "other" << false;
    }
    void accessFile() {
        QFETCH(QString, kind);
        QFETCH(bool, counts);
        // The row that gives the file away needs root, and root could read that file in spite of
        // its 0600 mode, so ownership alone must make it refused. The other rows go through
        // runUnprivileged().
        if (kind == "other" && ::geteuid() != 0) QSKIP("only root can give a file to another account");
        if (kind != "other" && !runUnprivileged()) return;
        const QByteArray text = "CF_ACCESS_CLIENT_ID=id\nCF_ACCESS_CLIENT_SECRET=secret\n";
        const QString real = m_home.filePath("real.env");
        if (kind == "link") {
            QVERIFY(write(real, text, 0600));
            QVERIFY(QFile::link(real, m_access));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(m_access));
        } else {
            QVERIFY(write(m_access, text, kind == "other" ? 0600 : kind.toUInt(nullptr, 8)));
            if (kind == "other") QCOMPARE(::chown(QFile::encodeName(m_access).constData(), 65534, 65534), 0);
        }
        // A refused file must also be reported: ignoreMessage() fails the test if the warning does
        // not come, and it has to be set up before the call that gives it.
        if (!counts)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^release server access file not"));
        const std::optional<QString> config =
            LMUpdater::curlConfig(QStringLiteral("https://h/"), std::nullopt);
        QVERIFY(config);
        QCOMPARE(config->contains("header = \"CF-Access-Client-Secret: secret\"\n"), counts);
        QCOMPARE(config->contains("header"), counts);
        QFile::remove(real);
        QDir().rmdir(m_access);
    }

    void missingAccessFileIsQuiet() {
        // Any warning with text fails the test: unlike a file that is there but refused, a missing
        // one is to be passed over in silence.
        QTest::failOnWarning(QRegularExpression("."));
        QCOMPARE(LMUpdater::curlConfig(QStringLiteral("https://h/"), std::nullopt), fixedLines("https://h/"));
    }

    void fetchOverHttp() {
        WebFake web;
        web.setHandler([](const WebRequest& r) {
            if (r.path() == "/dl/latest.json") return WebAnswer{200, kLatest};
            return WebAnswer{404, "no"};
        });
        const QString base = web.url().toString() + "/dl";
        // With or without the closing slash the request must be for /dl/latest.json, without a
        // doubled slash. The output is removed each round so that the second cannot pass on the
        // first one's file.
        for (const QString& b : {base, base + "/"}) {
            const QString out = m_home.filePath("got.json");
            QFile::remove(out);
            QVERIFY(aside([&] {
                return LMUpdater::fetch(QStringLiteral("latest.json"), out, b, LMUpdater::latestLimit);
            }));
            QFile file(out);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), kLatest);
        }
        QCOMPARE(web.requests().size(), 2);
        QCOMPARE(web.requests().at(0).path(), QByteArray("/dl/latest.json"));
        QCOMPARE(web.requests().at(1).path(), QByteArray("/dl/latest.json"));
        // Nothing but the address went out: no access header over plain http, even with a token.
        QVERIFY(write(m_access, "CF_ACCESS_CLIENT_ID=id\nCF_ACCESS_CLIENT_SECRET=secret\n", 0600));
        QVERIFY(aside([&] {
            return LMUpdater::fetch(QStringLiteral("latest.json"), m_home.filePath("g2"), base,
                                    LMUpdater::latestLimit);
        }));
        // Read before latest() below sends one more request, which would then be the last.
        QVERIFY(!web.requests().last().headers.contains("cf-access-client-id"));

        const std::optional<LMRelease> release = aside([&] { return LMUpdater::latest(base); });
        QVERIFY(release);
        QCOMPARE(release->files.value(0).zip, QStringLiteral("x.zip"));
        QCOMPARE(leftovers(), QStringList());
    }

    void httpErrorIsFalse() {
        WebFake web;
        web.answer(403, "refused");
        const QString out = m_home.filePath("forbidden");
        QVERIFY(!aside([&] {
            return LMUpdater::fetch(QStringLiteral("x.zip"), out, web.url().toString(),
                                    LMUpdater::latestLimit);
        }));
        QCOMPARE(aside([&] { return LMUpdater::latest(web.url().toString()); }), std::nullopt);
        QCOMPARE(leftovers(), QStringList());
    }

    // A redirect could hand the access headers to another host: it fails the fetch, and the host it
    // names hears nothing.
    void redirectIsFalse() {
        WebFake elsewhere;
        // This host would answer with a good manifest, so if the redirect were followed the fetch
        // would succeed and the checks would show it.
        elsewhere.answer(200, kLatest);
        WebFake web;
        web.setHandler([&](const WebRequest&) {
            return WebAnswer{302, {}, false, {{"Location", elsewhere.url().toEncoded() + "/latest.json"}}};
        });
        const QString out = m_home.filePath("redirected");
        QVERIFY(!aside([&] {
            return LMUpdater::fetch(QStringLiteral("latest.json"), out, web.url().toString(),
                                    LMUpdater::latestLimit);
        }));
        QCOMPARE(web.requests().size(), 1);
        QCOMPARE(elsewhere.requests().size(), 0);
        QCOMPARE(aside([&] { return LMUpdater::latest(web.url().toString()); }), std::nullopt);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void undecodableManifestIsNone() {
        WebFake web;
        QJsonObject broken = QJsonDocument::fromJson(kLatest).object();
        // Still valid JSON with status 200; only the format field is gone, so the download works
        // and the decoding refuses it. One request means the failure is not answered with another
        // fetch.
        broken.remove(QStringLiteral("format"));
        web.answer(200, QJsonDocument(broken).toJson());
        QCOMPARE(aside([&] { return LMUpdater::latest(web.url().toString()); }), std::nullopt);
        QCOMPARE(web.requests().size(), 1);
        QCOMPARE(leftovers(), QStringList());
    }

    void fileAddress() {
        QTemporaryDir server;
        QVERIFY(write(server.filePath("latest.json"), kLatest, 0644));
        // A token in place changes nothing: no curl, no access file.
        QVERIFY(write(m_access, "CF_ACCESS_CLIENT_ID=id\nCF_ACCESS_CLIENT_SECRET=secret\n", 0644));
        // The 0644 token file would give a warning if it were read, so failing on warnings shows
        // that a file address leaves it alone.
        QTest::failOnWarning(QRegularExpression("."));
        const QString base = "file://" + server.path();
        const QString out = m_home.filePath("copied.json");
        QVERIFY(aside([&] {
            return LMUpdater::fetch(QStringLiteral("latest.json"), out, base, LMUpdater::latestLimit);
        }));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kLatest);
        QVERIFY(aside([&] { return LMUpdater::latest(base + "/"); }));
        QVERIFY(!aside([&] {
            return LMUpdater::fetch(QStringLiteral("none.zip"), m_home.filePath("n"), base,
                                    LMUpdater::latestLimit);
        }));
        QCOMPARE(leftovers(), QStringList());
    }

    // What a fetch may take: never more than its limit, never a FIFO or a device, and a full disk is said
    // as such.
    void downloadBounds_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("kind");
        // The limit in these rows is 1000 bytes: a file of exactly 1000 is done, one of 1001 is
        // too large.
        QTest::newRow("a file within the limit") << "small" << int(LMUpdater::Fetched::Kind::done);
        QTest::newRow("a file past the limit") << "large" << int(LMUpdater::Fetched::Kind::tooLarge);
        // Opening a FIFO with no writer blocks, and /dev/zero never ends. The kind failed, not
        // tooLarge, tells that both are refused for what they are and not after 1000 bytes.
        QTest::newRow("a FIFO") << "fifo" << int(LMUpdater::Fetched::Kind::failed);
        QTest::newRow("a link to /dev/zero") << "zero" << int(LMUpdater::Fetched::Kind::failed);
        QTest::newRow("a folder") << "folder" << int(LMUpdater::Fetched::Kind::failed);
        QTest::newRow("over http, past the limit") << "http" << int(LMUpdater::Fetched::Kind::tooLarge);
        QTest::newRow("over http in chunks of no told size, past the limit")
            << "chunks" << int(LMUpdater::Fetched::Kind::tooLarge);
    }
    void downloadBounds() {
        QFETCH(QString, source);
        QFETCH(int, kind);
        QTemporaryDir server;
        const QString name = server.filePath("a.zip");
        if (source == "small") QVERIFY(write(name, QByteArray(1000, 'x'), 0644));
        if (source == "large") QVERIFY(write(name, QByteArray(1001, 'x'), 0644));
        if (source == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0644), 0);
        if (source == "zero") QVERIFY(QFile::link("/dev/zero", name));
        if (source == "folder") QVERIFY(QDir().mkpath(name));
        WebFake web;
        web.answer(200, QByteArray(1001, 'x'));
        if (source == "chunks")
            web.setHandler([](const WebRequest&) {
                WebAnswer answer;
                answer.parts = [n = 0]() mutable -> std::optional<WebPart> {
                    // Ends after 100 parts of 100 bytes, 10000 in all, so the limit of 1000 is
                    // passed in the eleventh part. The lambda is mutable to keep n between calls.
                    if (++n > 100) return std::nullopt;
                    return WebPart{QByteArray(100, 'x')};
                };
                return answer;
            });
        const QString base =
            source == "http" || source == "chunks" ? web.url().toString() : "file://" + server.path();
        const QString out = m_home.filePath("out.zip");
        QFile::remove(out);
        const LMUpdater::Fetched got =
            aside([&] { return LMUpdater::download(QStringLiteral("a.zip"), out, base, 1000); });
        QCOMPARE(int(got.kind), kind);
        if (source == "small") QCOMPARE(QFileInfo(out).size(), 1000);
        // A missing file has size 0, so both no file and a cut-off one pass; what counts is that
        // no more than the limit is left on the disk.
        if (source != "small") QVERIFY(QFileInfo(out).size() <= 1000);
        // The manifest the same way: read from a FIFO it would hang.
        if (source == "fifo" || source == "zero") {
            QVERIFY(QFile::rename(name, server.filePath("latest.json")));
            QCOMPARE(aside([&] { return LMUpdater::latest(base); }), std::nullopt);
        }
    }

    void curlGetsTheLargestSize() {
        // The limit adds one line at the end; the rows of config() pass none and expect none.
        QCOMPARE(
            LMUpdater::curlConfig("http://h/a", QStringLiteral("/t/o"), 4096),
            std::optional<QString>(fixedLines("http://h/a") + "output = \"/t/o\"\nmax-filesize = 4096\n"));
    }

    // A file system with no room left: the fetch says so, and where.
    void downloadOutOfRoom() {
        if (::geteuid() != 0) QSKIP("mounting a small file system needs root");
        QTemporaryDir small;
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", small.path()}) != 0)
            QSKIP("no tmpfs can be mounted here");
        QTemporaryDir server;
        // One MiB goes into 64 KiB of room, while the limit passed below is 1048576 bytes, the
        // file's exact size, so it is the disk and not the limit that stops the copy.
        QVERIFY(write(server.filePath("a.zip"), QByteArray(1 << 20, 'x'), 0644));
        const QString out = small.filePath("out.zip");
        const LMUpdater::Fetched got = aside([&] {
            return LMUpdater::download(QStringLiteral("a.zip"), out, "file://" + server.path(), 1 << 20);
        });
        // Done before the comparison, because a failing QCOMPARE returns at once and would leave
        // the mount behind, with a temporary folder that cannot be removed.
        QProcess::execute("umount", {small.path()});
        QCOMPARE(got, (LMUpdater::Fetched{LMUpdater::Fetched::Kind::noSpace, small.path()}));
    }

private:
    QTemporaryDir m_home;
    QString m_access;
};

QTEST_GUILESS_MAIN(TestReleaseServer)
#include "TestReleaseServer.moc"
