// Any bytes as a .pes file, imported into both models' settings windows
// through the import the windows use. Every input either imports (with or
// without faulty records) or ends with one of the import's own texts.

#include "eeprom/SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.pes"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    for (int model : {1, 2}) {
        const veltar::ModelTable &table = *veltar::ModelTableFor(model);
        for (bool answer : {true, false}) {
            veltar::SettingsValues values = veltar::DefaultValues(table);
            const veltar::FileOutcome out =
                veltar::ImportSettings(table, values, path, [answer](const QString &) { return answer; });
            const QString ok = QStringLiteral("Import settings from file \"") + path + QStringLiteral("\" successfully.");
            const QString faulty =
                QStringLiteral("Some error appears when importing settings from file \"") + path + QStringLiteral("\"!");
            if (out.resultLine) {
                if (out.resultLine->text != ok && out.resultLine->text != faulty)
                    std::abort();
            } else if (out.message) {
                if (!out.englishOnly || out.message->en != veltar::NotNormalText(path))
                    std::abort();
            } else if (answer) {
                std::abort(); // only a cancelled warning ends without a word
            }
            if (values.size() != veltar::DefaultValues(table).size())
                std::abort(); // no control beyond the window's own
        }
    }
    return 0;
}
