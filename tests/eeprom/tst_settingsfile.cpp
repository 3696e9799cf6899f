// Settings records, the parameter tables, the input checks and the .pes
// file procedures, without a printer.

#include "eeprom/SettingsFile.h"
#include "eeprom/SettingsRecord.h"
#include "eeprom/SettingsTables.h"
#include "support/FailingCalls.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace veltar;
using testsupport::bytes;

namespace {

// The cast keeps the low 16 bits, so callers can pass a plain int. The results serve both as
// expected bytes for an export and as building blocks for hand-made import files.
QByteArray record(int number, int value) { return SettingsRecord(number, static_cast<std::uint16_t>(value)); }

// Values that pass every input check of both models.
SettingsValues validValues(const ModelTable &table)
{
    // The defaults alone are refused: FeedLine starts at 0, below its minimum of 19, and
    // failedExportKeepsExistingFile depends on that. 100 and 60 lie inside the ranges 19 to 65535
    // and 28 to 125 that rangeEdges checks.
    SettingsValues v = DefaultValues(table);
    v["FeedLine"] = "100";
    v["AotoSpeed"] = "60";
    return v;
}

} // namespace

// QtTest runs each private slot as a test. A slot with a partner named _data is called once per
// row of the table that the partner builds, and QFETCH reads the columns by name, so names and
// types must agree in both. Tests that list a directory or compare what is left in it make their
// own QTemporaryDir, because m_dir collects files from several tests.
class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init() before each test function and each data row. If it fails, the test that
    // follows is not run, so a missing temporary directory shows here and not as a file error
    // later.
    void init() { QVERIFY(m_dir.isValid()); }

    void recordLayout()
    {
        // A record is nine bytes: a fixed prefix of six, the value with its low byte first, then
        // the parameter number. Here 110 is 0x6E, which gives 6E 00, and the number 2 comes last.
        QCOMPARE(SettingsRecord(2, 110), bytes({0x1B, 0x73, 0x5A, 0xA5, 0x3C, 0xC3, 0x6E, 0x00, 0x02}));
        // Both value bytes are non-zero and differ, so a lost high byte or a swapped order would
        // show: 0x0302 becomes 02 03, and 184 is 0xB8.
        QCOMPARE(SettingsRecord(184, 0x0302).right(3), bytes({0x02, 0x03, 0xB8}));
        // A query carries only the number, 22 being 0x16, after its two leading bytes.
        QCOMPARE(ParameterQuery(22), bytes({0x1B, 0x6A, 0x16}));
        QCOMPARE(DataLengthSwitch(7), bytes({0x1C, 0x56, 0x45, 0x4C, 0x54, 0x41, 0x52, 0x07}));
    }

    void saveSettingsToFileRange_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("written");
        // 0 and 65535 are the ends of what the two value bytes of a record can hold. 65536 and -1
        // would come out as 0 and 65535 if they were cut to 16 bits, so they have to be refused.
        QTest::newRow("0") << 0 << true;
        QTest::newRow("65535") << 65535 << true;
        QTest::newRow("65536") << 65536 << false;
        QTest::newRow("-1") << -1 << false;
    }
    void saveSettingsToFileRange()
    {
        QFETCH(int, value);
        QFETCH(bool, written);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QCOMPARE(SaveSettingsToFile(buffer, 43, value), written);
        // A refused value must leave the device untouched, not with part of a record. An accepted
        // one adds exactly one record of nine bytes.
        QCOMPARE(buffer.data().size(), written ? 9 : 0);
    }

    void parseInteger_data()
    {
        // Rows with valid set to false carry 0 in the value column only to fill it; parseInteger()
        // does not compare it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "150" << true << 150;
        QTest::newRow("blanks") << "  19 " << true << 19;
        QTest::newRow("sign") << "-1" << true << -1;
        QTest::newRow("plus") << "+7" << true << 7;
        // A dollar sign marks hexadecimal: F0 is 15 * 16 + 0 = 240. In the next row the minus sign
        // stands before the dollar sign, and $10 is 16, so the result is -16.
        QTest::newRow("hex") << "$F0" << true << 240;
        QTest::newRow("signed hex") << "-$10" << true << -16;
        QTest::newRow("letters after digits") << "12a" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("only blanks") << "   " << false << 0;
        QTest::newRow("only dollar") << "$" << false << 0;
        QTest::newRow("inner blank") << "1 2" << false << 0;
        QTest::newRow("int max") << "2147483647" << true << 2147483647;
        // The number is written as a long long and then cast, because 2147483648 does not fit an
        // int before the minus sign is applied.
        QTest::newRow("int min") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("overflow") << "2147483648" << false << 0;
        // Twenty nines exceed 64 bits as well, so a parser that goes through a wider integer type
        // must notice this overflow too, besides the one in the row above.
        QTest::newRow("long overflow") << "99999999999999999999" << false << 0;
    }
    void parseInteger()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto n = ParseInteger(text);
        QCOMPARE(n.has_value(), valid);
        // An empty result must not be dereferenced, so the value is compared only where the row
        // expects one.
        if (valid)
            QCOMPARE(*n, value);
    }

    // The first failing check wins; the message of Save and Export differ only for a non-integer.
    void inputChecks_data()
    {
        // Each row puts one text into one control of an otherwise valid set. An empty message
        // column means that the checks let the values pass.
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("saveMessage");
        QTest::addColumn<QString>("exportMessage");
        // Save and Export share this English text. Their difference lies in the Chinese one, which
        // formatTextsDifferInChinese covers.
        const QString format = "The input of format is invalid!";
        QTest::newRow("all valid") << 1 << "FeedLine" << "100" << "" << "";
        // 65555 - 65536 = 19, the lowest accepted feed line. The next row, 18, is one below it.
        QTest::newRow("feed line wraps to 19") << 1 << "FeedLine" << "65555" << "" << "";
        QTest::newRow("feed line 18") << 1 << "FeedLine" << "18"
                                      << "The input of feed line in mark mode is invalid!"
                                      << "The input of feed line in mark mode is invalid!";
        // The checks read the text with the same hexadecimal notation that parseInteger tests: $F0
        // is 240, the highest wait time allowed.
        QTest::newRow("wait time hex") << 1 << "WaitTime" << "$F0" << "" << "";
        QTest::newRow("wait time 241") << 1 << "WaitTime" << "241" << "The input of Presenter wait time is invalid!"
                                       << "The input of Presenter wait time is invalid!";
        // Text that is no integer gives the general format message, whereas 241 in the row above
        // gives the message of that control.
        QTest::newRow("wait time 12a") << 1 << "WaitTime" << "12a" << format << format;
        QTest::newRow("speed -1") << 1 << "edtPrintSpeed" << "-1" << "The input of print speed is invalid!"
                                  << "The input of print speed is invalid!";
        QTest::newRow("darkness 255") << 1 << "edtPrintDarkness" << "255" << "The input of print darkness is invalid!"
                                      << "The input of print darkness is invalid!";
        QTest::newRow("auto time 801") << 1 << "AutoTime" << "801" << "The input of auto loading time is invalid!"
                                       << "The input of auto loading time is invalid!";
        // 65564 - 65536 = 28, the lowest accepted speed.
        QTest::newRow("auto speed wraps") << 1 << "AotoSpeed" << "65564" << "" << "";
        QTest::newRow("auto speed 126") << 1 << "AotoSpeed" << "126" << "The input of auto loading speed is invalid!"
                                        << "The input of auto loading speed is invalid!";
        // The LED times come after the darkness in Save, last in Export.
        QTest::newRow("P422 light time 256, feed line 0")
            << 2 << "edtLightTime" << "256" << "The input of Light Time is invalid!"
            << "The input of feed line in mark mode is invalid!";
    }
    void inputChecks()
    {
        QFETCH(int, model);
        QFETCH(QString, control);
        QFETCH(QString, text);
        QFETCH(QString, saveMessage);
        QFETCH(QString, exportMessage);
        // The result is dereferenced without a test, so the model column may hold only numbers
        // that have a table: 1 for QD-W904II and 2 for QD-P422.
        const ModelTable &table = *ModelTableFor(model);
        SettingsValues v = validValues(table);
        // The other controls keep valid values, so a message can come only from the control named
        // in the row.
        v[control] = text;
        // This row needs two bad values at once to show which check comes first in each list. It
        // is recognised by its tag, so renaming the row in inputChecks_data means changing the
        // text here as well.
        if (QTest::currentDataTag() == QLatin1String("P422 light time 256, feed line 0"))
            v["FeedLine"] = "0";
        const auto save = RunInputChecks(table.saveChecks, v, SaveFormatText());
        const auto exported = RunInputChecks(table.exportChecks, v, ExportFormatText());
        // RunInputChecks returns nothing when all checks pass. That case becomes a null QString,
        // which compares equal to the empty text in the row.
        QCOMPARE(save ? save->en : QString(), saveMessage);
        QCOMPARE(exported ? exported->en : QString(), exportMessage);
    }

    void formatTextsDifferInChinese()
    {
        const ModelTable &table = *ModelTableFor(1);
        SettingsValues v = validValues(table);
        // 12a is not an integer, so the message is the format text passed in by the caller. That
        // text is the one thing that differs between the two calls below.
        v["WaitTime"] = "12a";
        QCOMPARE(RunInputChecks(table.saveChecks, v, SaveFormatText())->cn, QStringLiteral("非法输入！"));
        QCOMPARE(RunInputChecks(table.exportChecks, v, ExportFormatText())->cn, QStringLiteral("输入非法！"));
        // 241 is an integer but too large, so the check's own message is used and the format text
        // passed in plays no part.
        v["WaitTime"] = "241";
        QCOMPARE(RunInputChecks(table.saveChecks, v, SaveFormatText())->cn, QStringLiteral("“Presenter wait time”非法输入！"));
    }

    // Both edges of every range of both models' tables, each value just inside
    // and just outside, written out here so that a bound moved by one in the
    // tables shows:
    //   check   the input checks of Save and Export (they agree on numbers)
    //   file    a record's value in an imported file
    //   get     the printer's reply to a Get
    //   save    the value a Save may write in the parameter's record
    //   updown  the range an up-down button steps the edit within
    //   led     the LED times packed into parameter 184 (QD-P422)
    void rangeEdges_data()
    {
        // The name column holds a control name for check, updown and led, and a parameter number
        // written as text for file, get and save. rangeEdges() converts it with toInt() for the
        // latter three.
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name"); // control, or parameter number
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("accepted");
        // Plain C strings and an int keep the tables below constant data; the lambda add converts
        // them to the QString columns when it makes the rows.
        struct Edge {
            const char *kind;
            const char *name;
            int value;
            bool accepted;
        };
        // Rows near 65536 cover the wrap: 66336 becomes 800 and passes as AutoTime, 66337 becomes
        // 801 and fails, and 65661 becomes 125 for AotoSpeed. FeedLine -1 is refused although
        // 65535 is accepted, so a negative number must not simply be wrapped into the range.
        static const Edge bothModels[] = {
            {"check", "edtPrintSpeed", 24, false},
            {"check", "edtPrintSpeed", 25, true},
            {"check", "edtPrintSpeed", 150, true},
            {"check", "edtPrintSpeed", 151, false},
            {"check", "edtPrintDarkness", 0, false},
            {"check", "edtPrintDarkness", 1, true},
            {"check", "edtPrintDarkness", 254, true},
            {"check", "edtPrintDarkness", 255, false},
            // FeedLine, AutoTime and AotoSpeed are taken modulo 65536.
            {"check", "FeedLine", -1, false},
            {"check", "FeedLine", 18, false},
            {"check", "FeedLine", 19, true},
            {"check", "FeedLine", 65535, true},
            {"check", "FeedLine", 65554, false},
            {"check", "FeedLine", 65555, true},
            {"check", "WaitTime", -1, false},
            {"check", "WaitTime", 0, true},
            {"check", "WaitTime", 240, true},
            {"check", "WaitTime", 241, false},
            {"check", "AutoTime", -1, false},
            {"check", "AutoTime", 0, true},
            {"check", "AutoTime", 800, true},
            {"check", "AutoTime", 801, false},
            {"check", "AutoTime", 65535, false},
            {"check", "AutoTime", 65536, true},
            {"check", "AutoTime", 66336, true},
            {"check", "AutoTime", 66337, false},
            {"check", "AotoSpeed", 27, false},
            {"check", "AotoSpeed", 28, true},
            {"check", "AotoSpeed", 125, true},
            {"check", "AotoSpeed", 126, false},
            {"check", "AotoSpeed", 65563, false},
            {"check", "AotoSpeed", 65564, true},
            {"check", "AotoSpeed", 65661, true},
            {"check", "AotoSpeed", 65662, false},
            {"file", "6", 24, false},
            {"file", "6", 25, true},
            {"file", "6", 150, true},
            {"file", "6", 151, false},
            {"file", "2", 0, false},
            {"file", "2", 1, true},
            {"file", "2", 254, true},
            {"file", "2", 255, false},
            {"file", "102", 80, true},
            {"file", "102", 81, false},
            {"get", "6", 24, false},
            {"get", "6", 25, true},
            {"get", "6", 150, true},
            {"get", "6", 151, false},
            {"get", "2", 0, false},
            {"get", "2", 1, true},
            {"get", "2", 254, true},
            {"get", "2", 255, false},
            {"save", "22", -1, false}, // baud rate codes
            {"save", "22", 0, true},
            {"save", "22", 7, true},
            {"save", "22", 8, false},
            {"save", "65", -1, false}, // flow control
            {"save", "65", 0, true},
            {"save", "65", 1, true},
            {"save", "65", 2, false},
            {"save", "23", 6, false}, // data bits
            {"save", "23", 7, true},
            {"save", "23", 8, true},
            {"save", "23", 9, false},
            {"save", "25", 0, false}, // stop bits
            {"save", "25", 1, true},
            {"save", "25", 2, true},
            {"save", "25", 3, false},
            {"save", "27", -1, false}, // parity
            {"save", "27", 0, true},
            {"save", "27", 2, true},
            {"save", "27", 3, false},
            {"save", "6", 24, false},
            {"save", "6", 25, true},
            {"save", "6", 150, true},
            {"save", "6", 151, false},
            {"save", "2", 0, false},
            {"save", "2", 1, true},
            {"save", "2", 254, true},
            {"save", "2", 255, false},
            {"updown", "edtPrintSpeed", 24, false},
            {"updown", "edtPrintSpeed", 25, true},
            {"updown", "edtPrintSpeed", 150, true},
            {"updown", "edtPrintSpeed", 151, false},
            {"updown", "edtPrintDarkness", 0, false},
            {"updown", "edtPrintDarkness", 1, true},
            {"updown", "edtPrintDarkness", 254, true},
            {"updown", "edtPrintDarkness", 255, false},
        };
        // These controls are tried for model 2 only. The led rows repeat the limits of the check
        // rows because packing the times into parameter 184 is a separate path that has to refuse
        // bad values on its own.
        static const Edge p422Only[] = {
            {"check", "edtLightTime", -1, false},
            {"check", "edtLightTime", 0, true},
            {"check", "edtLightTime", 255, true},
            {"check", "edtLightTime", 256, false},
            {"check", "edtExtinctTime", -1, false},
            {"check", "edtExtinctTime", 0, true},
            {"check", "edtExtinctTime", 255, true},
            {"check", "edtExtinctTime", 256, false},
            {"updown", "edtLightTime", -1, false},
            {"updown", "edtLightTime", 0, true},
            {"updown", "edtLightTime", 255, true},
            {"updown", "edtLightTime", 256, false},
            {"updown", "edtExtinctTime", -1, false},
            {"updown", "edtExtinctTime", 0, true},
            {"updown", "edtExtinctTime", 255, true},
            {"updown", "edtExtinctTime", 256, false},
            {"led", "edtLightTime", -1, false},
            {"led", "edtLightTime", 0, true},
            {"led", "edtLightTime", 255, true},
            {"led", "edtLightTime", 256, false},
            {"led", "edtExtinctTime", -1, false},
            {"led", "edtExtinctTime", 0, true},
            {"led", "edtExtinctTime", 255, true},
            {"led", "edtExtinctTime", 256, false},
        };
        const auto add = [](int model, const Edge &e) {
            // Model, kind, name and value together make the row name unique, so a failure points
            // straight at one edge, for example "QD-P422 check WaitTime 241".
            QTest::addRow("%s %s %s %d", model == 1 ? "QD-W904II" : "QD-P422", e.kind, e.name, e.value)
                << model << QString(e.kind) << QString(e.name) << e.value << e.accepted;
        };
        // Both models go through the shared edges, so a bound changed in just one of the two
        // tables is still found.
        for (int model : {1, 2}) {
            for (const Edge &e : bothModels)
                add(model, e);
        }
        for (const Edge &e : p422Only)
            add(2, e);
    }
    void rangeEdges()
    {
        QFETCH(int, model);
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(int, value);
        QFETCH(bool, accepted);
        const ModelTable &table = *ModelTableFor(model);
        // Both ends count as inside. The value stays an int here, so -1 is compared as -1 and does
        // not turn into 65535.
        const auto inRange = [value](int min, int max) { return value >= min && value <= max; };
        if (kind == "check") {
            SettingsValues v = validValues(table);
            v[name] = QString::number(value);
            const auto save = RunInputChecks(table.saveChecks, v, SaveFormatText());
            const auto exported = RunInputChecks(table.exportChecks, v, ExportFormatText());
            // An empty result means that no check objected, hence the negation. Save and Export
            // must agree here, while inputChecks lets them differ in which message comes first.
            QCOMPARE(!save, accepted);
            QCOMPARE(!exported, accepted);
        } else if (kind == "file" || kind == "save") {
            // Makes sure the table has a rule for the number, so that a missing one fails here and
            // not in the comparisons that follow.
            QVERIFY(table.rules.contains(name.toInt()));
            const ParameterRule &rule = table.rules[name.toInt()];
            if (kind == "file") {
                // An empty set is enough, because only the returned verdict is looked at. The file
                // rows lie between 0 and 255, so the cast to 16 bits does not alter them.
                SettingsValues v;
                QCOMPARE(rule.fromFile(static_cast<std::uint16_t>(value), v), accepted);
            } else {
                // The limits saveMin and saveMax are only worth checking for a parameter that has
                // a fragment for Save, so a rule without one fails the row.
                QVERIFY(!rule.saveFragment.isEmpty());
                QCOMPARE(inRange(rule.saveMin, rule.saveMax), accepted);
            }
        } else if (kind == "get") {
            // Counts the steps for this number. Without the count, a step missing from getOrder
            // would let the loop finish without one comparison and the row would pass.
            int steps = 0;
            for (const GetStep &step : table.getOrder) {
                if (step.number != name.toInt())
                    continue;
                ++steps;
                // The set starts empty for every step, so a "-1" found in it afterwards was put
                // there by this step. With speed 24, apply may return true and the row still
                // counts as refused because of that "-1".
                SettingsValues v;
                // A speed outside its range is shown as -1 and the Get goes on.
                const bool applied = step.apply(static_cast<std::uint16_t>(value), v);
                QCOMPARE(applied && !v.values().contains("-1"), accepted);
            }
            QCOMPARE(steps, 1);
        } else if (kind == "updown") {
            const auto control = std::find_if(table.controls.begin(), table.controls.end(),
                                              [&](const ControlSpec &c) { return c.name == name; });
            // The iterator must be tested before the lines below use it, since a search without a
            // match returns end().
            QVERIFY(control != table.controls.end());
            // The step range belongs to an up-down button, so the control has to name one.
            QVERIFY(!control->upDownName.isEmpty());
            QCOMPARE(inRange(control->upDownMin, control->upDownMax), accepted);
        } else if (kind == "led") {
            SettingsValues v = validValues(table);
            v[name] = QString::number(value);
            // toWrite gives -1 when the times cannot be packed. The other LED time keeps its valid
            // value, so the one named in the row decides the result.
            QCOMPARE(table.rules[184].toWrite(v) != -1, accepted);
        } else {
            // A misspelt kind in the tables would otherwise match no branch and pass without
            // checking anything.
            QFAIL(qPrintable("unknown kind " + kind));
        }
    }

    void stateLine_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("darkness");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("olive");
        // Both limits are met exactly: a speed of 100 still counts as light and a darkness of 111
        // already counts as heavy. The next row moves each by one, to 101 and 110, and the state
        // is normal.
        QTest::newRow("both loads") << 100 << 111 << "Printer state: light motor load, heavy TPH load." << true;
        QTest::newRow("normal") << 101 << 110 << "Printer state: Normal." << false;
        // -1 is what a Get stores for a speed outside its range. It is below 101, so it is
        // reported as a light load as well.
        QTest::newRow("shown -1") << -1 << 110 << "Printer state: light motor load." << true;
    }
    void stateLine()
    {
        QFETCH(int, speed);
        QFETCH(int, darkness);
        QFETCH(QString, text);
        QFETCH(bool, olive);
        const StateLine line = PrinterStateLine(speed, darkness);
        QCOMPARE(line.text, text);
        QCOMPARE(line.olive, olive);
    }

    // Each model's file: records in the model's export order, then the signature.
    void exportLayout_data()
    {
        // The numbers are listed here and not taken from the table, so a change to the export
        // order in the table makes the test fail. Both signatures are nine bytes long, the same as
        // one record.
        QTest::addColumn<int>("model");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("QD-W904II") << 1
                                   << QList<int>{22, 65, 23, 25, 27, 6, 2, 18, 67, 84, 48, 20, 89, 43, 62, 96, 60, 120,
                                                 82}
                                   << QByteArray("QD-W904II");
        // Compared with the other model, 184 is added after 2 and 183 after 18, which makes 21
        // records instead of 19.
        QTest::newRow("QD-P422") << 2
                                 << QList<int>{22, 65, 23, 25, 27, 6, 2, 184, 18, 183, 67, 84, 48, 20, 89, 43, 62, 96, 60,
                                               120, 82}
                                 << QByteArray("QD-P422ab");
    }
    void exportLayout()
    {
        QFETCH(int, model);
        QFETCH(QList<int>, order);
        QFETCH(QByteArray, signature);
        const ModelTable &table = *ModelTableFor(model);
        SettingsValues v = validValues(table);
        // This passes the export check because it wraps to 19; the last comparison then shows that
        // the wrapped number is what reaches the file.
        v["FeedLine"] = "65555";
        const QString path = m_dir.filePath("layout.pes");
        const FileOutcome out = ExportSettings(table, v, path);
        // A successful export sets resultLine and leaves message empty; a failed one does the
        // opposite.
        QVERIFY(!out.message);
        QCOMPARE(out.resultLine->text, "Export settings to file \"" + path + "\" successfully.");
        QCOMPARE(out.resultLine->colour, LineColour::WindowText);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        // 19 records and the signature give 19 * 9 + 9 = 180 bytes, and 21 records give 198.
        // Checking the size first also keeps the indexing in the loop below inside the data.
        QCOMPARE(data.size(), order.size() * 9 + 9);
        QCOMPARE(data.right(9), signature);
        QList<int> written;
        for (int i = 0; i < order.size(); ++i) {
            QVERIFY(HasRecordPrefix(data.mid(i * 9, 9)));
            // The ninth byte of a record is the parameter number. The cast is needed where char is
            // signed, since 184 would otherwise be read as -72.
            written << static_cast<std::uint8_t>(data[i * 9 + 8]);
        }
        QCOMPARE(written, order);
        // FeedLine (43) is written modulo 65536.
        const int at = static_cast<int>(order.indexOf(43)) * 9;
        // For QD-W904II, 43 is at index 13, so its record starts at byte 13 * 9 = 117; for QD-P422
        // it is at index 15, byte 135. The expected value is 65555 - 65536 = 19.
        QCOMPARE(data.mid(at, 9), record(43, 19));
    }

    void exportThenImportRestoresEveryControl_data()
    {
        QTest::addColumn<int>("model");
        QTest::newRow("QD-W904II") << 1;
        QTest::newRow("QD-P422") << 2;
    }
    void exportThenImportRestoresEveryControl()
    {
        QFETCH(int, model);
        const ModelTable &table = *ModelTableFor(model);
        SettingsValues v = validValues(table);
        v["cboComBaudRate"] = "115200";
        v["cboComDataBits"] = "7";
        v["cboComStopBits"] = "2";
        v["cboComParity"] = "Odd";
        v["edtPrintSpeed"] = "80";
        v["edtPrintDarkness"] = "200";
        v["rgPaperType"] = "Mark/Label";
        v["rgBeeper"] = "On";
        v["rgAutoCutter"] = "Off";
        v["PresenterEnabale"] = "Disable";
        v["rgCR"] = "Enable";
        v["chkStopPrintingOnPaperNearEnd"] = "1";
        v["chkAlarmOnPaperNearEnd"] = "0";
        v["PaperOutMode"] = "Paper Hold";
        // 240 and 800 are the upper ends of their ranges, so the round trip also covers the
        // largest values that may be exported.
        v["WaitTime"] = "240";
        v["AutoTime"] = "800";
        // Only QD-P422 has these controls. The two times differ, so packing them into one
        // parameter and unpacking them in the wrong order would show.
        if (model == 2) {
            v["rgLEDcontrolmode"] = "Non-Driver Control";
            v["edtLightTime"] = "255";
            v["edtExtinctTime"] = "3";
        }
        const QString path = m_dir.filePath("round.pes");
        QVERIFY(ExportSettings(table, v, path).resultLine);
        // Import starts from the defaults, not from a copy of v, so a changed control that is not
        // restored makes the final comparison fail. Darkness, for instance, must go from 110 back
        // to 200.
        SettingsValues back = DefaultValues(table);
        // No function for the size question is passed. None is needed, because the exported files
        // have 180 or 198 bytes, both multiples of nine, and importCases shows the question only
        // for other lengths.
        const FileOutcome out = ImportSettings(table, back, path, {});
        QCOMPARE(out.resultLine->text, "Import settings from file \"" + path + "\" successfully.");
        QCOMPARE(back, v);
    }

    // A refused input leaves an existing file byte for byte, and no file where there was none.
    void failedExportKeepsExistingFile()
    {
        const ModelTable &table = *ModelTableFor(1);
        // A directory of its own is needed here, since the last line compares the complete list of
        // its files.
        QTemporaryDir dir;
        const QString path = dir.filePath("keep.pes");
        const QByteArray old = "old contents";
        {
            // The block ends the life of f, which closes the file and puts the old contents on
            // disk before the export starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        const FileOutcome out = ExportSettings(table, DefaultValues(table), path); // FeedLine 0
        QCOMPARE(out.message->en, QStringLiteral("The input of feed line in mark mode is invalid!"));
        QVERIFY(!out.resultLine);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);

        const QString fresh = dir.filePath("fresh.pes");
        // The same refused input with a path that does not exist yet: the checks must fail before
        // a file is created.
        ExportSettings(table, DefaultValues(table), fresh);
        QVERIFY(!QFile::exists(fresh));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.pes"});
    }

    void exportToUnwritablePlace()
    {
        const ModelTable &table = *ModelTableFor(1);
        // The folder "missing" is not there, and the export is expected to fail instead of
        // creating it.
        const QString path = m_dir.filePath("missing/dir.pes");
        const FileOutcome out = ExportSettings(table, validValues(table), path);
        QCOMPARE(out.message->en, "Fail to open file \"" + path + "\"!");
        QCOMPARE(out.message->cn, "保存文件“" + path + "”失败！");
    }

    // A write that fails part way (file size limit: ulimit -f), or a FIFO or
    // device node in the file's place: the open-failure message with the
    // system's reason, never "successfully", and what was there stays.
    void exportFailureKeepsWhatWasThere_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("sizeLimit"); // -1: none
        QTest::addColumn<QString>("reason");
        // The reason column is compared word for word with the system's English error text, so the
        // result depends on the language in which that text is delivered.
        QTest::newRow("ulimit -f 0") << "file" << 0 << "File too large";
        // A QD-W904II export has 180 bytes, so a limit of 100 falls inside the data, while the
        // limit of 0 above refuses even the first byte.
        QTest::newRow("limit inside the file") << "file" << 100 << "File too large";
        QTest::newRow("FIFO") << "fifo" << -1 << "Not a regular file (a FIFO)";
        QTest::newRow("device node") << "device" << -1 << "Not a regular file (a device)";
    }
    void exportFailureKeepsWhatWasThere()
    {
        QFETCH(QString, target);
        QFETCH(int, sizeLimit);
        QFETCH(QString, reason);
        const ModelTable &table = *ModelTableFor(1);
        QTemporaryDir dir;
        // The path is not const because the device case may replace it below.
        QString path = dir.filePath("x.pes");
        const QByteArray old = "old contents";
        if (target == "file") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        } else if (target == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (::geteuid() == 0) {
            // Creating a device node needs root. With those rights the test makes its own node in
            // the temporary directory; other users fall back on the existing /dev/null.
            QCOMPARE(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
        } else {
            path = "/dev/null";
        }
        // The state is taken with stat because that does not open the target; opening a FIFO for
        // reading would wait for a writer.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        // The size limit applies to a whole process, and an ordinary user cannot raise a lowered
        // hard limit again, so the export runs in a child. QCOMPARE is of no use there, so the
        // child answers by number: 0 for the expected result, 1 for a wrong message or an
        // unexpected success, 2 for a wrong reason.
        const int status = testsupport::RunInChild([&] {
            if (sizeLimit >= 0) {
                const rlimit limit{rlim_t(sizeLimit), rlim_t(sizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            const FileOutcome out = ExportSettings(table, validValues(table), path);
            if (out.resultLine || !out.message || out.message->en != "Fail to open file \"" + path + "\"!")
                return 1;
            return out.file.reason == reason ? 0 : 2;
        });
        QCOMPARE(status, 0);
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        // An export that put a new file in place of the old one would change the inode, even if
        // the name and the mode stayed the same.
        QCOMPARE(after.st_ino, before.st_ino);
        // Contents are compared only for the regular file; reading the FIFO here could block the
        // test.
        if (target == "file") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), old);
        }
    }

    // The disk refuses the data only at the flush or the close (a full NFS
    // share, a dying USB stick): the export fails with the system's reason
    // and the old file stays.
    void exportFlushOrCloseFails_data()
    {
        QTest::addColumn<QString>("call");
        // Each row names the one system call that is made to fail. Both are late steps, reached
        // after the data has been handed over, so an export that checks only its writes would
        // report success here.
        QTest::newRow("fsync") << "fsync";
        QTest::newRow("close") << "close";
    }
    void exportFlushOrCloseFails()
    {
        QFETCH(QString, call);
        const ModelTable &table = *ModelTableFor(2);
        QTemporaryDir dir;
        const QString path = dir.filePath("x.pes");
        const QByteArray old = "old contents";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        // Declared outside the block below so that the result outlives the failing calls. They
        // must end with that block, before the checks open and read files in the same directory.
        FileOutcome out;
        {
            testsupport::FailingCalls failing(qPrintable(call), dir.path());
            out = ExportSettings(table, validValues(table), path);
        }
        QVERIFY(!out.resultLine);
        QVERIFY(out.message);
        QCOMPARE(out.message->en, "Fail to open file \"" + path + "\"!");
        // This is the system's text for EIO, and it must reach the caller unchanged although the
        // failure comes late in the export.
        QCOMPARE(out.file.reason, QStringLiteral("Input/output error"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // Hidden files are listed as well, so a temporary file with a leading dot that was left
        // behind would be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"x.pes"});
    }

    // Import of hand-made files into the W904II window's values.
    void importCases_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("answerOk");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("outcome"); // "ok", "faulty", "not normal", "cancelled"
        // The default darkness is 110, so 110 in this column means that no record for parameter 2
        // took effect.
        QTest::addColumn<QString>("darkness");
        const QByteArray sig = "QD-W904II";
        QTest::newRow("signature only") << sig << true << false << "ok" << "110";
        // Zero is a multiple of nine, so there is no question about the size, but without a
        // signature the file is refused all the same.
        QTest::newRow("empty file") << QByteArray() << true << false << "not normal" << "110";
        // Ten bytes are not a multiple of nine, so the user is asked. After OK, the spare byte
        // behind the signature does no harm.
        QTest::newRow("10 bytes, OK") << sig + "x" << true << true << "ok" << "110";
        QTest::newRow("10 bytes, Cancel") << sig + "x" << false << true << "cancelled" << "110";
        // OK only gets past the size question. The signature is incomplete, so the import still
        // ends with the refusal.
        QTest::newRow("5 bytes, OK") << QByteArray("QD-W9") << true << true << "not normal" << "110";
        // The lengths are passed explicitly because a zero byte would otherwise end the C string.
        // The file keeps 18 bytes, so the signature and not the size must be what fails.
        QTest::newRow("signature with zero") << record(2, 50) + QByteArray("QD-W904II", 9).replace(8, 1, "\0", 1)
                                             << true << false << "not normal" << "110";
        QTest::newRow("lower case signature") << record(2, 50) + "qd-w904ii" << true << false << "not normal"
                                              << "110";
        // The record in front is sound, yet the darkness stays at 110: a signature of the other
        // model must stop the import before a record is applied.
        QTest::newRow("other model") << record(2, 50) + "QD-P422ab" << true << false << "not normal" << "110";
        QTest::newRow("one record") << record(2, 50) + sig << true << false << "ok" << "50";
        QTest::newRow("duplicate: later wins") << record(2, 50) + record(2, 60) + sig << true << false << "ok" << "60";
        QByteArray damaged = record(6, 30);
        // The value 30 is valid for parameter 6, so the damaged fourth byte of the prefix is the
        // only reason to report a fault.
        damaged[3] = 0;
        QTest::newRow("damaged prefix, others apply") << damaged + record(2, 50) + sig << true << false << "faulty"
                                                      << "50";
        QTest::newRow("unknown parameter, others apply") << record(200, 1) + record(2, 50) + sig << true << false
                                                         << "faulty" << "50";
        // 0 is below the minimum of 1 for parameter 2. The record is skipped and reported, and the
        // next one for the same parameter still sets 50.
        QTest::newRow("refused value, others apply") << record(2, 0) + record(2, 50) + sig << true << false << "faulty"
                                                     << "50";
        // 80 is the highest value taken for 102. It is accepted but leaves the darkness alone, and
        // 81 in the next row makes the result faulty.
        QTest::newRow("parameter 102 ignored") << record(102, 80) + sig << true << false << "ok" << "110";
        QTest::newRow("parameter 102 above 80") << record(102, 81) + sig << true << false << "faulty" << "110";
        QByteArray many;
        // The values run from 1 to 26 for one parameter. As the later record wins, the final
        // darkness tells how many of them were taken.
        for (int i = 0; i < 26; ++i)
            many += record(2, 1 + i);
        QTest::newRow("26 records") << many + sig << true << false << "ok" << "26";
        // The extra record carries 99, so a darkness of 26 shows that it was left out, and the
        // result line reports the fault.
        QTest::newRow("27 records: first 26 taken")
            << many + record(2, 99) + sig << true << false << "faulty" << "26";
    }
    void importCases()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, answerOk);
        QFETCH(bool, asked);
        QFETCH(QString, outcome);
        QFETCH(QString, darkness);
        const QString path = m_dir.filePath("case.pes");
        {
            QFile f(path);
            // All rows share the name case.pes, so the file is emptied first; otherwise the end of
            // a longer earlier row could remain.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(file);
        }
        // The text of the size warning and of the refused signature.
        const QString notNormal = "The data format in file \"" + path + "\" is not normal!";
        const ModelTable &table = *ModelTableFor(1);
        SettingsValues values = DefaultValues(table);
        bool wasAsked = false;
        // ImportSettings calls this function for the size question, and the returned value stands
        // for the user's OK or Cancel. Recording the call lets the test also notice a question
        // where none is due.
        const FileOutcome out = ImportSettings(table, values, path, [&](const QString &text) {
            wasAsked = true;
            // QCOMPARE leaves the enclosing function with a plain return, which does not compile
            // in a lambda returning bool, so it sits in a small void lambda. A mismatch is still
            // recorded as a failure while the import goes on.
            [&] { QCOMPARE(text, notNormal); }();
            return answerOk;
        });
        QCOMPARE(wasAsked, asked);
        QCOMPARE(values.value("edtPrintDarkness"), darkness);
        if (outcome == "ok") {
            QVERIFY(!out.message);
            QCOMPARE(out.resultLine->text, "Import settings from file \"" + path + "\" successfully.");
        } else if (outcome == "faulty") {
            QCOMPARE(out.resultLine->text, "Some error appears when importing settings from file \"" + path + "\"!");
            // Faulty records do not stop the import. The values of the good ones have already been
            // compared above, and the fault shows only in the red line.
            QCOMPARE(out.resultLine->colour, LineColour::Red);
        } else if (outcome == "not normal") {
            QVERIFY(out.englishOnly);
            QCOMPARE(out.message->en, notNormal);
            QVERIFY(!out.resultLine);
            // Refusing the signature must leave every control as it was, not just the darkness.
            QCOMPARE(values, DefaultValues(table));
        } else {
            // After Cancel the import ends silently, with neither a message box nor a result line.
            QVERIFY(!out.message && !out.resultLine);
        }
    }

    void importSetsListWithoutItem()
    {
        const ModelTable &table = *ModelTableFor(1);
        const QString path = m_dir.filePath("flow.pes");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The value 1 is within the range of parameter 65, but the list in the window has no item
        // for it. The control is then set to an empty text and does not keep its earlier choice.
        f.write(record(65, 1) + "QD-W904II");
        // Closing writes out the buffered bytes, which ImportSettings needs because it opens the
        // file by name.
        f.close();
        SettingsValues values = DefaultValues(table);
        ImportSettings(table, values, path, {});
        QCOMPARE(values.value("cboComFlowControl"), QString()); // no selection
    }

    void importMissingFile()
    {
        const ModelTable &table = *ModelTableFor(2);
        SettingsValues values = DefaultValues(table);
        // No test may create none.pes in the shared directory, or this case would find a file.
        const QString path = m_dir.filePath("none.pes");
        const FileOutcome out = ImportSettings(table, values, path, {});
        // Unlike the message of a failed export, this one ends without an exclamation mark, and
        // the comparison is exact.
        QCOMPARE(out.message->en, "Fail to open file \"" + path + "\"");
        QCOMPARE(out.message->cn, "打开文件“" + path + "”失败！");
        // This message exists in both languages; the one for a refused signature is marked as
        // English only.
        QVERIFY(!out.englishOnly);
    }

private:
    // One directory serves the whole test object and is removed with it. Tests that share it must
    // use different file names or write their file anew.
    QTemporaryDir m_dir;
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
