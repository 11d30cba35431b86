#pragma once

#include "kit/access/AccessFirstRun.h"
#include "platform/Clock.h"

#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;

// The first-run window's content: header, guidance, the scrolling rows and the buttons. It rebuilds
// itself whenever the model changes.
class LMAccessFirstRunView : public QWidget {
    Q_OBJECT
public:
    LMAccessFirstRunView(std::shared_ptr<LMAccessFirstRunModel> model, std::function<void()> close,
                         QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* row(const LMAccessFirstRunModel::Row& row);
    QWidget* status(const LMAccessFirstRunModel::Row& row);
    // "Open setting": the kind's settings panel; for full disk also the program's path on the clipboard.
    QPushButton* openButton(LMAccessKind kind);

    std::shared_ptr<LMAccessFirstRunModel> m_model;
    std::function<void()> m_close;
    QWidget* m_rows = nullptr;
    QWidget* m_footer = nullptr;
    int m_scroll = 0;
};

// The window of the first run: at least 540 × 420, above other windows; its close, whichever way,
// stops the poll, rewrites the own report and lets the flow open a new one later.
class LMAccessFirstRunWindow final : public QWidget, public LMAccessFirstRunController {
    Q_OBJECT
public:
    explicit LMAccessFirstRunWindow(std::shared_ptr<LMAccessFirstRunModel> model);

    // Centred and raised; a Wayland compositor may keep the focus where it is.
    void bringForward() override;
    const std::shared_ptr<LMAccessFirstRunModel>& model() const { return m_model; }

    // What a program with views passes to LMAccessFirstRunStarter::registerClass.
    static LMAccessFirstRun::Opener opener();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::shared_ptr<LMAccessFirstRunModel> m_model;
    std::unique_ptr<ClockTimer> m_closeLater;
};
