// veltar settings get | export FILE | import FILE | save FILE: the EEPROM
// settings of the model, through the same exchange and file procedures as the
// settings windows (data-length switch, input checks, .pes codec, password).

#include "cli/Commands.h"
#include "cli/Password.h"
#include "cli/Session.h"
#include "cli/SettingsDiff.h"
#include "eeprom/EepromExchange.h"
#include "eeprom/SettingsFile.h"
#include "eeprom/SettingsPassword.h"
#include "link/ConfigFile.h"

#include <QJsonObject>

#include <cstdio>

namespace veltar::cli {

namespace {

const QString PasswordFileOpt = QStringLiteral("password-file");
const QString IfDifferentOpt = QStringLiteral("if-different");

int usage(const QString &text)
{
    std::fprintf(stderr, "veltar settings: %s\nTry 'veltar settings --help'.\n", qPrintable(text));
    return ExitUsage;
}

// Every parameter of the model: "caption value unit" lines, or one JSON object.
void showValues(const Session &session, const ModelTable &table, const SettingsValues &values)
{
    QJsonObject byName;
    QStringList lines;
    int width = 0;
    for (const ControlSpec &c : table.controls)
        width = std::max(width, int(c.caption.trimmed().size()));
    for (const ControlSpec &c : table.controls) {
        QString value = values.value(c.name);
        if (c.kind == ControlKind::Check)
            value = value == QLatin1String("1") ? QStringLiteral("on") : QStringLiteral("off");
        byName.insert(c.name, values.value(c.name));
        lines << QStringLiteral("%1  %2%3").arg(c.caption.trimmed().leftJustified(width), value,
                                               c.unit.isEmpty() ? QString() : QLatin1Char(' ') + c.unit);
    }
    session.result({{QStringLiteral("model"), table.printerModel == 2 ? 415 : 410},
                    {QStringLiteral("values"), byName}},
                   lines);
}

// A result or state line of the settings window, on standard error.
void note(const Session &session, const ResultLine &line)
{
    if (!line.text.isEmpty())
        session.message({line.text, line.text});
}

// Reads the printer; ExitDone with values filled, or the failure's exit.
int getFromPrinter(Session &session, const ModelTable &table, SettingsValues &values)
{
    EepromExchange exchange;
    const ExchangeOutcome outcome = GetSettings(table, exchange, values);
    if (!outcome.opened)
        return session.openFailed();
    if (!outcome.succeeded)
        return session.fail(ExitPrinter, {outcome.resultLine.text, outcome.resultLine.text});
    note(session, outcome.stateLine);
    return ExitDone;
}

// Reads a settings file over `values`; ExitDone or ExitFile (message printed).
int importFile(const Session &session, const ModelTable &table, SettingsValues &values, const QString &file)
{
    const FileOutcome outcome = ImportSettings(table, values, file, [&session](const QString &text) {
        session.message({text, text}); // a size that is not whole records: read what is there
        return true;
    });
    if (outcome.message) {
        const BiText text = outcome.englishOnly ? BiText{outcome.message->en, outcome.message->en} : *outcome.message;
        return session.fail(ExitFile, text);
    }
    if (outcome.resultLine && outcome.resultLine->colour == LineColour::Red)
        return session.fail(ExitFile, {outcome.resultLine->text, outcome.resultLine->text});
    if (outcome.resultLine)
        note(session, *outcome.resultLine);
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
            "diff    reads the printer and lists the parameters whose value in the file differs\n"
            "save    reads the printer, takes the parameters of the file over its values and\n"
            "        writes them to the printer; asks for the settings password on the\n"
            "        terminal (no echo) or reads it from --password-file; with --if-different\n"
            "        writes only when a parameter differs, and says whether it did");
        needsPort = false; // import works on the file alone
        takesArguments = true;
        options = {{PasswordFileOpt,
                    QStringLiteral("Read the settings password from the first line of FILE (for scripts)."),
                    QStringLiteral("FILE")},
                   {IfDifferentOpt, QStringLiteral("save: write only when the file differs from the printer.")}};
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        const QStringList args = parser.positionalArguments();
        const QString action = args.value(0);
        const bool withFile = action == QLatin1String("export") || action == QLatin1String("import")
            || action == QLatin1String("save") || action == QLatin1String("diff");
        if (action != QLatin1String("get") && !withFile)
            return usage(QStringLiteral("give one of get, export FILE, import FILE, diff FILE, save FILE"));
        if (args.size() != (withFile ? 2 : 1))
            return usage(withFile ? QStringLiteral("%1 takes one file").arg(action)
                                  : QStringLiteral("get takes no file"));
        const QString file = args.value(1);
        const ModelTable &table = *ModelTableFor(PrinterModel);
        SettingsValues values = DefaultValues(table);

