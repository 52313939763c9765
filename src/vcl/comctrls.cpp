// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/comctrls.h"

#include <algorithm>

#include "src/vcl/widgetset.h"

namespace vcl {

TProgressBar::TProgressBar(TComponent* AOwner)
    : TControl(
          AOwner,
          [](ws::Events& events) -> std::unique_ptr<ws::Control> {
              return ws::createProgressBar(events);
          },
          true) {
    // Sends the default range and position, so that the backend agrees with the fields from the
    // start.
    apply();
}

void TProgressBar::setMin(int v) {
    min_ = v;
    // Raising Min past Max pulls Max up with it, because std::clamp in apply() needs min_ <= max_:
    // from 0 to 100, setMin(150) gives 150 to 150.
    max_ = std::max(max_, v);
    apply();
}

void TProgressBar::setMax(int v) {
    max_ = v;
    min_ = std::min(min_, v);
    apply();
}

void TProgressBar::setPosition(int v) {
    if (v == position_) return;
    position_ = v;
    apply();
}

void TProgressBar::apply() {
    position_ = std::clamp(position_, min_, max_);
    auto& bar = static_cast<ws::ProgressBar&>(*Backend());
    bar.setRange(min_, max_);
    bar.setPosition(position_);
}

}  // namespace vcl
