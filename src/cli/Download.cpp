// veltar download FILE: a firmware or resource file to the printer in
// 1024-byte blocks through the download window's transfer loop, with a
// progress bar when standard error is a terminal.

#include "cli/Commands.h"
#include "cli/Session.h"
#include "download/FileTransfer.h"

#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

namespace veltar::cli {

namespace {

// "[##########..........]  50%  1024/2048 bytes", redrawn in place.
class ProgressBar final : public DownloadProgress {
public:
    void blockSent(const BlockPlan &plan, qint64, qint64 bytesSent) override
    {
        constexpr int width = 30;
        const int percent = plan.size > 0 ? int(bytesSent * 100 / plan.size) : 100;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%  %lld/%lld bytes", QByteArray(filled, '#').constData(),
                     QByteArray(width - filled, '.').constData(), percent, static_cast<long long>(bytesSent),
                     static_cast<long long>(plan.size));
        std::fflush(stderr);
        m_drawn = true;
    }
    // Ends the bar's line before anything else is printed.
    void finish()
    {
        if (m_drawn)
            std::fputc('\n', stderr);
    }

private:
    bool m_drawn = false;
};

class Download final : public Command {
public:
    Download()
    {
        name = QStringLiteral("download");
        synopsis = QStringLiteral("FILE");
        description = QStringLiteral("Send a firmware or resource file to the printer in 1024-byte blocks");
        details = QStringLiteral(
            "The file goes unchanged, block after block, as the download window sends it; on\n"
            "a serial port the printer's clear-to-send line is tested before every block.\n"
            "Ctrl+C stops after the block under way.");
        takesArguments = true;
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        if (parser.positionalArguments().size() != 1) {
            std::fputs("veltar download: give one FILE\nTry 'veltar download --help'.\n", stderr);
            return ExitUsage;
        }
        const QString file = parser.positionalArguments().first();
        if (!ReadableFileSize(file))
            return session.fail(ExitFile, FileOpenFailedText());

        ProgressBar bar;
        const bool showBar = !session.json() && ::isatty(STDERR_FILENO);
        LinkDownloadPort port;
        const DownloadResult result = SendFileToPrinter(file, port, showBar ? &bar : nullptr, &session.cancel());
        bar.finish();

        const BiText step = {DownloadStepName(result.failedAt), DownloadStepName(result.failedAt)};
        switch (result.failedAt) {
        case DownloadStep::None:
            break;
        case DownloadStep::OpenFile:
        case DownloadStep::ReadFile:
            return session.fail(ExitFile, FileOpenFailedText());
        case DownloadStep::OpenPort:
            return session.openFailed();
        case DownloadStep::ClearToSend:
        case DownloadStep::Write:
        case DownloadStep::Cancelled:
            return session.fail(ExitPrinter, result.text,
                                {QStringLiteral("Stopped at: %1, after %2 of %3 bytes.")
                                     .arg(step.en).arg(result.bytesSent).arg(result.size),
                                 QStringLiteral("停止于：%1，已发送 %2/%3 字节。")
                                     .arg(step.cn).arg(result.bytesSent).arg(result.size)});
        }
        session.message(result.text);
        session.result({{QStringLiteral("file"), file},
                        {QStringLiteral("size"), result.size},
                        {QStringLiteral("sent"), result.bytesSent}},
                       {});
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeDownload() { return std::make_unique<Download>(); }

} // namespace veltar::cli
