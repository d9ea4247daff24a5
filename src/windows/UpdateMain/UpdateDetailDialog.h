#pragma once
// The update offer: the service's update text (shown as plain text) with
// "update now" and "later". A client that cannot replace its own install
// tree says so instead of offering "update now". Each owner keeps its own instance: the
// application delegate for the launch-time check (kind 0, put off for three
// days by "later") and the About window (kind 1, always shown).
//
// Thread rule: main thread only.

#include <QDialog>

#include <functional>

class FlatButton;
class QLabel;
class QPlainTextEdit;

class UpdateDetailDialog : public QDialog {
    Q_OBJECT
public:
    // Seconds a launch-time offer stays quiet after "later".
    static constexpr double kQuietSeconds = 259200.0;

    UpdateDetailDialog();

    // Shows the window for a check of this kind (0 launch, 1 About window).
    void showWindow(int kind);
    int fromType() const { return m_fromType; }
    void setUpdateDetails(const QString &text);

    // Actions of the two buttons.
    void updateNow();
    void closeDialog();

    // The launch-time rule: true when "ReqUpdateTimeRemain" is absent or
    // at least kQuietSeconds old; otherwise logs the time that passed.
    static bool launchOfferDue();
    // Seconds since 1970 (tests give their own clock; nothing = the system's).
    static double wallClockNow();
    static void setWallClockForTesting(std::function<double()> clock);
    // The tip that says to update through the package manager (an install
    // tree this client cannot replace).
    static void showPackageManagerTip();

    QLabel *updateTitle = nullptr;
    QLabel *updateDTitle = nullptr;
    QPlainTextEdit *updateDetails = nullptr;
    FlatButton *updateBtn = nullptr;
    FlatButton *cancelBtn = nullptr;
    // Shown instead of "update now" where this client cannot update itself.
    QLabel *cannotUpdateNote = nullptr;
    bool canUpdateItself() const { return m_canUpdateItself; }

private:
    int m_fromType = 0;
    bool m_canUpdateItself = true;
};
