#pragma once
// The download window: a two-step button chooses a file ("&Browse...") and
// then sends it ("&DownLoad") through a worker that moves the progress bar;
// the window ends in a success or a failure message. "E&xit" is the only way
// out, and it is disabled while a file is being sent.

#include "download/FirmwareUpdateThread.h"

#include <QDialog>
#include <memory>

class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace veltar {

// The chosen file's full path, kept for the program's life.
extern QString FirmwareFileName;

class TFirmwareUpdateForm : public QDialog {
    Q_OBJECT

public:
    explicit TFirmwareUpdateForm(QWidget *owner = nullptr);
    ~TFirmwareUpdateForm() override;

    // Captions and font for "English" or "Chinese"; another value keeps the
    // design (English) captions.
    void ApplyLanguage(const QString &language);

    // Steps of the worker; UI thread.
    void SetProgress(qint64 position);
    void DownloadSuccess();
    void DownloadFailure();

public slots:
    void DownLoadButtonClick();
    void ExitButtonClick();

protected:
    // Only a close that the program asks for (it quits) ends the window
    // besides Exit; the window manager's close and Escape are ignored.
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    void done(int result) override;

private:
    void FormCreate();
    void FormClose();
    void Browse(bool chineseFlow);
    void StartDownload(bool chineseFlow);
    void fitSize();

    QLabel *StaticText1 = nullptr;
    QProgressBar *DownLoadProgressBar = nullptr;
    QPushButton *DownLoadButton = nullptr;
    QPushButton *ExitButton = nullptr;
    QFileDialog *FirmwareFileOpenDialog = nullptr;

    bool m_closed = false;
    std::shared_ptr<DownloadRun> m_run;
};

// Opens the download window over owner with the captions of CurrentLanguage,
// runs it modally and releases it. The caller has refused already when no
// port is configured.
void ShowFirmwareUpdateWindow(QWidget *owner);

} // namespace veltar
