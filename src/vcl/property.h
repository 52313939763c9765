// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// C++Builder's __property in standard C++. A property is a member object that reads through its
// owner's getter and writes through its setter, so form code reads as it does in the VCL:
//
//     OKBtn->ModalResult = mrOk;
//     std::string typed = password->Text;
//     if (compFiles->Selected[i]) ...
//
// A property is not a value: `auto x = edit->Text` does not compile (the property cannot be
// copied), which keeps anyone from holding on to a proxy. Take the value with a typed variable
// or `.get()`. Comparisons and string concatenation work on the property directly.
//
// Set<E> is the VCL's set type with C++Builder's `<<` for building it:
//     MessageDlg(text, mtError, TMsgDlgButtons() << mbOK << mbCancel, 0);

#include <bitset>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace vcl {

namespace detail {

template <class F>
struct Getter;
template <class C, class R>
struct Getter<R (C::*)() const> {
    using Owner = C;
    using Value = std::remove_cvref_t<R>;
};

template <class F>
struct IndexedGetter;
template <class C, class R>
struct IndexedGetter<R (C::*)(int) const> {
    using Owner = C;
    using Value = std::remove_cvref_t<R>;
};

struct PropertyTag {};
template <class U>
inline constexpr bool isProperty = std::is_base_of_v<PropertyTag, U>;

// The operators every readable property shares. P has get(); V is its value type.
template <class P, class V>
class ValueOps : public PropertyTag {
  public:
    template <class U>
    requires(!isProperty<U>) friend auto operator==(const P& a, const U& b)
        -> decltype(std::declval<const V&>() == b) {
        return a.get() == b;
    }
    template <class U>
    requires isProperty<U>
    friend auto operator==(const P& a, const U& b)
        -> decltype(std::declval<const V&>() == b.get()) {
        return a.get() == b.get();
    }
    template <class U>
    requires(!isProperty<U>) friend auto operator+(const P& a, const U& b)
        -> decltype(std::declval<const V&>() + b) {
        return a.get() + b;
    }
    template <class U>
    requires(!isProperty<U>) friend auto operator+(const U& a, const P& b)
        -> decltype(a + std::declval<const V&>()) {
        return a + b.get();
    }
    template <class U>
    requires isProperty<U>
    friend auto operator+(const P& a, const U& b) -> decltype(std::declval<const V&>() + b.get()) {
        return a.get() + b.get();
    }
    // Indexing a text property gives a character by value (the text itself is a temporary).
    template <class I>
    auto operator[](I i) const -> std::remove_cvref_t<decltype(std::declval<const V&>()[i])> {
        return static_cast<const P&>(*this).get()[i];
    }
    // A property holding a pointer reads through to the object: `Menu->Items`.
    V operator->() const requires std::is_pointer_v<V> {
        return static_cast<const P&>(*this).get();
    }
};

}  // namespace detail

// A read-write property: Get is `T (Owner::*)() const`, Set is `void (Owner::*)(T)` or
// `void (Owner::*)(const T&)`. The getter and setter may be private and may be virtual.
template <auto Get, auto Set>
class Property
    : public detail::ValueOps<Property<Get, Set>, typename detail::Getter<decltype(Get)>::Value> {
  public:
    using Owner = typename detail::Getter<decltype(Get)>::Owner;
    using Value = typename detail::Getter<decltype(Get)>::Value;

    explicit Property(Owner* owner) : owner_(owner) {}
    Property(const Property&) = delete;

    // Assigning one property to another copies the value, never the binding.
    Property& operator=(const Property& other) {
        (owner_->*Set)(other.get());
        return *this;
    }
    template <class U>
    requires std::is_constructible_v<Value, U&&> Property& operator=(U&& v) {
        (owner_->*Set)(Value(std::forward<U>(v)));
        return *this;
    }
    template <class U>
    Property& operator+=(const U& v) {
        (owner_->*Set)(Value(get() + v));
        return *this;
    }
    template <class U>
    Property& operator-=(const U& v) {
        (owner_->*Set)(Value(get() - v));
        return *this;
    }

    Value get() const { return (owner_->*Get)(); }
    operator Value() const { return get(); }

  private:
    Owner* owner_;
};

