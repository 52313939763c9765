// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/vcl/classes.h"

#include <algorithm>

#include "src/vcl/sysutils.h"
#include "src/vcl/widgetset.h"

namespace vcl {

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) {
        auto& list = owner_->components_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TComponent::DestroyComponents() {
    // A component may take others with it (a menu item its sub-items), so take them one at a
    // time from the end of what is left.
    while (!components_.empty()) delete components_.back();
}

void TComponent::setName(const std::string& name) {
    name_ = name;
    nameChanged();
}

TComponent* TComponent::getComponent(int index) const {
    if (index < 0 || index >= getComponentCount()) throw EListError(index);
    return components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
    for (auto* c : components_)
        if (SameText(c->name_, AName)) return c;
    return nullptr;
}

namespace {
bool ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
int lowerAscii(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}
}  // namespace

int CompareText(const std::string& a, const std::string& b) {
    if (ascii(a) && ascii(b)) {
        std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            int d = lowerAscii(a[i]) - lowerAscii(b[i]);
            if (d != 0) return d < 0 ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    int d = ws::compareText(a, b);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() == b.size() && a == b) return true;
    return CompareText(a, b) == 0;
}

int TStrings::Add(const std::string& S) {
    int at = GetCount();
    Insert(at, S);
    return at;
}

int TStrings::IndexOf(const std::string& S) const {
    int n = GetCount();
    for (int i = 0; i < n; ++i)
        if (SameText(Get(i), S)) return i;
    return -1;
}

void TStringList::Insert(int Index, const std::string& S) {
    if (Index < 0 || Index > GetCount()) throw EListError(Index);
    items_.insert(items_.begin() + Index, S);
}

void TStringList::Delete(int Index) {
    if (Index < 0 || Index >= GetCount()) return;
    items_.erase(items_.begin() + Index);
}

std::string TStringList::Get(int Index) const {
    if (Index < 0 || Index >= GetCount()) throw EListError(Index);
    return items_[static_cast<std::size_t>(Index)];
}

void TStringList::Put(int Index, const std::string& S) {
    if (Index < 0 || Index >= GetCount()) throw EListError(Index);
    items_[static_cast<std::size_t>(Index)] = S;
}

}  // namespace vcl
