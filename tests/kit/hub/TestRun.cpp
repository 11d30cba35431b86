#include "kit/hub/VeltaSupervisor.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <thread>

namespace {

const QString kShell = QStringLiteral("/bin/sh");

// On a worker thread, as every caller runs it.
LMRun::Out runAside(const QString& path, const QStringList& arguments,
                    const std::optional<QString>& input = {}, double timeout = 60) {
    LMRun::Out out;
    std::thread worker([&] { out = LMRun::run(path, arguments, input, timeout); });
    worker.join();
    return out;
}

LMRun::Out shell(const char* script, const std::optional<QString>& input = {}, double timeout = 60) {
    return runAside(kShell, {QStringLiteral("-c"), QString::fromUtf8(script)}, input, timeout);
}

} // namespace

// The runner of the suite's command-line tools: one pipe for both streams, optional input, the
// time-out, and 127 for what cannot start.
class TestRun : public QObject {
    Q_OBJECT

private slots:
    void output_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("interleaved as written")
            << "echo one; echo two >&2; echo three; printf four >&2" << 0 << "one\ntwo\nthree\nfour";
        QTest::newRow("exit code") << "echo gone >&2; exit 3" << 3 << "gone\n";
        QTest::newRow("nothing trimmed") << "printf '  a \\n\\n'" << 0 << "  a \n\n";
        QTest::newRow("invalid UTF-8 replaced") << "printf 'a\\377b'" << 0 << "a\uFFFDb";
        QTest::newRow("no input reads as end of file") << "cat; echo done" << 0 << "done\n";
        QTest::newRow("ended by a signal") << "kill -USR1 $$" << SIGUSR1 << "";
    }
    void output() {
        QFETCH(QString, script);
        QFETCH(int, code);
        QFETCH(QString, text);
        const LMRun::Out out = runAside(kShell, {QStringLiteral("-c"), script});
        QCOMPARE(out.text, text);
        QCOMPARE(out.code, code);
    }

    void input() {
        const LMRun::Out echoed = shell("cat; echo; echo end >&2", QStringLiteral("url = \"http://x/\"\nЖ"));
        QCOMPARE(echoed, (LMRun::Out{0, QStringLiteral("url = \"http://x/\"\nЖ\nend\n")}));
        // A tool that exits without reading what it was given still returns normally.
        const LMRun::Out ignored = shell("echo quick", QString(200'000, QLatin1Char('x')));
        QCOMPARE(ignored, (LMRun::Out{0, QStringLiteral("quick\n")}));
        const LMRun::Out empty = shell("cat; echo end", QString());
        QCOMPARE(empty, (LMRun::Out{0, QStringLiteral("end\n")}));
    }

    void timeout() {
        // Stopped at its time-out: the terminate signal's number and what it printed so far.
        const LMRun::Out stopped = shell("echo started; exec sleep 30", std::nullopt, 0.3);
        QCOMPARE(stopped, (LMRun::Out{SIGTERM, QStringLiteral("started\n")}));
        // One that ignores the request is killed after the grace period.
        const LMRun::Out stubborn = shell("trap '' TERM; echo started; exec sleep 30", std::nullopt, 0.3);
        QCOMPARE(stubborn, (LMRun::Out{SIGKILL, QStringLiteral("started\n")}));
    }

    void cannotStart() {
        QTemporaryDir dir;
        const QString plain = dir.filePath(QStringLiteral("not-a-program"));
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho no\n");
        f.close();
        for (const QString& path :
             {dir.filePath(QStringLiteral("missing")), plain, dir.path(), QStringLiteral("sh")}) {
            const LMRun::Out out = runAside(path, {}, QStringLiteral("input"));
            QCOMPARE(out.code, 127);
            QVERIFY2(!out.text.isEmpty(), qPrintable(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestRun)
#include "TestRun.moc"
