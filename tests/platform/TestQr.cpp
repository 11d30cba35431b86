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
        QByteArray text = "arkel1:";
        for (qsizetype i = 0; text.size() < size; ++i)
            text += alphabet[(i * 7 + i / 64) % 64];
        return text;
    }

private slots:
    void readsBackAsTheBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("version");
        QTest::newRow("one byte") << QByteArray("A") << 1;
        QTest::newRow("UTF-8") << QStringLiteral("Пароль · ключ ✓").toUtf8() << 3;
        QTest::newRow("pairing text") << pairingLike(600) << 19;
        QTest::newRow("the most that fits") << pairingLike(Qr::capacity) << 40;
    }

    void readsBackAsTheBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, version);
        const std::optional<QImage> image = Qr::image(bytes);
        QVERIFY(image);

        // Byte mode at level M fixes the version, and with it the size; the margin is four light modules.
        const int side = (17 + 4 * version + 2 * Qr::margin) * Qr::scale;
        QCOMPARE(image->size(), QSize(side, side));
        const int border = Qr::margin * Qr::scale;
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
        QCOMPARE(qGray(image->pixel(border + Qr::scale - 1, border + Qr::scale - 1)), 0);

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
