// Printer.ini as a hand-edited file: how a value is found, and that setting
// the language changes nothing but its value.

#include "ui/Language.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace veltar;

// Runs reading and writing of the Language value in Printer.ini, and the choice of a language from
// a locale name, against tables of cases. Each slot ending in _data fills the table for the slot
// it is named after, which Qt Test then runs once per row. Value lookup and replacement are
// checked on plain byte arrays, and writing again through a real file in a temporary
// configuration. The system language override outlives a single test, so cleanup() clears it after
// each row, even one that failed halfway.
class tst_Language : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void writeKeepsPermissions();
    void fifoInPlaceOfTheFile();
    void languageOfLocale_data();
    void languageOfLocale();
    void unsetLanguageIsTheSystems_data();
    void unsetLanguageIsTheSystems();
    void cleanup() { SetSystemLanguageOverride(std::nullopt); }
};

void tst_Language::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("value"); // null: absent

    QTest::newRow("plain") << QByteArray("[Printer]\nLanguage=English\n") << "English";
    QTest::newRow("lower-case names") << QByteArray("[printer]\nlanguage=English\n") << "English";
    QTest::newRow("upper-case names") << QByteArray("[PRINTER]\nLANGUAGE=Chinese") << "Chinese";
    QTest::newRow("value case kept") << QByteArray("[Printer]\nLanguage=english\n") << "english";
    QTest::newRow("blanks") << QByteArray("  [ Printer ]  \n\tLanguage  =  English  \n") << "English";
    QTest::newRow("CR LF") << QByteArray("[Printer]\r\nLanguage=English\r\n") << "English";
    // The mark stands right before the bracket, so the header is found only if those three bytes
    // are skipped.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[Printer]\nLanguage=English\n") << "English";
    QTest::newRow("comment after value") << QByteArray("[Printer]\nLanguage=English ; or Chinese\n") << "English";
    QTest::newRow("quoted") << QByteArray("[Printer]\nLanguage=\"English\"\n") << "English";
    // "" becomes an empty but not null string: the key is there without a value, unlike the
    // QString() rows, where it is absent.
    QTest::newRow("empty value") << QByteArray("[Printer]\nLanguage=\n") << "";
    QTest::newRow("first of two") << QByteArray("[Printer]\nLanguage=English\nLanguage=Chinese\n") << "English";
    // Only the first [Printer] is searched. It lacks the key, so the one in the second section is
    // not found.
    QTest::newRow("first section counts")
        << QByteArray("[Printer]\nX=1\n[Ports]\n[Printer]\nLanguage=English\n") << QString();
    QTest::newRow("commented out") << QByteArray("[Printer]\n;Language=English\n") << QString();
    QTest::newRow("other section") << QByteArray("[Ports]\nLanguage=English\n[Printer]\n") << QString();
    QTest::newRow("before any section") << QByteArray("Language=English\n[Printer]\n") << QString();
    // The unclosed "[Printer" must not count as the section. If it did, the real header would be a
    // second [Printer] and the result would be null.
    QTest::newRow("malformed lines around")
        << QByteArray("[Printer\ngarbage\n[Printer]\n=x\nCOM1 /dev/ttyS0\nLanguage=English\n") << "English";
    QTest::newRow("empty file") << QByteArray() << QString();
}

void tst_Language::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, value);
    const QString found = IniValue(content, QStringLiteral("Printer"), QStringLiteral("Language"));
    // QString compares null and empty as equal, so the next check alone could not tell an absent
    // key from an empty value.
    QCOMPARE(found.isNull(), value.isNull());
    QCOMPARE(found, value);
}

