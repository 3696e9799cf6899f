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
            "A signal (Ctrl+C, SIGTERM, SIGHUP) stops it at once; what was sent is reported.\n"
            "FILE must be a regular file: the blocks are planned from its size.");
        takesArguments = true;
        common = TakesPort; // nothing is read back
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        if (parser.positionalArguments().size() != 1)
            return UsageError(name, QStringLiteral("give one FILE"), session.json());
        const QString file = parser.positionalArguments().first();
        // The block plan needs the size before the first block: a pipe has none.
        if (const int refused = session.requireRegularFile(file))
            return refused;

        ProgressBar bar;
        const bool showBar = !session.json() && ::isatty(STDERR_FILENO);
        LinkDownloadPort port(&session.cancel()); // a held write ends at once on a signal
        const DownloadResult result = SendFileToPrinter(file, port, showBar ? &bar : nullptr, &session.cancel());
        bar.finish();

        // Counted as written to the port. A serial line drains each block
        // before the next, but a pseudo-terminal or an adapter holds bytes of
        // its own that never reach the printer when the line goes: at most.
        const BiText sent = {QStringLiteral("%1 of %2 bytes were sent, at most (the port may not have passed on "
                                            "the last of them).")
                                 .arg(result.bytesSent)
                                 .arg(result.size),
                             QStringLiteral("最多已发送 %1/%2 字节（端口可能没有送出最后的部分）。")
                                 .arg(result.bytesSent)
                                 .arg(result.size)};
        if (!result.ok && session.cancelled()) {
            session.message({QStringLiteral("Incomplete download: ") + sent.en, QStringLiteral("下载未完成：") + sent.cn});
            return session.interruptedExit();
        }
        switch (result.failedAt) {
        case DownloadStep::None:
            break;
        case DownloadStep::OpenFile:
            return session.fail(ExitFile, "file", FileOpenFailedText(), {}, file);
        case DownloadStep::ReadFile:
            // The file changed under the transfer (cut short): part of it went.
            return session.fail(ExitFile, "file", result.text,
                                {QStringLiteral("The file could not be read to its end. ") + sent.en,
                                 QStringLiteral("文件无法读到结尾。") + sent.cn},
                                file);
        case DownloadStep::OpenPort:
            return session.openFailed();
        case DownloadStep::Cancelled:
        case DownloadStep::ClearToSend:
        case DownloadStep::Write:
            return session.fail(ExitPrinter, "download_failed", result.text,
                                {QStringLiteral("Stopped at: %1. ").arg(DownloadStepName(result.failedAt)) + sent.en,
                                 QStringLiteral("停止于：%1。").arg(DownloadStepName(result.failedAt)) + sent.cn});
        }
        session.message(result.text);
        session.result({{QStringLiteral("file"), file},
                        {QStringLiteral("size_bytes"), result.size},
                        {QStringLiteral("sent_bytes"), result.bytesSent}},
                       {});
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeDownload() { return std::make_unique<Download>(); }

} // namespace veltar::cli
