// A full scan of 300 generated projects (Flutter, native, site, game, plain) against a plain program
// that lists the same folders and reads the same files, in the same order, as the scan did when it
// was recorded once (through inotify's open events); warm cache, medians of one run.
#include "bench/BenchSupport.h"
#include "kit/projects/Projects.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// A multiple of five, so makeProject's n % 5 gives 60 projects of each kind; numbers 0 to 299 also
// fit its three-digit folder names.
constexpr int kProjects = 300;

// Makes the parent folders first, because QFile::open creates the file but not its folders. A
// folder that could not be made shows up as a failed open, and a short write counts as failure
// too.
bool write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Every kind gets the same two Markdown files, then its own set chosen by n % 5. The && chains
// stop at the first failed write, so a false result can leave a half-made project behind; main
// then gives up.
bool makeProject(const QString& root, int n) {
    const QString dir = root + QStringLiteral("/project-%1").arg(n, 3, 10, QLatin1Char('0'));
    const QByteArray title = "# ТЗ: проект «Проект " + QByteArray::number(n) + "»\n\nОписание задачи.\n";
    bool ok =
        write(dir + QStringLiteral("/ТЗ.md"), title) && write(dir + QStringLiteral("/ОТКРОЙМЕНЯ.md"), title);
    switch (n % 5) {
    case 0: { // Flutter
        const QString app = dir + QStringLiteral("/app");
        ok =
            ok &&
            write(
                app + QStringLiteral("/pubspec.yaml"),
                "name: project_" + QByteArray::number(n) +
                    "_app\nversion: 1.0.0+1\ndependencies:\n  flutter:\n    sdk: flutter\n  flame: ^1.0\n") &&
            write(app + QStringLiteral("/android/app/build.gradle"), "applicationId \"com.example.p\"\n") &&
            write(app + QStringLiteral("/ios/Runner.xcodeproj/project.pbxproj"),
                  QByteArray("PRODUCT_BUNDLE_IDENTIFIER = com.example.p;\n").repeated(40)) &&
            write(app + QStringLiteral("/ios/Runner/ru.lproj/InfoPlist.strings"),
                  "CFBundleDisplayName = \"Проект\";\n") &&
            write(app + QStringLiteral("/lib/main.dart"), "void main() {}\n");
        break;
    }
    case 1: // native
        ok = ok && write(dir + QStringLiteral("/Package.swift"), "executableTarget .macOS\n") &&
             write(dir + QStringLiteral("/main.swift"), "print(1)\n") &&
             write(dir + QStringLiteral("/build.sh"), "cp -r build/Project.app /Applications\n");
        break;
    case 2: // site
        ok = ok && write(dir + QStringLiteral("/index.html"), "<html></html>\n") &&
             write(dir + QStringLiteral("/wrangler.toml"), "name = \"site\"\n");
        break;
    case 3: // game
        // Folders alone, left empty: this kind adds listings but no file reads beyond the two
        // Markdown files.
        ok = ok && QDir().mkpath(dir + QStringLiteral("/ProjectSettings")) &&
             QDir().mkpath(dir + QStringLiteral("/Assets"));
        break;
    default: // plain
        ok = ok && write(dir + QStringLiteral("/notes.txt"), "notes\n");
    }
    return ok;
}

// Two separate lists: order is kept within the folders and within the files, but not between the
// two. Nothing is deduplicated here, so a path reported twice is replayed twice.
struct Recording {
    QList<QByteArray> folders;
    QList<QByteArray> files;
};

// What the scan opens, in order: folders it lists and files it reads.
Recording record(const QString& root) {
    Recording out;
    // Non-blocking, so that the read below returns at once when no event waits and the loop can
    // look at `done`.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QHash<int, QByteArray> watched;
    const auto watch = [&](const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        const int wd = ::inotify_add_watch(fd, name.constData(), IN_OPEN);
        if (wd >= 0) watched.insert(wd, name);
    };
    // An inotify watch covers one folder and not its subfolders, so each folder gets its own,
    // hidden ones included, before the scan starts.
    watch(root);
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        watch(it.next());
    std::atomic<bool> done = false;
    // The scan has its own thread so that this one can empty the event queue while it runs.
    std::thread scan([&] {
        (void)LMProjectsScan::scan(root, QList<LMQueueItem>());
        done = true;
    });
    char buffer[64 * 1024];
    for (;;) {
        // Waits 20 ms at most: the end of the scan raises no event of its own, so the loop must
        // wake to notice it.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (done) break;
            continue;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const QByteArray base = watched.value(event->wd);
            const QByteArray name = event->len ? QByteArray(event->name) : QByteArray();
            // Opening a subfolder is reported twice: with its name by the parent's watch, and
            // without a name by its own. Only the nameless one is kept, so app is not counted
            // again through project-000. A file has no watch of its own and arrives by name
            // through its folder's.
            if ((event->mask & IN_ISDIR) && name.isEmpty())
                out.folders.append(base);
            else if (!(event->mask & IN_ISDIR) && !name.isEmpty())
                out.files.append(base + '/' + name);
            // Events vary in length, and len counts the padding after the name: notes.txt takes 16
            // bytes, so with the 16-byte header the step is 32.
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    // Must come before the return: destroying a thread that is still joinable ends the program.
    scan.join();
    ::close(fd);
    return out;
}

// The floor: the same listings and reads, nothing else.
void replay(const Recording& r) {
    // All listings come first, then all reads. Whatever cannot be opened is skipped without a
    // word.
    for (const QByteArray& folder : r.folders) {
        DIR* dir = ::opendir(folder.constData());
        if (!dir) continue;
        while (::readdir(dir)) {
        }
        ::closedir(dir);
    }
    char buffer[64 * 1024];
    for (const QByteArray& file : r.files) {
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString root = home.path() + QStringLiteral("/Projects");
    for (int n = 0; n < kProjects; ++n)
        if (!makeProject(root, n)) {
            std::fprintf(stderr, "cannot make the projects\n");
            return 1;
        }
    // Both paths lie beside Projects, not under it, so opening them is outside the watched tree
    // and never enters the recording.
    LMProjectsScan::setGamesFile(home.path() + QStringLiteral("/games.json"));
    LMProjectsScan::setSpecsFile(home.path() + QStringLiteral("/specs.json"));
    const Recording recording = record(root);
    const QList<LMQueueItem> noQueue;
    // Warm both.
    replay(recording);
    (void)LMProjectsScan::scan(root, noQueue);
    const Sides sides = alternate(
        kShortRounds, [&] { (void)LMProjectsScan::scan(root, noQueue); }, [&] { replay(recording); });
    const double scan = sides.a, floor = sides.b;
    // Both sides are in seconds, hence the 1e3 for printing; 30 ms against 15 ms gives 2.00 and
    // still meets the target.
    figure(
        scan / floor <= 2.0,
        "scan, %d projects, %lld folders listed, %lld files read: %.1f ms, plain reads %.1f ms, ratio %.2f "
        "(target <= 2.0)",
        kProjects, static_cast<long long>(recording.folders.size()),
        static_cast<long long>(recording.files.size()), scan * 1e3, floor * 1e3, scan / floor);
    return benchExit();
}
