#pragma once
// The program's message boxes. Every message is given as an English and a
// Chinese text; CurrentLanguage picks one:
//   "English": a standard message box of the type (captions Error/Warning/Information)
//   "Chinese": a message box with the caption 错误/警告/信息
//   anything else: nothing is shown.
// All boxes go through one replaceable presenter; tests install a recorder that
// returns at once.

#include "link/PrinterLink.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace veltar {

// Plain: a box without an icon, shown through ShowMessage whatever the language.
enum class MessageKind { Error, Warning, Information, Plain };

struct ShownMessage {
    MessageKind kind;
    QString caption;
    QString text;
    QString details = {}; // behind the box's "Show Details..." button; empty: none
};

// Shows one box modally and returns when the user closed it.
using MessagePresenter = std::function<void(QWidget *parent, const ShownMessage &)>;

void SetMessagePresenter(MessagePresenter presenter); // empty: the default QMessageBox presenter
void ShowMessage(QWidget *parent, const ShownMessage &message);

void OutputError(const QString &en, const QString &cn, QWidget *parent = nullptr);
// The same box with details in the same language (for instance why a port did not open).
void OutputError(const QString &en, const QString &cn, const BiText &details, QWidget *parent = nullptr);
void OutputWarning(const QString &en, const QString &cn, QWidget *parent = nullptr);
void OutputInformation(const QString &en, const QString &cn, QWidget *parent = nullptr);

// Test helper: records every box instead of showing it, until destroyed.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    std::vector<ShownMessage> messages() const;
    void clear();
    QString lastText() const;

    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

private:
    struct State;
    std::shared_ptr<State> m_state;
    MessagePresenter m_previous;
};

} // namespace veltar
