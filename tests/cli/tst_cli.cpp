// The command-line tool as a process against the virtual printer: every
// command under the faults that apply to it, checked by exit status,
// standard output (JSON against the documented schema) and standard error.
// The tool runs on the test time scale (VELTAR_TEST_TIME_SCALE).

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace veltar;

namespace {

constexpr const char *TimeScale = "0.2"; // 3000 ms replies -> 600 ms, 5000 ms waits -> 1 s

struct Run {
    int exit = -1;
    QByteArray out;
    QString err;
};

QString toolPath()
{
    return QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath(QStringLiteral("veltar"));
}

Run finished(QProcess &p, int timeoutMs = 30000)
{
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, p.readAllStandardOutput(),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

Run runTool(const QStringList &arguments, int timeoutMs = 30000)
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

QJsonObject firstJson(const QByteArray &out)
{
    return QJsonDocument::fromJson(out.split('\n').first()).object();
}

// A settings record as the protocol writes it: 1B 73, the write key, the
// value low byte first, the parameter number.
QByteArray record(int number, int value)
{
    return testsupport::bytes({0x1B, 0x73, 0x5A, 0xA5, 0x3C, 0xC3, value & 0xFF, value >> 8, number});
}

// A KRX-410 settings file: records, then the model signature.
QByteArray pesFile(const QList<QPair<int, int>> &records)
{
    QByteArray file;
    for (const auto &[number, value] : records)
        file += record(number, value);
    return file + QByteArray("QD-W904II");
}

// Every parameter of a KRX-410 file, in the export order the window uses.
const QList<QPair<int, int>> GoodRecords = {
    {22, 2},  {65, 0},   {23, 8},  {25, 1},  {27, 0},   {6, 90},   {2, 120}, {18, 1},  {67, 0},  {84, 1},
    {48, 1},  {20, 0},   {89, 1},  {43, 100}, {62, 1},  {96, 0},   {60, 30}, {120, 300}, {82, 50},
};

// ---- the documented schema (docs/cli-json.md), written out once ----------------

enum Type { Num = 1, Str = 2, Bool = 4, Arr = 8, Obj = 16, Null = 32 };

struct Field {
    const char *key;
    int types;
    bool required;
};

const QHash<QString, QList<Field>> &Schema()
{
    static const QHash<QString, QList<Field>> schema = {
        {"*", {{"schema", Num, true}, {"command", Str, true}, {"port", Str | Null, true}, {"time", Str, true}}},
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

// The problems of one object of the tool (empty: it follows schema 1).
QStringList SchemaProblems(const QJsonObject &o)
{
    QStringList problems;
    static const QRegularExpression snake(QStringLiteral("^[a-z][a-z0-9_]*$"));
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

// Whether `actual` holds every key of `expected` with the same value.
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

// What a row of the command table prepares.
enum Setup {
    Plain = 0,
    Silent = 1 << 0,
    Short = 1 << 1,
    Garbled = 1 << 2,
    BusyLock = 1 << 3,    // a lock file of a live process (PID 1)
    StaleLock = 1 << 4,   // a lock file of a process that is gone
    Chinese = 1 << 5,     // Printer.ini Language=Chinese
    CommaLocale = 1 << 6, // LC_ALL=de_DE.UTF-8
    NoFileSpace = 1 << 7, // writes beyond 0 bytes fail (a full disk)
    PaperEnd = 1 << 8,    // status 04 00 05 00
    MarkedPaper = 1 << 9,
    NothingSent = 1 << 10, // check: the printer received nothing
    OldFileKept = 1 << 11, // check: $DIR/old.pes is as it was
    // On the real time scale the printer's own reply time (3000 or 5000 ms)
    // would apply: --timeout ends the command well before it.
    TimeoutHonoured = 1 << 12,
    AutoFeedError = 1 << 13, // status 00 00 17 00: a red working state, no fault bit
};

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::ConfigDir> m_config;
    std::unique_ptr<testsupport::SimPrinter> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QString lockPath() const
    {
        const QString device = m_sim->serialPath(); // /dev/pts/N
        return path(QStringLiteral("locks/LCK..") + device.mid(5).replace('/', '_'));
    }

    QStringList expand(QStringList arguments) const
    {
        for (QString &a : arguments)
            a.replace(QLatin1String("$DIR"), m_dir->path());
        return arguments;
    }

private slots:
    void initTestCase() { qputenv("VELTAR_TEST_TIME_SCALE", TimeScale); }

    void init()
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
        feed5[13].second = 5; // FeedLine below 19
        write("feed5.pes", pesFile(feed5));
        write("ten.pes", QByteArray(10, 'x'));
        write("extra.pes", pesFile(GoodRecords) + 'x');
        write("old.pes", QByteArray("the old file"));
        write("password", "harbour582\n");
        write("fw.bin", testsupport::randomBytes(2500, 7));
        QCOMPARE(::mkfifo(QFile::encodeName(path("fifo.pes")).constData(), 0600), 0); // no writer ever comes
    }

    void cleanup()
    {
        m_sim.reset();
        m_config.reset();
        m_dir.reset();
        qunsetenv("VELTAR_LOCK_DIR");
        qunsetenv("VELTAR_PORT_COM2");
    }

    // ---- every command under the faults that apply ----------------------------

    void commands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("setup");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");  // text standard output contains ("" for none)
        QTest::addColumn<QString>("err");  // text standard error contains
        QTest::addColumn<QByteArray>("json"); // fields the one JSON object holds

        const QStringList j{"--json"};
        // status
        QTest::newRow("status: paper end, one query") << QStringList{"status", "-p", "COM1", "-j"} << int(PaperEnd | 0)
            << 0 << "" << ""
            << QByteArray(R"({"status_bytes":[4,0,5,0],"status_hex":"04 00 05 00","state_code":5,)"
                          R"("state":"presenter_paper_retract","state_error":false,"faults":["paper_end"],)"
                          R"("fault_texts":["Paper End"],"port":"COM1","command":"status"})");
        QTest::newRow("status: Chinese keeps the identifiers") << QStringList{"status", "--port", "com1", "--json"}
            << int(PaperEnd | Chinese) << 0 << "" << ""
            << QByteArray(R"({"faults":["paper_end"],"fault_texts":["纸尽"],"state_text":"容纸器回收","port":"COM1"})");
        QTest::newRow("status: USB") << QStringList{"status", "-p", "USB:0", "-j"} << int(PaperEnd) << 0 << "" << ""
            << QByteArray(R"({"faults":["paper_end"],"port":"usb:0"})");
        QTest::newRow("status: text") << QStringList{"status", "-p", "COM1"} << int(PaperEnd) << 0
            << "Faults: Paper End" << "" << QByteArray();
        QTest::newRow("status: silent") << QStringList{"status", "-p", "COM1", "-j", "-t", "200"} << int(Silent | TimeoutHonoured) << 1
            << "" << "veltar: COM1: Fail to get the status of printer\nPlease check the communication"
            << QByteArray(R"({"error":"no_reply","exit":1})");
        QTest::newRow("status: silent USB printer") << QStringList{"status", "-p", "usb:0", "-j", "-t", "200"}
            << int(Silent | TimeoutHonoured) << 1 << "" << "" << QByteArray(R"({"error":"no_reply","exit":1})");
        QTest::newRow("status: short reply") << QStringList{"status", "-p", "COM1", "-j"} << int(Short | PaperEnd) << 1
            << "" << "Fail to get the status of printer" << QByteArray(R"({"error":"no_reply","exit":1})");
        QTest::newRow("status: garbled reply is what came") << QStringList{"status", "-p", "COM1", "-j"}
            << int(Garbled) << 0 << "" << "" << QByteArray(R"({"command":"status"})");
        QTest::newRow("status: busy port") << QStringList{"status", "-p", "COM1", "-j"} << int(BusyLock) << 4 << ""
            << "(PID 1)" << QByteArray(R"({"error":"port","exit":4})");
        QTest::newRow("status: stale lock") << QStringList{"status", "-p", "COM1"} << int(StaleLock) << 0
            << "Status bytes: 00 00 00 00" << "" << QByteArray();
        QTest::newRow("status: missing device") << QStringList{"status", "-p", "COM2", "-j"} << int(Plain) << 4 << ""
            << "veltar: COM2: Can't open COM2 port!" << QByteArray(R"({"error":"port","exit":4,"port":"COM2"})");
        QTest::newRow("status --check: healthy") << QStringList{"status", "-p", "COM1", "--check"} << int(Plain) << 0
            << "" << "" << QByteArray();
        QTest::newRow("status --check: fault") << QStringList{"status", "-p", "COM1", "--check"} << int(PaperEnd)
            << 1 << "paper_end\n" << "" << QByteArray();
        QTest::newRow("status --check: red working state") << QStringList{"status", "-p", "COM1", "--check"}
            << int(AutoFeedError) << 1 << "auto_feed_error\n" << "" << QByteArray();
        QTest::newRow("status --check: red state and a fault") << QStringList{"status", "-p", "COM1", "--check"}
            << int(AutoFeedError | PaperEnd) << 1 << "paper_end auto_feed_error\n" << "" << QByteArray();
        QTest::newRow("status --check: silent") << QStringList{"status", "-p", "COM1", "--check", "-t", "100"}
            << int(Silent) << 1 << "" << "Fail to get the status" << QByteArray();
        // ad
        QTest::newRow("ad: comma locale keeps JSON numbers") << QStringList{"ad", "-p", "usb:0", "-j"}
            << int(CommaLocale) << 0 << "" << ""
            << QByteArray(R"({"sensors":[{"id":"paper","text":"Paper sensor","raw":0,"volts":0},)"
                          R"({"id":"paper_near_end","text":"Paper near end sensor","raw":1,"volts":0.01},)"
                          R"({"id":"head_temperature","text":"Print Head temperature sensor","raw":51,"volts":0.5},)"
                          R"({"id":"head_voltage","text":"Print Head voltage sensor","raw":128,"volts":1.255},)"
                          R"({"id":"paper_load","text":"Paper load sensor","raw":255,"volts":2.5},)"
                          R"({"id":"retraction","text":"Retraction sensor","raw":0,"volts":0},)"
                          R"({"id":"paper_out","text":"Paper out sensor","raw":0,"volts":0},)"
                          R"({"id":"form_in","text":"Form in sensor","raw":0,"volts":0},)"
                          R"({"id":"position","text":"Position sensor","raw":0,"volts":0}]})");
        QTest::newRow("ad: comma locale text") << QStringList{"ad", "-p", "COM1"} << int(CommaLocale) << 0
            << "Print Head voltage sensor      1,255 V" << "" << QByteArray();
        QTest::newRow("ad: Chinese") << QStringList{"ad", "-p", "COM1"} << int(Chinese) << 0 << "纸将近传感器" << ""
            << QByteArray();
        QTest::newRow("ad: silent") << QStringList{"ad", "-p", "COM1", "-j", "--timeout", "200"} << int(Silent | TimeoutHonoured) << 1
            << "" << "veltar: COM1: Fail to get the status of printer" << QByteArray(R"({"error":"no_reply"})");
        QTest::newRow("ad: busy port") << QStringList{"ad", "-p", "COM1"} << int(BusyLock) << 4 << "" << "(PID 1)"
            << QByteArray();
        // info
        QTest::newRow("info") << QStringList{"info", "-p", "COM1", "-j"} << int(Plain) << 0 << "" << ""
            << QByteArray(R"({"resolution_dpi":203,"print_speed_mm_s":150,"dark_scale":110,)"
                          R"("presenter_mode":"retraction","presenter_mode_text":"Retrection","presenter_wait_s":10})");
        QTest::newRow("info: Chinese") << QStringList{"info", "-p", "COM1"} << int(Chinese) << 0 << "容纸器模式:"
            << "" << QByteArray();
        QTest::newRow("info: silent, --timeout") << QStringList{"info", "-p", "COM1", "-j", "-t", "150"}
            << int(Silent | TimeoutHonoured) << 1 << "" << "Fail to get the printer'information"
            << QByteArray(R"({"error":"no_reply"})");
        QTest::newRow("info: missing device") << QStringList{"info", "-p", "COM2"} << int(Plain) << 4 << ""
            << "does not exist" << QByteArray();
        // calibrate
        QTest::newRow("calibrate: receipt paper") << QStringList{"calibrate", "-p", "COM1", "-j"} << int(Plain) << 1
            << "" << "needs marked paper" << QByteArray(R"({"error":"receipt_paper","exit":1})");
        QTest::newRow("calibrate: silent, --timeout") << QStringList{"calibrate", "-p", "COM1", "-t", "150"}
            << int(Silent | TimeoutHonoured) << 1 << "" << "veltar: COM1: Get paper type error!" << QByteArray();
        // send
        QTest::newRow("send: odd digit") << QStringList{"send", "-p", "COM1", "1D4", "-j"} << int(NothingSent) << 2
            << "" << "odd number of hexadecimal digits" << QByteArray(R"({"error":"usage","exit":2})");
        QTest::newRow("send: odd digit across bytes") << QStringList{"send", "-p", "COM1", "1D", "4"}
            << int(NothingSent) << 2 << "" << "odd number" << QByteArray();
        QTest::newRow("send: --read gets fewer") << QStringList{"send", "-p", "COM1", "1B6A06", "--read", "3"}
            << int(Plain) << 1 << "96 00\n" << "2 of the 3 bytes came" << QByteArray();
        QTest::newRow("send: --read gets fewer, JSON") << QStringList{"send", "-p", "COM1", "1B6A06", "--read", "3", "-j"}
            << int(Plain) << 1 << "" << ""
            << QByteArray(R"({"error":"short_reply","received":"96 00","received_bytes":2,"sent":"1B 6A 06"})");
        QTest::newRow("send: silent") << QStringList{"send", "-p", "COM1", "1B6A06", "--read", "2", "-t", "100"}
            << int(Silent) << 1 << "" << "Fail to Receive Data" << QByteArray();
        // settings
        QTest::newRow("settings import") << QStringList{"settings", "import", "$DIR/good.pes", "-j"} << int(Plain)
            << 0 << "" << ""
            << QByteArray(R"({"action":"import","model":"KRX-410","port":null,"settings":{"baud_rate":38400,)"
                          R"("data_bits":8,"stop_bits":1,"parity":"none","flow_control":"dtr_dsr",)"
                          R"("print_speed_mm_s":90,"print_darkness":120,"paper_type":"mark_label","beeper":true,)"
                          R"("auto_cutter":true,"presenter_enabled":true,"cr_command_enabled":false,)"
                          R"("stop_printing_on_paper_near_end":false,"alarm_on_paper_near_end":true,)"
                          R"("paper_out_mode":"retract","feed_line_in_mark_mode_dots":100,"presenter_wait_s":30,)"
                          R"("autoloading_time_10ms":300,"autoloading_speed_mm_s":50}})");
        QTest::newRow("settings import: text") << QStringList{"settings", "import", "$DIR/good.pes"} << int(Plain) << 0
            << "Mark/Label" << "successfully" << QByteArray();
        QTest::newRow("settings import: 10 bytes") << QStringList{"settings", "import", "$DIR/ten.pes", "-j"}
            << int(Plain) << 3 << "" << "is not normal!" << QByteArray(R"({"error":"invalid_file","exit":3})");
        QTest::newRow("settings import: one byte extra") << QStringList{"settings", "import", "$DIR/extra.pes"}
            << int(Plain) << 3 << "" << "--force" << QByteArray();
        QTest::newRow("settings import: one byte extra, --force")
            << QStringList{"settings", "import", "$DIR/extra.pes", "--force"} << int(Plain) << 0 << "Speed" << ""
            << QByteArray();
        QTest::newRow("settings import: missing") << QStringList{"settings", "import", "$DIR/none.pes"} << int(Plain)
            << 3 << "" << "cannot open '" << QByteArray();
        QTest::newRow("settings import: device") << QStringList{"settings", "import", "/dev/zero", "-j"} << int(Plain)
            << 3 << "" << "not a regular file" << QByteArray(R"({"error":"file","exit":3})");
        QTest::newRow("settings import: FIFO without a writer")
            << QStringList{"settings", "import", "$DIR/fifo.pes"} << int(Plain) << 3 << "" << "not a regular file"
            << QByteArray();
        QTest::newRow("settings import: other model") << QStringList{"settings", "import", "$DIR/good.pes", "--model",
                                                                     "415"}
            << int(Plain) << 3 << "" << "is not normal!" << QByteArray();
        QTest::newRow("settings save: bad value before the port")
            << QStringList{"settings", "save", "-p", "COM1", "--password-file", "$DIR/password", "$DIR/feed5.pes", "-j"}
            << int(BusyLock | NothingSent) << 3 << "" << "The input of feed line in mark mode is invalid!"
            << QByteArray(R"({"error":"invalid_value","exit":3})");
        QTest::newRow("settings save: 10-byte file")
            << QStringList{"settings", "save", "-p", "COM1", "--password-file", "$DIR/password", "$DIR/ten.pes"}
            << int(NothingSent) << 3 << "" << "is not normal!" << QByteArray();
        QTest::newRow("settings save: one byte extra")
            << QStringList{"settings", "save", "-p", "COM1", "--password-file", "$DIR/password", "$DIR/extra.pes"}
            << int(NothingSent) << 3 << "" << "--force" << QByteArray();
        QTest::newRow("settings get") << QStringList{"settings", "get", "-p", "COM1", "-j"} << int(Plain) << 0 << ""
            << "" << QByteArray(R"({"action":"get","printer_state":{"loads":[],"text":"Printer state: Normal."}})");
        QTest::newRow("settings get: silent, --timeout") << QStringList{"settings", "get", "-p", "COM1", "-t", "150", "-j"}
            << int(Silent | TimeoutHonoured) << 1 << "" << "Fail to get COM's baud rate!" << QByteArray(R"({"error":"no_reply"})");
        QTest::newRow("settings export: device node")
            << QStringList{"settings", "export", "-p", "COM1", "/dev/full", "-j"} << int(Plain) << 3 << "" << ""
            << QByteArray(R"({"exit":3})");
        QTest::newRow("settings export: no space keeps the old file")
            << QStringList{"settings", "export", "-p", "COM1", "$DIR/old.pes"} << int(NoFileSpace | OldFileKept) << 3
            << "" << "" << QByteArray();
        QTest::newRow("settings export: missing folder")
            << QStringList{"settings", "export", "-p", "COM1", "$DIR/none/kiosk.pes", "-j"} << int(Plain) << 3 << ""
            << "" << QByteArray(R"({"exit":3})");
        QTest::newRow("settings export: one result") << QStringList{"settings", "export", "-p", "COM1",
                                                                    "$DIR/new.pes", "-j"}
            << int(Plain) << 0 << "" << "" << QByteArray(R"({"action":"export","model":"KRX-410"})");
        // download
        QTest::newRow("download") << QStringList{"download", "-p", "usb:0", "$DIR/fw.bin", "-j"} << int(Plain) << 0
            << "" << "Download Success!" << QByteArray(R"({"size_bytes":2500,"sent_bytes":2500})");
        QTest::newRow("download: from a pipe") << QStringList{"download", "-p", "COM1", "/dev/stdin", "-j"}
            << int(NothingSent) << 3 << "" << "not a regular file" << QByteArray(R"({"error":"file","exit":3})");
        QTest::newRow("download: missing file") << QStringList{"download", "-p", "COM1", "$DIR/none.bin"}
            << int(NothingSent) << 3 << "" << "No such file or directory" << QByteArray();
        QTest::newRow("download: busy port") << QStringList{"download", "-p", "COM1", "$DIR/fw.bin"}
            << int(BusyLock | NothingSent) << 4 << "" << "(PID 1)" << QByteArray();
        // usage
        QTest::newRow("usage: JSON") << QStringList{"status", "-j"} << int(NothingSent) << 2 << ""
            << "veltar: status: --port is required"
            << QByteArray(R"({"error":"usage","exit":2,"command":"status","port":null})");
        QTest::newRow("usage: option of another command") << QStringList{"ports", "--port", "COM1"}
            << int(NothingSent) << 2 << "" << "Unknown option 'port'" << QByteArray();
        QTest::newRow("usage: language in any case") << QStringList{"status", "-p", "COM1", "--lang", "chinese"}
            << int(PaperEnd) << 0 << "故障: 纸尽" << "" << QByteArray();
        QTest::newRow("ports") << QStringList{"ports", "-j"} << int(Plain) << 0 << "" << "" << QByteArray();
    }

    void commands()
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
            p.setChildProcessModifier([] {
                ::signal(SIGXFSZ, SIG_IGN); // a write beyond the limit fails with EFBIG instead
                const rlimit none{0, 0};
                ::setrlimit(RLIMIT_FSIZE, &none);
            });
        }
        QElapsedTimer timer;
        timer.start();
        p.start(toolPath(), expand(arguments));
        p.closeWriteChannel();
        const Run run = finished(p);
        if (setup & TimeoutHonoured)
            QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));

        QVERIFY2(run.exit == exit, qPrintable(QStringLiteral("exit %1, stderr: %2").arg(run.exit).arg(run.err)));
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
        if (arguments.contains("/dev/full")) {
            struct stat st {};
            QCOMPARE(::stat("/dev/full", &st), 0);
            QVERIFY(S_ISCHR(st.st_mode));
        }
        // The port and its lock are released whatever happened (a live holder's lock stays).
        if (!(setup & BusyLock))
            QCOMPARE(QDir(path("locks")).entryList(QDir::Files), QStringList());
    }

    // The examples of docs/cli-json.md follow the same schema.
    void documentedExamplesFollowTheSchema()
    {
        QFile doc(QStringLiteral(VELTAR_SOURCE_DIR "/docs/cli-json.md"));
        QVERIFY(doc.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(doc.readAll());
        static const QRegularExpression block(QStringLiteral("```json\\n(.*?)\\n```"),
                                              QRegularExpression::DotMatchesEverythingOption);
        QSet<QString> commands;
        for (auto it = block.globalMatch(text); it.hasNext();) {
            const QByteArray example = it.next().captured(1).toUtf8();
            const QJsonObject o = QJsonDocument::fromJson(example).object();
            QVERIFY2(!o.isEmpty(), example.constData());
            const QStringList problems = SchemaProblems(o);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
            commands << o.value("command").toString();
        }
        for (const char *command : {"ports", "status", "send", "info", "ad", "settings", "download", "calibrate"})
            QVERIFY2(commands.contains(QLatin1String(command)), command);
    }

    // ---- signals ----------------------------------------------------------------

    void signalsEndTheCommand_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("dataBits");  // the printer's line (7: the exchange switches to 8 and back)
        QTest::addColumn<bool>("silent");   // the printer answers nothing: the tool waits on a reply
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exit");
        QTest::addColumn<int>("seenBytes"); // bytes the printer got before the signal is sent

        QTest::newRow("status, SIGINT") << QStringList{"status", "-p", "COM1"} << 8 << true << SIGINT << 130 << 3;
        QTest::newRow("status, SIGTERM") << QStringList{"status", "-p", "COM1"} << 8 << true << SIGTERM << 143 << 3;
        QTest::newRow("status --watch, SIGINT") << QStringList{"status", "--watch", "-p", "COM1"} << 8 << false
                                                << SIGINT << 130 << 9;
        QTest::newRow("ad, SIGHUP") << QStringList{"ad", "-p", "COM1"} << 8 << true << SIGHUP << 129 << 3;
        QTest::newRow("info, SIGINT") << QStringList{"info", "-p", "COM1"} << 8 << true << SIGINT << 130 << 3;
        QTest::newRow("calibrate, SIGINT") << QStringList{"calibrate", "-p", "COM1"} << 8 << true << SIGINT << 130
                                           << 3;
        // At 7 bits: the switch to 8 (8 bytes) and the first query (3) reached
        // the printer; the switch back to 7 must still go.
        QTest::newRow("settings get at 7 bits, SIGINT")
            << QStringList{"settings", "get", "-p", "COM1", "--data-bits", "7"} << 7 << true << SIGINT << 130 << 11;
        QTest::newRow("settings save at 7 bits, SIGHUP")
            << QStringList{"settings", "save", "-p", "COM1", "--data-bits", "7", "--password-file", "$DIR/password",
                           "$DIR/good.pes"}
            << 7 << true << SIGHUP << 129 << 11;
    }

    void signalsEndTheCommand()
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
        QVERIFY(printer.waitForReceived(sim::Line::Serial, std::size_t(seenBytes), 10000));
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

    // A download held by a printer that takes nothing stops at the signal and
    // says how much went.
    void downloadStopsAtASignal()
    {
        sim::Faults faults;
        faults.holdCts = true;
        m_sim->printer().setFaults(faults);
        write("big.bin", testsupport::randomBytes(64 * 1024, 3));
        QProcess p;
        p.start(toolPath(), expand({"download", "-p", "COM1", "$DIR/big.bin"}));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("locks")).entryList(QDir::Files).isEmpty(), 10000);
        ::kill(pid_t(p.processId()), SIGINT);
        const Run run = finished(p, 5000);
        QCOMPARE(run.exit, 130);
        QVERIFY2(run.err.contains(QRegularExpression("Incomplete download: \\d+ of 65536 bytes were sent.")),
                 qPrintable(run.err));
        QCOMPARE(QDir(path("locks")).entryList(QDir::Files), QStringList());
    }

    // Another program trying the port while a download runs is told "busy"
    // every time, also between blocks (the port is closed for the
    // clear-to-send test there), and the firmware arrives without its query.
    void downloadKeepsThePortFromFirstBlockToLast()
    {
        const QByteArray firmware = testsupport::randomBytes(4 * 1024 * 1024, 11);
        write("big.bin", firmware);
        QProcess download;
        download.start(toolPath(), expand({"download", "-p", "COM1", "$DIR/big.bin"}));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("locks")).entryList(QDir::Files).isEmpty(), 10000);
        int tries = 0;
        while (!download.waitForFinished(0)) {
            const Run other = runTool({"status", "-p", "COM1", "-t", "100"});
            if (other.exit != 4) {
                // Only once the download has let the port go, just before it ends.
                QVERIFY2(download.waitForFinished(2000),
                         qPrintable(QStringLiteral("try %1: exit %2: %3").arg(tries).arg(other.exit).arg(other.err)));
                break;
            }
            QVERIFY2(other.err.contains(QLatin1String("busy")), qPrintable(other.err));
            ++tries;
        }
        QCOMPARE(download.exitCode(), 0);
        QVERIFY(tries > 0);
        // A try after the end may add its query behind the firmware (the virtual
        // printer ends a transfer after 3 s of quiet); inside it nothing else.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->printer().downloadSize() >= std::size_t(firmware.size()), 20000);
        const std::vector<std::uint8_t> got = m_sim->printer().download();
        QVERIFY(QByteArray(reinterpret_cast<const char *>(got.data()), firmware.size()) == firmware);
    }

    // A stale lock file that this user cannot remove (another user's, of a
    // process that is gone) is named as stale, with the file, not as busy.
    void staleLockOfAnotherUser()
    {
        if (::getuid() != 0)
            QSKIP("needs root to play two users");
        const QString device = m_sim->serialPath();
        QVERIFY(::chmod(QFile::encodeName(device).constData(), 0666) == 0);
        // A lock folder that only root may change, with root's stale lock in it.
        const QString locks = path("rootlocks");
        QVERIFY(QDir().mkdir(locks));
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(locks).constData(), 0755) == 0);
        const QString lock = locks + QStringLiteral("/LCK..") + device.mid(5).replace('/', '_');
        write(lock.mid(m_dir->path().size() + 1), "1999999999\n");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTAR_LOCK_DIR"), locks);
        env.insert(QStringLiteral("VELTAR_CONFIG_DIR"), locks); // readable, no Printer.ini
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] {
            ::setgroups(0, nullptr);
            ::setgid(65534); // nobody
            ::setuid(65534);
        });
        p.start(toolPath(), {"status", "-p", device, "-j"});
        const Run run = finished(p);
        QCOMPARE(run.exit, 4);
        QVERIFY2(run.err.contains(QLatin1String("stale lock file")) && run.err.contains(lock), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String("busy")), qPrintable(run.err));
        QVERIFY(QFile::exists(lock));
    }

    // A file that gets shorter while it is sent: a failed download with what
    // went, not "Can't open the selected file!".
    void downloadOfAFileCutShort()
    {
        write("big.bin", testsupport::randomBytes(256 * 1024, 5));
        sim::Faults faults;
        faults.holdCts = true; // the printer takes nothing until the file is cut
        m_sim->printer().setFaults(faults);
        QProcess download;
        download.start(toolPath(), expand({"download", "-p", "COM1", "$DIR/big.bin"}));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("locks")).entryList(QDir::Files).isEmpty(), 10000);
        QVERIFY(QFile::resize(path("big.bin"), 1000));
        m_sim->printer().setFaults({});
        const Run run = finished(download);
        QCOMPARE(run.exit, 3);
        QVERIFY2(run.err.contains(QLatin1String("Download failure!")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QRegularExpression("\\d+ of 262144 bytes were sent")), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String("Can't open")), qPrintable(run.err));
    }

    // `status --watch | head -1`: the pipe closes, the watch ends and lets the port go.
    void watchIntoAClosedPipe()
    {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {"-c", QStringLiteral("'%1' status --watch -j -p COM1 | head -1").arg(toolPath())});
        const Run run = finished(shell, 15000);
        QCOMPARE(run.exit, 0);
        QVERIFY(SchemaProblems(firstJson(run.out)).isEmpty());
        // The tool itself ends at its next reading, when the write meets the closed pipe.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(path("locks")).entryList(QDir::Files), QStringList(), 10000);
    }

    // Ctrl+C at the password prompt: 130, the terminal's echo back on, nothing sent.
    void interruptAtThePasswordPrompt()
    {
        int master = -1, slave = -1;
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        QProcess p;
        p.setChildProcessModifier([slave] {
            ::setsid(); // the pseudo-terminal becomes the tool's /dev/tty
            ::ioctl(slave, TIOCSCTTY, 0);
        });
        p.start(toolPath(), expand({"settings", "save", "-p", "COM1", "$DIR/good.pes"}));
        QByteArray prompt;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                char buffer[64];
                ::fcntl(master, F_SETFL, O_NONBLOCK);
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0)
                    prompt.append(buffer, n);
                return prompt.contains("Password: ");
            }(),
            10000);
        termios during{};
        ::tcgetattr(slave, &during);
        QVERIFY(!(during.c_lflag & ECHO));
        ::kill(pid_t(p.processId()), SIGINT);
        const Run run = finished(p, 5000);
        QCOMPARE(run.exit, 130);
        termios after{};
        ::tcgetattr(slave, &after);
        QVERIFY(after.c_lflag & ECHO);
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
        ::close(master);
        ::close(slave);
    }

    // ---- what the commands print and send -----------------------------------------

    // A single reading sends the query once.
    void statusSendsOneQuery()
    {
        const Run run = runTool({"status", "--port", "COM1"});
        QCOMPARE(run.exit, 0);
        QCOMPARE(received(m_sim->printer(), sim::Line::Serial), testsupport::bytes({0x1D, 0x61, 0xFF}));
        QVERIFY(run.out.contains("Printer Idle"));
    }

    // The threshold the virtual printer sets from its mark (0x71: 113 × 5 /
    // 256 = 2.21 V) closes the report; the millimetre lines of its samples come first.
    void calibratePrintsTheMarkLine()
    {
        sim::VirtualPrinter &printer = m_sim->printer();
        printer.setParameter(18, 1);
        const Run run = runTool({"calibrate", "--port", "COM1", "--json"});
        QVERIFY2(run.exit == 0, qPrintable(run.err));
        const QJsonObject o = firstJson(run.out);
        QVERIFY(SchemaProblems(o).isEmpty());
        QCOMPARE(o.value("threshold").toInt(), 0x71);
        const QJsonArray report = o.value("report").toArray();
        QVERIFY(report.size() > 1);
        QCOMPARE(report.last().toString(), QStringLiteral("Actual Sensor Level = 2.21V (Hex:71)"));
        QCOMPARE(report.first().toString(), QStringLiteral("l= 0mm:    U=0.51V->Max=0.63V,Min=0.49V,dif=0.14V"));
    }

    void sendReadsTheReply_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("line");
        QTest::newRow("COM") << QStringLiteral("COM1") << int(sim::Line::Serial);
        QTest::newRow("USB") << QStringLiteral("usb:0") << int(sim::Line::Usb);
    }

    // The firmware version query; --read 1 takes its first byte only.
    void sendReadsTheReply()
    {
        QFETCH(QString, port);
        QFETCH(int, line);
        m_sim->printer().setFirmwareVersion("V1.23");
        const Run run = runTool({"send", "--port", port, "1D", "49", "44", "--read", "1"});
        QCOMPARE(run.exit, 0);
        QCOMPARE(run.out, QByteArray("56\n"));
        QCOMPARE(received(m_sim->printer(), sim::Line(line)), testsupport::bytes({0x1D, 0x49, 0x44}));

        const Run all = runTool({"send", "--port", port, "1D4944", "--read-all", "400", "--text-out", "--json"});
        QCOMPARE(all.exit, 0);
        const QJsonObject o = firstJson(all.out);
        QVERIFY(SchemaProblems(o).isEmpty());
        QCOMPARE(o.value("sent").toString(), QStringLiteral("1D 49 44"));
        // The reply ends with its zero byte, which the text view writes "NULL".
        QCOMPARE(o.value("received").toString(), QStringLiteral("56 31 2E 32 33 00"));
        QCOMPARE(o.value("text").toString(), QStringLiteral("V1.23NULL"));
    }

    void sendText()
    {
        const Run run = runTool({"send", "--port", "COM1", "--text", "AB\\r\\n\\x1B@"});
        QCOMPARE(run.exit, 0);
        QVERIFY(m_sim->printer().waitForReceived(sim::Line::Serial, 6, 2000));
        QCOMPARE(received(m_sim->printer(), sim::Line::Serial), QByteArray("AB\r\n\x1B@"));
    }

    // A second program on the port gets "busy" at once, naming the first.
    void portHeldByAnotherProcessIsBusy()
    {
        QProcess watcher;
        watcher.start(toolPath(), {"status", "--watch", "--port", "COM1"});
        QVERIFY(watcher.waitForReadyRead(10000));

        const Run run = runTool({"status", "--port", "COM1"});
        QCOMPARE(run.exit, 4);
        QVERIFY2(run.err.contains(QStringLiteral("is busy: veltar (PID %1)").arg(watcher.processId())),
                 qPrintable(run.err));

        ::kill(static_cast<pid_t>(watcher.processId()), SIGINT);
        QCOMPARE(finished(watcher, 5000).exit, 130);
        QCOMPARE(QDir(path("locks")).entryList(QDir::Files), QStringList());
        QCOMPARE(runTool({"status", "--port", "COM1"}).exit, 0);
    }

    void downloadArrivesWhole_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("COM") << QStringLiteral("COM1");
        QTest::newRow("USB") << QStringLiteral("usb:0");
    }

    // 2500 bytes: two full blocks and a piece of 452.
    void downloadArrivesWhole()
    {
        QFETCH(QString, port);
        const QByteArray data = testsupport::randomBytes(2500, 7);
        const Run run = runTool({"download", "--port", port, path("fw.bin"), "--json"});
        QVERIFY2(run.exit == 0, qPrintable(run.err));
        QVERIFY(run.err.contains("Download Success!"));
        // The last bytes may still be on their way through the line when the tool ends.
        QTRY_COMPARE(m_sim->printer().downloadSize(), std::size_t(2500));
        QCOMPARE(m_sim->printer().downloadSha256(), testsupport::sha256(data));
    }

    void settingsRoundTrip_data()
    {
        QTest::addColumn<int>("dataBits");
        QTest::newRow("8 data bits") << 8;
        QTest::newRow("7 data bits") << 7;
    }

    // Save of a whole file: every parameter of it reaches the printer, at 7
    // data bits between a switch to 8 bits and one back to 7.
    void settingsRoundTrip()
    {
        QFETCH(int, dataBits);
        sim::VirtualPrinter &printer = m_sim->printer();
        printer.setSerialDataBits(dataBits);
        const QString bits = QString::number(dataBits);
        // The 20 ms after a data-length switch are the printer's time to
        // switch, which the virtual printer takes at real time: not scaled here.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (dataBits == 7)
            env.insert(QStringLiteral("VELTAR_TEST_TIME_SCALE"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(toolPath(), {"settings", "save", "-p", "COM1", "--data-bits", bits, "--password-file", path("password"),
                             path("good.pes"), "-j"});
        const Run save = finished(p);
        QVERIFY2(save.exit == 0, qPrintable(save.err));
        QVERIFY2(save.err.contains("After feeding paper,Please turn off the printer and turn it on!"), qPrintable(save.err));
        const QJsonObject o = firstJson(save.out);
        QVERIFY(SchemaProblems(o).isEmpty());
        QCOMPARE(o.value("action").toString(), QStringLiteral("save"));
        // The save ends with the line feed; the printer reads it from its line
        // a moment after the tool wrote it.
        QTRY_VERIFY(received(printer, sim::Line::Serial).endsWith('\x0A'));
        for (const auto &[number, value] : GoodRecords)
            QVERIFY2(printer.parameter(number) == value, qPrintable(QString::number(number)));
        QCOMPARE(printer.serialDataBits(), dataBits);
        const QByteArray bytes = received(printer, sim::Line::Serial);
        const QByteArray to8 = testsupport::bytes({0x1C, 0x56, 0x45, 0x4C, 0x54, 0x41, 0x52, 0x08});
        const QByteArray to7 = testsupport::bytes({0x1C, 0x56, 0x45, 0x4C, 0x54, 0x41, 0x52, 0x07});
        if (dataBits == 7) {
            QVERIFY(bytes.startsWith(to8));
            // Back to 7 bits after the block, then the closing line feed (no read-back).
            QVERIFY(bytes.endsWith(to7 + QByteArray("\x0A")));
        } else {
            QVERIFY(!bytes.contains(to8.left(7)));
        }
    }

    void settingsSaveVerify_data()
    {
        QTest::addColumn<int>("afterWrite"); // 0 nothing, 1 the printer falls silent, 2 it holds another speed
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("reads back") << 0 << 0 << "" << "Verified";
        QTest::newRow("silent after the write") << 1 << 1 << "not_verified"
                                                << "written, not verified (the printer did not answer)";
        QTest::newRow("another value") << 2 << 1 << "mismatch" << "Fail to verify print speed!";
    }

    // --verify reads the save back; a printer that does not answer is told
    // apart from one that holds another value.
    void settingsSaveVerify()
    {
        QFETCH(int, afterWrite);
        QFETCH(int, exit);
        QFETCH(QString, error);
        QFETCH(QString, message);
        sim::VirtualPrinter &printer = m_sim->printer();
        QProcess p;
        p.start(toolPath(), {"settings", "save", "-p", "COM1", "--verify", "-j", "--password-file", path("password"),
                             path("good.pes")});
        // 19 queries of 3 bytes, then the block of 19 records of 9 bytes.
        QVERIFY(printer.waitForReceived(sim::Line::Serial, 19 * 3 + 19 * 9, 20000));
        if (afterWrite == 1) {
            sim::Faults faults;
            faults.silent = true;
            printer.setFaults(faults);
        } else if (afterWrite == 2) {
            printer.setParameter(6, 77);
        }
        const Run run = finished(p);
        QVERIFY2(run.exit == exit, qPrintable(run.err));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        const QJsonObject o = firstJson(run.out);
        QVERIFY2(SchemaProblems(o).isEmpty(), run.out.constData());
        if (exit == 0)
            QCOMPARE(o.value("verified").toBool(), true);
        else
            QCOMPARE(o.value("error").toString(), error);
    }

    void settingsSaveNeedsThePassword_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("wrong case") << QByteArray("HARBOUR582\n");
        QTest::newRow("empty") << QByteArray("\n");
    }

    void settingsSaveNeedsThePassword()
    {
        QFETCH(QByteArray, password);
        write("wrong", password);
        const Run run = runTool({"settings", "save", "-p", "COM1", "--password-file", path("wrong"), path("good.pes")});
        QCOMPARE(run.exit, 1);
        QVERIFY(run.err.contains("Password Error!"));
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
        // Without a terminal and without a file nothing is asked and nothing sent.
        QProcess noTerminal;
        noTerminal.setProgram(toolPath());
        noTerminal.setArguments({"settings", "save", "--port", "COM1", path("good.pes")});
        noTerminal.setStandardInputFile(QProcess::nullDevice());
        noTerminal.setChildProcessModifier([] { ::setsid(); });
        noTerminal.start();
        QCOMPARE(finished(noTerminal).exit, 2);
        QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
    }

    void usageErrorsExitTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << "Usage: veltar COMMAND";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "veltar: 'frobnicate' is not a command";
        QTest::newRow("bad port") << QStringList{"status", "--port", "COM9"} << "veltar: status: --port takes";
        QTest::newRow("bad baud") << QStringList{"status", "-p", "COM1", "-b", "1200"} << "--baud takes";
        QTest::newRow("bad model") << QStringList{"info", "-p", "COM1", "--model", "420"} << "--model takes";
        QTest::newRow("model where it means nothing") << QStringList{"status", "-p", "COM1", "--model", "415"}
                                                      << "Unknown option 'model'";
        QTest::newRow("unknown option") << QStringList{"status", "-p", "COM1", "--colour"} << "Unknown option";
        QTest::newRow("LPT for replies") << QStringList{"status", "--port", "lpt1"}
                                         << "Sorry! This tool doesn't support LPT port!";
        QTest::newRow("stray argument") << QStringList{"status", "-p", "COM1", "now"} << "unexpected argument";
        QTest::newRow("not hexadecimal") << QStringList{"send", "-p", "COM1", "1D", "XY"} << "is not hexadecimal";
        QTest::newRow("hex and text") << QStringList{"send", "-p", "COM1", "1D", "--text", "A"} << "either";
        QTest::newRow("settings without action") << QStringList{"settings", "-p", "COM1"} << "give one of";
        QTest::newRow("export without port") << QStringList{"settings", "export", "x.pes"} << "--port is required";
        QTest::newRow("watch and check") << QStringList{"status", "-p", "COM1", "--watch", "--check"} << "exclude";
    }

    void usageErrorsExitTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run run = runTool(arguments);
        QCOMPARE(run.exit, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(m_sim->printer().received(sim::Line::Serial).empty());
    }

    // `veltar help COMMAND` is `veltar COMMAND --help`, which lists only the
    // options the command takes.
    void helpOfACommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("ports") << "ports" << QStringList{"--json", "--lang"}
                               << QStringList{"--port", "--baud", "--timeout", "--model"};
        QTest::newRow("status") << "status" << QStringList{"-p, --port", "-b, --baud", "-t, --timeout", "--check"}
                                << QStringList{"--model"};
        QTest::newRow("download") << "download" << QStringList{"--port"} << QStringList{"--timeout", "--model"};
        QTest::newRow("settings") << "settings" << QStringList{"--model", "--force", "--password-file"}
                                  << QStringList{};
    }

    void helpOfACommand()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, absent);
        const Run help = runTool({"help", command});
        QCOMPARE(help.exit, 0);
        QCOMPARE(help.out, runTool({command, "--help"}).out);
        QVERIFY(help.out.startsWith("Usage: veltar " + command.toUtf8()));
        for (const QString &option : listed)
            QVERIFY2(help.out.contains(option.toUtf8()), qPrintable(option));
        for (const QString &option : absent)
            QVERIFY2(!help.out.contains(option.toUtf8()), qPrintable(option));
    }

    void portsListsTheMappedPorts()
    {
        const Run run = runTool({"ports", "--json"});
        QCOMPARE(run.exit, 0);
        const QJsonObject o = firstJson(run.out);
        QVERIFY(SchemaProblems(o).isEmpty());
        QHash<QString, QJsonObject> byName;
        for (const QJsonValue &port : o.value("ports").toArray())
            byName.insert(port.toObject().value("name").toString(), port.toObject());
        QCOMPARE(byName.value("COM1").value("state").toString(), QStringLiteral("ready"));
        QCOMPARE(byName.value("COM1").value("mapped_by").toString(), QStringLiteral("environment"));
        QCOMPARE(byName.value("usb:0").value("state").toString(), QStringLiteral("ready"));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
