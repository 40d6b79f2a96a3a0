#pragma once
// What a form class publishes to its description: the fields that receive the components the
// description makes, and the handlers that its events may name. A form class builds its table
// once and returns it from Published():
//
//   const TPublishedTable& TForm1::Published() const
//   {
//       static const TPublishedTable table = TPublished<TForm1>("TForm1")
//           .Field("Button1", &TForm1::Button1)
//           .Field("Button2", &TForm1::Button2)
//           .Handler("FormCreate", &TForm1::FormCreate)
//           .Handler("Button1Click", &TForm1::Button1Click)
//           .Handler("Button2Click", &TForm1::Button2Click);
//       return table;
//   }
//
// The class name is the one the description's root object names; the description itself is the
// resource of that name in capitals (see FormReader.h).

#include "framework/Events.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class TForm;

class TPublishedTable
{
public:
    explicit TPublishedTable(std::string ClassName) : FClassName(std::move(ClassName)) {}

    const std::string& ClassName() const { return FClassName; }

    struct TField
    {
        std::string Name;
        // Puts Component into this field of Form; false when the field cannot hold its class.
        std::function<bool(TForm& Form, TComponent* Component)> Assign;
    };
    // Makes the handler's event for one form.
    using THandler = std::function<TNotifyEvent(TForm& Form)>;

    const std::vector<TField>& Fields() const { return FFields; }
    // The field or the handler of this name, or null.
    const TField* FindField(std::string_view Name) const
    {
        for (const TField& field : FFields)
            if (field.Name == Name)
                return &field;
        return nullptr;
    }
    const THandler* FindHandler(std::string_view Name) const
    {
        const auto found = FHandlers.find(Name);
        return found == FHandlers.end() ? nullptr : &found->second;
    }

protected:
    void AddField(TField Field) { FFields.push_back(std::move(Field)); }
    void AddHandler(std::string Name, THandler Handler) { FHandlers.insert_or_assign(std::move(Name), std::move(Handler)); }

private:
    std::string FClassName;
    std::vector<TField> FFields;
    std::map<std::string, THandler, std::less<>> FHandlers;
};

template <typename T>
class TPublished : public TPublishedTable
{
public:
    explicit TPublished(std::string ClassName) : TPublishedTable(std::move(ClassName))
    {
        static_assert(std::is_base_of_v<TForm, T>, "forms publish fields and handlers");
    }

    // A pointer to a component: the component of this name goes into it.
    template <typename C>
    TPublished& Field(std::string Name, C* T::*Member)
    {
        static_assert(std::is_base_of_v<TComponent, C>, "a published field holds a component");
        AddField({std::move(Name), [Member](TForm& Form, TComponent* Component) {
                      C* const typed = dynamic_cast<C*>(Component);
                      if (!typed)
                          return false;
                      static_cast<T&>(Form).*Member = typed;
                      return true;
                  }});
        return *this;
    }

    // A method taking the event's Sender: events that name it call it on the form.
    TPublished& Handler(std::string Name, void (T::*Method)(TObject* Sender))
    {
        AddHandler(std::move(Name), [Method](TForm& Form) -> TNotifyEvent {
            T* const form = &static_cast<T&>(Form);
            return [form, Method](TObject* Sender) { (form->*Method)(Sender); };
        });
        return *this;
    }
};
