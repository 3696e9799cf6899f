/*
 * Ties a check box to one key of Printer.ini: the constructor reads the stored state and each
 * later toggle writes it back. Only the exact text "1" counts as on.
 */
#include "ui/ViewToggle.h"

#include "storage/ConfigFile.h"

#include <QDebug>

namespace veltar {

namespace {

const QString ViewSection = QStringLiteral("View");

// Drops the mnemonic marker for the accessible name: "&Chart" gives "Chart".
QString caption(const char *text)
{
    return QString::fromUtf8(text).remove(QLatin1Char('&'));
}

} // namespace

bool ViewOptionOn(const QString &key)
{
    return ReadIniValue(PrinterIniPath(), ViewSection, key) == QLatin1String("1");
}

// The captions are kept as bare pointers, so both must outlive the check box, as string literals
// do.
TViewToggle::TViewToggle(const QString &key, const char *english, const char *chinese, QWidget *parent)
    : QCheckBox(QString::fromUtf8(english), parent), m_key(key), m_english(english), m_chinese(chinese)
{
    setObjectName(key + QStringLiteral("Toggle"));
    setAccessibleName(caption(english));
    // Set before connect(), so that loading the state does not write it back.
    setChecked(ViewOptionOn(key));
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        const FileResult result =
            WriteIniValue(PrinterIniPath(), ViewSection, m_key, on ? QStringLiteral("1") : QStringLiteral("0"));
        if (!result.ok)
            qWarning().noquote() << "Printer.ini: view option" << m_key << "not remembered:" << result.reason;
    });
}

void TViewToggle::ApplyLanguage(const QString &language)
{
    const char *text = language == QLatin1String("Chinese") ? m_chinese : m_english;
    setText(QString::fromUtf8(text));
    setAccessibleName(caption(text));
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_ViewToggle.cpp"
