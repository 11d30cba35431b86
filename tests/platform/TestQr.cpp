/*
 * Builds QR images with Qr::image and has them decoded again, so that bytes, size, quiet border
 * and module placement are all checked on the finished picture. The data rows name the version
 * each text must land on, and the test works out the expected pixel size from it. A second pair of
 * functions covers the two inputs that must yield no image: one byte too many, and none.
 */
#include "platform/Qr.h"
#include "tests/QrReader.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Codes are read back by zbar, an independent reader, from the image file.
class TestQr : public QObject {
    Q_OBJECT

    static QByteArray readBack(const QImage& image) { return readQrCode(image); }

    static QByteArray pairingLike(qsizetype size) {
        static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        // The step of 7 shares no factor with 64, so each run of 64 characters uses the whole
        // alphabet; i / 64 shifts the next run by one. Index 0 gives A, 1 gives H, and 64 gives B
        // (449 % 64 = 1).
        QByteArray text = "arkel1:";
        for (qsizetype i = 0; text.size() < size; ++i)
            text += alphabet[(i * 7 + i / 64) % 64];
        return text;
    }

private slots:
    void readsBackAsTheBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("scale");
        QTest::newRow("one byte") << QByteArray("A") << 1 << Qr::scale;
        QTest::newRow("UTF-8") << QStringLiteral("Пароль · ключ ✓").toUtf8() << 3 << Qr::scale;
        QTest::newRow("pairing text") << pairingLike(600) << 19 << Qr::scale;
        QTest::newRow("the most that fits") << pairingLike(Qr::capacity) << 40 << Qr::scale;
        QTest::newRow("an address, small")
            << QByteArray("https://192.168.1.20:4791/i/app.ios.1793350800.Wm7z") << 4 << 6;
        QTest::newRow("pairing, large") << pairingLike(120) << 7 << 12;
    }

    void readsBackAsTheBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, version);
        QFETCH(int, scale);
        // Rows at the standard scale leave the argument out, so the default is tested as well.
        const std::optional<QImage> image = scale == Qr::scale ? Qr::image(bytes) : Qr::image(bytes, scale);
        QVERIFY(image);

        // Byte mode at level M fixes the version, and with it the size; the margin is four light modules.
        const int side = (17 + 4 * version + 2 * Qr::margin) * scale;
        // For version 4 at scale 6 with a margin of 4 this is (17 + 16 + 8) * 6 = 246 pixels a
        // side.
        QCOMPARE(image->size(), QSize(side, side));
        const int border = Qr::margin * scale;
        const QImage gray = image->convertToFormat(QImage::Format_Grayscale8);
        for (int y = 0; y < side; ++y) {
            const uchar* line = gray.constScanLine(y);
            const bool band = y < border || y >= side - border;
            for (int x = 0; x < side; ++x) {
                if (band || x < border || x >= side - border) QCOMPARE(int(line[x]), 255);
            }
        }
        // The finder pattern's corner module starts right inside the margin.
        QCOMPARE(qGray(image->pixel(border, border)), 0);
        // The opposite pixel of the same module is dark too, so a module fills its whole scale by
        // scale square.
        QCOMPARE(qGray(image->pixel(border + scale - 1, border + scale - 1)), 0);

        QCOMPARE(readBack(*image), bytes);
    }

    void refusesWhatDoesNotFit_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("one byte past capacity") << pairingLike(Qr::capacity + 1);
        QTest::newRow("nothing") << QByteArray();
    }

    void refusesWhatDoesNotFit() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!Qr::image(bytes));
    }
};

QTEST_GUILESS_MAIN(TestQr)
#include "TestQr.moc"
