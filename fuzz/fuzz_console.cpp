// The console's views of outside bytes and typed text: hex parsing, the hex
// and text views and their round trips. Any input is read twice: as bytes
// that a printer or a file delivered, and as UTF-16 text that a user typed or
// pasted. A round trip that changes the bytes aborts.

#include "console/ConsoleViews.h"

#include <cstdint>
#include <cstdlib>

using namespace veltar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));

    // Bytes -> view -> bytes.
    if (ParseHex(HexView(bytes)) != bytes)
        std::abort();
    if (ParseHex(HexViewInLines(bytes, int(size % 20), 16)) != bytes)
        std::abort();
    for (CodePage page : {CodePage::Windows1252, CodePage::Gb18030}) {
        if (TextViewBytes(TextView(bytes, page), page) != bytes)
            std::abort();
        // The Receive box appends in text view by rewriting only the last 8
        // characters of the view: what came before must not change.
        const QString whole = TextView(bytes, page);
        const QString head = TextView(bytes.first(bytes.size() / 2), page);
        if (!whole.startsWith(QStringView(head).chopped(std::min<qsizetype>(8, head.size()))))
            std::abort();
    }

    // Typed or pasted text.
    const QString typed = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    const QByteArray parsed = ParseHex(typed);
    if (IsHexViewText(typed) && ParseHex(HexView(parsed)) != parsed)
        std::abort();
    for (CodePage page : {CodePage::Windows1252, CodePage::Gb18030}) {
        const QByteArray encoded = TextViewBytes(typed, page);
        // What the text view shows for those bytes gives them again.
        if (TextViewBytes(TextView(encoded, page), page) != encoded)
            std::abort();
        for (bool hexView : {true, false}) {
            (void)BytesToSend(typed, hexView, page);
            (void)BytesToSave(typed, hexView, page);
        }
    }
    for (QChar c : typed)
        (void)HexKeyAccepted(c.unicode());
    return 0;
}
