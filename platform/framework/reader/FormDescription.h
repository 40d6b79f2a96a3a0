#pragma once
// Form descriptions: the text that says which components a form holds and what their properties
// are, in the classic layout:
//
//   object Form1: TForm1
//     Caption = 'GDI+  '#12514#12470
//     Font.Style = [fsBold]
//     OnCreate = FormCreate
//     object Button1: TButton
//       Left = 9
//     end
//   end
//
// Values are integers (decimal, or hexadecimal after $), strings in single quotes ('' is a
// quote) joined with #N or #$N character codes (UTF-16 code units) and with + between lines,
// identifiers (True, poMainFormCenter, clBtnFace, an event handler's name) and sets of
// identifiers in brackets. Property names may be dotted paths. Quoted text is UTF-8.

#include "framework/Exception.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A mistake in a form description, or between a description and the classes it names. The
// message says where: "TFORM1, line 12: unknown property 'Captoin' of TButton".
class EReadError : public Exception
{
public:
    using Exception::Exception;
};

// The message of an EReadError about line Line of the description Resource.
std::string ReadErrorMessage(std::string_view Resource, int Line, std::string_view What);

struct TDescribedValue
{
    enum TKind { Integer, String, Identifier, Set };

    TKind Kind = Identifier;
    std::int64_t Number = 0;          // an Integer
    std::string Text;                 // a String (UTF-8) or an Identifier
    std::vector<std::string> Members; // a Set

    // The value as a description would write it, for messages.
    std::string Spelling() const;
};

struct TDescribedProperty
{
    std::string Path; // "Caption", "Font.Name"
    TDescribedValue Value;
    int Line = 0;
};

struct TDescribedObject
{
    std::string Name; // empty for an object without one
    std::string ClassName;
    int Line = 0;
    std::vector<TDescribedProperty> Properties;
    std::vector<TDescribedObject> Children;

    // The object as messages name it: "Button1: TButton", or the class alone without a name.
    std::string Title() const;
};

// Reads a whole description: exactly one object. Throws EReadError, naming Resource and the
// line, at the first mistake.
TDescribedObject ParseFormDescription(std::string_view Text, std::string_view Resource);
