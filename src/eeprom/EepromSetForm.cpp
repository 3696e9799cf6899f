/*
 * Turns a printer model's table into a settings dialog and moves values between its controls, the
 * printer and .pes files. Each control is recorded under its name in a hash for its kind, and
 * Values and SetValues translate between those hashes and a name-to-text map, the form in which
 * the exchange and file functions take the settings. A successful Get enables Save. Results go to
 * two lines at the bottom, while a port that cannot be opened is reported in a message box. The
 * two subclasses differ in the table they pass, and ShowEepromSetWindow chooses between them by
 * PrinterModel.
 */
#include "eeprom/EepromSetForm.h"
#include "ports/PortDiagnosis.h"

#include "ui/FileDialogs.h"
#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/WaitCursor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace veltar {

namespace {

// One answer shared by all settings windows of the process. The reference lets SetOddSizeAnswer
// assign it and askOddSize test and call it, and a function-local static is ready whenever it is
// first used.
std::function<bool(const QString &)> &oddSizeAnswer()
{
    static std::function<bool(const QString &)> answer;
    return answer;
}

// Limits what the user types, not what the program shows: an imported value
// longer than the edit's length must still be shown whole.
class TypedLength : public QValidator {
public:
    // The edit is passed as parent and so deletes the validator with itself; setValidator takes no
    // ownership.
    TypedLength(int length, QObject *parent) : QValidator(parent), m_length(length) {}
    // Invalid makes the edit refuse a keystroke: with a length of 3, "123" is accepted and a
    // fourth typed character is dropped. setMaxLength would not do here, because it also cuts text
    // given through setText.
    State validate(QString &input, int &) const override
    {
        return input.size() <= m_length ? Acceptable : Invalid;
    }

private:
    int m_length;
};

const QColor Olive(128, 128, 0);

} // namespace

