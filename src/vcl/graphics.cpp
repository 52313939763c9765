// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/graphics.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "src/vcl/widgetset.h"

namespace vcl {

bool HasResource(const std::string& ResName) {
    return ws::resource(ResName).has_value();
}

void TIcon::LoadFromFile(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw EInvalidGraphic("Cannot open file \"" + FileName + "\"");
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!ws::isPicture(data)) throw EInvalidGraphic("Invalid icon image");
    take(std::move(data));
}

void TIcon::LoadFromResourceName(const std::string& ResName) {
    std::optional<std::string> data = ws::resource(ResName);
    if (!data) throw EResNotFound("Resource " + ResName + " not found");
    if (!ws::isPicture(*data)) throw EInvalidGraphic("Invalid icon image");
    take(std::move(*data));
}

void TIcon::Assign(const TIcon* Source) {
    take(Source ? Source->data_ : std::string());
}

void TIcon::take(std::string data) {
    data_ = std::move(data);
    if (OnChange) OnChange(nullptr);
}

}  // namespace vcl
