// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The VCL's base classes: TObject, TComponent (ownership and names) and TStrings (the list of
// texts behind a list control's Items).

#include <functional>
#include <string>
#include <vector>

#include "src/vcl/property.h"

namespace vcl {

class TObject {
  public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    // Runs once the object is fully constructed; forms fire OnCreate here. Application's
    // CreateForm and vcl::Create call it.
    virtual void AfterConstruction() {}
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component belongs to its owner, which destroys it; destroying a component first destroys
// the components it owns, the last made first. Name is the component's name in its form (the
// control names of the program: "OKBtn", "compDirList"), also given to its backend so that
// tests can find it.
class TComponent : public TObject {
    TComponent* getOwner() const { return owner_; }
    std::string getName() const { return name_; }
    void setName(const std::string& name);
    int getComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* getComponent(int index) const;

  public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    ReadOnlyProperty<&TComponent::getOwner> Owner{this};
    Property<&TComponent::getName, &TComponent::setName> Name{this};
    ReadOnlyProperty<&TComponent::getComponentCount> ComponentCount{this};
    IndexedProperty<&TComponent::getComponent> Components{this};

    // The owned component of that name (case ignored), or nullptr.
    TComponent* FindComponent(const std::string& AName) const;
    void DestroyComponents();

  protected:
    virtual void nameChanged() {}

  private:
    TComponent* owner_;
    std::string name_;
    std::vector<TComponent*> components_;
};

// Texts compared as the VCL's AnsiCompareText / AnsiSameText do: case ignored, also outside
// ASCII (by the letters of the PC's ANSI code page, which the texts are in).
int CompareText(const std::string& a, const std::string& b);
bool SameText(const std::string& a, const std::string& b);

// An indexed list of texts. Indexes outside the list raise EListError on reading or writing an
// entry; Delete with such an index does nothing, as a list control's does.
class TStrings : public TObject {
    int getCount() const { return GetCount(); }
    std::string getString(int index) const { return Get(index); }
    void setString(int index, std::string s) { Put(index, s); }

  public:
    ReadOnlyProperty<&TStrings::getCount> Count{this};
    IndexedProperty<&TStrings::getString, &TStrings::setString> Strings{this};
    IndexedProperty<&TStrings::getString, &TStrings::setString>::Ref operator[](int index) {
        return Strings[index];
    }

    int Add(const std::string& S);  // appends; returns the new index
    virtual void Insert(int Index, const std::string& S) = 0;
    virtual void Delete(int Index) = 0;
    virtual void Clear() = 0;
    // The first entry equal to S with case ignored, or -1.
    virtual int IndexOf(const std::string& S) const;
    void BeginUpdate() { ++updating_; }
    void EndUpdate() {
        if (updating_ > 0) --updating_;
    }

  protected:
    TStrings() = default;
    virtual int GetCount() const = 0;
    virtual std::string Get(int Index) const = 0;
    virtual void Put(int Index, const std::string& S) = 0;
    bool updating() const { return updating_ > 0; }

  private:
    int updating_ = 0;
};

// TStrings on a plain vector.
class TStringList : public TStrings {
  public:
    TStringList() = default;
    void Insert(int Index, const std::string& S) override;
    void Delete(int Index) override;
    void Clear() override { items_.clear(); }

  protected:
    int GetCount() const override { return static_cast<int>(items_.size()); }
    std::string Get(int Index) const override;
    void Put(int Index, const std::string& S) override;

  private:
    std::vector<std::string> items_;
};

}  // namespace vcl
