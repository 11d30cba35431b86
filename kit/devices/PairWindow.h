#pragma once

#include "kit/devices/PhonePair.h"
#include "kit/look/Look.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class ClockTimer;
class QLabel;
class QVBoxLayout;

// What a pairing window shows of its model: the QR code, the status line, address and code with the
// countdown, the host's note and advice, the connected phones, or the confirmation.
class LMPairView final : public QWidget {
    Q_OBJECT

public:
    explicit LMPairView(LMPairModel* model, QWidget* parent = nullptr);
    ~LMPairView() override;

    // The countdown line as it reads now.
    QString countdown() const;

private:
    void rebuild();
    void tick();

    LMPairModel* m_model;
    QVBoxLayout* m_column;
    QPointer<QLabel> m_countdown;
    std::unique_ptr<ClockTimer> m_tick;
};

// The one pairing window of the process: built around a host's model, started, brought up on top;
// it closes itself 2.2 s after a phone connects. Main thread.
class LMPairWindow final : public QObject {
    Q_OBJECT

public:
    static LMPairWindow& shared();
    LMPairWindow();
    ~LMPairWindow() override;

    bool isOpen() const;
    // A visible window only comes to the front (keeping its model and its look); otherwise a new one is
    // built for `model`, light or dark as `appearance` says, else in the application's look. `onTop`
    // keeps it above other windows.
    void show(std::shared_ptr<LMPairModel> model, std::optional<LMColorScheme> appearance = std::nullopt,
              bool onTop = true);
    void close();

    QWidget* window() const { return m_win; }
    LMPairModel* model() const { return m_model.get(); }

private:
    void closed();

    QPointer<QWidget> m_win;
    std::shared_ptr<LMPairModel> m_model;
    std::unique_ptr<ClockTimer> m_autoClose;
};
