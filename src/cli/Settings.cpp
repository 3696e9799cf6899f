// veltar settings get | export FILE | import FILE | save FILE: the EEPROM
// settings of the model, through the same exchange and file procedures as the
// settings windows (data-length switch, input checks, .pes codec, password).

#include "cli/CommandExchange.h"
#include "cli/Commands.h"
#include "cli/PasswordPrompt.h"
#include "cli/Session.h"
#include "cli/SettingsDiff.h"
#include "eeprom/SettingsFile.h"
#include "eeprom/SettingsPassword.h"
#include "eeprom/SettingsRecord.h"
#include "storage/SafeFile.h"
#include "storage/ConfigFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace veltar::cli {

namespace {

const QString PasswordFileOpt = QStringLiteral("password-file");
const QString ForceOpt = QStringLiteral("force");
const QString VerifyOpt = QStringLiteral("verify");
const QString IfDifferentOpt = QStringLiteral("if-different");

// How a control's value reads in JSON: a number (the unit is in the key), a
// Boolean (true for trueText), or a stable identifier made of the English item.
enum class JsonType { Number, Bool, Enum };
struct JsonKey {
    const char *control;
    const char *key;
    JsonType type;
    const char *trueText = nullptr;
};

const JsonKey JsonKeys[] = {
    {"cboComBaudRate", "baud_rate", JsonType::Number},
    {"cboComDataBits", "data_bits", JsonType::Number},
    {"cboComStopBits", "stop_bits", JsonType::Number},
    {"cboComParity", "parity", JsonType::Enum},
    {"cboComFlowControl", "flow_control", JsonType::Enum},
    {"edtPrintSpeed", "print_speed_mm_s", JsonType::Number},
    {"edtPrintDarkness", "print_darkness", JsonType::Number},
    {"rgPaperType", "paper_type", JsonType::Enum},
    {"rgBeeper", "beeper", JsonType::Bool, "On"},
    {"rgAutoCutter", "auto_cutter", JsonType::Bool, "On"},
    {"PresenterEnabale", "presenter_enabled", JsonType::Bool, "Enable"},
    {"rgCR", "cr_command_enabled", JsonType::Bool, "Enable"},
    {"chkStopPrintingOnPaperNearEnd", "stop_printing_on_paper_near_end", JsonType::Bool, "1"},
    {"chkAlarmOnPaperNearEnd", "alarm_on_paper_near_end", JsonType::Bool, "1"},
    {"PaperOutMode", "paper_out_mode", JsonType::Enum},
    {"FeedLine", "feed_line_in_mark_mode_dots", JsonType::Number},
    {"WaitTime", "presenter_wait_s", JsonType::Number},
    {"AutoTime", "autoloading_time_10ms", JsonType::Number},
    {"AotoSpeed", "autoloading_speed_mm_s", JsonType::Number},
    {"rgLEDcontrolmode", "led_control_mode", JsonType::Enum},
    {"edtLightTime", "led_light_time_20ms", JsonType::Number},
    {"edtExtinctTime", "led_extinct_time_20ms", JsonType::Number},
};

// "Mark/Label" -> "mark_label", "Non-Driver Control" -> "non_driver_control".
QString identifier(const QString &text)
{
    QString id;
    for (const QChar c : text.toLower()) {
        if (c.isLetterOrNumber())
            id += c;
        else if (!id.isEmpty() && !id.endsWith(QLatin1Char('_')))
            id += QLatin1Char('_');
    }
    while (id.endsWith(QLatin1Char('_')))
        id.chop(1);
    return id;
}

QJsonObject settingsJson(const ModelTable &table, const SettingsValues &values)
{
    QJsonObject out;
    for (const JsonKey &k : JsonKeys) {
        const QString control = QLatin1String(k.control);
        if (std::none_of(table.controls.begin(), table.controls.end(),
                         [&](const ControlSpec &c) { return c.name == control; }))
            continue;
        const QString text = values.value(control);
        QJsonValue value; // null: the control holds nothing (an item the list does not have)
        if (!text.isEmpty()) {
            switch (k.type) {
            case JsonType::Number:
                if (const auto n = ParseInteger(text))
                    value = *n;
                break;
            case JsonType::Bool: value = text == QLatin1String(k.trueText); break;
            case JsonType::Enum: value = identifier(text); break;
            }
        }
        out.insert(QLatin1String(k.key), value);
    }
    return out;
}

// The state line of the settings window and its loads by identifier.
QJsonObject printerStateJson(const SettingsValues &values)
{
    const StateLine line = PrinterStateLine(ParseInteger(values.value("edtPrintSpeed")).value_or(-1),
                                            ParseInteger(values.value("edtPrintDarkness")).value_or(0));
    QJsonArray loads;
    if (line.lightMotorLoad)
        loads.append(QStringLiteral("light_motor_load"));
    if (line.heavyHeadLoad)
        loads.append(QStringLiteral("heavy_tph_load"));
    return {{QStringLiteral("loads"), loads}, {QStringLiteral("text"), line.text}};
}

// "KRX-410" or "KRX-415".
QString modelName(int printerModel)
{
    return printerModel == 2 ? QStringLiteral("KRX-415") : QStringLiteral("KRX-410");
}

// Values the printer holds outside a parameter's choices, by control (their
// controls are empty: null in JSON).
using Unlisted = QMap<QString, std::uint16_t>;

QString captionOf(const ModelTable &table, const QString &control)
{
    for (const ControlSpec &c : table.controls) {
        if (c.name == control)
            return c.caption.trimmed();
    }
    return control;
}

// "PaperOut Mode holds 9, which the settings window cannot show"
BiText unlistedText(const ModelTable &table, const QString &control, std::uint16_t value)
{
    return {QStringLiteral("%1 holds %2, which the settings window cannot show")
                .arg(captionOf(table, control))
                .arg(value),
            QStringLiteral("“%1”的值 %2 是设置窗口无法显示的").arg(captionOf(table, control)).arg(value)};
}

// Every parameter of the model: "caption value unit" lines, or one JSON object.
void showValues(Session &session, const ModelTable &table, const SettingsValues &values, QJsonObject json,
                bool withState, const Unlisted &unlisted = {})
{
    QStringList lines;
    int width = 0;
    for (const ControlSpec &c : table.controls)
        width = std::max(width, int(c.caption.trimmed().size()));
    for (const ControlSpec &c : table.controls) {
        QString value = values.value(c.name);
        if (unlisted.contains(c.name) && value.isEmpty())
            value = session.chinese() ? QStringLiteral("%1（设置窗口无法显示）").arg(unlisted.value(c.name))
                                      : QStringLiteral("%1 (the window cannot show it)").arg(unlisted.value(c.name));
        else if (c.kind == ControlKind::Check)
            value = value == QLatin1String("1") ? QStringLiteral("on") : QStringLiteral("off");
        lines << QStringLiteral("%1  %2%3").arg(c.caption.trimmed().leftJustified(width), value,
                                               c.unit.isEmpty() ? QString() : QLatin1Char(' ') + c.unit);
    }
    json.insert(QStringLiteral("model"), modelName(table.printerModel));
    json.insert(QStringLiteral("settings"), settingsJson(table, values));
    if (withState)
        json.insert(QStringLiteral("printer_state"), printerStateJson(values));
    session.result(json, lines);
}

// A result or state line of the settings window, on standard error.
void note(const Session &session, const ResultLine &line)
{
    if (!line.text.isEmpty())
        session.message({line.text, line.text});
}

// Reads the printer; ExitDone with values filled, or the failure's exit. A
// value outside a parameter's choices does not end the reading (the printer
// answered): it is noted, given in `unlisted` and its control left empty.
int getFromPrinter(Session &session, const ModelTable &table, SettingsValues &values, Unlisted &unlisted)
{
    if (session.cancelled())
        return session.interruptedExit();
    const ExchangeOutcome outcome = RunEepromExchange(session, [&](EepromExchange &exchange) {
        return GetSettings(table, exchange, values, veltar::Unlisted::ReadPast);
    });
    if (!outcome.opened)
        return session.openFailed();
    if (!outcome.succeeded)
        return session.fail(ExitPrinter, "no_reply", {outcome.resultLine.text, outcome.resultLine.text});
    for (const UnlistedValue &u : outcome.unlisted) {
        values[u.control].clear();
        unlisted.insert(u.control, u.value);
        session.message(unlistedText(table, u.control, u.value));
    }
    note(session, outcome.stateLine);
    return ExitDone;
}

// Why a file that is not normal for the model is not: the other model's
// signature at its end names that model; otherwise nothing more is known.
BiText otherModelCause(const QString &file, const ModelTable &table)
{
    QByteArray content;
    if (!ReadRegularFile(file, &content, 64 << 10) || content.size() < ModelSignatureSize)
        return {};
    QByteArray signature = content.right(ModelSignatureSize);
    if (const qsizetype zero = signature.indexOf('\0'); zero >= 0)
        signature.truncate(zero);
    for (int model : {1, 2}) {
        if (model != table.printerModel && signature == ModelSignature(model)) {
            const QString option = model == 2 ? QStringLiteral("415") : QStringLiteral("410");
            return {QStringLiteral("It is a settings file of the %1: give --model %2.").arg(modelName(model), option),
                    QStringLiteral("这是 %1 的设置文件：请用 --model %2。").arg(modelName(model), option)};
        }
    }
    return {};
}

// Reads a settings file over `values`; ExitDone or ExitFile (message
// printed). A file of a size that is not whole records, or with records
// that do not read, is refused unless forced.
int importFile(Session &session, const ModelTable &table, SettingsValues &values, const QString &file, bool force,
               bool noteResult = true)
{
    if (const int refused = session.requireRegularFile(file))
        return refused;
    QString oddSize; // the window's OK/Cancel question, when it was asked
    const FileOutcome outcome = ImportSettings(table, values, file, [&](const QString &text) {
        oddSize = text;
        if (force)
            session.message({text, text});
        return force;
    });
    if (!oddSize.isEmpty() && !force)
        return session.fail(ExitFile, "invalid_file", {oddSize, oddSize},
                            {QStringLiteral("Its size is not whole settings records; --force reads it anyway."),
                             QStringLiteral("文件大小不是完整的设置记录；用 --force 仍然读取。")},
                            file);
    if (outcome.message) {
        const BiText text = outcome.englishOnly ? BiText{outcome.message->en, outcome.message->en} : *outcome.message;
        return session.fail(ExitFile, "invalid_file", text, otherModelCause(file, table), file);
    }
    // The model's signature and nothing before it: nothing to import or save.
    if (QFileInfo(file).size() == ModelSignatureSize)
        return session.fail(ExitFile, "invalid_file",
                            {QStringLiteral("The file holds no settings, only the model's signature."),
                             QStringLiteral("文件中没有设置，只有型号标记。")},
                            {}, file);
    if (outcome.resultLine && outcome.resultLine->colour == LineColour::Red && !force)
        return session.fail(ExitFile, "invalid_file", {outcome.resultLine->text, outcome.resultLine->text},
                            {QStringLiteral("--force takes the records that read."),
                             QStringLiteral("用 --force 接受能读取的记录。")},
                            file);
    if (outcome.resultLine && noteResult)
        note(session, *outcome.resultLine);
    return ExitDone;
}

// Reads the parameters the file holds (nothing else) and runs the save
// checks of the window on them, before the printer is touched: a bad value
// is the file's fault (exit 3).
int readFileForSave(Session &session, const ModelTable &table, const QString &file, bool force,
                    SettingsValues &fromFile)
{
    if (const int failed = importFile(session, table, fromFile, file, force, false))
        return failed;
    QList<InputCheck> present;
    for (const InputCheck &c : table.saveChecks) {
        if (fromFile.contains(c.control))
            present << c;
    }
    if (const auto refused = RunInputChecks(present, fromFile, SaveFormatText()))
        return session.fail(ExitFile, "invalid_value", *refused, {}, file);
    return ExitDone;
}

class Settings final : public Command {
public:
    Settings()
    {
        name = QStringLiteral("settings");
        synopsis = QStringLiteral("get | export FILE.pes | import FILE.pes | diff FILE.pes | save FILE.pes");
        description = QStringLiteral("Read, export, check or write the printer's EEPROM settings");
        details = QStringLiteral(
            "get     reads every EEPROM parameter of the model (--model) from the printer\n"
            "export  reads the printer and writes a settings file, with the checks of the window\n"
            "import  checks a settings file and prints what it holds (no printer needed)\n"
            "diff    checks the file, reads the printer and lists the parameters the file\n"
            "        would change, with the printer's value and the file's\n"
            "save    checks the file, reads the printer, takes the parameters of the file over\n"
            "        its values and writes them to the printer; asks for the settings password\n"
            "        on the terminal (no echo) or reads it from --password-file; with\n"
            "        --if-different only when a parameter differs (\"changed\" says which)\n"
            "A file whose size is not whole records, or with records that do not read, is\n"
            "refused unless --force.");
        needsPort = false; // import works on the file alone
        takesArguments = true;
        common |= TakesModel;
        options = {{PasswordFileOpt,
                    QStringLiteral("Read the settings password from the first line of FILE (for scripts)."),
                    QStringLiteral("FILE")},
                   {ForceOpt, QStringLiteral("Import or save a file of odd size or with faulty records, as the "
                                             "window does after its OK.")},
                   {VerifyOpt, QStringLiteral("save: read every written parameter back afterwards; exit 1 when one "
                                              "differs or the printer does not answer.")},
                   {IfDifferentOpt, QStringLiteral("save: write only when a parameter differs from the printer's.")}};
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        const QStringList args = parser.positionalArguments();
        const QString action = args.value(0);
        const bool withFile = action == QLatin1String("export") || action == QLatin1String("import")
            || action == QLatin1String("save") || action == QLatin1String("diff");
        if (action != QLatin1String("get") && !withFile)
            return UsageError(name, QStringLiteral("give one of get, export FILE, import FILE, diff FILE, save FILE"),
                              session.json());
        if (args.size() != (withFile ? 2 : 1))
            return UsageError(name, withFile ? QStringLiteral("%1 takes one file").arg(action)
                                             : QStringLiteral("get takes no file"),
                              session.json());
        const bool force = parser.isSet(ForceOpt);
        const QString file = args.value(1);
        const ModelTable &table = *ModelTableFor(PrinterModel);
        SettingsValues values = DefaultValues(table);
        QJsonObject json{{QStringLiteral("action"), action}};
        if (withFile)
            json.insert(QStringLiteral("file"), file);

        if (action == QLatin1String("import")) {
            if (const int failed = importFile(session, table, values, file, force))
                return failed;
            showValues(session, table, values, json, false);
            return ExitDone;
        }
        if (!session.hasPort())
            return UsageError(name, QStringLiteral("--port is required"), session.json());
        if (const int refused = session.refuseLpt())
            return refused;

        SettingsValues fromFile;
        if (action == QLatin1String("diff")) {
            if (const int failed = readFileForSave(session, table, file, force, fromFile))
                return failed;
            Unlisted unlisted;
            if (const int failed = getFromPrinter(session, table, values, unlisted))
                return failed;
            SettingsValues wanted = values;
            for (auto it = fromFile.cbegin(); it != fromFile.cend(); ++it)
                wanted.insert(it.key(), it.value());
            ShowSettingsDiff(session, json, CompareSettings(settingsJson(table, values), settingsJson(table, wanted)));
            return ExitDone;
        }
        if (action == QLatin1String("save")) {
            // The file first, then the password: nothing reaches the printer without both.
            if (const int failed = readFileForSave(session, table, file, force, fromFile))
                return failed;
            int exit = ExitDone;
            const auto password = ReadPassword(session, parser.value(PasswordFileOpt), &exit);
            if (!password)
                return exit;
            if (!VerifySettingsPassword(*password, ReadSettingsPasswordHash(PrinterIniPath())))
                return session.fail(ExitPrinter, "wrong_password",
                                    {QStringLiteral("Password Error!"), QStringLiteral("密码错误！")});
        }

        Unlisted unlisted;
        if (const int failed = getFromPrinter(session, table, values, unlisted))
            return failed;

        if (action == QLatin1String("get")) {
            showValues(session, table, values, json, true, unlisted);
            return ExitDone;
        }
        if (action == QLatin1String("export")) {
            if (!unlisted.isEmpty()) // a file has no way to hold it
                return session.fail(ExitPrinter, "refused",
                                    unlistedText(table, unlisted.firstKey(), unlisted.first()));
            if (const auto refused = RunInputChecks(table.exportChecks, values, ExportFormatText()))
                return session.fail(ExitPrinter, "refused", *refused); // the printer holds what a file may not
            const FileOutcome outcome = ExportSettings(table, values, file);
            if (outcome.message)
                return session.fail(ExitFile, "file", *outcome.message, {outcome.file.reason, outcome.file.reason}, file);
            if (outcome.resultLine && outcome.resultLine->colour == LineColour::Red)
                return session.fail(ExitFile, "file", {outcome.resultLine->text, outcome.resultLine->text}, {}, file);
            if (outcome.resultLine)
                note(session, *outcome.resultLine);
            showValues(session, table, values, json, true);
            return ExitDone;
        }

        // save: the file's parameters over what the printer holds.
        const QJsonObject onPrinter = settingsJson(table, values);
        for (auto it = fromFile.cbegin(); it != fromFile.cend(); ++it)
            values.insert(it.key(), it.value());
        // A value outside the choices that the file does not set: the window
        // writes what its control shows, the default after a failed Get.
        for (auto it = unlisted.cbegin(); it != unlisted.cend(); ++it) {
            if (fromFile.contains(it.key()))
                continue;
            const QString repaired = DefaultValues(table).value(it.key());
            if (!force)
                return session.fail(ExitPrinter, "refused", unlistedText(table, it.key(), it.value()),
                                    {QStringLiteral("The file does not set it; --force writes %1, as the settings "
                                                    "window's Save does.")
                                         .arg(repaired),
                                     QStringLiteral("文件没有设置它；用 --force 写入 %1，与设置窗口的保存相同。")
                                         .arg(repaired)});
            values.insert(it.key(), repaired);
        }
        const bool ifDifferent = parser.isSet(IfDifferentOpt);
        if (ifDifferent) {
            const bool changed = !CompareSettings(onPrinter, settingsJson(table, values)).empty();
            json.insert(QStringLiteral("changed"), changed);
            if (!changed) {
                session.message({QStringLiteral("No change: nothing written."), QStringLiteral("无变化，未写入。")});
                showValues(session, table, values, json, true);
                return ExitDone;
            }
        }
        if (session.cancelled())
            return session.interruptedExit();
        return RunEepromExchange(session, [&](EepromExchange &exchange) {
            const ExchangeOutcome outcome = SaveSettings(table, exchange, values);
            if (!outcome.opened)
                return session.openFailed();
            if (outcome.checkFailure) // the printer's own values that the file left
                return session.fail(ExitPrinter, "refused", *outcome.checkFailure);
            if (!outcome.succeeded)
                return session.fail(ExitPrinter, "no_reply", {outcome.resultLine.text, outcome.resultLine.text});
            // A signal that came while the block was being written could not
            // stop it: one outcome, the interruption, which says what reached
            // the printer.
            if (session.cancelled())
                return session.interruptedAfter(
                    {QStringLiteral("the settings had already been written to the printer. ")
                         + SaveInformationText().en,
                     QStringLiteral("设置已经写入打印机。") + SaveInformationText().cn});
            note(session, outcome.resultLine);
            if (outcome.information)
                session.message(*outcome.information);
            if (parser.isSet(VerifyOpt)) {
                if (const int failed = verify(session, table, exchange, outcome))
                    return failed;
                json.insert(QStringLiteral("verified"), true);
            }
            showValues(session, table, values, json, true);
            return int(ExitDone);
        });
    }

private:
    // --verify: the written parameters read back. A printer that does not
    // answer (it may be feeding paper or restarting) leaves the save written
    // but not verified, which is told apart from a value that differs.
    static int verify(Session &session, const ModelTable &table, EepromExchange &exchange,
                      const ExchangeOutcome &saved)
    {
        const VerifyOutcome checked = VerifySettings(table, exchange, saved.written);
        switch (checked.result) {
        case VerifyOutcome::Verified:
            session.message({QStringLiteral("Verified: every written parameter reads back as written."),
                             QStringLiteral("已校验：写入的参数全部读回一致。")});
            return ExitDone;
        case VerifyOutcome::NotOpened:
            return session.openFailed();
        case VerifyOutcome::NoAnswer:
            return session.fail(ExitPrinter, "not_verified",
                                {QStringLiteral("written, not verified (the printer did not answer)"),
                                 QStringLiteral("已写入，未校验（打印机没有应答）")},
                                {QStringLiteral("No answer to the query of parameter %1.").arg(checked.number),
                                 QStringLiteral("参数 %1 的查询没有应答。").arg(checked.number)});
        case VerifyOutcome::Mismatch:
            break;
        }
        QString text = QStringLiteral("Fail to verify") + checked.fragment;
        if (text.endsWith(QLatin1Char(',')))
            text.back() = QLatin1Char('!');
        return session.fail(ExitPrinter, "mismatch", {text, text},
                            {QStringLiteral("Parameter %1 reads back otherwise than written.").arg(checked.number),
                             QStringLiteral("参数 %1 读回的值与写入的不同。").arg(checked.number)});
    }
};

} // namespace

std::unique_ptr<Command> MakeSettings() { return std::make_unique<Settings>(); }

} // namespace veltar::cli
