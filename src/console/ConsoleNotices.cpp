/*
 * Builds the console's notices as English and Chinese pairs, afresh on each call and with no state
 * of its own. The texts for a failed open, a failed write and a finished command look at PortKind
 * when they are called, so they must be asked for while the port in question is still the
 * configured one. The others are fixed or depend only on their arguments.
 */
#include "console/ConsoleNotices.h"

namespace veltar {

BiText ConsoleOpenFailedText()
{
    const QString label = PortLabel();
    // COM ends its English line without "!", LPT runs "open" and the port name together, and every
    // other kind, no port included, takes the default wording. With LPT port 1 the English line is
    // "Can't openLPT1 port!".
    switch (PortKind.load()) {
    case PortCom:
        return {QStringLiteral("Can't open ") + label + QStringLiteral(" port"),
                QStringLiteral("端口 ") + label + QStringLiteral(" 通讯错误！")};
    case PortLpt: {
        const QString number = QString::number(LPTInfor.PortNumber);
        return {QStringLiteral("Can't openLPT") + number + QStringLiteral(" port!"),
                QStringLiteral("端口LPT") + number + QStringLiteral(" 通讯错误！")};
    }
    default:
        return {QStringLiteral("Can't open ") + label + QStringLiteral(" port!"),
                QStringLiteral("端口 ") + label + QStringLiteral(" 通讯错误！")};
    }
}

BiText ConsoleWriteFailedText(ConsoleWrite what)
{
    BiText text = WriteFailedText();
    // chop(1) removes one UTF-16 unit, which is all that a full-width "！" occupies. The English
    // half is left alone.
    if (PortKind == PortLpt && what == ConsoleWrite::Send)
        text.cn.chop(1); // "端口 LPT1 发送数据失败"
    return text;
}

BiText SendSucceededText()
{
    return {QStringLiteral("Execute command successfully!"), QStringLiteral("指令发送成功！")};
}

BiText CommandSucceededText(ConsoleCommand command)
{
    // Matters to Reset and ClearError only, whose English wording on USB differs from the other
    // kinds; the Chinese is the same for all.
    const bool usb = PortKind == PortUsb;
    switch (command) {
    case ConsoleCommand::Reset:
        return {usb ? QStringLiteral("Printer reset successfully!") : QStringLiteral("Reset printer Successfully!"),
                QStringLiteral("复位指令发送成功！")};
    case ConsoleCommand::ClearError:
        return {usb ? QStringLiteral("Clear Error successfully!") : QStringLiteral("Clear Error Successfully!"),
                QStringLiteral("排错指令发送成功！")};
    case ConsoleCommand::FeedPaper:
        return {QStringLiteral("Feed paper successfully!"), QStringLiteral("进纸指令发送成功！")};
    case ConsoleCommand::Cut:
        return {QStringLiteral("Cut paper successfully!"), QStringLiteral("切纸指令发送成功！")};
    case ConsoleCommand::SelfTest:
        return {QStringLiteral("Print self-test Successfully!"), QStringLiteral("打印自检页指令发送成功！")};
    }
    // Reached only by a value outside the enumerators. With no default label, the compiler can
    // warn when a new command lacks its case.
    return {};
}

BiText DataFormatErrorText() { return {QStringLiteral("Data format error!"), QStringLiteral("输入含有非法字符！")}; }

BiText ReceiveFailedText() { return {QStringLiteral("Fail to Receive Data"), QStringLiteral("获取数据失败")}; }

BiText SaveFileFailedText(const QString &path, const QString &reason)
{
    return {QStringLiteral("Fail to sabe file \"") + path + QStringLiteral("\"! (") + reason + u')',
            QStringLiteral("文件 “") + path + QStringLiteral("”保存失败！（") + reason + QStringLiteral("）")};
}

BiText OpenFileFailedText(const QString &path)
{
    return {QStringLiteral("Fail to open file \"") + path + QStringLiteral("\"!"),
            QStringLiteral("文件 “") + path + QStringLiteral("”打开失败！")};
}

BiText SessionLogFailedText(const QString &path, const QString &reason)
{
    return {QStringLiteral("Session log \"") + path + QStringLiteral("\" stopped: ") + reason,
            QStringLiteral("会话日志 “") + path + QStringLiteral("”已停止：") + reason};
}

BiText HistoryNotSavedText(const QString &path, const QString &reason)
{
    return {QStringLiteral("History not saved to \"") + path + QStringLiteral("\": ") + reason,
            QStringLiteral("历史记录未保存到 “") + path + QStringLiteral("”：") + reason};
}

} // namespace veltar
