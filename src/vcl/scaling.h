// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A form's numbers against the screen's pixels: the ratio num/den by which a form's designed
// pixels become the pixels the backend shows (Screen->PixelsPerInch over the form's
// PixelsPerInch while the form is Scaled; 1 otherwise). The components keep the designed numbers;
// only what crosses into the backend, and what comes back from it, goes through a Scale.

#include <cstdint>

namespace vcl::detail {

struct Scale {
    int num = 1, den = 1;

    bool identity() const { return num == den; }

    // Designed pixels to shown ones, rounded half away from zero as MulDiv rounds (a font's
    // negative height stays negative).
    int toShown(int v) const { return mulDiv(v, num, den); }
    // Shown pixels to designed ones, to the nearest.
    int toDesigned(int v) const { return mulDiv(v, den, num); }
    // Shown to designed, never less: a size the backend needs is not cut short.
    int toDesignedAtLeast(int v) const { return ceilDiv(std::int64_t{v} * den, num); }
    // Shown to designed, never more: a size the backend has room for is not overshot.
    int toDesignedAtMost(int v) const { return floorDiv(std::int64_t{v} * den, num); }

    // A rectangle by its edges, so that controls that touch in the design still touch.
    template <class R>
    R toShownRect(const R& r) const {
        R out = r;
        out.left = toShown(r.left);
        out.top = toShown(r.top);
        out.width = toShown(r.left + r.width) - out.left;
        out.height = toShown(r.top + r.height) - out.top;
        return out;
    }
    // A part of the screen in designed pixels: the largest that lies inside it.
    template <class R>
    R toDesignedInside(const R& r) const {
        R out = r;
        out.left = ceilDiv(std::int64_t{r.left} * den, num);
        out.top = ceilDiv(std::int64_t{r.top} * den, num);
        out.width = toDesignedAtMost(r.left + r.width) - out.left;
        out.height = toDesignedAtMost(r.top + r.height) - out.top;
        return out;
    }

    friend bool operator==(const Scale& a, const Scale& b) {
        return std::int64_t{a.num} * b.den == std::int64_t{b.num} * a.den;
    }

  private:
    static int mulDiv(int v, int n, int d) {
        if (n == d || d == 0) return v;
        std::int64_t p = std::int64_t{v} * n;
        std::int64_t half = d / 2;
        return static_cast<int>(p >= 0 ? (p + half) / d : -((-p + half) / d));
    }
    static int floorDiv(std::int64_t p, std::int64_t d) {
        if (d == 0) return static_cast<int>(p);
        std::int64_t q = p / d;
        if ((p % d != 0) && ((p < 0) != (d < 0))) --q;
        return static_cast<int>(q);
    }
    static int ceilDiv(std::int64_t p, std::int64_t d) {
        if (d == 0) return static_cast<int>(p);
        return -floorDiv(-p, d);
    }
};

}  // namespace vcl::detail
