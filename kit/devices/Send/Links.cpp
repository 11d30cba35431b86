/*
 * Makes install links for phones and opens the Wi-Fi showcase by running the `kest` tool, then
 * turns its text output into statuses, link lists and history notes. The public calls check the
 * project name, post a running status and start a coroutine that goes on after they return. That
 * coroutine first asks for the owner's confirmation, then runs the tool in the background, and
 * only then parses what it printed. Success needs both exit code zero and at least one parsed
 * link; otherwise the status shows the tool's own words. The coroutines can outlive the `LMSend`
 * object, so they check that it still exists after a wait.
 */
#include "kit/devices/Send.h"

#include "platform/Background.h"
#include "platform/Clock.h"
#include "platform/OwnerAuth.h"
#include "platform/PlatformWords.h"
#include "platform/Qr.h"
#include "platform/Uuid.h"

#include <QPointer>

namespace {

using State = LMSendStatus::State;

// Android is the single kind told apart: iPhone and any other kind, the Mac included, read as
// "iPhone".
QString platformWord(LMDevice::Kind kind) {
    return kind == LMDevice::Kind::android ? QStringLiteral("Android") : QStringLiteral("iPhone");
}

// Picks the tool's first line that is not blank, for a one-line failure text. An empty result
// means there was nothing to show, and callers then supply their own words.
QString firstLine(const QString& output) {
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) return line;
    return {};
}

// `LMSend::kest` blocks until the tool ends, which can take minutes, so it runs through
// `Background` while the caller's coroutine is suspended. The arguments are captured by value
// because the work must not depend on the caller's copy.
QCoro::Task<std::pair<int, QString>> runKest(QStringList arguments) {
    const auto run = [arguments] { return LMSend::kest(arguments); };
    co_return co_await Background::run(run);
}

} // namespace

// Any outcome other than `confirmed` comes back as false, so a cancelled or failed prompt counts
// as a refusal.
QCoro::Task<bool> LMSend::owner(QString reason) {
    const OwnerAuth::Answer answer = co_await OwnerAuth::confirm(reason);
    co_return answer.outcome == OwnerAuth::Outcome::confirmed;
}

// Takes one link from a line: the address runs from "http" to the next space, and what stands
// before it is the title. From "iPhone: httpX tail" the address starts at 8 and the space is at
// 13, so the address is "httpX" and the title "iPhone: " is trimmed to "iPhone". Lines without
// "http" are skipped, so ordinary tool messages may stand between the links.
QList<std::pair<QString, QString>> LMSend::parseLinks(const QString& output) {
    QList<std::pair<QString, QString>> links;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(QLatin1String("http"));
        if (at < 0) continue;
        const qsizetype blank = line.indexOf(QLatin1Char(' '), at);
        // With no space after the address, a length of -1 makes `mid` take the rest of the line.
        const QString address = line.mid(at, blank < 0 ? -1 : blank - at);
        QString title = line.left(at);
        const auto trimmed = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char(':'); };
        while (!title.isEmpty() && trimmed(title.front()))
            title.remove(0, 1);
        while (!title.isEmpty() && trimmed(title.back()))
            title.chop(1);
        // `wifiRun` compares titles with this fallback word to recognise a bare address, so the
        // two literals must stay the same.
        links.append({title.isEmpty() ? QStringLiteral("Ссылка") : title, address});
    }
    return links;
}

std::optional<QImage> LMSend::qr(const QString& text) {
    return Qr::image(text.toUtf8(), 6);
}

// Posts the running status before the coroutine starts, so the status it ends with comes later and
// replaces this one. Dropping the returned task does not cancel the coroutine.
void LMSend::link(const QString& project, const QString& name, LMDevice::Kind kind) {
    const QString method = QStringLiteral("link");
    if (refused(project, method)) return;
    setStatus(project, {method, State::running,
                        PlatformWords::apply(QStringLiteral("Жду входа владельца (Touch ID / пароль)…"))});
    [[maybe_unused]] const QCoro::Task<void> started = linkRun(project, name, kind);
}

