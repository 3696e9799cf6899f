/*
 * Runs the command-line tool as a child process against a virtual printer and checks exit code,
 * output, bytes received and leftover lock files. setUp must come first: it builds the printer,
 * the configuration and the folder that path, write, lockPath and expand rely on; tearDown drops
 * them. runCommand and runSignal each fetch one table row, prepare the printer, start the tool and
 * turn its end into a Run through finished. JSON output then goes to SchemaProblems for its form
 * and to holds for the values the row asks for.
 */
#include "CliFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace veltar;

namespace clitest {

namespace {

// Bits, so that one mask can allow several JSON types: Str | Null is 2 | 32 = 34, which a string
// matches (2 & 34) and a number does not (1 & 34 = 0).
enum Type { Num = 1, Str = 2, Bool = 4, Arr = 8, Obj = 16, Null = 32 };

struct Field {
    const char *key;
    int types;
    bool required;
};

// Looked up by command name, with "*" for the keys common to all objects and "error" in place of
// the command's entry after a failure. A name like "ad.sensors" describes the object, or each list
// element, under that key. Unlisted keys are reported, so a new output key must be added here too.
const QHash<QString, QList<Field>> &Schema()
{
    static const QHash<QString, QList<Field>> schema = {
        {"*", {{"schema", Num, true}, {"command", Str, true}, {"port", Str | Null, true}, {"time", Str, true},
               {"port_names", Arr, false}}},
        {"error",
         {{"error", Str, true}, {"message", Str, true}, {"cause", Str, false}, {"exit", Num, true},
          // send --read N with fewer bytes: what came
          {"sent", Str, false}, {"received", Str, false}, {"received_bytes", Num, false}, {"text", Str, false}}},
        {"status",
         {{"status_bytes", Arr, true}, {"status_hex", Str, true}, {"state_code", Num, true},
          {"state", Str | Null, true}, {"state_text", Str | Null, true}, {"state_error", Bool, true},
          {"faults", Arr, true}, {"fault_texts", Arr, true}, {"lines", Arr, true}}},
        {"ad", {{"sensors", Arr, true}}},
        {"ad.sensors", {{"id", Str, true}, {"text", Str, true}, {"raw", Num, true}, {"volts", Num, true}}},
        {"info",
         {{"printer_name", Str, true}, {"firmware_version", Str, true}, {"resolution_dpi", Num, true},
          {"print_speed_mm_s", Num, true}, {"dark_scale", Num, true}, {"presenter_mode", Str | Null, true},
          {"presenter_mode_text", Str | Null, true}, {"presenter_wait_s", Num, true}}},
        {"calibrate", {{"threshold", Num, true}, {"report", Arr, true}}},
        {"send", {{"sent", Str, true}, {"received", Str, false}, {"received_bytes", Num, false}, {"text", Str, false}}},
        {"settings",
         {{"action", Str, true}, {"file", Str, false}, {"model", Str, true}, {"settings", Obj, true},
          {"printer_state", Obj, false}, {"verified", Bool, false}, {"changed", Bool, false}}},
        // settings diff: what writing the file would change.
        {"settings diff", {{"action", Str, true}, {"file", Str, true}, {"changed", Bool, true}, {"parameters", Arr, true}}},
        {"settings diff.parameters", {{"name", Str, true}, {"old", Num | Str | Bool | Null, true},
                                      {"new", Num | Str | Bool | Null, true}}},
        {"metrics", {{"file", Str, true}, {"ports", Num, true}, {"up", Num, true}, {"busy", Num, true}}},
        {"settings.printer_state", {{"loads", Arr, true}, {"text", Str, true}}},
        {"download", {{"file", Str, true}, {"size_bytes", Num, true}, {"sent_bytes", Num, true}}},
        {"ports", {{"ports", Arr, true}}},
        {"ports.ports",
         {{"name", Str | Null, true}, {"kind", Str, true}, {"device", Str, true}, {"stable_name", Str | Null, true},
          {"mapped_by", Str | Null, true}, {"state", Str, true}, {"state_text", Str, true},
          {"cause", Str | Null, true}}},
    };
    return schema;
}

// Null also stands for undefined, which is what a missing key yields. Test for presence first, or
// a missing key would pass wherever Null is allowed.
int typeOf(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Double: return Num;
    case QJsonValue::String: return Str;
    case QJsonValue::Bool: return Bool;
    case QJsonValue::Array: return Arr;
    case QJsonValue::Object: return Obj;
    default: return Null;
    }
}

// Checks o against the fields; each problem is appended to `problems`.
void checkFields(const QJsonObject &o, const QList<Field> &fields, const QString &where, QStringList &problems)
{
    QSet<QString> known;
    for (const Field &f : fields) {
        known << QLatin1String(f.key);
        if (!o.contains(QLatin1String(f.key))) {
            if (f.required)
                problems << where + ": missing " + f.key;
            continue;
        }
        if (!(typeOf(o.value(QLatin1String(f.key))) & f.types))
            problems << where + ": wrong type of " + f.key;
    }
    for (const QString &key : o.keys()) {
        if (!known.contains(key))
            problems << where + ": undocumented key " + key;
    }
}

} // namespace

