#pragma once
// The about box: the program's picture, name, version, a notice and its
// purpose, with one OK button. Opened from the main window's Help menu.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace veltar {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *owner = nullptr);

    // Texts and font of "English" or "Chinese"; any other value keeps the designed ones.
    void ApplyLanguage(const QString &language);

private slots:
    void OKButtonClick();

private:
    QFrame *Panel1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QFrame *GroupBox1 = nullptr;
    QPushButton *OKButton = nullptr;
};

// Creates the about box owned by the main window, gives it the texts of
// CurrentLanguage, shows it modally and deletes it.
void ShowAboutBox(QWidget *owner);

} // namespace veltar
