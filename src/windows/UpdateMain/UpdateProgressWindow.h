#pragma once
// The window of an update the user started: the download's progress with
// Cancel, then either that the client restarts to install the update, or why
// the update was not installed (with OK). One shared instance; install()
// makes it the update driver's presenter.
//
// Thread rule: main thread only.

#include "UpdateMain/VEBasicUpdateDriver.h"

#include <QWidget>

#include <functional>

class FlatButton;
class QLabel;
class QProgressBar;

class UpdateProgressWindow : public QWidget {
    Q_OBJECT
public:
    enum class Stage { Idle, Downloading, Checking, Restarting, Failed };

    static UpdateProgressWindow *shared();
    // Shows every update the user starts in the shared window (the
    // application, at launch).
    static void install();
    // The user's text for a failure; empty for a cancel (the window closes).
    static QString failureText(UpdateFailure why);

    void started(std::function<void()> cancel);
    void progress(qint64 received, qint64 total);
    void checking();
    void failed(UpdateFailure why);
    void restarting();

    Stage stage() const { return m_stage; }
    QLabel *titleLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *amountLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    FlatButton *button = nullptr; // Cancel while it runs, OK after a failure

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    UpdateProgressWindow();
    void showStage(Stage stage, const QString &title, const QString &status);
    void buttonClicked();
    void present();

    Stage m_stage = Stage::Idle;
    std::function<void()> m_cancel;
};