QString toolPath()
{
    return QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath(QStringLiteral("veltar"));
}

// A tool that cannot be started also gives exit -1, because waitForFinished fails then too. Output
// written before a timeout is dropped.
Run finished(QProcess &p, int timeoutMs)
{
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // exitCode means nothing after a crash or a deadly signal, hence -2. Standard output stays raw
    // bytes for the JSON and UTF-8 checks.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, p.readAllStandardOutput(),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

Run runTool(const QStringList &arguments, int timeoutMs)
{
    QProcess p;
    p.start(toolPath(), arguments);
    return finished(p, timeoutMs);
}

QByteArray received(sim::VirtualPrinter &printer, sim::Line line)
{
    const std::vector<std::uint8_t> bytes = printer.received(line);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// split yields at least one part, so first is valid even for empty output. Text that does not
// parse gives an empty object, not an error.
QJsonObject firstJson(const QByteArray &out)
{
    return QJsonDocument::fromJson(out.split('\n').first()).object();
}

// Value 300 for parameter 120 gives 300 & 0xFF = 0x2C and 300 >> 8 = 0x01, so the nine bytes end
// in 2C 01 78. The value must fit two bytes, 0 to 65535.
QByteArray record(int number, int value)
{
    return testsupport::bytes({0x1B, 0x73, 0x5A, 0xA5, 0x3C, 0xC3, value & 0xFF, value >> 8, number});
}

// Records follow each other without count or separator: the 19 of GoodRecords take 171 bytes, and
// the 9-byte signature makes 180.
QByteArray pesFile(const QList<QPair<int, int>> &records)
{
    QByteArray file;
    for (const auto &[number, value] : records)
        file += record(number, value);
    return file + QByteArray("QD-W904II");
}

// setUp changes one entry by its position, so inserting a record ahead of {43, 100} means adapting
// that index. The extern declaration in the header gives this constant external linkage.
const QList<QPair<int, int>> GoodRecords = {
    {22, 2},  {65, 0},   {23, 8},  {25, 1},  {27, 0},   {6, 90},   {2, 120}, {18, 1},  {67, 0},  {84, 1},
    {48, 1},  {20, 0},   {89, 1},  {43, 100}, {62, 1},  {96, 0},   {60, 30}, {120, 300}, {82, 50},
};

// Collects problems instead of stopping at the first. Key spelling is checked through the whole
// tree, types and required keys only at the top level and in the nested objects Schema names.
QStringList SchemaProblems(const QJsonObject &o)
{
    QStringList problems;
    static const QRegularExpression snake(QStringLiteral("^[a-z][a-z0-9_]*$"));
    // A std::function, because the lambda calls itself by name. The path grows with each key, as
    // in "$.ports.state"; list elements add no index.
    std::function<void(const QJsonValue &, const QString &)> keys = [&](const QJsonValue &v, const QString &at) {
        if (v.isObject()) {
            for (const QString &k : v.toObject().keys()) {
                if (!snake.match(k).hasMatch())
                    problems << at + ": key not snake_case: " + k;
                keys(v.toObject().value(k), at + "." + k);
            }
        } else if (v.isArray()) {
            for (const QJsonValue &e : v.toArray())
                keys(e, at);
        }
    };
    keys(o, QStringLiteral("$"));
    if (o.value("schema").toInt() != 1)
        problems << "schema is not 1";
    if (!QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).isValid())
        problems << "time is not ISO 8601";
    const QString command = o.value("command").toString() == QLatin1String("settings")
                                    && o.value("action").toString() == QLatin1String("diff")
                                ? QStringLiteral("settings diff")
                                : o.value("command").toString();
    QList<Field> fields = Schema().value("*");
    const bool error = o.contains("error");
    // A failure object is held to the error keys, not to those of its command. An unknown command
    // adds no fields, so its extra keys are reported as undocumented too.
    fields += Schema().value(error ? QStringLiteral("error") : command);
    if (!error && !Schema().contains(command))
        problems << "unknown command " + command;
    checkFields(o, fields, command, problems);
    // Nested objects that the schema describes.
    for (const QString &key : o.keys()) {
        const QString nested = command + "." + key;
        if (!Schema().contains(nested))
            continue;
        const QJsonValue v = o.value(key);
        // A single object is wrapped to take the same path as a list. An element that is not an
        // object becomes an empty one, so each of its required keys is reported missing.
        const QJsonArray items = v.isArray() ? v.toArray() : QJsonArray{v};
        for (const QJsonValue &item : items)
            checkFields(item.toObject(), Schema().value(nested), nested, problems);
    }
    if (command == QLatin1String("settings") && o.contains("settings")) {
        const QJsonObject settings = o.value("settings").toObject();
        for (const QString &k : settings.keys()) {
            if (!(typeOf(settings.value(k)) & (Num | Str | Bool | Null)))
                problems << "settings." + k + " is not a plain value";
        }
    }
    return problems;
}

// Extra keys in actual are ignored at each object level, but arrays and plain values must match
// whole. A missing key reads as undefined, which differs even from an expected null. diff is
// written only on a mismatch.
bool holds(const QJsonObject &actual, const QJsonObject &expected, QString *diff)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it.value().isObject() && actual.value(it.key()).isObject()) {
            if (!holds(actual.value(it.key()).toObject(), it.value().toObject(), diff))
                return false;
            continue;
        }
        if (actual.value(it.key()) != it.value()) {
            *diff = QStringLiteral("%1: %2 instead of %3")
                        .arg(it.key(),
                             QString::fromUtf8(QJsonDocument(QJsonArray{actual.value(it.key())}).toJson(QJsonDocument::Compact)),
                             QString::fromUtf8(QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact)));
            return false;
        }
    }
    return true;
}