// Takes its strings by value: it is still running after `link` has returned, when references to
// the caller's strings could be dangling.
QCoro::Task<void> LMSend::linkRun(QString project, QString name, LMDevice::Kind kind) {
    // The object may be destroyed while the coroutine waits. This pointer turns null then, and has
    // to be tested after each `co_await` before any member is touched.
    const QPointer<LMSend> self(this);
    const QString method = QStringLiteral("link");
    const QString word = platformWord(kind);
    const bool approved = co_await owner(QStringLiteral("сделать ссылку на установку «") + name +
                                         QStringLiteral("» (") + word + QLatin1Char(')'));
    if (!self) co_return;
    if (!approved) {
        setStatus(project, {method, State::failed, QStringLiteral("Без входа владельца ссылку не даю")});
        co_return;
    }
    setStatus(project, {method, State::running,
                        QStringLiteral("Кестрин делает ссылку для ") + word + QStringLiteral("…")});
    // iPhone is the tool's default here, so only Android adds a flag.
    QStringList arguments{QStringLiteral("ota"), project};
    if (kind == LMDevice::Kind::android) arguments.append(QStringLiteral("--android"));
    const auto [code, output] = co_await runKest(arguments);
    if (!self) co_return;
    const QList<std::pair<QString, QString>> links = parseLinks(output);
    // An exit code of zero without a link is not enough: that case falls through to the failure
    // branches below.
    if (code == 0 && !links.isEmpty()) {
        // The first line starting with this word goes both into the status text and into the
        // history note; without one the text stays empty.
        QString validity;
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.startsWith(QStringLiteral("Действует"))) {
                validity = line;
                break;
            }
        const QString remark =
            output.contains(QStringLiteral("Через интернет — выключено"))
                ? QStringLiteral(" Из другой сети — выключено (включается в Кестрине → «Узлы»).")
                : QString();
        setStatus(project,
                  {method, State::done,
                   QStringLiteral("✓ ") + word +
                       QStringLiteral(": открой на телефоне или наведи камеру на QR. ") + validity + remark,
                   links});
        // The version recorded is the one `refresh` last stored for this project and kind; this
        // method does not read it anew.
        note({upperUuid(newUuid()), Clock::shared().now(), project, name, method,
              QStringLiteral("Ссылка ") + word, std::nullopt, m_versions.value(project).value(kind), true,
              validity},
             std::nullopt);
        co_return;
    }
    // This failure is recognised by the tool's wording, not by its exit code, so a changed phrase
    // would end in the general failure below. The status also carries "android" or "ios", which
    // the other statuses here leave unset.
    if (output.contains(QStringLiteral("Нет готовой сборки"))) {
        setStatus(
            project,
            {method,
             State::failed,
             QStringLiteral("Сборки для ") + word +
                 QStringLiteral(
                     " ещё нет — Кестрин может собрать её в фоне (~5–10 мин), потом нажми «Ссылка» ещё раз."),
             {},
             kind == LMDevice::Kind::android ? QStringLiteral("android") : QStringLiteral("ios")});
        co_return;
    }
    const QString first = firstLine(output);
    setStatus(project,
              {method, State::failed,
               QStringLiteral("✗ ") +
                   (first.isEmpty() ? QStringLiteral("Кестрин: код ") + QString::number(code) : first)});
}

// Runs `pin` and reports under the method "link", so its status takes the place of the one
// `linkRun` left. Success still ends in `running`: the tool has accepted the job, and the person
// has to ask for the link again later. Nothing is written to the history.
void LMSend::buildInBackground(const QString& project) {
    if (refused(project, QStringLiteral("link"))) return;
    // The pointer and the project are parameters, not captures: a coroutine keeps its parameters
    // in its own frame, while captures would die with the lambda object when this method returns.
    const auto run = [](QPointer<LMSend> self, QString project) -> QCoro::Task<void> {
        const QStringList arguments{QStringLiteral("pin"), project};
        const auto [code, output] = co_await runKest(arguments);
        if (!self) co_return;
        if (code != 0)
            self->setStatus(project,
                            {QStringLiteral("link"), State::failed, QStringLiteral("✗ ") + output.trimmed()});
        else
            self->setStatus(
                project,
                {QStringLiteral("link"), State::running,
                 QStringLiteral("⏳ Собирается в фоне (Кестрин). Когда будет готово — «Ссылка» ещё раз.")});
    };
    [[maybe_unused]] const QCoro::Task<void> started = run(QPointer<LMSend>(this), project);
}

void LMSend::wifi(const QString& project, const QString& name) {
    if (refused(project, QStringLiteral("wifi"))) return;
    setStatus(project,
              {QStringLiteral("wifi"), State::running, QStringLiteral("Открываю витрину по Wi-Fi…")});
    [[maybe_unused]] const QCoro::Task<void> started = wifiRun(project, name);
}

// Follows the same course as `linkRun`: confirmation, tool, parsing, status, note. The project
// keys the status and the note but is not passed to the tool; `name` tells the person which entry
// to pick in the showcase.
QCoro::Task<void> LMSend::wifiRun(QString project, QString name) {
    const QPointer<LMSend> self(this);
    const QString method = QStringLiteral("wifi");
    // The showcase opens builds to the whole home network: the owner says so first.
    const bool approved =
        co_await owner(QStringLiteral("открыть витрину «") + name + QStringLiteral("» по Wi-Fi"));
    if (!self) co_return;
    if (!approved) {
        setStatus(project,
                  {method, State::failed, QStringLiteral("Без входа владельца витрину не открываю")});
        co_return;
    }
    const QStringList arguments{QStringLiteral("wifi")};
    const auto [code, output] = co_await runKest(arguments);
    if (!self) co_return;
    QList<std::pair<QString, QString>> links;
    // Keeps plain http addresses whatever their title, and https ones only when the line gave no
    // title; a titled https link is left out. The kept ones are all renamed, so the tool's titles
    // do not reach the status.
    for (const auto& [title, address] : parseLinks(output))
        if (!address.startsWith(QLatin1String("https://")) || title == QLatin1String("Ссылка"))
            links.append({QStringLiteral("Витрина"), address});
    if (code == 0 && !links.isEmpty()) {
        // At most two addresses are shown, in the order the tool printed them.
        setStatus(project, {method, State::done,
                            QStringLiteral("✓ Телефон в той же Wi-Fi: открой адрес или QR → «") + name +
                                QStringLiteral("» → «Установить». Работает, пока открыт Кестрин."),
                            links.mid(0, 2)});
        note({upperUuid(newUuid()),
              Clock::shared().now(),
              project,
              name,
              method,
              QStringLiteral("Витрина Wi-Fi"),
              std::nullopt,
              {},
              true,
              {}},
             std::nullopt);
        co_return;
    }
    // Also reached when the tool succeeded but no address passed the filter; its first line is
    // shown then too.
    const QString first = firstLine(output);
    setStatus(project,
              {method, State::failed,
               QStringLiteral("✗ ") + (first.isEmpty() ? QStringLiteral("Кестрин не ответил") : first)});
}
