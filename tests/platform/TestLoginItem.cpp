#include "platform/LoginItem.h"
#include "tests/SelfRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

bool writeEntry(const QByteArray& text) {
    if (!QDir().mkpath(QFileInfo(LoginItem::entryPath()).absolutePath())) return false;
    QFile file(LoginItem::entryPath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

// The autostart entry in a throw-away configuration folder of each test.
class TestLoginItem : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_config;

private slots:
    void init() {
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    }

    void entryFollowsTheConfigurationFolder() {
        QCOMPARE(LoginItem::entryPath(),
                 m_config->path() + QStringLiteral("/autostart/app.delmar.arkel.desktop"));
        QVERIFY(!LoginItem::enabled());
    }

    void registerWritesAnEntryForThisProgram() {
        QVERIFY(LoginItem::registerApp());
        QVERIFY(LoginItem::enabled());
        QFile file(LoginItem::entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
        QVERIFY(text.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() +
                              QStringLiteral("\"\n")));
        QCOMPARE(modeOf(LoginItem::entryPath()), 0600u);
        QCOMPARE(modeOf(QFileInfo(LoginItem::entryPath()).absolutePath()), 0700u);
        // Again: the same entry, still one file.
        QVERIFY(LoginItem::registerApp());
        QCOMPARE(QDir(QFileInfo(LoginItem::entryPath()).absolutePath()).entryList(QDir::Files).size(), 1);
    }

    void unregisterRemovesTheEntry() {
        QVERIFY(LoginItem::registerApp());
        QVERIFY(LoginItem::unregisterApp());
        QVERIFY(!QFileInfo::exists(LoginItem::entryPath()));
        QVERIFY(!LoginItem::enabled());
        // Nothing to remove is no failure.
        QVERIFY(LoginItem::unregisterApp());
    }

    void hiddenEntries_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        const QByteArray head = "[Desktop Entry]\nType=Application\nExec=/usr/bin/arkel\n";
        QTest::newRow("plain") << head << true;
        QTest::newRow("Hidden=true") << head + "Hidden=true\n" << false;
        QTest::newRow("blanks around") << head + "  Hidden = true \n" << false;
        QTest::newRow("Hidden=false") << head + "Hidden=false\n" << true;
        QTest::newRow("another key") << head + "X-Hidden=true\n" << true;
        QTest::newRow("as the first line") << QByteArray("Hidden=true\n") + head << false;
        QTest::newRow("empty file") << QByteArray() << true;
    }
    void hiddenEntries() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QVERIFY(writeEntry(entry));
        QCOMPARE(LoginItem::enabled(), enabled);
    }

    // A folder in the entry's place is no entry.
    void folderInTheEntrysPlace() {
        QVERIFY(QDir().mkpath(LoginItem::entryPath()));
        QVERIFY(!LoginItem::enabled());
    }

    // The configuration folder cannot take the autostart folder: registering fails and leaves nothing.
    void unwritableFolderFails() {
        if (!runUnprivileged()) return;
        const QString config = m_config->path();
        QVERIFY(QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const bool registered = LoginItem::registerApp();
        QVERIFY(QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        if (::geteuid() == 0) return; // root passes every permission check; the child above ran it
        QVERIFY(!registered);
        QVERIFY(!LoginItem::enabled());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "TestLoginItem.moc"
