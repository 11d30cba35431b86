#include "platform/FileDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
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
            if (!dialog) return;
            poll.stop();
            filters = dialog->nameFilters();
            selected = dialog->selectedNameFilter();
            dialog->setDirectory(dir.path());
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept();
        });
        poll.start(10);
        const std::optional<QString> chosen = FileDialogs::openImage(&parent);
        QCOMPARE(filters.size(), 1);
        QCOMPARE(selected, filters.first());
        const QStringList patterns = filters.first().split(QLatin1Char(' '));
        for (const char* type : {"*.jpg", "*.jpeg", "*.png", "*.webp"})
            QVERIFY2(patterns.contains(QLatin1String(type)), type);
        QCOMPARE(chosen, std::optional<QString>(file));
    }
};

QTEST_MAIN(TestFileDialogs)
#include "TestFileDialogs.moc"