void CliFixture::write(const QString &name, const QByteArray &bytes)
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// For /dev/pts/3, mid(5) drops "/dev/" and the remaining slash becomes an underscore, giving
// locks/LCK..pts_3.
QString CliFixture::lockPath() const
{
    const QString device = m_sim->serialPath(); // /dev/pts/N
    return path(QStringLiteral("locks/LCK..") + device.mid(5).replace('/', '_'));
}

// The folder is new after each setUp, so table rows cannot hold its path. The list is a copy, and
// the row keeps its $DIR.
QStringList CliFixture::expand(QStringList arguments) const
{
    for (QString &a : arguments)
        a.replace(QLatin1String("$DIR"), m_dir->path());
    return arguments;
}

void CliFixture::setTimeScale() { qputenv("VELTAR_TEST_TIME_SCALE", TimeScale); }

// The folder must exist before path or write is used, and the variables must be set before a tool
// starts, since it inherits them then.
void CliFixture::setUp()
{
    m_config = std::make_unique<testsupport::ConfigDir>(QStringLiteral("English"));
    m_sim = std::make_unique<testsupport::SimPrinter>();
    m_sim->startUsb(1);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("locks")));
    qputenv("VELTAR_LOCK_DIR", path(QStringLiteral("locks")).toLocal8Bit());
    qputenv("VELTAR_PORT_COM2", path(QStringLiteral("ttyUSB9")).toLocal8Bit()); // no such device
    write("good.pes", pesFile(GoodRecords));
    QList<QPair<int, int>> feed5 = GoodRecords;
    // Counting from 0, entry 13 is {43, 100}, so only parameter 43 differs from good.pes.
    feed5[13].second = 5; // FeedLine below 19
    write("feed5.pes", pesFile(feed5));
    write("ten.pes", QByteArray(10, 'x'));
    write("extra.pes", pesFile(GoodRecords) + 'x');
    write("old.pes", QByteArray("the old file"));
    write("password", "harbour582\n");
    write("fw.bin", testsupport::randomBytes(2500, 7));
    // A plain open for reading waits on a FIFO until a writer appears, so a tool that opens this
    // path that way would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(path("fifo.pes")).constData(), 0600), 0); // no writer ever comes
}

