// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The common controls the program uses: the progress bar.

#include "src/vcl/controls.h"

namespace vcl {

// A bar that fills from Min to Max as Position moves; Position stays between them.
class TProgressBar : public TControl {
    int getMin() const { return min_; }
    void setMin(int v);
    int getMax() const { return max_; }
    void setMax(int v);
    int getPosition() const { return position_; }
    void setPosition(int v);

  public:
    explicit TProgressBar(TComponent* AOwner);

    Property<&TProgressBar::getMin, &TProgressBar::setMin> Min{this};
    Property<&TProgressBar::getMax, &TProgressBar::setMax> Max{this};
    Property<&TProgressBar::getPosition, &TProgressBar::setPosition> Position{this};

  private:
    void apply();
    int min_ = 0, max_ = 100, position_ = 0;
};

}  // namespace vcl
