// The message boxes: which box each language shows (caption, icon, button)
// or that none is shown, and the recorder that tests put in their place.

#include "ui/Language.h"
#include "ui/Messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace veltar;

namespace {

// The tests set the global CurrentLanguage, call an output function with an English and a Chinese
// text, and check what reached the user. Most of them put a MessageRecorder in place first, so no
// window opens and the recorded messages are compared. The real box tests instead start a polling
// timer that fills a SeenBox and presses the button, since the output call blocks until the box is
// closed. The last two tests check that nested presenters are given back in the right order.
struct SeenBox {
    bool seen = false;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool modal = false;
};

// Watches for the next message box, notes what it shows and presses its only
// button, so that the real box can run in a test without blocking it.
void pressBoxWhenShown(SeenBox *seen)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    // The timeout fires inside the box's own event loop while the output call is still blocked.
    // The lambda keeps the raw pointer, so the SeenBox must stay alive until the box was pressed.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // No box yet, or one not yet visible: the timer keeps running and looks again 10 ms later.
        if (!box || !box->isVisible())
            return;
        seen->seen = true;
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->modal = box->isModal();
        for (QAbstractButton *button : box->buttons())
            seen->buttons << button->text();
        // The timer is running this very slot, so it may not be deleted directly. The click comes
        // last because it ends the box, whose values must be read before.
        timer->deleteLater();
        box->buttons().value(0)->click();
    });
    timer->start();
}

using Output = void (*)(const QString &, const QString &, QWidget *);

// Plain shares the result of Information, so every kind gives a callable function. Without a
// default label the compiler can still warn about a kind added later.
Output outputFor(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Error:
        return OutputError;
    case MessageKind::Warning:
        return OutputWarning;
    case MessageKind::Information:
    case MessageKind::Plain: // shown only through ShowMessage
        break;
    }
    return OutputInformation;
}

} // namespace

// Needed before MessageKind can be a column type or be fetched, and it must stand outside any
// namespace.
Q_DECLARE_METATYPE(veltar::MessageKind)

class tst_Messages : public QObject {
    Q_OBJECT

private slots:
    void languages_data();
    void languages();
    void realBox_data();
    void realBox();
    void lineBreaksInBox_data();
    void lineBreaksInBox();
    void recorderRestoresPrevious();
    void customPresenter();
};

void tst_Messages::languages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("caption"); // "" : nothing shown
    QTest::addColumn<QString>("text");

    const struct {
        MessageKind kind;
        const char *en, *cn;
    } kinds[] = {
        {MessageKind::Error, "Error", "错误"},
        {MessageKind::Warning, "Warning", "警告"},
        {MessageKind::Information, "Information", "信息"},
    };
    // Each kind gets five rows, 15 in all. Only the exact names "English" and "Chinese" show
    // something; "-1", "english" and the empty name expect silence.
    for (const auto &k : kinds) {
        QTest::addRow("English %s", k.en) << "English" << k.kind << k.en << "english text";
        QTest::addRow("Chinese %s", k.en) << "Chinese" << k.kind << QString::fromUtf8(k.cn) << "中文";
        QTest::addRow("no language %s", k.en) << "-1" << k.kind << "" << "";
        QTest::addRow("lower case %s", k.en) << "english" << k.kind << "" << "";
        QTest::addRow("empty %s", k.en) << "" << k.kind << "" << "";
    }
}

void tst_Messages::languages()
{
    QFETCH(QString, language);
    QFETCH(MessageKind, kind);
    QFETCH(QString, caption);
    QFETCH(QString, text);

    CurrentLanguage = language;
    // Must exist before the output call, or a real box would open and block the test.
    MessageRecorder recorder;
    outputFor(kind)(QStringLiteral("english text"), QStringLiteral("中文"), nullptr);

    const auto shown = recorder.messages();
    // An empty caption stands for no message at all. Returning here also keeps shown[0] from being
    // read in an empty list.
    if (caption.isEmpty()) {
        QCOMPARE(shown.size(), size_t(0));
        return;
    }
    // A failed QCOMPARE leaves the function, so this check guards the indexing below.
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].kind, kind);
    QCOMPARE(shown[0].caption, caption);
    QCOMPARE(shown[0].text, text);
    QCOMPARE(recorder.lastText(), text);
    recorder.clear();
    QCOMPARE(recorder.messages().size(), size_t(0));
}

