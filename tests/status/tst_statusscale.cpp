// The status window on a screen scaled by 2: the lamps are drawn for the
// screen's pixels, not enlarged from small pictures, and no lamp caption runs
// into its picture.

#include "ui/Language.h"
#include "status/HardwareStatus.h"
#include "status/Lamps.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

using namespace veltar;

// Each language row builds and shows its own form, then walks the group boxes to find the lamps by
// their structure: a visible box with exactly two direct labels, the second holding a picture.
// Every lamp found has its picture checked in device pixels and its caption's drawn ink measured
// against the picture's left edge. The final count keeps a row from passing when the search
// matched too few boxes.
class tst_StatusScale : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lampsAndCaptions_data();
    void lampsAndCaptions();
};

void tst_StatusScale::initTestCase()
{
    InstallFontSubstitutions();
    // A failure here skips the rows, whose picture checks assume exactly this ratio.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void tst_StatusScale::lampsAndCaptions_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Chinese") << "Chinese";
    QTest::newRow("design") << "-1";
}

void tst_StatusScale::lampsAndCaptions()
{
    QFETCH(QString, language);
    THardwareStatusForm form;
    form.ApplyLanguage(language);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    int lamps = 0;
    for (QGroupBox *box : form.findChildren<QGroupBox *>()) {
        const QList<QLabel *> labels = box->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
        // The size test comes first, so labels[1] is in range.
        if (labels.size() != 2 || labels[1]->pixmap().isNull() || !box->isVisible())
            continue;
        ++lamps;
        QLabel *caption = labels[0];
        QLabel *image = labels[1];

        const QPixmap picture = image->pixmap();
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        QCOMPARE(picture.size(), QSize(2 * LampSize, 2 * LampSize));

        // The right-most dark pixel of the caption as the screen shows it.
        const QImage shown = caption->grab().toImage();
        int inkRight = -1;
        // Scans columns from the right; the break leaves only the inner loop, and inkRight >= 0
        // then ends the outer one.
        for (int x = shown.width() - 1; x >= 0 && inkRight < 0; --x) {
            for (int y = 0; y < shown.height(); ++y) {
                if (qGray(shown.pixel(x, y)) < 128) {
                    inkRight = x;
                    break;
                }
            }
        }
        QVERIFY2(inkRight >= 0, qPrintable(caption->text()));
        // Device pixels become logical ones: inkRight 119 at ratio 2 ends 60 into the caption, so
        // with x 10 the lamp must start at 74 or later.
        const double inkEnd = caption->x() + (inkRight + 1) / shown.devicePixelRatio();
        QVERIFY2(inkEnd + 4 <= image->x(), qPrintable(QStringLiteral("%1 ends at %2, its lamp starts at %3")
                                                           .arg(caption->text())
                                                           .arg(inkEnd)
                                                           .arg(image->x())));
    }
    QCOMPARE(lamps, language == QLatin1String("-1") ? 17 : 14);
}

int main(int argc, char **argv)
{
    // A screen scaled by 2, as on a high-density display.
    qputenv("QT_SCALE_FACTOR", "2");
    // Qt reads the scale factor while the application is constructed, so it must be set by now.
    QApplication app(argc, argv);
    tst_StatusScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statusscale.moc"
