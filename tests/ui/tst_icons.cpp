// The pictures look the same whether they come from the drawings made at
// build time or from their SVG files, in every mode a widget asks for, and at
// sizes the build did not draw.

#include "ui/Icons.h"

#include <QApplication>
#include <QImage>
#include <QTest>

using namespace veltar;

class tst_Icons : public QObject {
    Q_OBJECT

private slots:
    void sameAsTheSvgFile_data();
    void sameAsTheSvgFile();
    void unknownNameHasNoPicture();
};

void tst_Icons::sameAsTheSvgFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("side");
    QTest::addColumn<QIcon::Mode>("mode");
    // Drawn at build time: the window manager's sizes of the program's icon,
    // the toolbar's at scale 1 and 2.
    for (int side : {16, 32, 64, 128})
        QTest::addRow("program %d", side) << "program" << side << QIcon::Normal;
    for (const char *name : {"port", "monitor", "console", "checkmark", "download", "eeprom", "exit"}) {
        QTest::addRow("%s 40", name) << name << 40 << QIcon::Normal;
        QTest::addRow("%s 80", name) << name << 80 << QIcon::Normal;
    }
    QTest::addRow("exit 40 hovered") << "exit" << 40 << QIcon::Active;
    QTest::addRow("exit 40 disabled") << "exit" << 40 << QIcon::Disabled;
    QTest::addRow("port 40 selected") << "port" << 40 << QIcon::Selected;
    // Not drawn at build time: from the SVG file.
    QTest::addRow("port 50 (scale 1.25)") << "port" << 50 << QIcon::Normal;
    QTest::addRow("program 48") << "program" << 48 << QIcon::Normal;
    QTest::addRow("lamp-red 32") << "lamp-red" << 32 << QIcon::Normal;
}

void tst_Icons::sameAsTheSvgFile()
{
    QFETCH(QString, name);
    QFETCH(int, side);
    QFETCH(QIcon::Mode, mode);
    const QSize size(side, side);
    const QIcon picture = PictureIcon(name);
    const QIcon svg(QStringLiteral(":/icons/%1.svg").arg(name));
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.actualSize(size, mode), svg.actualSize(size, mode));
    const QImage expected = svg.pixmap(size, 1.0, mode).toImage();
    const QImage actual = picture.pixmap(size, 1.0, mode).toImage();
    QCOMPARE(actual.size(), size);
    QCOMPARE(actual.convertToFormat(expected.format()), expected);
    // On a screen of scale 2 a 40-pixel icon is drawn from 80 pixels.
    const QPixmap scaled = picture.pixmap(size / 2, 2.0, mode);
    QCOMPARE(scaled.devicePixelRatio(), 2.0);
    QCOMPARE(scaled.size(), size);
}

void tst_Icons::unknownNameHasNoPicture()
{
    QVERIFY(PictureIcon(QStringLiteral("no-such-picture")).isNull());
    QVERIFY(ToolbarIcon(QStringLiteral("lamp-red")).isNull());
}

QTEST_MAIN(tst_Icons)
#include "tst_icons.moc"
