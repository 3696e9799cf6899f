#pragma once
// The console's two views of byte data and the conversions between them.
//
// Hex view: every byte as two upper-case hexadecimal digits followed by one
// space ("1B 40 0A "). Space, carriage return and line feed separate; the
// digits are taken in pairs wherever the separators stand, and a last digit
// without a partner is dropped.
//
// Text view: every byte as a character of the view's code page; the zero byte
// is written "NULL" and, back in bytes, "NULL" is one zero byte. The pair
// 0D 0A is a line break and a line break is 0D 0A.
//   English (and any language but Chinese): Windows-1252, one character per byte.
//   Chinese: GB18030, so Chinese text is typed, sent and shown as such.
// A byte that cannot stand as a character of its own (a lone 0D or 0A, a byte
// that is not part of a valid GB18030 character, the "N" of the bytes
// "NULL") is shown as one private-use character, U+F700 + byte, which turns
// back into that byte. So bytes -> text view -> bytes is always the same bytes.
//
// Plain functions, any thread.

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace veltar {

enum class CodePage { Windows1252, Gb18030 };

// The text view's code page for CurrentLanguage: GB18030 for "Chinese",
// Windows-1252 for anything else.
CodePage CodePageForLanguage(const QString &language);

// Space, carriage return, line feed.
bool IsHexSeparator(QChar c);
// Whether every character is a separator or a hexadecimal digit (the empty text is).
bool IsHexViewText(QStringView text);
// Hex view text to bytes. Characters that are neither separators nor digits are skipped.
QByteArray ParseHex(QStringView text);

enum class HexSpacing {
    AfterEachByte, // "1B 40 " (the views of both boxes)
    BetweenBytes,  // "1B 40"  (a file just opened)
};
QString HexView(QByteArrayView bytes, HexSpacing spacing = HexSpacing::AfterEachByte);

// The hex view in lines of perLine bytes: a line break comes before a byte
// when its line holds perLine bytes already (bytesOnLine before the first).
// Line breaks are separators, so the bytes are those of the plain hex view;
// a box of short lines stays quick to lay out however much it holds.
QString HexViewInLines(QByteArrayView bytes, int bytesOnLine, int perLine = 16);

// Bytes to the text view and back (see above).
QString TextView(QByteArrayView bytes, CodePage page);
// Characters that the code page cannot encode are sent as "?".
// notInPage (optional): the characters that the page has no bytes for (each
// sent as '?'), in order.
QByteArray TextViewBytes(QStringView text, CodePage page, QString *notInPage = nullptr);

// Key filter of the Input box in hex view: Backspace, Enter, space, the
// hexadecimal digits and Ctrl+C, Ctrl+V, Ctrl+X, Ctrl+Z are accepted.
bool HexKeyAccepted(char16_t key);

// What the Input box holds, as bytes to send or save.
struct InputBytes {
    enum Outcome {
        Bytes,       // bytes holds them (possibly none)
        Nothing,     // nothing to send, nothing to report
        FormatError, // hex view holding other characters: refused
    };
    Outcome outcome = Nothing;
    QByteArray bytes;
};

// For Send: in hex view an Input that is empty or "0" once its spaces are
// removed sends nothing; in text view an empty Input sends nothing.
InputBytes BytesToSend(QStringView text, bool hexView, CodePage page);
// For Save File: the bytes of the box's text in its view (never Nothing).
InputBytes BytesToSave(QStringView text, bool hexView, CodePage page);

} // namespace veltar
