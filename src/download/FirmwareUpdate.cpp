#include "download/FirmwareUpdate.h"

#include "download/FileTransfer.h"
#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace veltar {

QString FirmwareFileName;

namespace {

struct Caption {
    const char *english;
    const char *chinese;
};

const Caption WindowCaption = {"Download", "下载"};
const Caption WorkingCaption = {"Downloading......", "下载中......"};
const Caption BrowseCaption = {"&Browse...", "浏览(&B)"};
const Caption DownLoadCaption = {"&DownLoad", "下载(&D)"};
const Caption ExitCaption = {"E&xit", "退出(&X)"};
const Caption FilesText = {
    "You can select files with various extensions such as *.JK, *.DAT, *.EEP, *.ZK, *.FNT, *.* .",
    "您可选择多种后缀名的文件，例如*.JK，*.DAT，*.EEP，*.ZK，*.FNT，*.*。"};
const Caption DownLoadHint = {"Select a file and download it to the printer.", "选择文件并下载到打印机。"};
const Caption ExitHint = {"Exit", "退出当前窗口"};
const Caption ProgressName = {"Download progress", "下载进度"};

// "*.*" is any file, with or without a dot in its name.
const char *const FileFilters[] = {"*.JK (*.JK)", "*.DAT (*.DAT)", "*.EEP (*.EEP)",
                                   "*.ZK (*.ZK)", "*.FNT (*.FNT)", "*.* (*)"};

QString text(const Caption &caption, bool chinese)
{
    return QString::fromUtf8(chinese ? caption.chinese : caption.english);
}

// Design width of the window at the design font height; it grows with the font.
constexpr int DesignWidth = 420;
constexpr double DesignFontHeight = 13.0;

} // namespace

TFirmwareUpdateForm::TFirmwareUpdateForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("FirmwareUpdateForm"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9)); // the design font; ApplyLanguage may replace it
    setWindowTitle(text(WindowCaption, false));

    StaticText1 = new QLabel(this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setWordWrap(true);
    StaticText1->setText(text(FilesText, false));

    DownLoadProgressBar = new QProgressBar(this);
    DownLoadProgressBar->setObjectName(QStringLiteral("DownLoadProgressBar"));
    DownLoadProgressBar->setRange(0, 1);
    DownLoadProgressBar->setValue(0);
    DownLoadProgressBar->setTextVisible(false);

    auto makeButton = [this](const QString &name, void (TFirmwareUpdateForm::*handler)()) {
        auto *button = new QPushButton(this);
        button->setObjectName(name);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, handler);
        return button;
    };
    DownLoadButton = makeButton(QStringLiteral("DownLoadButton"), &TFirmwareUpdateForm::DownLoadButtonClick);
    ExitButton = makeButton(QStringLiteral("ExitButton"), &TFirmwareUpdateForm::ExitButtonClick);
    DownLoadButton->setText(text(BrowseCaption, false));
    ExitButton->setText(text(ExitCaption, false));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(DownLoadButton);
    buttons->addWidget(ExitButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(12);
    layout->addWidget(StaticText1);
    layout->addWidget(DownLoadProgressBar);
    layout->addLayout(buttons);

    FirmwareFileOpenDialog = new QFileDialog(this);
    FirmwareFileOpenDialog->setObjectName(QStringLiteral("FirmwareFileOpenDialog"));
    FirmwareFileOpenDialog->setOption(QFileDialog::DontUseNativeDialog);
    FirmwareFileOpenDialog->setFileMode(QFileDialog::ExistingFile); // path and file must exist
    FirmwareFileOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters;
    for (const char *filter : FileFilters)
        filters << QString::fromLatin1(filter);
    FirmwareFileOpenDialog->setNameFilters(filters);

    FormCreate();
    fitSize();
    InstallHelpKey(this);
}

TFirmwareUpdateForm::~TFirmwareUpdateForm()
{
    // A window deleted without closing must not leave its worker writing either.
    FormClose();
}

void TFirmwareUpdateForm::FormCreate()
{
    const bool chinese = IsChinese();
    DownLoadButton->setToolTip(text(DownLoadHint, chinese));
    ExitButton->setToolTip(text(ExitHint, chinese));
}

void TFirmwareUpdateForm::ApplyLanguage(const QString &language)
{
    if (language != QLatin1String("English") && language != QLatin1String("Chinese"))
        return; // design captions and font stay
    const bool chinese = language == QLatin1String("Chinese");
    QFont languageFont;
    if (FontForLanguage(language, &languageFont))
        setFont(languageFont);
    setWindowTitle(text(WindowCaption, chinese));
    DownLoadButton->setText(text(BrowseCaption, chinese));
    ExitButton->setText(text(ExitCaption, chinese));
    StaticText1->setText(text(FilesText, chinese));
    DownLoadProgressBar->setAccessibleName(text(ProgressName, chinese));
    fitSize();
}