// The form keeps a reference to the table, not a copy, so the table must outlive the window.
TEepromSetForm::TEepromSetForm(const ModelTable &table, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_table(table)
{
    setObjectName(table.windowName);
    setWindowTitle(QStringLiteral("EepromSet"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9));
    // Must come before Save is disabled below: m_save is null until this call creates the button.
    buildControls();
    InstallHelpKey(this);
    // FormCreate: Save waits for a successful Get.
    m_save->setEnabled(false);
}

// Creates the widget for one table entry, records it in the hash of its kind and returns what the
// caller has to place. For an edit that is a wrapper row, not the edit itself. The widgets have no
// parent yet; they get one from the layout they end up in. Names must be unique within a kind,
// since inserting a name again replaces the earlier entry and cuts that control off from Values
// and SetValues.
QWidget *TEepromSetForm::makeControl(const ControlSpec &control)
{
    switch (control.kind) {
    case ControlKind::List: {
        auto *box = new QComboBox;
        box->setObjectName(control.name);
        // The item texts are the values themselves: Values returns the selected text and SetValues
        // searches for it, so rewording an item changes the value.
        box->addItems(control.items);
        box->setToolTip(control.hint);
        box->setAccessibleName(control.caption);
        m_lists.insert(control.name, box);
        return box;
    }
    case ControlKind::Radio: {
        auto *group = new QGroupBox(control.caption);
        group->setObjectName(control.name);
        group->setToolTip(control.hint);
        auto *layout = new QVBoxLayout(group);
        layout->setSpacing(2);
        // The box is what gets placed, but the button group is what gets recorded, because it
        // keeps the choice exclusive and can name the checked button.
        auto *buttons = new QButtonGroup(group);
        for (int i = 0; i < control.items.size(); ++i) {
            auto *radio = new QRadioButton(control.items[i]);
            radio->setObjectName(control.name + QStringLiteral("_") + QString::number(i));
            radio->setToolTip(control.hint);
            buttons->addButton(radio, i);
            layout->addWidget(radio);
        }
        layout->addStretch(1);
        m_radios.insert(control.name, buttons);
        return group;
    }
    case ControlKind::Check: {
        auto *check = new QCheckBox(control.caption);
        check->setObjectName(control.name);
        check->setToolTip(control.hint);
        m_checks.insert(control.name, check);
        return check;
    }
    // The other kinds have returned by now; an edit leaves the switch and is built below with its
    // optional arrows and unit.
    case ControlKind::Edit:
        break;
    }
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *edit = new QLineEdit;
    edit->setObjectName(control.name);
    edit->setToolTip(control.hint);
    edit->setAccessibleName(control.caption.trimmed());
    edit->setValidator(new TypedLength(control.maxLength, edit));
    // Room for one digit more than the limit, plus 12 pixels for the frame and margins. With a
    // limit of 4 and digits 8 pixels wide that is 8 * 5 + 12 = 52.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * (control.maxLength + 1) + 12);
    layout->addWidget(edit);
    m_edits.insert(control.name, edit);
    if (!control.upDownName.isEmpty()) {
        // The up-down steps the number by one within its range.
        auto *upDown = new QWidget;
        upDown->setObjectName(control.upDownName);
        auto *arrows = new QVBoxLayout(upDown);
        arrows->setContentsMargins(0, 0, 0, 0);
        arrows->setSpacing(0);
        // The up arrow is made first so that it lies above the down arrow in the vertical layout.
        for (int step : {1, -1}) {
            auto *arrow = new QToolButton;
            arrow->setObjectName(control.upDownName + (step > 0 ? QStringLiteral("Up") : QStringLiteral("Down")));
            arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
            arrow->setAccessibleName(control.caption + (step > 0 ? QStringLiteral(" up") : QStringLiteral(" down")));
            arrow->setFixedSize(16, 11);
            arrow->setAutoRepeat(true);
            // The spec is captured by value because the click comes long after this call has
            // returned. Naming the edit as context ends the connection when the edit is destroyed.
            connect(arrow, &QToolButton::clicked, edit, [edit, control, step] {
                // Text without a number counts as the minimum. With a range of 0 to 9, up from
                // such text gives 1, up from 9 stays at 9, and up from 25 is pulled back to 9. The
                // minimum must not exceed the maximum, as std::clamp requires.
                const int now = ParseInteger(edit->text()).value_or(control.upDownMin);
                edit->setText(QString::number(std::clamp(now + step, control.upDownMin, control.upDownMax)));
            });
            arrows->addWidget(arrow);
        }
        layout->addWidget(upDown);
    }
    if (!control.unit.isEmpty())
        layout->addWidget(new QLabel(control.unit));
    layout->addStretch(1);
    return row;
}

// Goes through the table twice: the first pass creates the controls and places all but the radio
// groups, the second places the radio groups. The columns are assembled afterwards, and the
// default values go in last.
void TEepromSetForm::buildControls()
{
    QHash<QString, QGroupBox *> groups;
    QHash<QString, QWidget *> widgets;
    // Returns the box for a caption, making it on first request, so controls with the same group
    // share one box. Object names drop spaces and hyphens: "Paper Near-end" becomes
    // gbPaperNearend. "COM Port" is spelled out because the rule would give gbCOMPort.
    auto groupBox = [&](const QString &caption) {
        if (!groups.contains(caption)) {
            auto *box = new QGroupBox(caption);
            box->setObjectName(caption == QLatin1String("COM Port") ? QStringLiteral("gbComPort")
                               : caption == QLatin1String("Print") ? QStringLiteral("gbPrint")
                               : QStringLiteral("gb") + QString(caption).remove(QLatin1Char(' ')).remove(QLatin1Char('-')));
            // The cast to QGridLayout in the loop below relies on each box having exactly this
            // kind of layout.
            new QGridLayout(box);
            groups.insert(caption, box);
        }
        return groups.value(caption);
    };

    // Controls in their groups, labelled where the control has no caption of its own.
    QGridLayout *loose = new QGridLayout;
    int looseRow = 0;
    for (const ControlSpec &control : m_table.controls) {
        QWidget *w = makeControl(control);
        widgets.insert(control.name, w);
        const bool labelled = control.kind == ControlKind::List || control.kind == ControlKind::Edit;
        // Skipped before groupBox is called, so a radio entry never creates a box for its group;
        // it is its own box.
        if (control.kind == ControlKind::Radio)
            continue; // placed below
        QGridLayout *grid = control.group.isEmpty() ? loose : static_cast<QGridLayout *>(groupBox(control.group)->layout());
        // An empty grid already reports one row, so the first control of a group goes to row 1 and
        // the next to row 2; the unused row 0 takes no height. Loose controls are counted
        // separately from 0.
        const int row = control.group.isEmpty() ? looseRow++ : grid->rowCount();
        if (labelled) {
            auto *label = new QLabel(control.caption.trimmed());
            // For an edit, w is the wrapper, so the label must point to the line edit inside it
            // for focus to land there. A list contains no line edit and is the buddy itself.
            label->setBuddy(w->findChild<QLineEdit *>() ? static_cast<QWidget *>(w->findChild<QLineEdit *>()) : w);
            grid->addWidget(label, row, 0);
            grid->addWidget(w, row, 1);
        } else {
            grid->addWidget(w, row, 0, 1, 2);
        }
    }

    // Operation buttons.
    auto *operation = new QGroupBox(QStringLiteral("Operation"));
    operation->setObjectName(QStringLiteral("gbOperation"));
    auto *ops = new QVBoxLayout(operation);
    struct ButtonRow {
        const char *name;
        const char *caption;
        const char *hint;
        void (TEepromSetForm::*handler)();
    };
    // The order here is the order on screen. The letters after & are the Alt shortcuts and must
    // stay distinct: G, S, F, T and X.
    const ButtonRow buttons[] = {
        {"btnGetSettingsFromPrinter", "&Get Settings From Printer", "Get settings information from printer.",
         &TEepromSetForm::btnGetSettingsFromPrinterClick},
        {"btnSaveSettingsToPrinter", "&Save Settings To Printer",
         "Save settings information to printer. And some of settings are valid only after printer is repowered.",
         &TEepromSetForm::btnSaveSettingsToPrinterClick},
        {"btnImportSettingsFromFile", "Import Settings From &File...", "Import settings information from *.pes file.",
         &TEepromSetForm::btnImportSettingsFromFileClick},
        {"btnExportSettingsToFile", "Export Settings &To File...", "Export settings information to a *.pes file.",
         &TEepromSetForm::btnExportSettingsToFileClick},
        {"btnExit", "E&xit", "Exit the application and cut off the communication with printer.",
         &TEepromSetForm::btnExitClick},
    };
    for (const auto &b : buttons) {
        auto *button = new QPushButton(QString::fromUtf8(b.caption));
        button->setObjectName(QString::fromLatin1(b.name));
        button->setToolTip(QString::fromUtf8(b.hint));
        // An auto-default button would take over Enter when focused. With this off, Enter keeps
        // pressing Get, the one default button.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, b.handler);
        ops->addWidget(button);
        if (QLatin1String(b.name) == QLatin1String("btnSaveSettingsToPrinter"))
            m_save = button;
        if (QLatin1String(b.name) == QLatin1String("btnGetSettingsFromPrinter"))
            button->setDefault(true);
    }
    ops->addStretch(1);

    // Radio groups two to a row.
    auto *radios = new QGridLayout;
    int r = 0;
    for (const ControlSpec &control : m_table.controls) {
        if (control.kind != ControlKind::Radio)
            continue;
        // The third group has r = 2 and goes to row 1, column 0.
        radios->addWidget(widgets.value(control.name), r / 2, r % 2);
        ++r;
    }

    auto *left = new QVBoxLayout;
    // Fixes the order on screen, which the hash does not keep, and skips groups the model lacks. A
    // table that brings in a new group caption needs it added here or in the middle column, or its
    // box is never placed.
    for (const QString &caption : {QStringLiteral("COM Port"), QStringLiteral("Print"), QStringLiteral("LED Glint Mode")}) {
        if (groups.contains(caption))
            left->addWidget(groups.value(caption));
    }
    left->addStretch(1);

    auto *middle = new QVBoxLayout;
    middle->addLayout(radios);
    if (groups.contains(QStringLiteral("Paper Near-end")))
        middle->addWidget(groups.value(QStringLiteral("Paper Near-end")));
    middle->addLayout(loose);
    middle->addStretch(1);

    auto *top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(middle, 1);
    top->addWidget(operation);

    m_msg = new QLabel;
    m_msg->setObjectName(QStringLiteral("lblMsg"));
    m_msg->setWordWrap(true);
    m_msgState = new QLabel;
    m_msgState->setObjectName(QStringLiteral("lblMsgState"));
    m_msgState->setWordWrap(true);

    // Giving the dialog this layout makes it the parent, and so the owner, of the widgets in the
    // nested layouts.
    auto *all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(m_msg);
    all->addWidget(m_msgState);
    // Ties the window to the size its content needs: the user cannot resize it, and it adapts when
    // a result line wraps or the font changes.
    all->setSizeConstraint(QLayout::SetFixedSize);

    // Comes last because SetValues reaches only controls already in the hashes. Until a Get, the
    // window therefore shows the model's defaults, not the printer's state.
    SetValues(DefaultValues(m_table));
}

void TEepromSetForm::ApplyLanguage(const QString &language)
{
    QFont font;
    if (FontForLanguage(language, &font))
        setFont(font);
}

// Everything is returned as text and nothing is checked here: a list or radio group without a
// selection gives an empty string, a check box "1" or "0", an edit whatever it holds.
SettingsValues TEepromSetForm::Values() const
{
    SettingsValues values;
    for (auto it = m_lists.cbegin(); it != m_lists.cend(); ++it)
        values.insert(it.key(), it.value()->currentText());
    for (auto it = m_radios.cbegin(); it != m_radios.cend(); ++it) {
        QAbstractButton *checked = it.value()->checkedButton();
        values.insert(it.key(), checked ? checked->text() : QString());
    }
    for (auto it = m_checks.cbegin(); it != m_checks.cend(); ++it)
        values.insert(it.key(), it.value()->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    for (auto it = m_edits.cbegin(); it != m_edits.cend(); ++it)
        values.insert(it.key(), it.value()->text());
    return values;
}

// Names without a control are ignored, and controls not named in the map keep their state, so a
// partial map is allowed. A missing name yields a null pointer from each hash, which moves the
// search on to the next kind.
void TEepromSetForm::SetValues(const SettingsValues &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (QComboBox *list = m_lists.value(it.key())) {
            list->setCurrentIndex(list->findText(it.value())); // -1: no selection
        } else if (QButtonGroup *group = m_radios.value(it.key())) {
            QAbstractButton *match = nullptr;
            for (QAbstractButton *b : group->buttons()) {
                if (b->text() == it.value())
                    match = b;
            }
            if (match) {
                match->setChecked(true);
            } else if (group->checkedButton()) {
                // An exclusive group refuses to uncheck its checked button, so exclusivity is
                // lifted for a moment. An unknown text thus leaves no button checked, and Values
                // then returns an empty string.
                group->setExclusive(false);
                group->checkedButton()->setChecked(false);
                group->setExclusive(true);
            }
        } else if (QCheckBox *check = m_checks.value(it.key())) {
            check->setChecked(it.value() == QLatin1String("1"));
        } else if (QLineEdit *edit = m_edits.value(it.key())) {
            edit->setText(it.value());
        }
    }
}

void TEepromSetForm::showLine(QLabel *label, const ResultLine &line)
{
    label->setText(line.text);
    label->setToolTip(line.text);
    QPalette p = label->palette();
    // An ordinary line takes its colour from the form's palette, not the label's, which may still
    // be red or olive from the previous result.
    const QColor colour = line.colour == LineColour::Red     ? QColor(Qt::red)
                          : line.colour == LineColour::Olive ? Olive
                                                             : palette().color(QPalette::WindowText);
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

void TEepromSetForm::btnGetSettingsFromPrinterClick()
{
    WaitCursor wait;
    // Starts from what is on screen, so any setting GetSettings leaves alone keeps its shown
    // value.
    SettingsValues values = Values();
    const ExchangeOutcome out = GetSettings(m_table, m_exchange, values);
    // With the port not opened, the controls, both result lines and the Save button stay as they
    // were.
    if (!out.opened) {
        wait.restore();
        const BiText text = OpenFailedText();
        OutputError(text.en, text.cn, DiagnosisText(CurrentPortFacts()), this);
        return;
    }
    SetValues(values); // what was read before a failure stays shown
    showLine(m_msg, out.resultLine);
    if (out.stateCompleted) {
        showLine(m_msgState, out.stateLine);
    } else {
        // Only the text is replaced; the label keeps the colour it had.
        m_msgState->setText(out.stateLine.text);
        m_msgState->setToolTip(out.stateLine.text);
    }
    // Nothing disables Save again after this, so a later failed Get leaves it enabled.
    if (out.succeeded)
        m_save->setEnabled(true);
}

void TEepromSetForm::btnSaveSettingsToPrinterClick()
{
    m_save->setText(QStringLiteral("Waiting..."));
    WaitCursor wait;
    // A save takes 5 s and more (the post-save wait): the window keeps
    // painting meanwhile, so "Waiting..." is seen, while clicks wait.
    const SettingsValues values = Values();
    ExchangeOutcome out;
    RunWhilePainting([&] { out = SaveSettings(m_table, m_exchange, values); });
    // A failed check is reported ahead of a port that did not open. Both leave the result lines
    // alone, and both must put the button's caption back.
    if (out.checkFailure || !out.opened) {
        m_save->setText(QStringLiteral("&Save Settings To Printer"));
        wait.restore();
        if (out.checkFailure) {
            OutputError(out.checkFailure->en, out.checkFailure->cn, this);
        } else {
            const BiText text = OpenFailedText();
            OutputError(text.en, text.cn, DiagnosisText(CurrentPortFacts()), this);
        }
        return;
    }
    showLine(m_msg, out.resultLine);
    showLine(m_msgState, out.stateLine);
    m_save->setText(QStringLiteral("&Save Settings To Printer"));
    wait.restore();
    // The box blocks until it is dismissed, so the lines, the caption and the cursor are settled
    // first.
    if (out.information)
        OutputInformation(out.information->en, out.information->cn, this);
}

// True means carry on with the import. An installed answer replaces the box; closing the box with
// Escape counts as Cancel.
bool TEepromSetForm::askOddSize(const QString &text)
{
    if (oddSizeAnswer())
        return oddSizeAnswer()(text);
    // A box of no window, English in every language.
    return QMessageBox::warning(nullptr, QStringLiteral("Warning"), text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

void TEepromSetForm::SetOddSizeAnswer(std::function<bool(const QString &)> answer)
{
    oddSizeAnswer() = std::move(answer);
}

// The message and the result line are independent, and an outcome may carry either, both or
// neither. The line changes once the message has been dismissed.
void TEepromSetForm::showFileOutcome(const FileOutcome &outcome)
{
    if (outcome.message) {
        if (outcome.englishOnly)
            ShowMessage(this, {MessageKind::Error, QStringLiteral("Error"), outcome.message->en});
        else
            OutputError(outcome.message->en, outcome.message->cn, this);
    }
    if (outcome.resultLine)
        showLine(m_msg, *outcome.resultLine);
}

void TEepromSetForm::ExportTo(const QString &fileName)
{
    // The file gets what the controls show now, whether or not the printer has those settings.
    showFileOutcome(ExportSettings(m_table, Values(), fileName));
}

void TEepromSetForm::ImportFrom(const QString &fileName)
{
    SettingsValues values = Values();
    const FileOutcome outcome =
        ImportSettings(m_table, values, fileName, [this](const QString &text) { return askOddSize(text); });
    // Runs whatever the outcome, so the controls already show the result while a message is up.
    // Nothing is sent to the printer, and an import does not enable Save.
    SetValues(values);
    showFileOutcome(outcome);
}

void TEepromSetForm::btnExportSettingsToFileClick()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgSaveFile"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(QCoreApplication::applicationDirPath());
    dialog.setNameFilter(InCurrentLanguage(
        {QStringLiteral("Printer Eeprom Settings File(*.pes)"), QStringLiteral("打印机Eeprom配置文件(*.pes)")}));
    // A name typed without an extension gets one: "shop" becomes "shop.pes".
    dialog.setDefaultSuffix(QStringLiteral("pes"));
    // The dialog asks nothing when an existing file is chosen; the name goes straight on to
    // ExportTo.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ExportTo(dialog.selectedFiles().constFirst());
}

void TEepromSetForm::btnImportSettingsFromFileClick()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgOpenFile"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Allows one file that exists, so the first selected name is the whole selection.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(QCoreApplication::applicationDirPath());
    dialog.setNameFilters(
        {InCurrentLanguage({QStringLiteral("Print File(*.pes)"), QStringLiteral("打印文件(*.pes)")}), AllFilesFilter()});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ImportFrom(dialog.selectedFiles().constFirst());
}

// Ends the exec in ShowEepromSetWindow; changes not yet saved are dropped without a question.
void TEepromSetForm::btnExitClick() { reject(); }

// The lookup result is dereferenced at once, so model 1 must have a table; the same holds for
// model 2 below.
TW904IIEepromSetForm::TW904IIEepromSetForm(QWidget *owner) : TEepromSetForm(*ModelTableFor(1), owner) {}

TP422EepromSetForm::TP422EepromSetForm(QWidget *owner) : TEepromSetForm(*ModelTableFor(2), owner) {}

void ShowEepromSetWindow(QWidget *owner)
{
    TEepromSetForm *form = nullptr;
    // Any model number other than 2 gets the TW904II window.
    if (PrinterModel == 2)
        form = new TP422EepromSetForm(owner);
    else
        form = new TW904IIEepromSetForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    // Without this, each window opened would live on until its owner is destroyed.
    delete form;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_EepromSetForm.cpp"
