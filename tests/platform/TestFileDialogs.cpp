/*
 * Opens the file dialogs for real and answers them from inside: the call under test blocks until
 * its dialog closes, so a timer started beforehand finds the active modal QFileDialog, copies what
 * it shows into locals and accepts or rejects it. Once the call returns, the test compares those
 * copies. The timer has to run before the call, since nothing after the call executes while the
 * dialog is open.
 */
#include "platform/FileDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The desktop's dialogs as they open, offscreen, looked at and answered by the test.
class TestFileDialogs : public QObject {
    Q_OBJECT

private slots:
    // The picture dialog offers one filter of every picture type, WebP among them, and picks a file.
    void pictureDialogHasOneFilter() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("dawn.webp"));
        QFile touch(file);
        QVERIFY(touch.open(QIODevice::WriteOnly));
        touch.close();
        QWidget parent;
        QStringList filters;
        QString selected;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Until the dialog is up there is no modal QFileDialog to find; the next tick, 10 ms
            // later, looks again.
            if (!dialog) return;
            poll.stop();
            filters = dialog->nameFilters();
            selected = dialog->selectedNameFilter();
            dialog->setDirectory(dir.path());
            dialog->selectFile(file);
            // QFileDialog declares accept() protected; through the QDialog base it is public and
            // still reaches the override.
            static_cast<QDialog*>(dialog)->accept();
        });
        poll.start(10);
        const std::optional<QString> chosen = FileDialogs::openImage(&parent);
        QCOMPARE(filters.size(), 1);
        QCOMPARE(selected, filters.first());
        // A pattern has to stand between spaces to count: "(*.jpg" with a bracket attached would
        // not match "*.jpg".
        const QStringList patterns = filters.first().split(QLatin1Char(' '));
        for (const char* type : {"*.jpg", "*.jpeg", "*.png", "*.webp"})
            QVERIFY2(patterns.contains(QLatin1String(type)), type);
        QCOMPARE(chosen, std::optional<QString>(file));
    }

    // Without a folder of their own the dialogs start in the home folder, whatever the working folder.
    void dialogsStartAtHome_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("folders") << "folders";
        QTest::newRow("save") << "save";
        QTest::newRow("open") << "open";
        QTest::newRow("picture") << "picture";
    }
    void dialogsStartAtHome() {
        QFETCH(QString, which);
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        QVERIFY(home.isValid() && elsewhere.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        const QString oldDir = QDir::currentPath();
        qputenv("HOME", QFile::encodeName(home.path()));
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        // Runs on an early return from a failed check too, and before the two temporary folders
        // are removed, as it is declared after them.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            QDir::setCurrent(oldDir);
        });
        QWidget parent;
        QString started;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            poll.stop();
            started = dialog->directory().absolutePath();
            static_cast<QDialog*>(dialog)->reject();
        });
        poll.start(10);
        if (which == QLatin1String("folders")) (void)FileDialogs::chooseFolders(&parent, {});
        if (which == QLatin1String("save")) (void)FileDialogs::saveFile(&parent, QStringLiteral("a.txt"), {});
        if (which == QLatin1String("open")) (void)FileDialogs::openFile(&parent);
        if (which == QLatin1String("picture")) (void)FileDialogs::openImage(&parent);
        // Had the timer met no dialog, started would still be empty and differ from the home path.
        QCOMPARE(started, QDir(home.path()).absolutePath());
    }
};

QTEST_MAIN(TestFileDialogs)
#include "TestFileDialogs.moc"
