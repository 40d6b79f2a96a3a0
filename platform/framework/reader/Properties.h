#pragma once
// Property tables: how a form description sets a component's properties by name. Each class that
// descriptions may hold publishes one table, on top of its base class's table:
//
//   const TPropertyTable& TButton::ClassProperties()
//   {
//       static const TPropertyTable table = TProperties<TButton>(&TWinControl::ClassProperties())
//           .Text("Caption", &TButton::SetCaption)
//           .Event("OnClick", &TButton::SetOnClick);
//       return table;
//   }
//
// A setter is a member function or any callable taking the object and the converted value.

#include "framework/Color.h"
#include "framework/Component.h"
#include "framework/Exception.h"
#include "framework/Font.h"
#include "framework/reader/FormDescription.h"
#include "framework/Events.h"
#include "framework/Set.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A described value that a property cannot take. The message says what the property takes; the
// reader adds where the value stands.
class EPropertyValueError : public Exception
{
public:
    using Exception::Exception;
};

class TPropertyTable
{
public:
    // Sets the property on a component of the table's class from a value of a description.
    using TValueSetter = std::function<void(TComponent& Component, const TDescribedValue& Value)>;
    // Gives the event of a component of the table's class its handler.
    using TEventSetter = std::function<void(TComponent& Component, TNotifyEvent Handler)>;

    // One of the two is set: an event takes the name of a handler, every other property a value.
    struct TProperty
    {
        TValueSetter SetValue;
        TEventSetter SetEvent;
    };

    // The property with this name (a dotted path such as "Font.Name") in this table or a base
    // table; null when there is none.
    const TProperty* Find(std::string_view Path) const;

protected:
    explicit TPropertyTable(const TPropertyTable* Base) : FBase(Base) {}
    void Add(std::string Path, TProperty Property) { FProperties.insert_or_assign(std::move(Path), std::move(Property)); }

private:
    const TPropertyTable* FBase;
    std::map<std::string, TProperty, std::less<>> FProperties;
};

// Conversions of described values; each throws EPropertyValueError for a value of the wrong kind.
int IntegerValue(const TDescribedValue& Value);
bool BooleanValue(const TDescribedValue& Value);
const std::string& TextValue(const TDescribedValue& Value);
TColor ColorValue(const TDescribedValue& Value);
TFontCharset CharsetValue(const TDescribedValue& Value);
// The value of the identifier among Names.
int EnumerationValue(const TDescribedValue& Value, const std::vector<std::pair<std::string, int>>& Names);
// The values of the set's members among Names.
std::vector<int> SetValue(const TDescribedValue& Value, const std::vector<std::pair<std::string, int>>& Names);

// Builds the table of class T. Objects given to its setters are of class T or derived from it.
template <typename T>
class TProperties : public TPropertyTable
{
public:
    template <typename E>
    using TNames = std::initializer_list<std::pair<const char*, E>>;

    explicit TProperties(const TPropertyTable* Base = nullptr) : TPropertyTable(Base) {}

    template <typename Setter>
    TProperties& Integer(std::string Path, Setter Assign)
    {
        return Converted<IntegerValue>(std::move(Path), std::move(Assign));
    }
    template <typename Setter>
    TProperties& Boolean(std::string Path, Setter Assign)
    {
        return Converted<BooleanValue>(std::move(Path), std::move(Assign));
    }
    template <typename Setter>
    TProperties& Text(std::string Path, Setter Assign)
    {
        return Converted<TextValue>(std::move(Path), std::move(Assign));
    }
    template <typename Setter>
    TProperties& Color(std::string Path, Setter Assign)
    {
        return Converted<ColorValue>(std::move(Path), std::move(Assign));
    }
    template <typename Setter>
    TProperties& Charset(std::string Path, Setter Assign)
    {
        return Converted<CharsetValue>(std::move(Path), std::move(Assign));
    }
    // An enumeration, each value under its name.
    template <typename E, typename Setter>
    TProperties& Enumeration(std::string Path, Setter Assign, TNames<E> Names)
    {
        return Value(std::move(Path), [Assign, names = NameList(Names)](T& Object, const TDescribedValue& V) {
            std::invoke(Assign, Object, static_cast<E>(EnumerationValue(V, names)));
        });
    }
    // A TSet of an enumeration, each member under its name.
    template <typename E, typename Setter>
    TProperties& Set(std::string Path, Setter Assign, TNames<E> Names)
    {
        return Value(std::move(Path), [Assign, names = NameList(Names)](T& Object, const TDescribedValue& V) {
            TSet<E> set;
            for (const int member : SetValue(V, names))
                set.Include(static_cast<E>(member));
            std::invoke(Assign, Object, set);
        });
    }
    // An event: the description names a handler that the form publishes.
    template <typename Setter>
    TProperties& Event(std::string Path, Setter Assign)
    {
        Add(std::move(Path), TProperty{{}, [Assign](TComponent& Component, TNotifyEvent Handler) {
                                           std::invoke(Assign, static_cast<T&>(Component), std::move(Handler));
                                       }});
        return *this;
    }

private:
    // A property whose described value Convert turns into what Assign takes.
    template <auto Convert, typename Setter>
    TProperties& Converted(std::string Path, Setter Assign)
    {
        return Value(std::move(Path), [Assign](T& Object, const TDescribedValue& V) { std::invoke(Assign, Object, Convert(V)); });
    }

    template <typename Apply>
    TProperties& Value(std::string Path, Apply Convert)
    {
        Add(std::move(Path), TProperty{[Convert](TComponent& Component, const TDescribedValue& V) { Convert(static_cast<T&>(Component), V); },
                                       {}});
        return *this;
    }

    template <typename E>
    static std::vector<std::pair<std::string, int>> NameList(TNames<E> Names)
    {
        std::vector<std::pair<std::string, int>> list;
        for (const auto& [name, value] : Names)
            list.emplace_back(name, static_cast<int>(value));
        return list;
    }
};
