#include "framework/reader/Properties.h"

#include <array>
#include <limits>
#include <utility>
using namespace std::string_literals;


namespace {

// The colours a description may name; any other it writes as a number.
bool IdentToColor(std::string_view Ident, TColor& Color)
{
    static constexpr std::array<std::pair<std::string_view, TColor>, 3> names{{
        {"clWhite", clWhite},
        {"clBtnFace", clBtnFace},
        {"clWindowText", clWindowText},
    }};
    for (const auto& [name, value] : names)
        if (name == Ident) {
            Color = value;
            return true;
        }
    return false;
}

// The character set a description may name; any other it writes as a number.
bool IdentToCharset(std::string_view Ident, TFontCharset& Charset)
{
    if (Ident != "DEFAULT_CHARSET")
        return false;
    Charset = DEFAULT_CHARSET;
    return true;
}

std::string NameChoice(const std::vector<std::pair<std::string, int>>& Names)
{
    std::string choice;
    for (std::size_t i = 0; i < Names.size(); ++i)
        choice += (i == 0 ? "" : i + 1 == Names.size() ? " or " : ", ") + Names[i].first;
    return choice;
}

int Lookup(const std::string& Name, const std::vector<std::pair<std::string, int>>& Names)
{
    for (const auto& [name, value] : Names)
        if (name == Name)
            return value;
    throw EPropertyValueError("'"s + Name + "' is not one of "s + NameChoice(Names));
}

} // namespace

const TPropertyTable::TProperty* TPropertyTable::Find(std::string_view Path) const
{
    for (const TPropertyTable* table = this; table; table = table->FBase)
        if (const auto found = table->FProperties.find(Path); found != table->FProperties.end())
            return &found->second;
    return nullptr;
}

int IntegerValue(const TDescribedValue& Value)
{
    if (Value.Kind != TDescribedValue::Integer)
        throw EPropertyValueError("expected an integer");
    if (Value.Number < std::numeric_limits<int>::min() || Value.Number > std::numeric_limits<int>::max())
        throw EPropertyValueError("the integer is out of range");
    return static_cast<int>(Value.Number);
}

bool BooleanValue(const TDescribedValue& Value)
{
    if (Value.Kind == TDescribedValue::Identifier && Value.Text == "True")
        return true;
    if (Value.Kind == TDescribedValue::Identifier && Value.Text == "False")
        return false;
    throw EPropertyValueError("expected True or False");
}

const std::string& TextValue(const TDescribedValue& Value)
{
    if (Value.Kind != TDescribedValue::String)
        throw EPropertyValueError("expected a string");
    return Value.Text;
}

TColor ColorValue(const TDescribedValue& Value)
{
    TColor color = 0;
    if (Value.Kind == TDescribedValue::Identifier && IdentToColor(Value.Text, color))
        return color;
    // Numbers are colours written out: $00BBGGRR, or a system colour with the high bit set.
    if (Value.Kind == TDescribedValue::Integer && Value.Number >= std::numeric_limits<std::int32_t>::min() &&
        Value.Number <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<TColor>(static_cast<std::uint32_t>(Value.Number));
    throw EPropertyValueError("expected a colour name such as clBtnFace or a colour number");
}

TFontCharset CharsetValue(const TDescribedValue& Value)
{
    TFontCharset charset = DEFAULT_CHARSET;
    if (Value.Kind == TDescribedValue::Identifier && IdentToCharset(Value.Text, charset))
        return charset;
    if (Value.Kind == TDescribedValue::Integer && Value.Number >= 0 && Value.Number <= 255)
        return static_cast<TFontCharset>(Value.Number);
    throw EPropertyValueError("expected a character set name such as DEFAULT_CHARSET or a number from 0 to 255");
}

int EnumerationValue(const TDescribedValue& Value, const std::vector<std::pair<std::string, int>>& Names)
{
    if (Value.Kind != TDescribedValue::Identifier)
        throw EPropertyValueError("expected one of "s + NameChoice(Names));
    return Lookup(Value.Text, Names);
}

std::vector<int> SetValue(const TDescribedValue& Value, const std::vector<std::pair<std::string, int>>& Names)
{
    if (Value.Kind != TDescribedValue::Set)
        throw EPropertyValueError("expected a set in brackets of "s + NameChoice(Names));
    std::vector<int> members;
    for (const std::string& member : Value.Members)
        members.push_back(Lookup(member, Names));
    return members;
}
