// Bitmap files checked against ImageMagick: what the writer makes, ImageMagick reads with the
// same size and pixels; what ImageMagick writes, the reader reads as ImageMagick itself does.
#include "PictureHelpers.h"
#include "support/BmpWrite.h"
#include "whiteboard/BmpFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace {

// QProcess wants an application object; the tests have no main of their own.
void EnsureApp() {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so these are
    // static rather than locals that would vanish on return.
    static int argc = 1;
    static char name[] = "bmp_tools_test";
    static char* argv[] = {name, nullptr};
    // Runs once, on the first call. An application that already exists is left in use, since Qt
    // allows only one.
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    static_cast<void>(app);
}

// Runs a tool directly (no shell); its standard output, or nothing when it failed.
std::optional<QByteArray> RunTool(const QString& program, const QStringList& args) {
    EnsureApp();
    QProcess p;
    p.start(program, args);
    // Each way to fail ends here: a program that can't be started, one still running after 120000
    // ms (two minutes), a crash, or a nonzero exit code. The failure is recorded with the tool's
    // error output, so callers need only stop.
    if (!p.waitForStarted() || !p.waitForFinished(120000) ||
        p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on.
#define REQUIRE_TOOLS()                                                                            \
    do {                                                                                           \
        if (QStandardPaths::findExecutable("convert").isEmpty() ||                                 \
            QStandardPaths::findExecutable("identify").isEmpty())                                  \
            GTEST_SKIP() << "ImageMagick (convert, identify) is not installed";                    \
    } while (0)

// The same seed gives the same picture on every run. Colours must be at least 1, because the
// palette size is a divisor below.
QImage Picture(int width, int height, int colours, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<QRgb> palette(static_cast<std::size_t>(colours));
    for (QRgb& c : palette)
        c = 0xFF000000u | (rng() & 0xFFFFFFu);
    QImage img(width, height, QImage::Format_RGB32);
    // Mixes short runs with irregular changes. For x = 7, y = 2 the index is 2 + 10 + 14 % 7 = 12,
    // which is entry 12 of 16 colours but entry 0 of 2.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, palette[(x / 3 + y * 5 + (x * y) % 7) % palette.size()]);
    return img;
}

// ImageMagick's own reading of a file, through a PNG that QImage loads.
std::optional<QImage> MagickPixels(const QString& file, const QString& png) {
    // Tests whether the tool succeeded, not what it printed: an empty output still counts as
    // success.
    if (!RunTool("convert", {file, png}))
        return std::nullopt;
    QImage img(png);
    if (img.isNull())
        return std::nullopt;
    // A PNG may load as a palette or grey image; callers get one format whatever the file held.
    return img.convertToFormat(QImage::Format_RGB32);
}

TEST(BmpWithImageMagick, ReadsEveryDepthTheWriterMakes) {
    REQUIRE_TOOLS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The colour counts of the first three pictures, 2, 16 and 200, fit the 2, 16 and 256 palette
    // entries their depths allow. The depth also keeps each case's file names apart.
    struct Case {
        int sourceDepth;
        QImage picture;
    };
    // Odd widths, so every row carries padding.
    const Case cases[] = {{1, Picture(37, 11, 2, 1)},
                          {4, Picture(29, 13, 16, 2)},
                          {8, Picture(31, 9, 200, 3)},
                          {32, Noise(33, 17)},
                          {16, Noise(1, 5)}};
    for (const Case& c : cases) {
        const QString bmp = dir.filePath(QString("ours%1.bmp").arg(c.sourceDepth));
        ASSERT_TRUE(WriteBitmapToPath(bmp.toStdString(), c.picture, c.sourceDepth));
        // The format string has no line break, so the output is compared as it stands, for example
        // "37 11".
        const auto size = RunTool("identify", {"-format", "%w %h", bmp});
        ASSERT_TRUE(size);
        EXPECT_EQ(size->toStdString(),
                  QString("%1 %2").arg(c.picture.width()).arg(c.picture.height()).toStdString());
        const auto theirs =
            MagickPixels(bmp, dir.filePath(QString("ours%1.png").arg(c.sourceDepth)));
        ASSERT_TRUE(theirs);
        // Compared without tolerance, so the noise pictures pass only if all 24 colour bits of
        // each pixel survive.
        EXPECT_TRUE(SamePixels(*theirs, c.picture)) << "depth " << c.sourceDepth;
    }
}

TEST(BmpWithImageMagick, ReaderReadsWhatImageMagickWrites) {
    REQUIRE_TOOLS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("source.png");
    ASSERT_TRUE(Picture(41, 15, 250, 4).save(source));
    const QString noisy = dir.filePath("noisy.png");
    ASSERT_TRUE(Noise(23, 7).save(noisy));
    // The format becomes a prefix of the output name, such as "BMP3:", and so selects the kind of
    // header, which the .bmp ending alone would not.
    struct Case {
        const char* name;
        QString input;
        QStringList options;
        const char* format;
        int bits;        // bits per pixel ImageMagick is expected to choose
        int compression; // 0 none, 1 run-length 8, 3 bit fields
    };
    const Case cases[] = {
        {"1 bit", source, {"-colors", "2", "-type", "palette"}, "BMP3", 1, 0},
        {"4 bits", source, {"-colors", "16", "-type", "palette"}, "BMP3", 4, 0},
        {"8 bits",
         source,
         {"-colors", "200", "-type", "palette", "-compress", "none"},
         "BMP3",
         8,
         0},
        {"8 bits RLE", source, {"-colors", "200", "-type", "palette"}, "BMP3", 8, 1},
        {"24 bits", noisy, {"-type", "truecolor"}, "BMP3", 24, 0},
        {"24 bits v5 header", noisy, {"-type", "truecolor"}, "BMP", 24, 0},
        {"32 bits bit fields", noisy, {"-alpha", "on", "-type", "truecoloralpha"}, "BMP", 32, 3},
        {"core header 24", noisy, {"-type", "truecolor"}, "BMP2", 24, 0},
        {"core header 8", source, {"-colors", "100", "-type", "palette"}, "BMP2", 8, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString bmp = dir.filePath(QString("theirs%1.bmp").arg(n));
        // The increment waits for this second name, so both files of a case share one number.
        const QString png = dir.filePath(QString("theirs%1.png").arg(n++));
        ASSERT_TRUE(RunTool("convert", QStringList{c.input} + c.options +
                                           QStringList{QString(c.format) + ":" + bmp}));
        QFile file(bmp);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_GE(bytes.size(), 30);
        // The header size follows the 14-byte file header; 12 marks the old core header.
        const bool core = bytes[14] == 12;
        // The core header stores width and height in two bytes each instead of four, which moves
        // the bit count from offset 28 to 24. The cast keeps the byte from being read as negative.
        const int bits = static_cast<std::uint8_t>(bytes[core ? 24 : 28]);
        // A core header has no compression field, so byte 30 would already be palette or pixel
        // data.
        const int compression = core ? 0 : static_cast<std::uint8_t>(bytes[30]);
        // Stops when ImageMagick chose another layout; otherwise the case could pass without
        // exercising the kind of file it names.
        ASSERT_EQ(bits, c.bits) << c.name << ": the fixture is not what it claims";
        ASSERT_EQ(compression, c.compression) << c.name << ": the fixture is not what it claims";

        const auto ours = ReadBitmapFile(bmp.toStdString());
        ASSERT_TRUE(ours) << c.name;
        // The reference is the BMP itself, not the input picture, because reducing the colours has
        // already changed the pixels.
        const auto theirs = MagickPixels(bmp, png);
        ASSERT_TRUE(theirs) << c.name;
        EXPECT_TRUE(SamePixels(*ours, *theirs)) << c.name;
    }
}

} // namespace
