/*
 * Asks for the settings password and opens the settings window when it is right and a suitable
 * port is selected. OK checks in a fixed order: the stored hash must be well formed, the typed
 * password must match it, and the port must be neither missing nor LPT. A failed check shows its
 * message and leaves the form open for another try. Once the settings window closes, this form
 * closes too. ShowPasswordForm creates the form, sets its language, runs it and deletes it.
 */
#include "eeprom/PasswordGate.h"

#include "eeprom/EepromSetForm.h"
#include "eeprom/SettingsPassword.h"
#include "link/PrinterLink.h"
#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/WaitCursor.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltar {

namespace {

const char *const ExplanationEnglish = "This functionality can change the print settings     such as print speed, "
                                       "darkness, communication.  Please contact the distributor for the password.";

} // namespace

// Builds the form with English texts, which ApplyLanguage then replaces if needed. The widgets are
// created without a parent and get the dialog as owner when its layout takes them in.
TPasswordForm::TPasswordForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("PasswordForm"));
    setWindowTitle(QStringLiteral("Password"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9));

    m_explanation = new QLabel(QString::fromUtf8(ExplanationEnglish));
    m_explanation->setObjectName(QStringLiteral("StaticText2"));
    m_explanation->setWordWrap(true);
    // With the width fixed, the wrapped text determines the height, and the window follows it.
    m_explanation->setFixedWidth(300);
    m_label = new QLabel(QStringLiteral("Password:"));
    m_label->setObjectName(QStringLiteral("StaticText1"));
    m_edit = new QLineEdit;
    m_edit->setObjectName(QStringLiteral("Edit1"));
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    m_edit->setAccessibleName(QStringLiteral("Password"));
    m_label->setBuddy(m_edit);
    m_ok = new QPushButton(QStringLiteral("&OK"));
    m_ok->setObjectName(QStringLiteral("OKButton"));
    // Enter in the password field presses OK. Cancel has auto-default switched off below so that
    // it never takes over that role.
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("&Cancel"));
    m_cancel->setObjectName(QStringLiteral("CancelButton"));
    m_cancel->setAutoDefault(false);
    connect(m_ok, &QPushButton::clicked, this, &TPasswordForm::OKButtonClick);
    connect(m_cancel, &QPushButton::clicked, this, &TPasswordForm::CancelButtonClick);

    auto *entry = new QHBoxLayout;
    entry->addWidget(m_label);
    entry->addWidget(m_edit, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *all = new QVBoxLayout(this);
    all->addWidget(m_explanation);
    all->addSpacing(8);
    all->addLayout(entry);
    all->addSpacing(8);
    all->addLayout(buttons);
    all->setSizeConstraint(QLayout::SetFixedSize);
    InstallHelpKey(this);
}

// For a language other than these two the texts stay as they are; only the font may change, if
// FontForLanguage supplies one.
void TPasswordForm::ApplyLanguage(const QString &language)
{
    QFont font;
    if (FontForLanguage(language, &font))
        setFont(font);
    if (language == QLatin1String("English")) {
        setWindowTitle(QStringLiteral("Password"));
        m_label->setText(QStringLiteral("Password:"));
        m_ok->setText(QStringLiteral("&OK"));
        m_cancel->setText(QStringLiteral("&Cancel"));
        m_explanation->setText(QString::fromUtf8(ExplanationEnglish));
    } else if (language == QLatin1String("Chinese")) {
        setWindowTitle(QStringLiteral("密码"));
        m_label->setText(QStringLiteral("密码："));
        m_ok->setText(QStringLiteral("确定(&O)"));
        m_cancel->setText(QStringLiteral("取消(&C)"));
        m_explanation->setText(
            QStringLiteral("该功能用来更改打印机的设置，例如：打印速度、打印浓度。请与发行商联系以获取密码。"));
    }
}

void TPasswordForm::OKButtonClick()
{
    const QString ini = IniFilePath();
    // Read again at each click, so a corrected ini file takes effect without reopening the form.
    const QByteArray stored = ReadSettingsPasswordHash(ini);
    if (!IsSettingsPasswordHash(stored)) {
        // No password can open a damaged stored value: say so, and how to
        // set a new one, rather than blame what was typed.
        const QString path = QDir::toNativeSeparators(ini);
        OutputError(QStringLiteral("The stored settings password is damaged, so no password can open the "
                                   "settings. To set a new one, remove the line SettingsPassword from "
                                   "[Security] in %1 (the factory password applies again), then run "
                                   "VELTARUtility --set-settings-password.")
                        .arg(path),
                    QStringLiteral("保存的设置密码已损坏，任何密码都无法打开设置。设置新密码：删除 %1 中 "
                                   "[Security] 下的 SettingsPassword 一行（恢复出厂密码），然后运行 "
                                   "VELTARUtility --set-settings-password。")
                        .arg(path),
                    this);
        return;
    }
    bool right = false;
    {
        // The braces end the wait cursor's life before any message box or the settings window
        // appears.
        WaitCursor wait; // the hash takes a moment by design
        right = VerifySettingsPassword(m_edit->text(), stored);
    }
    if (!right) {
        OutputError(QStringLiteral("Password Error!"), QStringLiteral("密码错误！"), this);
        return;
    }
    // Reached only with the right password, so a wrong one is reported first even when no port is
    // selected.
    if (PortKind == PortNone) {
        const BiText text = NoPortText();
        OutputError(text.en, text.cn, this);
        return;
    }
    if (PortKind == PortLpt) {
        const BiText text = LptNotSupportedText();
        OutputWarning(text.en, text.cn, this);
        return;
    }
    // The password is not kept once it has served.
    m_edit->clear();
    // Opening the settings does not count as accepting this form: its result is Rejected on this
    // path too, and ShowPasswordForm ignores what exec returns.
    setResult(QDialog::Rejected);
    // Blocks until the settings window is closed. This form is that window's owner and must stay
    // alive meanwhile, so it closes itself only afterwards.
    ShowEepromSetWindow(this);
    reject();
}

void TPasswordForm::CancelButtonClick() { reject(); }

void ShowPasswordForm(QWidget *owner)
{
    auto *form = new TPasswordForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    // exec has returned, so nothing uses the form any more. Left alone, it would last as long as
    // its owner, or for good if the owner is null.
    delete form;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_PasswordGate.cpp"
