#include "framework/ClassRegistry.h"

#include "framework/Button.h"
#include "framework/Panel.h"

#include <map>

namespace {

std::map<std::string, TComponentClass, std::less<>>& Classes()
{
    static std::map<std::string, TComponentClass, std::less<>> classes{
        {"TButton", ComponentClassOf<TButton>()},
        {"TPanel", ComponentClassOf<TPanel>()},
    };
    return classes;
}

} // namespace

void RegisterComponentClass(const std::string& Name, TComponentClass Class)
{
    Classes().insert_or_assign(Name, std::move(Class));
}

const TComponentClass* FindComponentClass(std::string_view Name)
{
    const auto& classes = Classes();
    const auto found = classes.find(Name);
    return found == classes.end() ? nullptr : &found->second;
}