        if (action == QLatin1String("import")) {
            if (const int failed = importFile(session, table, values, file))
                return failed;
            showValues(session, table, values);
            return ExitDone;
        }
        if (!session.hasPort())
            return usage(QStringLiteral("--port is required"));
        if (const int refused = session.refuseLpt())
            return refused;

        if (action == QLatin1String("diff")) {
            SettingsValues wanted = values;
            if (const int failed = importFile(session, table, wanted, file)) // the file is checked first
                return failed;
            if (const int failed = getFromPrinter(session, table, values))
                return failed;
            wanted = values;
            if (const int failed = importFile(session, table, wanted, file))
                return failed;
            ShowSettingsDiff(session, CompareSettings(table, values, wanted));
            return ExitDone;
        }
        if (action == QLatin1String("save")) {
            // The password first: nothing reaches the printer without it.
            int exit = ExitDone;
            const auto password = ReadPassword(session, parser.value(PasswordFileOpt), &exit);
            if (!password)
                return exit;
            if (!VerifySettingsPassword(*password, ReadSettingsPasswordHash(PrinterIniPath())))
                return session.fail(ExitPrinter, {QStringLiteral("Password Error!"), QStringLiteral("密码错误！")});
            // The file is checked before the printer is touched.
            SettingsValues fromFile = values;
            if (const int failed = importFile(session, table, fromFile, file))
                return failed;
        }

        if (const int failed = getFromPrinter(session, table, values))
            return failed;

        if (action == QLatin1String("get")) {
            showValues(session, table, values);
            return ExitDone;
        }
        if (action == QLatin1String("export")) {
            if (const auto refused = RunInputChecks(table.exportChecks, values, ExportFormatText()))
                return session.fail(ExitPrinter, *refused); // the printer holds what a file may not
            const FileOutcome outcome = ExportSettings(table, values, file);
            if (outcome.message)
                return session.fail(ExitFile, *outcome.message);
            if (outcome.resultLine && outcome.resultLine->colour == LineColour::Red)
                return session.fail(ExitFile, {outcome.resultLine->text, outcome.resultLine->text});
            if (outcome.resultLine)
                note(session, *outcome.resultLine);
            return ExitDone;
        }

        // save: the file's parameters over what the printer holds.
        const SettingsValues onPrinter = values;
        if (const int failed = importFile(session, table, values, file))
            return failed;
        const bool ifDifferent = parser.isSet(IfDifferentOpt);
        if (ifDifferent && CompareSettings(table, onPrinter, values).empty()) {
            session.result({{QStringLiteral("changed"), false}},
                           {session.chinese() ? QStringLiteral("无变化，未写入") : QStringLiteral("No change: nothing written")});
            return ExitDone;
        }
        EepromExchange exchange;
        const ExchangeOutcome outcome = SaveSettings(table, exchange, values);
        if (!outcome.opened)
            return session.openFailed();
        if (outcome.checkFailure)
            return session.fail(ExitFile, *outcome.checkFailure);
        if (!outcome.succeeded)
            return session.fail(ExitPrinter, {outcome.resultLine.text, outcome.resultLine.text});
        note(session, outcome.resultLine);
        if (outcome.information)
            session.message(*outcome.information);
        if (ifDifferent)
            session.result({{QStringLiteral("changed"), true}}, {});
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeSettings() { return std::make_unique<Settings>(); }

} // namespace veltar::cli
