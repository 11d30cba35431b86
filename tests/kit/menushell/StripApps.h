/*
 * Writes a minimal macOS application bundle to disk: the folders, a property list with the
 * identifier and program name, and the program itself. It returns the bundle's path, or an empty
 * string when the property list can't be opened.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// An "N.app" folder with an Info.plist and, when `script` is set, an executable program.
inline QString makeApp(const QString& folder, const QString& name, const QString& id,
                       const QString& executable,
                       const QByteArray& script = "#!/bin/sh\ntouch \"$0.ran\"\n") {
    const QString path = folder + "/" + name + ".app";
    QDir().mkpath(path + "/Contents/MacOS");
    QFile plist(path + "/Contents/Info.plist");
    if (!plist.open(QIODevice::WriteOnly)) return {};
    plist.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleIdentifier</key><string>%1</string>"
                               "<key>CFBundleExecutable</key><string>%2</string></dict></plist>\n")
                    .arg(id, executable)
                    .toUtf8());
    // With an empty script the property list names a program that doesn't exist. The default
    // script leaves a mark when run: a file at its own path plus ".ran".
    if (!script.isEmpty()) {
        QFile program(path + "/Contents/MacOS/" + executable);
        if (program.open(QIODevice::WriteOnly)) {
            program.write(script);
            program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    return path;
}
