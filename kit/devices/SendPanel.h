#pragma once

#include "kit/devices/Send.h"

#include <QWidget>

#include <optional>

class Clipboard;
class QVBoxLayout;

// What the send button and panel decide, apart from drawing.
namespace LMSendForm {

// The installs on other devices of this send key now under way.
int running(const QString& key, const LMElsewhere& elsewhere);
// A phone kind the project has something for.
bool phone(const std::optional<QString>& project, LMDevice::Kind kind, const LMElsewhere& elsewhere);
// One line of "Куда отправлял".
QString historyLine(const LMSendRecord& record, const QDateTime& now);

} // namespace LMSendForm

// Every way to get a build out: the device list, AirDrop, iCloud Drive, links with QR codes, the
// Wi-Fi showcase, and where it went before.
class LMSendPanel final : public QWidget {
    Q_OBJECT

public:
    LMSendPanel(std::optional<QString> project, QString name, std::optional<QString> appPath,
                std::optional<QString> projectPath, QString via,
                LMElsewhere& elsewhere = LMElsewhere::shared(), LMSend& send = LMSend::shared(),
                Clipboard* clipboard = nullptr, QWidget* parent = nullptr);

private:
    void rebuild();

    std::optional<QString> m_project;
    QString m_name;
    std::optional<QString> m_appPath;
    std::optional<QString> m_projectPath;
    QString m_via;
    LMElsewhere& m_elsewhere;
    LMSend& m_send;
    Clipboard* m_clipboard;
    QVBoxLayout* m_column;
};

// The capsule that opens and closes the send panel below it, with the number of installs under way.
class LMSendButton final : public QWidget {
    Q_OBJECT

public:
    LMSendButton(std::optional<QString> project, QString name, std::optional<QString> appPath,
                 std::optional<QString> projectPath, QString via,
                 LMElsewhere& elsewhere = LMElsewhere::shared(), LMSend& send = LMSend::shared(),
                 QWidget* parent = nullptr);
    // For an app that knows only its project: its folder under ~/Projects.
    static LMSendButton* installElsewhere(const QString& project, const QString& name, const QString& via);

    QString key() const { return m_project.value_or(m_name); }
    void toggle();

private:
    void rebuild();

    std::optional<QString> m_project;
    QString m_name;
    std::optional<QString> m_appPath;
    std::optional<QString> m_projectPath;
    QString m_via;
    LMElsewhere& m_elsewhere;
    LMSend& m_send;
    QVBoxLayout* m_column;
    class QPushButton* m_button;
    class LMWorking* m_spinner;
    class QLabel* m_count;
    class QLabel* m_chevron;
    LMSendPanel* m_panel = nullptr;
};
