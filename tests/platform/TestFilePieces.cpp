/*
 * Tests a reader that takes a path and a size limit, settles on a status when it is constructed
 * and then hands out the contents in pieces. The cases put different things at the path and
 * compare the status, then let a file grow during reading, and last compare a hash made in pieces
 * with one made in a single go. A read returns the bytes it got, 0 at the end and -1 once the
 * limit is passed.
 */
#include "platform/FilePieces.h"

#include "platform/Crypto.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file closes as the function returns, so its buffered bytes are on disk before a caller opens
// the path.
bool put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// A file read in pieces: what is no regular file is never read, and nothing past the limit ever is.
class TestFilePieces : public QObject {
    Q_OBJECT

private slots:
    // The status travels as an int, so the enum needs no metatype declaration to be a column.
    void kinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("a file") << "file" << int(FilePieces::Status::Open);
        QTest::newRow("nothing") << "missing" << int(FilePieces::Status::Missing);
        // A plain blocking open of a FIFO waits for a writer, and none comes here, so such an open
        // would hang the test.
        QTest::newRow("a FIFO, opened without a writer") << "fifo" << int(FilePieces::Status::NotRegular);
        QTest::newRow("a link to /dev/zero") << "zero" << int(FilePieces::Status::NotRegular);
        QTest::newRow("a folder") << "folder" << int(FilePieces::Status::NotRegular);
        QTest::newRow("larger than the limit") << "large" << int(FilePieces::Status::TooLarge);
        QTest::newRow("a sparse file of a terabyte") << "sparse" << int(FilePieces::Status::TooLarge);
    }
    void kinds() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        const QByteArray name = QFile::encodeName(path);
        if (kind == "file") QVERIFY(put(path, "0123456789"));
        if (kind == "fifo") QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        if (kind == "zero") QVERIFY(QFile::link("/dev/zero", path));
        if (kind == "folder") QVERIFY(QDir().mkdir(path));
        // Eleven bytes, one over the limit of 10; the "file" row has exactly 10 and must still
        // open.
        if (kind == "large") QVERIFY(put(path, "01234567890"));
        // Sets the size to 2^40 bytes without storing data, so the refusal has to come from the
        // size and not from reading.
        if (kind == "sparse") QVERIFY(put(path, {}) && ::truncate(name.constData(), qint64(1) << 40) == 0);
        FilePieces file(path, 10);
        QCOMPARE(int(file.status()), status);
        if (kind != "file") return;
        QCOMPARE(file.size(), 10);
        char piece[4];
        QByteArray all;
        // With a 4-byte buffer the 10 bytes take at least three reads, for example 4, 4 and 2,
        // before the 0 that ends the loop.
        for (qint64 n = 0; (n = file.read(piece, sizeof piece)) > 0;)
            all.append(piece, n);
        QCOMPARE(all, QByteArray("0123456789"));
        // Three bytes from offset 7, asked for after the sequential reads have reached the end:
        // reading at an offset does not depend on their position.
        QCOMPARE(file.readAt(piece, 3, 7), 3);
        QCOMPARE(QByteArray(piece, 3), QByteArray("789"));
        // A link is refused where the caller asks.
        QVERIFY(QFile::link(path, dir.filePath("l")));
        QCOMPARE(FilePieces(dir.filePath("l"), 10, FilePieces::Links::Refuse).status(),
                 FilePieces::Status::NotRegular);
        QCOMPARE(FilePieces(dir.filePath("l"), 10).status(), FilePieces::Status::Open);
    }

    // A file that grows past the limit while it is read stops there, TooLarge.
    void growingPastTheLimit() {
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QVERIFY(put(path, QByteArray(8, 'a')));
        // Opened at 8 bytes, within the limit; the append below makes it 16.
        FilePieces file(path, 10);
        QVERIFY(file.open());
        QFile more(path);
        QVERIFY(more.open(QIODevice::Append));
        QCOMPARE(more.write(QByteArray(8, 'b')), 8);
        more.close();
        // Large enough for all 16 bytes at once, so the limit must hold within a single read too.
        char piece[64];
        qint64 got = 0;
        qint64 n = 0;
        while ((n = file.read(piece, sizeof piece)) > 0)
            got += n;
        QCOMPARE(n, -1);
        QVERIFY(got <= 10);
        QCOMPARE(file.status(), FilePieces::Status::TooLarge);
    }

    void hashInPieces() {
        QTemporaryDir dir;
        const QByteArray data(3 << 20, 'z');
        QVERIFY(put(dir.filePath("f"), data));
        // The limit equals the size, 3 << 20 or 3145728 bytes, which is still allowed.
        FilePieces file(dir.filePath("f"), data.size());
        QCOMPARE(sha256Of(file), std::optional<QByteArray>(Crypto::sha256(data)));
    }
};

QTEST_GUILESS_MAIN(TestFilePieces)
#include "TestFilePieces.moc"
