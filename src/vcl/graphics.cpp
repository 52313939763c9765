#include "graphics.h"

#include <QFile>
#include <QImage>
#include <fstream>
#include <iterator>

namespace vcl {

namespace {

QString resourcePath(const std::string& name) {
    return QStringLiteral(":/resources/") + QString::fromUtf8(name.c_str());
}

bool isSvg(const std::string& data) {
    auto start = data.find_first_not_of(" \t\r\n");
    return start != std::string::npos &&
           (data.compare(start, 4, "<svg") == 0 || data.compare(start, 5, "<?xml") == 0);
}

// A picture Qt can read: SVG, or a raster format it knows.
bool readable(const std::string& data) {
    if (data.empty()) return false;
    if (isSvg(data)) return data.find("<svg") != std::string::npos;
    QImage image;
    return image.loadFromData(reinterpret_cast<const uchar*>(data.data()),
                              static_cast<int>(data.size()));
}

}  // namespace

bool HasResource(const std::string& ResName) {
    return QFile::exists(resourcePath(ResName));
}

void TIcon::LoadFromFile(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw EInvalidGraphic("Cannot open file \"" + FileName + "\"");
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!readable(data)) throw EInvalidGraphic("Invalid icon image");
    take(std::move(data));
}

void TIcon::LoadFromResourceName(const std::string& ResName) {
    QFile file(resourcePath(ResName));
    if (!file.open(QIODevice::ReadOnly)) throw EResNotFound("Resource " + ResName + " not found");
    QByteArray bytes = file.readAll();
    std::string data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!readable(data)) throw EInvalidGraphic("Invalid icon image");
    take(std::move(data));
}

void TIcon::Assign(const TIcon* Source) {
    take(Source ? Source->data_ : std::string());
}

void TIcon::take(std::string data) {
    data_ = std::move(data);
    if (OnChange) OnChange(nullptr);
}

}  // namespace vcl