template <auto Get>
class ReadOnlyProperty : public detail::ValueOps<ReadOnlyProperty<Get>,
                                                 typename detail::Getter<decltype(Get)>::Value> {
  public:
    using Owner = typename detail::Getter<decltype(Get)>::Owner;
    using Value = typename detail::Getter<decltype(Get)>::Value;

    explicit ReadOnlyProperty(Owner* owner) : owner_(owner) {}
    ReadOnlyProperty(const ReadOnlyProperty&) = delete;
    ReadOnlyProperty& operator=(const ReadOnlyProperty&) = delete;

    Value get() const { return (owner_->*Get)(); }
    operator Value() const { return get(); }

  private:
    Owner* owner_;
};

// An array property: `Selected[i]`, `Strings[i]`. Get is `T (Owner::*)(int) const`, Set is
// `void (Owner::*)(int, T)`; pass nullptr as Set for a read-only one.
template <auto Get, auto Set = nullptr>
class IndexedProperty {
  public:
    using Owner = typename detail::IndexedGetter<decltype(Get)>::Owner;
    using Value = typename detail::IndexedGetter<decltype(Get)>::Value;

    class Ref : public detail::ValueOps<Ref, Value> {
      public:
        Ref(Owner* owner, int index) : owner_(owner), index_(index) {}
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref& other) {
            set(other.get());
            return *this;
        }
        template <class U>
        requires std::is_constructible_v<Value, U&&> Ref& operator=(U&& v) {
            set(Value(std::forward<U>(v)));
            return *this;
        }
        Value get() const { return (owner_->*Get)(index_); }
        operator Value() const { return get(); }

      private:
        void set(const Value& v) {
            static_assert(!std::is_same_v<decltype(Set), std::nullptr_t>, "read-only property");
            if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>) (owner_->*Set)(index_, v);
        }
        Owner* owner_;
        int index_;
    };

    explicit IndexedProperty(Owner* owner) : owner_(owner) {}
    IndexedProperty(const IndexedProperty&) = delete;
    IndexedProperty& operator=(const IndexedProperty&) = delete;

    Ref operator[](int index) const { return Ref(owner_, index); }

  private:
    Owner* owner_;
};

// The VCL's set of enumerators. Enumerators must be small non-negative values (below N).
template <class E, std::size_t N = 32>
class Set {
  public:
    Set() = default;
    Set(std::initializer_list<E> items) {
        for (E e : items) bits_.set(index(e));
    }

    Set& operator<<(E e) {
        bits_.set(index(e));
        return *this;
    }
    Set& operator>>(E e) {
        bits_.reset(index(e));
        return *this;
    }
    bool Contains(E e) const { return bits_.test(index(e)); }
    bool Empty() const { return bits_.none(); }
    void Clear() { bits_.reset(); }

    Set operator+(const Set& o) const { return Set(bits_ | o.bits_); }
    Set operator*(const Set& o) const { return Set(bits_ & o.bits_); }
    Set operator-(const Set& o) const { return Set(bits_ & ~o.bits_); }
    bool operator==(const Set& o) const = default;

  private:
    explicit Set(std::bitset<N> b) : bits_(b) {}
    static std::size_t index(E e) { return static_cast<std::size_t>(e); }
    std::bitset<N> bits_;
};

// A method of an object as an event handler, as C++Builder's __closure:
//     OKBtn->OnClick = closure(this, &TPasswordDlg::OKBtnClick);
template <class Obj, class C, class R, class... A>
requires std::is_base_of_v<C, Obj> std::function<R(A...)> closure(Obj* self, R (C::*method)(A...)) {
    return [self, method](A... args) -> R { return (self->*method)(std::forward<A>(args)...); };
}

}  // namespace vcl
