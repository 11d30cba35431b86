/*
 * Tests applying the one-icon choice: settings and a hidden-bundle list are written under the
 * hub's root, then a notice goes out. init() points the hub at a fresh folder for each test and
 * row, apply() runs, and the results are read back through LMMenuBar. The notice tests need a
 * session bus: one is skipped without it, the other still checks the files.
 */
#include "kit/hub/Velta.h"
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaSupervisor.h"
#include "platform/Notices.h"
#include "tests/TestSupport.h"
#include "tests/kit/menushell/Settle.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Two calls with the same bundle give equal records. written() relies on this when it stores one
// in the hub and passes another to hiddenBundles().
LMMenuBarIconRecord record(const QString& bundle) {
    LMMenuBarIconRecord r;
    r.bundle = bundle;
    r.name = bundle;
    r.pid = 1;
    return r;
}

// Gives the first module that folds, has a bundle and is not a host, or an empty string if there
// is none.
QString firstFolding() {
    for (const LMModule& m : LMModule::all())
        if (m.fold && !m.bundle.isEmpty() && !LMMenuBar::isHost(m.bundle)) return m.bundle;
    return {};
}

} // namespace

// The column has to tell an unset list from an empty one, since the two lead to different
// decisions.
Q_DECLARE_METATYPE(std::optional<QStringList>)

// One-icon mode stores the person's menu-bar settings and the bundles that hide their own icons in the
// hub, then tells every app.
class TestOneIconApply : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_root;

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // The row's name is part of the path, so no row finds files left by another. A test
        // without rows has no tag, and its path just ends in the slash.
        m_root = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "/" +
                                QString::fromLatin1(QTest::currentDataTag()));
        LMHub::setRoot(m_root);
    }

    void written_data() {
        QTest::addColumn<bool>("oneIcon");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<std::optional<QStringList>>("pinned");
        QTest::addColumn<QStringList>("hidden");
        QTest::newRow("one icon, never chosen")
            << true << true << std::optional<QStringList>() << QStringList();
        QTest::newRow("one icon, nothing pinned")
            << true << true << std::optional(QStringList()) << QStringList();
        // The person's own list names a host bundle here, and so does the last row. The checks in
        // written() expect both to be left out of the stored list.
        QTest::newRow("one icon, host missing")
            << true << false << std::optional(QStringList()) << QStringList{"app.outside", "app.delmar.os"};
        QTest::newRow("own list") << false << true << std::optional<QStringList>()
                                  << QStringList{"app.outside", "app.delmar.korvana"};
    }
    // What lands in the two files is the settings as given and the decision over the hub's records.
    void written() {
        QFETCH(bool, oneIcon);
        QFETCH(bool, installed);
        QFETCH(std::optional<QStringList>, pinned);
        QFETCH(QStringList, hidden);
        // The record must be in the hub before apply() runs, because apply() is not handed any
        // records and has to find them there.
        LMMenuBar::writeJSON(record("app.outside").toJson(), LMMenuBar::recordFile(m_root, "app.outside"));
        LMMenuBarSettings bar;
        bar.hidden = hidden;
        bar.pinned = pinned;
        bar.order = {"app.outside"};
        bar.stripMax = 4;
        const LMVeltaSettings velta{.oneIcon = oneIcon};

        LMOneIcon::apply(bar, velta, installed);

        QCOMPARE(LMMenuBar::settings(m_root), bar);
        const QStringList written = LMMenuBar::hidden(m_root);
        // The same rule with the record passed in directly: equal lists mean that apply() picked
        // the record up from the hub.
        QCOMPARE(written, LMOneIcon::hiddenBundles(velta, bar, QList{record("app.outside")}, installed));
        QVERIFY(!written.contains("app.delmar.os"));
        QVERIFY(!written.contains("app.delmar.korvana"));
        // The record's bundle is decided like any other.
        const bool outsideHidden = (oneIcon && installed) || hidden.contains("app.outside");
        QCOMPARE(written.contains("app.outside"), outsideHidden);
        if (oneIcon && installed && !pinned) QVERIFY(written.contains(firstFolding()));
    }

    // A second apply replaces both files: nothing of the first decision stays.
    void replaced() {
        LMMenuBarSettings bar;
        bar.pinned = QStringList();
        LMOneIcon::apply(bar, LMVeltaSettings{.oneIcon = true}, true);
        // The first list must hold something, or the empty one after the second apply() would
        // prove nothing.
        QVERIFY(!LMMenuBar::hidden(m_root).isEmpty());
        bar.pinned.reset();
        bar.hidden = {};
        LMOneIcon::apply(bar, LMVeltaSettings{.oneIcon = false}, true);
        QCOMPARE(LMMenuBar::hidden(m_root), QStringList());
        QCOMPARE(LMMenuBar::settings(m_root).pinned, std::optional<QStringList>());
    }

    // An app that reacts to the notice already reads both new files.
    void filesBeforeTheNotice() {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
        QList<std::pair<LMMenuBarSettings, QStringList>> seen;
        // The callback reads both files when it runs, so the first entry is what an app would get
        // on reacting to the first notice.
        const std::unique_ptr<Notices::Watch> watch = Notices::observe(LMHub::noticeName, QString(), [&] {
            seen.append({LMMenuBar::settings(m_root), LMMenuBar::hidden(m_root)});
        });
        QVERIFY(watch);
        LMMenuBarSettings bar;
        bar.pinned = QStringList{"app.delmar.wardel"};
        bar.hidden = {"app.x"};
        LMOneIcon::apply(bar, LMVeltaSettings{.oneIcon = true}, true);
        QVERIFY(settle([&] { return !seen.isEmpty(); }));
        QCOMPARE(seen.first().first, bar);
        // No records are passed, as this test puts none in the hub.
        QCOMPARE(seen.first().second,
                 LMOneIcon::hiddenBundles(LMVeltaSettings{.oneIcon = true}, bar, {}, true));
    }

    // A hub that cannot be written keeps nothing, and the apps are still told.
    void unwritableHubStillTells() {
        // A path below a plain file cannot be created by any user, root included, which file modes
        // alone would not ensure.
        const QString blocker = m_dir.filePath("blocker");
        QVERIFY(writeFile(blocker, "a file, not a folder"));
        LMHub::setRoot(blocker + "/hub");
        const bool bus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        int told = 0;
        const std::unique_ptr<Notices::Watch> watch =
            bus ? Notices::observe(LMHub::noticeName, QString(), [&] { ++told; }) : nullptr;
        LMOneIcon::apply(LMMenuBarSettings{}, LMVeltaSettings{}, true);
        QVERIFY(!QFileInfo::exists(LMMenuBar::settingsFile(blocker + "/hub")));
        QCOMPARE(LMMenuBar::hidden(blocker + "/hub"), QStringList());
        if (bus) QVERIFY(settle([&] { return told == 1; }));
    }
};

QTEST_GUILESS_MAIN(TestOneIconApply)
#include "TestOneIconApply.moc"
