#pragma once
// A password typed without echo: one line read from a descriptor, with the
// terminal's echo off while it is typed when the descriptor is a terminal.
// Shared by `VELTARUtility --set-settings-password` and `veltar settings save`.

#include "clock/Clock.h"

#include <QString>

namespace veltar {

enum class SecretRead {
    Line,        // a line (or text up to the end of the input) was read
    End,         // the input ended before anything was typed
    Interrupted, // cancel was woken, or a signal interrupted the read (handler without SA_RESTART)
};

struct SecretLine {
    SecretRead outcome = SecretRead::End;
    QString text; // without its line end ("\n" or "\r\n")
};

// Reads one line from fd. When fd is a terminal, prompt is written to
// promptFd first, echo is off while the line is typed and is restored
// whatever happens (a line feed then follows on promptFd). The text is
// local 8-bit. The wait also watches cancel (when given), so a signal whose
// handler wakes it ends the read even when it came just before the read began.
SecretLine ReadSecretLine(int fd, int promptFd, const QString &prompt, const Waker *cancel = nullptr);

} // namespace veltar