void tst_Language::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("value replaced")
        << QByteArray("; kiosk 7\n[Ports]\nCOM1 /dev/ttyUSB0\n[Printer]\nLanguage=Chinese\n[Other]\nx=1\n")
        << QByteArray("; kiosk 7\n[Ports]\nCOM1 /dev/ttyUSB0\n[Printer]\nLanguage=English\n[Other]\nx=1\n");
    // Only the word itself is exchanged: the blanks on both sides of it and the comment behind it
    // stay.
    QTest::newRow("names and blanks kept") << QByteArray("[printer]\n  language =  Chinese  ; note\n")
                                           << QByteArray("[printer]\n  language =  English  ; note\n");
    QTest::newRow("CR LF kept") << QByteArray("[Printer]\r\nLanguage=Chinese\r\n")
                                << QByteArray("[Printer]\r\nLanguage=English\r\n");
    QTest::newRow("no line end at the end") << QByteArray("[Printer]\nLanguage=Chinese")
                                            << QByteArray("[Printer]\nLanguage=English");
    QTest::newRow("empty value") << QByteArray("[Printer]\nLanguage=\n") << QByteArray("[Printer]\nLanguage=English\n");
    // The quotes belong to the old value and go with it.
    QTest::newRow("quoted value") << QByteArray("[Printer]\nLanguage=\"Chinese\"\n")
                                  << QByteArray("[Printer]\nLanguage=English\n");
    QTest::newRow("only the first of two") << QByteArray("[Printer]\nLanguage=Chinese\nLanguage=Chinese\n")
                                           << QByteArray("[Printer]\nLanguage=English\nLanguage=Chinese\n");
    // The new line goes after the section's last filled line, so the blank line before [Ports]
    // still separates the two.
    QTest::newRow("key added at the end of its section")
        << QByteArray("[Printer]\nModel=1\n\n[Ports]\nCOM1=/dev/ttyUSB0\n")
        << QByteArray("[Printer]\nModel=1\nLanguage=English\n\n[Ports]\nCOM1=/dev/ttyUSB0\n");
    // The file's own CR LF is used twice: to finish the open last line and to end the added one.
    QTest::newRow("key added to a last section without line end")
        << QByteArray("[Printer]\r\nModel=1") << QByteArray("[Printer]\r\nModel=1\r\nLanguage=English\r\n");
    // The lone CR is completed with an LF. As the file held no CR LF before, the added line ends
    // in a plain LF.
    QTest::newRow("key added after a last line ending in CR only")
        << QByteArray("[Printer]\r") << QByteArray("[Printer]\r\nLanguage=English\n");
    QTest::newRow("section appended") << QByteArray("[Ports]\nCOM1=/dev/ttyUSB0")
                                      << QByteArray("[Ports]\nCOM1=/dev/ttyUSB0\n[Printer]\nLanguage=English\n");
    QTest::newRow("section appended, CR LF") << QByteArray("; x\r\n")
                                             << QByteArray("; x\r\n[Printer]\r\nLanguage=English\r\n");
    QTest::newRow("empty file") << QByteArray() << QByteArray("[Printer]\nLanguage=English\n");
    // The bytes FF FE are not valid UTF-8, so decoding and re-encoding the whole file would change
    // them.
    QTest::newRow("malformed lines kept") << QByteArray("[Printer\n=x\n\xff\xfe\n[Printer]\nLanguage=Chinese\n")
                                          << QByteArray("[Printer\n=x\n\xff\xfe\n[Printer]\nLanguage=English\n");
}

void tst_Language::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QByteArray written = WithIniValue(before, QStringLiteral("Printer"), QStringLiteral("Language"),
                                            QStringLiteral("English"));
    QCOMPARE(written, after);
    QCOMPARE(IniValue(written, QStringLiteral("Printer"), QStringLiteral("Language")), QStringLiteral("English"));

    // Through the file: the same bytes land on disk.
    testsupport::ConfigDir config{QString()};
    {
        // The inner block closes the file, which flushes it, before WriteLanguageToIni reads it.
        QFile file(config.iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    QVERIFY(WriteLanguageToIni(QStringLiteral("English")));
    QFile file(config.iniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), after);
}

void tst_Language::writeKeepsPermissions()
{
    // The file is replaced by a new one: it keeps the mode it had.
    testsupport::ConfigDir config(QStringLiteral("Chinese"));
    // Mode 0640 differs from both 0600 and 0644, the modes a new file commonly gets, so a match
    // means the old mode was carried over.
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(config.iniPath(), mode));
    QVERIFY(WriteLanguageToIni(QStringLiteral("English")));
    QCOMPARE(ReadLanguageFromIni(), QStringLiteral("English"));
    // Qt also reports what the current user may do, in the bits 0x0700, which mode does not
    // contain. For the owner 0x6640 is reported, and the mask leaves 0x6040, equal to mode.
    const QFile::Permissions ownerGroupOther(0x7077);
    QCOMPARE(QFileInfo(config.iniPath()).permissions() & ownerGroupOther, QFile::Permissions(mode));
}

