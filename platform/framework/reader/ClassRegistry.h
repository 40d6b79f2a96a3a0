#pragma once
// The component classes that form descriptions may name: the framework's own controls, TButton
// and TPanel.

#include "framework/Component.h"

#include <functional>
#include <string_view>

class TPropertyTable;

struct TComponentClass
{
    // Makes a component of the class, owned by Owner.
    std::function<TComponent*(TComponent* Owner)> Create;
    // What a description may set on it.
    const TPropertyTable* Properties = nullptr;
};

// The class known under Name, or null.
const TComponentClass* FindComponentClass(std::string_view Name);