void tst_Messages::realBox_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    // Stored as int, so that the icon enum needs no metatype of its own; realBox converts the seen
    // icon the same way.
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("button"); // "": the platform's own OK text

    QTest::newRow("English error") << "English" << MessageKind::Error << "Error" << "Port failed"
                                   << int(QMessageBox::Critical) << "";
    QTest::newRow("English warning") << "English" << MessageKind::Warning << "Warning" << "Port failed"
                                     << int(QMessageBox::Warning) << "";
    QTest::newRow("Chinese error") << "Chinese" << MessageKind::Error << "错误" << "端口错误"
                                   << int(QMessageBox::Critical) << "确定";
    QTest::newRow("Chinese information") << "Chinese" << MessageKind::Information << "信息" << "端口错误"
                                         << int(QMessageBox::Information) << "确定";
}

void tst_Messages::realBox()
{
    QFETCH(QString, language);
    QFETCH(MessageKind, kind);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(QString, button);

    CurrentLanguage = language;
    SeenBox seen;
    // Armed before the output call, because nothing after that call runs while the box is open.
    pressBoxWhenShown(&seen);
    outputFor(kind)(QStringLiteral("Port failed"), QStringLiteral("端口错误"), nullptr);

    // Returned only after the box was closed.
    QVERIFY(seen.seen);
    QVERIFY(seen.modal);
    QCOMPARE(seen.caption, caption);
    QCOMPARE(seen.text, text);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.buttons.size(), 1);
    // The platform words its own OK button, so the English rows check only that there is one
    // button.
    if (!button.isEmpty())
        QCOMPARE(seen.buttons[0], button);
}

void tst_Messages::lineBreaksInBox_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // Either order of CR and LF counts as one break, so "a\n\rb\n\rc" shows two breaks and not
    // four.
    QTest::newRow("LF CR") << "English" << "first\n\rsecond" << "first\nsecond";
    QTest::newRow("CR LF") << "English" << "first\r\nsecond" << "first\nsecond";
    QTest::newRow("LF") << "English" << "first\nsecond" << "first\nsecond";
    QTest::newRow("two breaks") << "English" << "a\n\rb\n\rc" << "a\nb\nc";
    QTest::newRow("Chinese LF CR") << "Chinese" << "获取打印机状态失败\n\r请检查" << "获取打印机状态失败\n请检查";
}

void tst_Messages::lineBreaksInBox()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, shown);

    CurrentLanguage = language;
    SeenBox seen;
    pressBoxWhenShown(&seen);
    // The same text goes in for both languages, so a row needs only one input column.
    OutputError(text, text, nullptr);

    QVERIFY(seen.seen);
    QCOMPARE(seen.text, shown);
}

void tst_Messages::recorderRestoresPrevious()
{
    CurrentLanguage = QStringLiteral("English");
    MessageRecorder outer;
    OutputError(QStringLiteral("first"), QString());
    {
        // Takes over from outer until the end of this block, where its destructor puts outer back.
        MessageRecorder inner;
        OutputWarning(QStringLiteral("second"), QString());
        QCOMPARE(inner.messages().size(), size_t(1));
        QCOMPARE(inner.lastText(), QStringLiteral("second"));
    }
    OutputInformation(QStringLiteral("third"), QString());

    const auto shown = outer.messages();
    // "second" went to inner alone, so outer holds just "first" and "third".
    QCOMPARE(shown.size(), size_t(2));
    QCOMPARE(shown[0].text, QStringLiteral("first"));
    QCOMPARE(shown[1].text, QStringLiteral("third"));
}

void tst_Messages::customPresenter()
{
    CurrentLanguage = QStringLiteral("Chinese");
    QWidget owner;
    QList<QWidget *> parents;
    // The lambda refers to the local list, so this presenter must be removed before the function
    // ends.
    SetMessagePresenter([&parents](QWidget *parent, const ShownMessage &) { parents << parent; });
    OutputWarning(QString(), QStringLiteral("警告文本"), &owner);
    {
        MessageRecorder recorder;
        OutputWarning(QString(), QStringLiteral("记录"), &owner);
    }
    // The recorder gave the custom presenter back.
    OutputWarning(QString(), QStringLiteral("再次"), nullptr);
    // Done before the comparison: a failed QCOMPARE returns at once and would leave a presenter
    // that refers to a dead list.
    SetMessagePresenter(nullptr);

    // The first call adds &owner and the last adds nullptr. The middle one went to the recorder
    // and adds nothing.
    QCOMPARE(parents, (QList<QWidget *>{&owner, nullptr}));
}

QTEST_MAIN(tst_Messages)
#include "tst_messages.moc"
