#include "framework/reader/ClassRegistry.h"

#include "framework/Button.h"
#include "framework/Panel.h"

#include <array>
#include <utility>

namespace {

// The entry of class T: T has a constructor taking the owner, and a static ClassProperties().
template <typename T>
TComponentClass ComponentClassOf()
{
    return TComponentClass{[](TComponent* Owner) -> TComponent* { return new T(Owner); }, &T::ClassProperties()};
}

} // namespace

const TComponentClass* FindComponentClass(std::string_view Name)
{
    static const std::array<std::pair<std::string_view, TComponentClass>, 2> classes{{
        {"TButton", ComponentClassOf<TButton>()},
        {"TPanel", ComponentClassOf<TPanel>()},
    }};
    for (const auto& [name, componentClass] : classes)
        if (name == Name)
            return &componentClass;
    return nullptr;
}
