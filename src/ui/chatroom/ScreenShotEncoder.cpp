#include "ScreenShotEncoder.h"

#include "ChatHtmlSanitizer.h"

#include <QBuffer>

#include <cmath>

namespace {

const char kPrefix[] = "<img src=\"data:image/jpeg;base64,";
const char kSuffix[] = "\"/>";

int base64Length(int bytes)
{
    return (bytes + 2) / 3 * 4;
}

} // namespace

QByteArray ScreenShotEncoder::jpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "JPG", quality))
        return QByteArray();
    return bytes;
}

QString ScreenShotEncoder::fragment(const QByteArray &jpeg)
{
    return QLatin1String(kPrefix) + QString::fromLatin1(jpeg.toBase64()) + QLatin1String(kSuffix);
}

int ScreenShotEncoder::chatBody(int jpegBytes)
{
    const int tag = int(sizeof(kPrefix) - 1 + sizeof(kSuffix) - 1) + base64Length(jpegBytes);
    return base64Length(EditorMarkup + tag);
}

bool ScreenShotEncoder::fits(const QSize &size, int jpegBytes, int budget)
{
    return jpegBytes > 0 && chatBody(jpegBytes) <= budget
           && size.width() <= ChatHtmlSanitizer::MaxImageSide
           && size.height() <= ChatHtmlSanitizer::MaxImageSide;
}

ScreenShotEncoder::Result ScreenShotEncoder::fit(const QImage &image, const QByteArray &encoded,
                                                 int budget, const Encode &encode)
{
    Result result;
    if (image.isNull() || encoded.isEmpty())
        return result;
    auto accept = [&](const QByteArray &jpeg, const QSize &size) {
        result.status = Fits;
        result.jpeg = jpeg;
        result.size = size;
        return result;
    };
    if (fits(image.size(), encoded.size(), budget))
        return accept(encoded, image.size());
    for (const int quality : {90, ScaledQuality}) {
        const QByteArray jpeg = encode(image, quality);
        if (jpeg.isEmpty())
            return result;
        if (fits(image.size(), jpeg.size(), budget))
            return accept(jpeg, image.size());
    }
    // Each step scales the one before: the sizes are those of the whole image times ScaleStep,
    // ScaleStep², ..., and every step costs less than the last.
    QImage scaled = image;
    for (double scale = ScaleStep;; scale *= ScaleStep) {
        const QSize size(int(std::lround(image.width() * scale)),
                         std::max(1, int(std::lround(image.height() * scale))));
        if (size.width() < MinWidth) {
            result.status = TooLarge;
            return result;
        }
        scaled = scaled.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QByteArray jpeg = encode(scaled, ScaledQuality);
        if (jpeg.isEmpty())
            return result;
        if (fits(size, jpeg.size(), budget))
            return accept(jpeg, size);
    }
}