// The time scale stays set, because setTimeScale is not part of setUp and would not run again
// before the next test.
void CliFixture::tearDown()
{
    m_sim.reset();
    m_config.reset();
    m_dir.reset();
    qunsetenv("VELTAR_LOCK_DIR");
    qunsetenv("VELTAR_PORT_COM2");
}

void CliFixture::addCommandColumns()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("out");  // text standard output contains ("" for none)
    QTest::addColumn<QString>("err");  // text standard error contains
    QTest::addColumn<QByteArray>("json"); // fields the one JSON object holds
}

// Printer state and lock file are in place before the tool starts. The exit code is checked first,
// with standard error as the message.
void CliFixture::runCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, setup);
    QFETCH(int, exit);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QByteArray, json);

    sim::VirtualPrinter &printer = m_sim->printer();
    printer.setAdReadings({0x00, 0x01, 0x33, 0x80, 0xFF, 0, 0, 0, 0});
    if (setup & PaperEnd)
        printer.setStatus({0x04, 0x00, 0x05, 0x00});
    // This replaces the status set above, so 0x04 is put back when both flags are given: the
    // result is 04 00 17 00.
    if (setup & AutoFeedError)
        printer.setStatus({std::uint8_t(setup & PaperEnd ? 0x04 : 0x00), 0x00, 0x17, 0x00});
    if (setup & MarkedPaper)
        printer.setParameter(18, 1);
    sim::Faults faults;
    faults.silent = setup & Silent;
    faults.answerShortBy = setup & Short ? 1 : 0;
    faults.garble = setup & Garbled;
    printer.setFaults(faults);
    if (setup & Chinese)
        m_config->setLanguage(QStringLiteral("Chinese"));
    // write prepends the folder, so its path and the following slash are cut from lockPath. Both
    // contents are ten characters and a newline; 1999999999 lies far above the process ids Linux
    // hands out. BusyLock wins if both flags are set.
    if (setup & (BusyLock | StaleLock))
        write(lockPath().mid(m_dir->path().size() + 1),
              setup & BusyLock ? QByteArray("         1\n") : QByteArray("1999999999\n"));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (setup & CommaLocale)
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    if (setup & TimeoutHonoured)
        env.insert(QStringLiteral("VELTAR_TEST_TIME_SCALE"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    if (setup & NoFileSpace) {
        // Runs in the child before exec, so the test program keeps its own limit; an ignored
        // signal stays ignored across exec. Pipes are not subject to the limit, so the tool's
        // output still arrives.
        p.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN); // a write beyond the limit fails with EFBIG instead
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &none);
        });
    }
    QElapsedTimer timer;
    timer.start();
    p.start(toolPath(), expand(arguments));
    // Ends standard input, so a tool that reads it sees the end instead of waiting.
    p.closeWriteChannel();
    const Run run = finished(p);
    // 2500 ms is below the shortest reply time at scale 1, 3000 ms, so a tool that ignored
    // --timeout would fail here.
    if (setup & TimeoutHonoured)
        QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));

    QVERIFY2(run.exit == exit, qPrintable(QStringLiteral("exit %1, stderr: %2").arg(run.exit).arg(run.err)));
    // With an empty out, a failing row must print nothing, while a row with exit 0 may print
    // freely. JSON output and the ports command are exempt.
    if (!out.isEmpty())
        QVERIFY2(QString::fromUtf8(run.out).contains(out), run.out.constData());
    else if (!arguments.contains("-j") && !arguments.contains("--json") && arguments.first() != "ports")
        QVERIFY2(run.out.isEmpty() || exit == 0, run.out.constData());
    if (!err.isEmpty())
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QLatin1String("QIODevice")), qPrintable(run.err)); // the tool's words only
    // The failure's line starts with "veltar: " (notes of the window may come before it).
    if (exit != 0 && !arguments.contains("--check"))
        QVERIFY2(run.err.contains(QRegularExpression(QStringLiteral("(^|\n)veltar: "))), qPrintable(run.err));

    if (arguments.contains("-j") || arguments.contains("--json")) {
        // One object, on one line, of schema 1.
        QCOMPARE(run.out.count('\n'), 1);
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(run.out, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, run.out.constData());
        const QStringList problems = SchemaProblems(o);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n') + "\n" + run.out));
        QCOMPARE(o.contains("error"), exit != 0);
        if (exit != 0)
            QCOMPARE(o.value("exit").toInt(), exit);
        QString diff;
        // An empty json column parses to an empty object, which asks for no value, so the row
        // passes on the schema alone.
        QVERIFY2(holds(o, QJsonDocument::fromJson(json).object(), &diff), qPrintable(diff + "\n" + run.out));
    }
    if (setup & NothingSent) {
        QVERIFY(received(printer, sim::Line::Serial).isEmpty());
        QVERIFY(received(printer, sim::Line::Usb).isEmpty());
    }
    if (setup & OldFileKept) {
        QFile old(path("old.pes"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the old file"));
    }
    // Saving by replacing the target would leave a regular file here, so the path must still be a
    // character device.
    if (arguments.contains("/dev/full")) {
        struct stat st {};
        QCOMPARE(::stat("/dev/full", &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
    }
    // The port and its lock are released whatever happened (a live holder's lock stays).
    if (!(setup & BusyLock))
        QCOMPARE(QDir(path("locks")).entryList(QDir::Files), QStringList());
}

void CliFixture::addSignalColumns()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("dataBits");  // the printer's line (7: the exchange switches to 8 and back)
    QTest::addColumn<bool>("silent");   // the printer answers nothing: the tool waits on a reply
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exit");
    QTest::addColumn<int>("seenBytes"); // bytes the printer got before the signal is sent
}

// finished gives -2 when the signal kills the tool, so a row that expects an ordinary exit code
// demands that the tool catches the signal and ends by itself.
void CliFixture::runSignal()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, dataBits);
    QFETCH(bool, silent);
    QFETCH(int, signal);
    QFETCH(int, exit);
    QFETCH(int, seenBytes);
    sim::VirtualPrinter &printer = m_sim->printer();
    printer.setSerialDataBits(dataBits);
    printer.setParameter(18, 1); // marked paper: calibration gets to its samples
    sim::Faults faults;
    faults.silent = silent;
    printer.setFaults(faults);

    // A reply time of a minute: the tool is inside a reply wait when the signal comes.
    QProcess p;
    p.start(toolPath(), expand(arguments) << "--timeout" << "60000");
    // A port named usb:N reaches the virtual printer's USB line.
    const bool usb = arguments.filter(QLatin1String("usb:")).size() > 0;
    // Holds the signal back until the printer has seenBytes bytes; sent too early, it could hit
    // the tool while it is still starting.
    QVERIFY(printer.waitForReceived(usb ? sim::Line::Usb : sim::Line::Serial, std::size_t(seenBytes), 10000));
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(p.processId()), signal);
    const Run run = finished(p, 10000);
    QVERIFY2(run.exit == exit, qPrintable(QStringLiteral("exit %1: %2").arg(run.exit).arg(run.err)));
    // At once, not at the end of the minute.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(run.err.contains(QLatin1String("interrupted by SIG")), qPrintable(run.err));
    // The switch back may still be on its way through the line when the tool has ended.
    QTRY_COMPARE(printer.serialDataBits(), dataBits);
    QCOMPARE(QDir(path("locks")).entryList(QDir::Files), QStringList());
}

} // namespace clitest