// A FIFO where Printer.ini should be: the program starts in the system's
// language, as without the file, instead of waiting for a writer forever,
// and a language change is refused with the reason, the FIFO left as it is.
// Checked in a child that an alarm ends should the read block.
void tst_Language::fifoInPlaceOfTheFile()
{
    // Braces are needed, as config(QString()) would declare a function. No Printer.ini may exist
    // yet, or mkfifo fails.
    testsupport::ConfigDir config{QString()};
    SetSystemLanguageOverride(QStringLiteral("Chinese"));
    QCOMPARE(::mkfifo(QFile::encodeName(config.iniPath()).constData(), 0600), 0);
    // The child answers by exit code: 0 for success, 1 if the read did not fall back to the
    // system's language, 2 if the write was not refused with the expected reason. The alarm's
    // signal 14 shows as 128 + 14 = 142.
    const int status = testsupport::RunInChild([] {
        ::alarm(5);
        if (ReadLanguageFromIni() != QLatin1String("Chinese"))
            return 1;
        const FileResult written = WriteLanguageToIni(QStringLiteral("Chinese"));
        return !written.ok && written.reason == QLatin1String("Not a regular file (a FIFO)") ? 0 : 2;
    });
    QCOMPARE(status, 0); // 142: blocked on the FIFO until the alarm
    // stat does not open the FIFO, so it cannot block here in the parent, which has no alarm.
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(config.iniPath()).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void tst_Language::languageOfLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8" << "Chinese";
    QTest::newRow("zh_TW") << "zh_TW" << "Chinese";
    QTest::newRow("zh-Hant-TW") << "zh-Hant-TW" << "Chinese";
    QTest::newRow("zh") << "zh" << "Chinese";
    QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << "English";
    // Every language other than Chinese gets English, as do the names without a language below.
    QTest::newRow("de_DE") << "de_DE" << "English";
    QTest::newRow("C") << "C" << "English";
    QTest::newRow("POSIX") << "POSIX" << "English";
    QTest::newRow("empty") << "" << "English";
    // Shares only the first letter with zh, so the whole language code has to be compared.
    QTest::newRow("zu, not zh") << "zu_ZA" << "English";
}

void tst_Language::languageOfLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    QCOMPARE(LanguageOfLocale(locale), language);
}

void tst_Language::unsetLanguageIsTheSystems_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("read");
    QTest::newRow("no file") << QByteArray() << "English" << "English";
    QTest::newRow("no file, Chinese system") << QByteArray() << "Chinese" << "Chinese";
    QTest::newRow("no Language key") << QByteArray("[Printer]\nModel=1\n") << "Chinese" << "Chinese";
    // What is set is kept, whatever the system speaks.
    QTest::newRow("English set") << QByteArray("[Printer]\nLanguage=English\n") << "Chinese" << "English";
    // The value comes back as written, without a check that it names a known language.
    QTest::newRow("-1 set") << QByteArray("[Printer]\nLanguage=-1\n") << "English" << "-1";
    // A key without a value still counts as set, so the system's language does not step in.
    QTest::newRow("empty value set") << QByteArray("[Printer]\nLanguage=\n") << "English" << "";
}

void tst_Language::unsetLanguageIsTheSystems()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, system);
    QFETCH(QString, read);
    testsupport::ConfigDir config{QString()};
    if (!content.isEmpty())
        QVERIFY(config.writeIni(content));
    SetSystemLanguageOverride(system);
    QCOMPARE(ReadLanguageFromIni(), read);
    // In the rows without a file this fails if reading created one with the system's language.
    QCOMPARE(QFile::exists(config.iniPath()), !content.isEmpty()); // reading writes nothing
}

QTEST_MAIN(tst_Language)
#include "tst_language.moc"
