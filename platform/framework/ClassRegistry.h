#pragma once
// The component classes that form descriptions may name. The framework's own controls (TButton,
// TPanel) are known from the start; a program makes its own known with one line each, before
// the first form that holds one is created:
//
//   RegisterClass<TMyPanel>("TMyPanel");
//
// T must have a constructor taking the owner, and a static ClassProperties() (inherited from
// its base class unless it adds properties of its own).

#include "framework/Component.h"

#include <functional>
#include <string>
#include <string_view>

class TPropertyTable;

struct TComponentClass
{
    // Makes a component of the class, owned by Owner.
    std::function<TComponent*(TComponent* Owner)> Create;
    // What a description may set on it.
    const TPropertyTable* Properties = nullptr;
};

// Makes the class known under Name; a second registration under the same name replaces the first.
void RegisterComponentClass(const std::string& Name, TComponentClass Class);

// The class known under Name, or null.
const TComponentClass* FindComponentClass(std::string_view Name);

// The entry of class T.
template <typename T>
TComponentClass ComponentClassOf()
{
    return TComponentClass{[](TComponent* Owner) -> TComponent* { return new T(Owner); }, &T::ClassProperties()};
}

template <typename T>
void RegisterClass(const std::string& Name)
{
    RegisterComponentClass(Name, ComponentClassOf<T>());
}