void TFirmwareUpdateForm::fitSize()
{
    const double scale = std::max(1.0, QFontMetrics(font()).height() / DesignFontHeight);
    const int width = int(DesignWidth * scale);
    for (QPushButton *button : {DownLoadButton, ExitButton})
        button->setMinimumWidth(int(88 * scale));
    DownLoadProgressBar->setFixedHeight(int(18 * scale));
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setFixedSize(width, std::max(height, sizeHint().height()));
}

void TFirmwareUpdateForm::DownLoadButtonClick()
{
    const QString caption = DownLoadButton->text();
    if (caption == text(BrowseCaption, false) || caption == text(BrowseCaption, true))
        Browse(caption == text(BrowseCaption, true));
    else if (caption == text(DownLoadCaption, false) || caption == text(DownLoadCaption, true))
        StartDownload(caption == text(DownLoadCaption, true));
}

void TFirmwareUpdateForm::Browse(bool chineseFlow)
{
    FirmwareFileOpenDialog->setDirectory(QCoreApplication::applicationDirPath());
    FirmwareFileOpenDialog->selectFile(QString());
    FirmwareFileOpenDialog->selectNameFilter(QString::fromLatin1(FileFilters[0]));
    if (FirmwareFileOpenDialog->exec() != QDialog::Accepted || m_closed)
        return;
    const QStringList chosen = FirmwareFileOpenDialog->selectedFiles();
    if (chosen.isEmpty())
        return;
    FirmwareFileName = chosen.first();
    DownLoadButton->setText(text(DownLoadCaption, chineseFlow));
}

void TFirmwareUpdateForm::StartDownload(bool chineseFlow)
{
    DownLoadButton->setEnabled(false);
    ExitButton->setEnabled(false);

    const std::optional<qint64> size = ReadableFileSize(FirmwareFileName);
    if (!size) {
        const BiText message = FileOpenFailedText();
        OutputError(message.en, message.cn, this);
        if (m_closed)
            return;
        DownLoadButton->setEnabled(true);
        ExitButton->setEnabled(true);
        DownLoadButton->setText(text(BrowseCaption, chineseFlow));
        return;
    }

    // An empty file keeps a range of one step: a range of 0..0 would turn
    // the bar into a busy indicator.
    DownLoadProgressBar->setRange(0, int(std::clamp<qint64>(*size, 1, INT_MAX)));
    DownLoadProgressBar->setValue(0);
    setWindowTitle(text(WorkingCaption, chineseFlow));

    // The run stays attached after it ended, so that a close still stops
    // the last steps it posted; a new run replaces it.
    if (m_run)
        m_run->cancel();
    m_run = std::make_shared<DownloadRun>();
    m_run->path = FirmwareFileName;
    TFirmwareUpdateThread::Start(this, m_run);
}

void TFirmwareUpdateForm::SetProgress(qint64 position)
{
    DownLoadProgressBar->setValue(int(std::clamp<qint64>(position, 0, INT_MAX)));
}

void TFirmwareUpdateForm::DownloadSuccess()
{
    const BiText message = DownloadSuccessText();
    if (IsChinese())
        ShowMessage(this, {MessageKind::Information, QStringLiteral("提示"), message.cn});
    else
        OutputInformation(message.en, message.cn, this); // English; any other language shows nothing
    if (m_closed)
        return; // the program quit while the box was shown
    const bool chinese = IsChinese();
    DownLoadButton->setEnabled(true);
    ExitButton->setEnabled(true);
    DownLoadProgressBar->setValue(0);
    setWindowTitle(text(WindowCaption, chinese));
    DownLoadButton->setText(text(BrowseCaption, chinese));
}

void TFirmwareUpdateForm::DownloadFailure()
{
    const BiText message = DownloadFailureText();
    OutputError(message.en, message.cn, this);
    if (m_closed)
        return;
    // The button keeps "&DownLoad": the same file can be sent again at once.
    DownLoadButton->setEnabled(true);
    ExitButton->setEnabled(true);
    setWindowTitle(text(WindowCaption, IsChinese()));
    DownLoadProgressBar->setValue(0);
}

void TFirmwareUpdateForm::ExitButtonClick() { done(QDialog::Rejected); }

void TFirmwareUpdateForm::closeEvent(QCloseEvent *event)
{
    // The window asks for no close box, but some window managers (openbox)
    // draw one anyway: it does what Exit does while Exit can be pressed, and
    // nothing while the file is being sent.
    if (event->spontaneous() && !ExitButton->isEnabled()) {
        event->ignore();
        return;
    }
    // The program closes its windows when it quits: end a transfer in progress.
    event->accept();
    done(QDialog::Rejected);
}

void TFirmwareUpdateForm::reject()
{
    // Escape: ignored, the window has no Cancel button.
}

void TFirmwareUpdateForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TFirmwareUpdateForm::FormClose()
{
    m_closed = true;
    if (m_run) {
        m_run->cancel(); // the worker leaves the port closed and ends by itself
        m_run.reset();
    }
}

void ShowFirmwareUpdateWindow(QWidget *owner)
{
    auto *form = new TFirmwareUpdateForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    delete form;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_FirmwareUpdate.cpp"
