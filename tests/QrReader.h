#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// What a camera reads from a QR code picture, through zbarimg (Debian's zbar-tools): the bytes as they
// are, without a line end. Only QR codes are looked for: other symbologies find false barcodes in a large
// code's modules.
inline QByteArray readQrCode(const QImage& image) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("code.png"));
    if (!image.save(file)) return "(not saved)";
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                QStringLiteral("-Sqrcode.enable"), QStringLiteral("-Sbinary"), file});
    if (!zbar.waitForFinished(60'000) || zbar.exitCode() != 0)
        return "(not read) " + zbar.readAllStandardError();
    return zbar.readAllStandardOutput();
}
