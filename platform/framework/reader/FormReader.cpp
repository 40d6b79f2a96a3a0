#include "framework/reader/FormReader.h"

#include "framework/reader/ClassRegistry.h"
#include "framework/Form.h"
#include "framework/reader/FormDescription.h"
#include "framework/reader/Properties.h"
#include "framework/reader/Published.h"

#include <QFile>
using namespace std::string_literals;


namespace {

class DescriptionReader
{
public:
    DescriptionReader(TForm& Form, const std::string& Resource) : FForm(Form), FResource(Resource), FPublished(Form.Published()) {}

    void ReadRoot(const TDescribedObject& Root)
    {
        if (Root.ClassName != FPublished.ClassName())
            Fail(Root.Line, "the description is of class '"s + Root.ClassName + "', but the form is a "s +
                                FPublished.ClassName());
        FForm.SetName(Root.Name);
        SetProperties(FForm, TForm::ClassProperties(), Root);
        for (const TDescribedObject& child : Root.Children)
            ReadChild(child, &FForm);
        for (const TPublishedTable::TField& field : FPublished.Fields())
            if (!FForm.FindComponent(field.Name))
                Fail(Root.Line, "no component '"s + field.Name + "' for the field that "s + FPublished.ClassName() +
                                    " publishes under that name");
    }

private:
    [[noreturn]] void Fail(int Line, const std::string& What) const
    {
        throw EReadError(ReadErrorMessage(FResource, Line, What));
    }

    void ReadChild(const TDescribedObject& Object, TComponent* Container)
    {
        const TComponentClass* componentClass = FindComponentClass(Object.ClassName);
        if (!componentClass)
            Fail(Object.Line, "unknown class '"s + Object.ClassName + "'");
        if (!Object.Name.empty() && FForm.FindComponent(Object.Name))
            Fail(Object.Line, "a second component named '"s + Object.Name + "'");

        TComponent* component = componentClass->Create(&FForm);
        component->SetName(Object.Name);
        if (auto* control = dynamic_cast<TControl*>(component)) {
            auto* parent = dynamic_cast<TWinControl*>(Container);
            if (!parent)
                Fail(Object.Line, "'"s + Object.Title() + "' needs a windowed control to sit on");
            control->SetParent(parent);
        }
        if (const TPublishedTable::TField* field = Object.Name.empty() ? nullptr : FPublished.FindField(Object.Name))
            if (!field->Assign(FForm, component))
                Fail(Object.Line, "the field '"s + Object.Name + "' of "s + FPublished.ClassName() + " cannot hold a "s +
                                      Object.ClassName);

        SetProperties(*component, *componentClass->Properties, Object);
        for (const TDescribedObject& child : Object.Children) {
            if (!dynamic_cast<TWinControl*>(component))
                Fail(child.Line, "'"s + child.Title() + "' cannot sit on '"s + Object.Title() + "', which is no windowed control");
            ReadChild(child, component);
        }
    }

    void SetProperties(TComponent& Component, const TPropertyTable& Table, const TDescribedObject& Object)
    {
        for (const TDescribedProperty& property : Object.Properties) {
            const TPropertyTable::TProperty* found = Table.Find(property.Path);
            if (!found)
                Fail(property.Line, "unknown property '"s + property.Path + "' of "s + Object.ClassName);
            if (found->SetEvent) {
                found->SetEvent(Component, Handler(property, Object));
                continue;
            }
            try {
                found->SetValue(Component, property.Value);
            } catch (const EPropertyValueError& error) {
                Fail(property.Line, "invalid value "s + property.Value.Spelling() + " for property '"s + property.Path +
                                        "' of "s + Object.ClassName + ": "s + error.what());
            } catch (const std::exception& error) {
                Fail(property.Line, "cannot set property '"s + property.Path + "' of "s + Object.ClassName + " to "s +
                                        property.Value.Spelling() + ": "s + error.what());
            }
        }
    }

    TNotifyEvent Handler(const TDescribedProperty& Property, const TDescribedObject& Object) const
    {
        if (Property.Value.Kind != TDescribedValue::Identifier)
            Fail(Property.Line, "invalid value "s + Property.Value.Spelling() + " for event '"s + Property.Path + "' of "s +
                                    Object.ClassName + ": expected the name of a handler");
        const TPublishedTable::THandler* handler = FPublished.FindHandler(Property.Value.Text);
        if (!handler)
            Fail(Property.Line, "unknown handler '"s + Property.Value.Text + "' for "s + Property.Path + " of '"s +
                                    Object.Title() + "': "s + FPublished.ClassName() + " publishes no handler of that name");
        return (*handler)(FForm);
    }

    TForm& FForm;
    const std::string& FResource;
    const TPublishedTable& FPublished;
};

} // namespace

std::string FormResourceName(std::string_view ClassName)
{
    std::string name(ClassName);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

void ReadForm(TForm& Form, std::string_view Text, const std::string& Resource)
{
    DescriptionReader(Form, Resource).ReadRoot(ParseFormDescription(Text, Resource));
}

void LoadForm(TForm& Form)
{
    const std::string resource = FormResourceName(Form.ClassName());
    const QString path = QStringLiteral(":/forms/") + QString::fromStdString(resource);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EReadError(resource + ": the program holds no description of "s + Form.ClassName() + " (no resource "s +
                         path.toStdString() + ")");
    const QByteArray text = file.readAll();
    ReadForm(Form, std::string_view(text.constData(), static_cast<std::size_t>(text.size())), resource);
}
