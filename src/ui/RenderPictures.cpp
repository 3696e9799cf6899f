// Build step: draws an SVG picture at given sizes as Qt's SVG icon engine
// draws it for an icon (the picture's own size scaled to fit the size asked
// for, on a transparent premultiplied ARGB32 image), so that the program can
// show those sizes without loading the SVG renderer. Each size is written to
// PREFIX-<size>.argb: width and height (32-bit, little-endian), then the
// image's pixels row by row, as the machine stores them.
//   veltar_render_pictures PICTURE.svg PREFIX SIZE...

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PICTURE.svg PREFIX SIZE...\n", argv[0]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        QSize size = renderer.defaultSize();
        size.scale(side, side, Qt::KeepAspectRatio);
        if (side <= 0 || size.isEmpty()) {
            std::fprintf(stderr, "%s: no picture of size %s\n", argv[0], argv[i]);
            return 2;
        }
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();

        const QString path = QString::fromLocal8Bit(argv[2]) + QLatin1Char('-') + QString::number(side)
                             + QStringLiteral(".argb");
        QFile out(path);
        quint32 header[2] = {qToLittleEndian(quint32(size.width())), qToLittleEndian(quint32(size.height()))};
        bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                       && out.write(reinterpret_cast<const char *>(header), sizeof header) == qint64(sizeof header);
        for (int y = 0; written && y < image.height(); ++y) {
            const qint64 row = qint64(image.width()) * 4;
            written = out.write(reinterpret_cast<const char *>(image.constScanLine(y)), row) == row;
        }
        if (!written || !out.flush()) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], qPrintable(path), qPrintable(out.errorString()));
            return 1;
        }
    }
    return 0;
}
