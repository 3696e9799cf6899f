/*
 * Describes the settings of two printer models as data: controls, steps for the printer's replies,
 * rules per parameter number, orders and input checks. A SettingsValues map from control name to
 * text links them: get steps and fromFile put texts in, toWrite and the checks take them out.
 * Small factories build the closures for common cases, buildW904 assembles the first table, and
 * buildP422 copies and extends it. ModelTableFor builds both on its first call and hands out
 * pointers to them.
 */
#include "eeprom/SettingsTables.h"

#include <QPair>
#include <climits>

namespace veltar {

namespace {

using ValueTexts = QList<QPair<int, QString>>;

// For 0x0A05 lo gives 5 and hi gives 10.
std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

// Text of `value` in a value list; nullopt when the list does not have it.
std::optional<QString> textOf(const ValueTexts &list, int value)
{
    for (const auto &entry : list) {
        if (entry.first == value)
            return entry.second;
    }
    return std::nullopt;
}

// The first entry with this text wins. The default of -1 lies outside the 16-bit range, so
// SaveSettingsToFile refuses it.
int valueOf(const ValueTexts &list, const QString &text, int otherwise = -1)
{
    for (const auto &entry : list) {
        if (entry.second == text)
            return entry.first;
    }
    return otherwise;
}

// A control whose text is one of a list of values, both ways: reply and file
// accept exactly the values of `shown`; writes use `written`.
ParameterRule listRule(int number, const QString &control, const ValueTexts &shown, const ValueTexts &written,
                       const QString &saveFragment, int otherwise = -1)
{
    ParameterRule rule;
    rule.number = number;
    rule.control = control;
    // An unlisted or missing text gives otherwise. With separate lists a rule can write codes it
    // does not accept back, or turn every unknown text into one fixed code.
    rule.toWrite = [control, written, otherwise](const SettingsValues &v) {
        return valueOf(written, v.value(control), otherwise);
    };
    rule.fromFile = [control, shown](std::uint16_t value, SettingsValues &v) {
        const auto text = textOf(shown, value);
        if (!text)
            return false;
        v[control] = *text;
        return true;
    };
    rule.saveFragment = saveFragment;
    return rule;
}

GetStep listStep(int number, const QString &control, const ValueTexts &shown, const QString &fragment)
{
    // The whole 16-bit reply has to be in the list, so 0x0108 is not taken for 8. A refused reply
    // leaves the control's text as it was.
    return {number, fragment, [control, shown](std::uint16_t value, SettingsValues &v) {
                const auto text = textOf(shown, value);
                if (!text)
                    return false;
                v[control] = *text;
                return true;
            }};
}

// The serial settings whose reply is judged by its low byte only, FF giving a default.
GetStep lowByteStep(int number, const QString &control, const ValueTexts &shown, const QString &ffText,
                    const QString &fragment)
{
    // The high byte is ignored, so 0x0108 counts as 8. FF is tested before the lookup because the
    // lists used with this step do not contain it.
    return {number, fragment, [control, shown, ffText](std::uint16_t value, SettingsValues &v) {
                if (lo(value) == 0xFF) {
                    v[control] = ffText;
                    return true;
                }
                const auto text = textOf(shown, lo(value));
                if (!text)
                    return false;
                v[control] = *text;
                return true;
            }};
}

// An edit that holds a number: shown in decimal, written as the number
// (modulo 65536 where `wrap`), file values accepted within min..max.
ParameterRule numberRule(int number, const QString &control, bool wrap, int fileMin, int fileMax,
                         const QString &saveFragment = {}, int saveMin = 0, int saveMax = 0xFFFF)
{
    ParameterRule rule;
    rule.number = number;
    rule.control = control;
    // With wrap, 65537 becomes 1 and -1 becomes 65535. Without it the number stays as typed, so
    // 70000 is later refused by SaveSettingsToFile. Text that is no integer gives -1.
    rule.toWrite = [control, wrap](const SettingsValues &v) {
        const auto n = ParseInteger(v.value(control));
        if (!n)
            return -1;
        return wrap ? (*n & 0xFFFF) : *n;
    };
    rule.fromFile = [control, fileMin, fileMax](std::uint16_t value, SettingsValues &v) {
        if (value < fileMin || value > fileMax)
            return false;
        v[control] = QString::number(value);
        return true;
    };
    // These limits only travel with the rule: neither toWrite nor fromFile looks at them.
    rule.saveFragment = saveFragment;
    rule.saveMin = saveMin;
    rule.saveMax = saveMax;
    return rule;
}

GetStep anyNumberStep(int number, const QString &control, const QString &fragment)
{
    // Takes every reply as it is; the ranges of the edits that use this step are tested in
    // commonChecks.
    return {number, fragment, [control](std::uint16_t value, SettingsValues &v) {
                v[control] = QString::number(value);
                return true;
            }};
}

InputCheck check(const QString &control, std::function<bool(int)> accepts, const QString &what)
{
    // The field name goes into both languages unchanged, so the Chinese message contains the
    // English name.
    return {control, std::move(accepts),
            {QStringLiteral("The input of ") + what + QStringLiteral(" is invalid!"),
             QStringLiteral("“") + what + QStringLiteral("”非法输入！")}};
}

bool inRange(int n, int min, int max) { return n >= min && n <= max; }

// Codes 5 and 6 stand only in BaudWritten: 2400 and 1200 have codes for writing, while a reply or
// file with 5 or 6 is refused.
const ValueTexts BaudShown{{0, "9600"}, {1, "19200"}, {2, "38400"}, {3, "57600"}, {4, "4800"}, {7, "115200"}};
const ValueTexts BaudWritten{{6, "1200"}, {5, "2400"}, {4, "4800"},  {0, "9600"},
                             {1, "19200"}, {2, "38400"}, {3, "57600"}, {7, "115200"}};
const ValueTexts FlowShown{{0, "DTR/DSR"}, {1, ""}};
const ValueTexts DataBitsShown{{7, "7"}, {8, "8"}};
const ValueTexts StopBitsShown{{1, "1"}, {2, "2"}};
const ValueTexts ParityShown{{0, "None"}, {1, "Odd"}, {2, "Even"}};
const ValueTexts PaperTypeShown{{0, "Receipt"}, {1, "Mark/Label"}};
const ValueTexts TickShown{{0, "0"}, {1, "1"}};
const ValueTexts OnOffShown{{1, "On"}, {0, "Off"}};
const ValueTexts EnableShown{{1, "Enable"}, {0, "Disable"}};
const ValueTexts PaperOutShown{{0, "Retract"}, {1, "Paper Forward"}, {2, "Paper Hold"}};
const ValueTexts LedModeShown{{0, "Non-Driver Control"}, {1, "Driver Control"}};

const QString SerialHint = QStringLiteral("The serial port's flow control(or handshake).");

ControlSpec choice(ControlKind kind, const QString &name, const QString &caption, const QStringList &items,
                   const QString &defaultValue, const QString &hint, const QString &group = {})
{
    ControlSpec c;
    c.name = name;
    c.kind = kind;
    c.caption = caption;
    c.items = items;
    c.defaultValue = defaultValue;
    c.hint = hint;
    c.group = group;
    return c;
}

ControlSpec edit(const QString &name, const QString &caption, const QString &defaultValue, const QString &hint,
                 const QString &group, const QString &unit, int maxLength, const QString &upDownName = {},
                 int upDownMin = 0, int upDownMax = 0)
{
    // Callers without an upDownName leave its range at 0 to 0; whether a typed number is accepted
    // is decided by the input checks, not here.
    ControlSpec c = choice(ControlKind::Edit, name, caption, {}, defaultValue, hint, group);
    c.unit = unit;
    c.maxLength = maxLength;
    c.upDownName = upDownName;
    c.upDownMin = upDownMin;
    c.upDownMax = upDownMax;
    return c;
}

QList<ControlSpec> w904Controls()
{
    using K = ControlKind;
    const QString com = QStringLiteral("COM Port");
    const QString print = QStringLiteral("Print");
    const QString nearEnd = QStringLiteral("Paper Near-end");
    // The names are keys shared with the get steps, rules and checks, including spellings such as
    // PresenterEnabale and AotoSpeed: changing one in a single place would cut that control off.
    // The default of a list has to be a text its write rule knows; 38400 is written as code 2.
    QList<ControlSpec> c;
    c << choice(K::List, "cboComBaudRate", "Baud Rate", {"4800", "9600", "19200", "38400", "57600", "115200"}, "38400",
                "The serial port's baud rate.", com);
    c << choice(K::List, "cboComDataBits", "DataBits", {"8", "7"}, "8", SerialHint, com);
    c << choice(K::List, "cboComStopBits", "StopBits", {"1", "2"}, "1", SerialHint, com);
    c << choice(K::List, "cboComParity", "Parity", {"Even", "Odd", "None"}, "None", SerialHint, com);
    c << choice(K::List, "cboComFlowControl", "Protocol", {"DTR/DSR"}, "DTR/DSR", SerialHint, com);
    c << edit("edtPrintSpeed", "Speed", "150",
              "It is normal when print speed is over 100mm/s,. If the print speed is lower, the printer motor is in "
              "light load state.",
              print, {}, 3, "udPrintSpeed", 25, 150);
    c << edit("edtPrintDarkness", "Darkness", "110",
              "It is normal when print darkness is lower than 110, otherwise, the thermal printer head's life could "
              "be reduced.  ",
              print, {}, 3, "udPrintDarkness", 1, 254);
    c << choice(K::Radio, "rgPaperType", "Paper Type", {"Receipt", "Mark/Label"}, "Receipt", "Specify the paper type.");
    c << choice(K::Radio, "rgBeeper", "Beeper", {"On", "Off"}, "Off", "Switch on or off beeper.");
    c << choice(K::Radio, "rgAutoCutter", "Auto Cutter", {"On", "Off"}, "On", "Switch on or off the auto cutter.");
    c << choice(K::Radio, "PresenterEnabale", "Presenter Enable", {"Enable", "Disable"}, "Enable",
                "Enable or disable the presenter.");
    c << choice(K::Radio, "rgCR", "CR Command", {"Enable", "Disable"}, "Disable", "Enable or disable CR command.");
    c << choice(K::Check, "chkStopPrintingOnPaperNearEnd", "Stop Printing", {}, "0",
                "Stop printing when paper near-end is detected.", nearEnd);
    c << choice(K::Check, "chkAlarmOnPaperNearEnd", "Alarm", {}, "1",
                "Alarm by blinking of red  light when paper near-end. is detected.", nearEnd);
    c << choice(K::Radio, "PaperOutMode", "PaperOut Mode", {"Retract", "Paper Forward", "Paper Hold"}, "Retract",
                "Specify the PaperOut mode.");
    c << edit("FeedLine", "FeedLine In Mark Mode", "0", "Change the Dot of FeedLine in Mark mode.", {}, "DotLine", 5);
    c << edit("WaitTime", "Presenter Wait Time ", "0", "Change the presenter waiting time.", {}, "Second", 3);
    c << edit("AutoTime", "Autoloading Time", "0", "Change the time of autoloading the paper.", {}, "* 10ms", 3);
    c << edit("AotoSpeed", "AutoLoading Speed", "0", "Change the speed of autoloading the paper.", {}, "mm/s", 3);
    return c;
}

QList<GetStep> w904GetSteps()
{
    // buildP422 looks for the step with number 2 in this list to place its own steps behind it.
    QList<GetStep> s;
    s << listStep(22, "cboComBaudRate", BaudShown, " COM's baud rate,");
    s << listStep(65, "cboComFlowControl", FlowShown, " COM's flow control,");
    // When the low byte is FF, these three show 8 data bits, 2 stop bits and Even.
    s << lowByteStep(23, "cboComDataBits", DataBitsShown, "8", " COM's databits,");
    s << lowByteStep(25, "cboComStopBits", StopBitsShown, "2", " COM's stopBits,");
    s << lowByteStep(27, "cboComParity", ParityShown, "Even", " COM's parity,");
    // The -1 fails the speed check in commonChecks, which stops an export until the edit holds a
    // speed from 25 to 150.
    s << GetStep{6, " print speed,", [](std::uint16_t value, SettingsValues &v) {
                     // Outside 25..150 the edit shows -1 and the Get goes on.
                     v["edtPrintSpeed"] = inRange(value, 25, 150) ? QString::number(value) : QStringLiteral("-1");
                     return true;
                 }};
    // Unlike the speed, a darkness outside 1 to 254 is reported as refused, and the edit keeps its
    // old text.
    s << GetStep{2, " print darkness,", [](std::uint16_t value, SettingsValues &v) {
                     if (!inRange(value, 1, 254))
                         return false;
                     v["edtPrintDarkness"] = QString::number(value);
                     return true;
                 }};
    s << listStep(18, "rgPaperType", PaperTypeShown, " paper type flag,");
    s << listStep(67, "chkStopPrintingOnPaperNearEnd", TickShown, " stop printing on paper near-end flag,");
    s << listStep(84, "chkAlarmOnPaperNearEnd", TickShown, " alarm on paper near-end flag,");
    s << listStep(48, "rgAutoCutter", OnOffShown, " auto cutter flag,");
    s << listStep(89, "rgBeeper", OnOffShown, " beeper flag,");
    s << listStep(20, "rgCR", EnableShown, " CR command flag,");
    s << listStep(62, "PresenterEnabale", EnableShown, " bPresenterEnable flag,");
    s << listStep(96, "PaperOutMode", PaperOutShown, " PaperOutMode,");
    s << anyNumberStep(43, "FeedLine", " FeedLineInMark flag,");
    s << anyNumberStep(60, "WaitTime", " EcReadPaperNearEndEnable flag,");
    s << anyNumberStep(120, "AutoTime", " AutoLoadingTime flag,");
    s << anyNumberStep(82, "AotoSpeed", " AutoLoadingSpeed flag,");
    return s;
}

QMap<int, ParameterRule> w904Rules()
{
    // Keyed by number at the end of the function; a second rule with the same number would replace
    // the first.
    QList<ParameterRule> r;
    {
        ParameterRule baud = listRule(22, "cboComBaudRate", BaudShown, BaudWritten, " COM's baud rate,");
        baud.saveMin = 0;
        baud.saveMax = 7; // the codes of the eight rates
        r << baud;
    }
    {
        // DTR/DSR is written as 0 and every other text as 1. Code 1 is shown as an empty text, so
        // it survives a read and a write.
        ParameterRule flow = listRule(65, "cboComFlowControl", FlowShown, {{0, "DTR/DSR"}}, " COM's flow control,", 1);
        flow.saveMax = 1;
        r << flow;
    }
    {
        ParameterRule bits = listRule(23, "cboComDataBits", DataBitsShown, DataBitsShown, " COM's databits,");
        bits.saveMin = 7;
        bits.saveMax = 8;
        r << bits;
    }
    {
        ParameterRule stop = listRule(25, "cboComStopBits", StopBitsShown, StopBitsShown, " COM's stopbits,");
        stop.saveMin = 1;
        stop.saveMax = 2;
        r << stop;
    }
    {
        ParameterRule parity = listRule(27, "cboComParity", ParityShown, ParityShown, " COM's parity,");
        parity.saveMax = 2;
        r << parity;
    }
    r << numberRule(6, "edtPrintSpeed", false, 25, 150, " print speed,", 25, 150);
    r << numberRule(2, "edtPrintDarkness", false, 1, 254, " print darkness,", 1, 254);
    r << listRule(18, "rgPaperType", PaperTypeShown, PaperTypeShown, " paper type flag,");
    // Check boxes: anything but ticked writes 0.
    r << listRule(67, "chkStopPrintingOnPaperNearEnd", TickShown, {{1, "1"}}, " stop printing on paper near-end flag,", 0);
    r << listRule(84, "chkAlarmOnPaperNearEnd", TickShown, {{1, "1"}}, " alarm on paper near-end flag,", 0);
    r << listRule(48, "rgAutoCutter", OnOffShown, OnOffShown, " auto cutter flag,");
    r << listRule(89, "rgBeeper", OnOffShown, OnOffShown, " beeper flag,");
    r << listRule(20, "rgCR", EnableShown, EnableShown, " CR command flag,");
    // Any text but Disable writes 1, and in the next rule any text but Retract or Paper Forward
    // writes 2. An unknown or missing text therefore gives a code here, not -1.
    r << listRule(62, "PresenterEnabale", EnableShown, {{0, "Disable"}}, {}, 1);
    r << listRule(96, "PaperOutMode", PaperOutShown, {{0, "Retract"}, {1, "Paper Forward"}}, {}, 2);
    // Wrapped in the same way as its check in commonChecks, so the number tested is the number
    // written.
    r << numberRule(43, "FeedLine", true, 0, 0xFFFF);
    // A file may bring in 0 to 65535 while the check allows 0 to 240: an imported 300 is stored
    // and then stops the next export.
    r << numberRule(60, "WaitTime", false, 0, 0xFFFF);
    r << numberRule(120, "AutoTime", true, 0, 0xFFFF);
    r << numberRule(82, "AotoSpeed", true, 0, 0xFFFF);
    {
        // Kept in files of some printers; accepted and ignored.
        ParameterRule ignored;
        // Values up to 80 pass without touching a control; larger ones mark the import as faulty.
        // Number 102 is in neither saveOrder nor exportOrder, so exports contain no record for it.
        ignored.number = 102;
        ignored.toWrite = [](const SettingsValues &) { return -1; };
        ignored.fromFile = [](std::uint16_t value, SettingsValues &) { return value <= 80; };
        r << ignored;
    }
    QMap<int, ParameterRule> rules;
    for (const auto &rule : r)
        rules.insert(rule.number, rule);
    return rules;
}

// Checks 1 to 6 of both models, in their order.
QList<InputCheck> commonChecks()
{
    // The order decides which message comes first when several inputs are wrong. buildP422 splits
    // this list after its second entry, so speed and darkness have to stay in front.
    QList<InputCheck> c;
    c << check("edtPrintSpeed", [](int n) { return inRange(n, 25, 150); }, "print speed");
    c << check("edtPrintDarkness", [](int n) { return inRange(n, 1, 254); }, "print darkness");
    // The lower 16 bits are tested, as the rule writes them: 18 fails, 65536 becomes 0 and fails,
    // -1 becomes 65535 and passes.
    c << check("FeedLine", [](int n) { return (n & 0xFFFF) >= 19; }, "feed line in mark mode");
    c << check("WaitTime", [](int n) { return inRange(n, 0, 240); }, "Presenter wait time");
    // The control's unit is 10 ms, so 800 means 8 seconds.
    c << check("AutoTime", [](int n) { return (n & 0xFFFF) <= 800; }, "auto loading time");
    c << check("AotoSpeed", [](int n) { return inRange(n & 0xFFFF, 28, 125); }, "auto loading speed");
    return c;
}

QList<InputCheck> ledChecks()
{
    QList<InputCheck> c;
    // Both times share one 16-bit parameter with a byte each, hence the limit of 255.
    c << check("edtLightTime", [](int n) { return inRange(n, 0, 255); }, "Light Time");
    c << check("edtExtinctTime", [](int n) { return inRange(n, 0, 255); }, "Extinct Time");
    return c;
}

ModelTable buildW904()
{
    ModelTable t;
    t.printerModel = 1;
    t.windowName = QStringLiteral("TW904IIEepromSetForm");
    t.controls = w904Controls();
    t.getOrder = w904GetSteps();
    t.rules = w904Rules();
    // Each number in the two orders needs a rule in t.rules. Both hold the same 19 numbers, but 43
    // comes after 96 here and before 62 in exportOrder, which fixes the record order in files.
    t.saveOrder = {22, 65, 23, 25, 27, 6, 2, 18, 67, 84, 48, 20, 89, 62, 96, 43, 60, 120, 82};
    t.exportOrder = {22, 65, 23, 25, 27, 6, 2, 18, 67, 84, 48, 20, 89, 43, 62, 96, 60, 120, 82};
    t.saveChecks = commonChecks();
    t.exportChecks = commonChecks();
    return t;
}

ModelTable buildP422()
{
    // This is a copy, so the changes below do not reach the first model's table. What is not
    // replaced here, such as the rule for 102, applies to both models.
    ModelTable t = buildW904();
    t.printerModel = 2;
    t.windowName = QStringLiteral("TP422EepromSetForm");

    using K = ControlKind;
    const QString glint = QStringLiteral("LED Glint Mode");
    t.controls << choice(K::Radio, "rgLEDcontrolmode", "LED Control Mode", {"Non-Driver Control", "Driver Control"},
                         "Driver Control", "Specify the LED control mode.");
    t.controls << edit("edtLightTime", "Light Time", "1", "Specify the time of lighting the LED.", glint, "20ms", 3,
                       "udLightTime", 0, 255);
    t.controls << edit("edtExtinctTime", "Extinct Time", "1", "Specify the time to extinguish the LED. ", glint,
                       "20ms", 3, "udExtinctTime", 0, 255);

    // Get: the LED settings come after the darkness, 184 is read twice.
    QList<GetStep> steps = t.getOrder;
    // Only the test for FF uses the low byte; the lookup takes the whole value, so 0x0101 is
    // refused where lowByteStep would read 1.
    const GetStep ledMode{183, " LED control mode,", [](std::uint16_t value, SettingsValues &v) {
                              if (lo(value) == 0xFF) {
                                  v["rgLEDcontrolmode"] = QStringLiteral("Non-Driver Control");
                                  return true;
                              }
                              const auto text = textOf(LedModeShown, value);
                              if (!text)
                                  return false;
                              v["rgLEDcontrolmode"] = *text;
                              return true;
                          }};
    // Each of the two steps takes one half of the reply to 184: 0x0A05 gives a light time of 5 and
    // an extinct time of 10.
    const GetStep light{184, " print Light Time,", [](std::uint16_t value, SettingsValues &v) {
                            v["edtLightTime"] = QString::number(lo(value));
                            return true;
                        }};
    const GetStep extinct{184, " print Extinct Time,", [](std::uint16_t value, SettingsValues &v) {
                              v["edtExtinctTime"] = QString::number(hi(value));
                              return true;
                          }};
    // Relies on w904GetSteps holding a step with number 2; the loop has no other end.
    int darkness = 0;
    while (steps[darkness].number != 2)
        ++darkness;
    // All three go in at the same index, so they are inserted backwards. The result is darkness,
    // LED mode, light time, extinct time.
    steps.insert(darkness + 1, extinct);
    steps.insert(darkness + 1, light);
    steps.insert(darkness + 1, ledMode);
    t.getOrder = steps;

    t.rules.insert(183, listRule(183, "rgLEDcontrolmode", LedModeShown, LedModeShown, " LED control mode flag,"));
    {
        ParameterRule times;
        times.number = 184;
        times.control = QStringLiteral("edtLightTime");
        times.toWrite = [](const SettingsValues &v) {
            const auto light = ParseInteger(v.value("edtLightTime"));
            const auto extinct = ParseInteger(v.value("edtExtinctTime"));
            // The ranges are tested before the numbers are combined, as a light time of 256 would
            // add 1 to the extinct byte. Light 5 and extinct 10 give 10 * 256 + 5 = 2565.
            if (!light || !extinct || !inRange(*light, 0, 255) || !inRange(*extinct, 0, 255))
                return -1;
            return *extinct * 256 + *light;
        };
        times.fromFile = [](std::uint16_t value, SettingsValues &v) {
            v["edtLightTime"] = QString::number(lo(value));
            v["edtExtinctTime"] = QString::number(hi(value));
            return true;
        };
        times.saveFragment = QStringLiteral(" LED time,");
        t.rules.insert(184, times);
    }
    // Parameter 184 appears once although two edits feed it, because one write carries both bytes.
    t.saveOrder = {22, 65, 23, 25, 27, 6, 2, 184, 18, 183, 67, 84, 48, 20, 89, 62, 96, 43, 60, 120, 82};
    t.exportOrder = {22, 65, 23, 25, 27, 6, 2, 184, 18, 183, 67, 84, 48, 20, 89, 43, 62, 96, 60, 120, 82};

    const QList<InputCheck> common = commonChecks();
    // Saving checks the LED times right after speed and darkness, exporting checks them last, so
    // the same wrong inputs can bring up different messages.
    t.saveChecks = common.mid(0, 2) + ledChecks() + common.mid(2);
    t.exportChecks = common + ledChecks();
    return t;
}

} // namespace

const ModelTable *ModelTableFor(int printerModel)
{
    // Built once on the first call, even with several threads, and kept until the program ends, so
    // callers may hold the pointers. The builders use the value lists above, which a call during
    // another file's static initialisation could find not yet constructed.
    static const ModelTable w904 = buildW904();
    static const ModelTable p422 = buildP422();
    switch (printerModel) {
    case 1:
        return &w904;
    case 2:
        return &p422;
    default:
        return nullptr;
    }
}

SettingsValues DefaultValues(const ModelTable &table)
{
    // Gives every control of the table an entry, so a lookup by its name finds a text from the
    // start.
    SettingsValues values;
    for (const auto &control : table.controls)
        values.insert(control.name, control.defaultValue);
    return values;
}

// Accepts an optional sign, an optional $ for hexadecimal, then digits only: -12 with blanks
// around it gives -12, $1F gives 31 and -$10 gives -16. Empty text, a lone sign, 12a, $-10 and a
// blank inside the number give nullopt.
std::optional<int> ParseInteger(const QString &text)
{
    // Blanks: every character up to the space, as the edits may hold tabs or line ends.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= ' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= ' ')
        --end;
    qsizetype i = begin;
    bool negative = false;
    if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < end && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    }
    if (i == end)
        return std::nullopt;
    long long magnitude = 0;
    for (; i < end; ++i) {
        const ushort c = text[i].unicode();
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        // Testing inside the loop stops long digit strings before long long can overflow. It lets
        // 2147483648 through, which is valid with a minus sign; the test after the loop refuses it
        // without one.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

BiText SaveFormatText()
{
    return {QStringLiteral("The input of format is invalid!"), QStringLiteral("非法输入！")};
}

BiText ExportFormatText()
{
    // The English text equals that of SaveFormatText but the Chinese one differs, so merging the
    // two would change what is shown.
    return {QStringLiteral("The input of format is invalid!"), QStringLiteral("输入非法！")};
}

std::optional<BiText> RunInputChecks(const QList<InputCheck> &checks, const SettingsValues &values,
                                     const BiText &formatText)
{
    // Stops at the first problem: abc as speed gives formatText, 200 gives the speed message. A
    // control missing from values reads as empty and gives formatText too.
    for (const auto &c : checks) {
        const auto n = ParseInteger(values.value(c.control));
        if (!n)
            return formatText;
        if (!c.accepts(*n))
            return c.message;
    }
    return std::nullopt;
}

StateLine PrinterStateLine(int speed, int darkness)
{
    StateLine line;
    // Speed 100 already counts as light load, while darkness 110 does not yet count as heavy.
    line.lightMotorLoad = speed <= 100;
    line.heavyHeadLoad = darkness > 110;
    QString text = QStringLiteral("Printer state:");
    if (line.lightMotorLoad)
        text += QStringLiteral(" light motor load,");
    if (line.heavyHeadLoad)
        text += QStringLiteral(" heavy TPH load,");
    // Each warning ends in a comma, so a comma at the end means at least one was added. Speed 80
    // with darkness 120 ends in "light motor load, heavy TPH load."; without a warning the text
    // ends in a colon and Normal follows.
    line.olive = text.endsWith(QLatin1Char(','));
    if (line.olive)
        text.back() = QLatin1Char('.');
    else
        text += QStringLiteral(" Normal.");
    line.text = text;
    return line;
}

} // namespace veltar
