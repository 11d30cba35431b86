/*
 * Answers the doctor's questions from the real machine by handing them to the process runner, the
 * file system, the hub and the file agent. The two static overloads at the end build such a World
 * for one call and pass it to the overloads that hold the checks.
 */
#include "kit/hub/VeltaDoctor.h"

#include "kit/hub/VeltaHub.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

LMRun::Out LMVeltaDoctor::World::run(const QString& path, const QStringList& arguments, double timeout) {
    return LMRun::run(path, arguments, std::nullopt, timeout);
}

std::optional<QByteArray> LMVeltaDoctor::World::read(const QString& path) {
    // The largest file read here is the knowledge index, which its writer keeps to this size.
    FileContents file = readRegularFile(path, LMHub::indexLimit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    return std::move(file.data);
}

bool LMVeltaDoctor::World::exists(const QString& path) {
    struct stat st {};
    // The link itself is looked at, so a dangling link counts as present and the check reports an
    // unreadable index, not a missing one.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

std::optional<unsigned> LMVeltaDoctor::World::mode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    // Drops the file type bits: 0100600 becomes 0600.
    return static_cast<unsigned>(st.st_mode & 07777);
}

QStringList LMVeltaDoctor::World::entries(const QString& folder) {
    // Hidden is needed because names starting with a dot are otherwise left out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

LMAgent::Status LMVeltaDoctor::World::ping(double timeout) {
    return LMAgent::shared().ping(timeout);
}

QString LMVeltaDoctor::World::home() {
    return LMHub::home();
}

QString LMVeltaDoctor::World::hubRoot() {
    return LMHub::root();
}

bool LMVeltaDoctor::World::looksSecret(const QString& text) {
    return LMHub::looksSecret(text);
}

QString LMVeltaDoctor::World::agentKey() {
    return LMAgent::keyPath();
}

QList<LMVeltaDoctor::Line> LMVeltaDoctor::run() {
    World world;
    return run(world);
}

QStringList LMVeltaDoctor::openSecrets(const QString& config) {
    World world;
    return openSecrets(world, config);
}
