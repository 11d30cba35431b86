#include "kit/basics/FolderWatch.h"

#include "platform/FileWatch.h"

#include <QObject>

using namespace std::chrono_literals;

QString LMFolderWatch::folderOf(const QString& file) {
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return {};
    if (slash == 0) return QStringLiteral("/");
    return file.left(slash);
}

std::unique_ptr<LMFolderWatch> LMFolderWatch::create(const QString& file, std::function<void()> onChange) {
    const QString folder = folderOf(file);
    if (folder.isEmpty()) return nullptr;
    auto watch = std::make_unique<FileWatch>();
    // The folder's own entries only; a burst of events (an atomic replacement gives several) comes as one.
    FileWatchOptions options{.latency = 50ms, .skip = [](const QString&) { return true; }};
    if (!watch->start({folder}, std::move(options))) return nullptr;
    const auto call = std::make_shared<std::function<void()>>(std::move(onChange));
    QObject::connect(watch.get(), &FileWatch::changed, watch.get(), [call] { (*call)(); });
    // Lost events are a change that was not seen: the folder is read again as after any other.
    QObject::connect(watch.get(), &FileWatch::eventsLost, watch.get(), [call] { (*call)(); });
    return std::unique_ptr<LMFolderWatch>(new LMFolderWatch(std::move(watch)));
}

LMFolderWatch::LMFolderWatch(std::unique_ptr<FileWatch> watch)
    : m_watch(std::move(watch)) {}

LMFolderWatch::~LMFolderWatch() = default;
