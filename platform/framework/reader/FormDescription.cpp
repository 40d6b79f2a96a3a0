#include "framework/reader/FormDescription.h"

#include <limits>
#include <optional>
using namespace std::string_literals;


namespace {

struct Token
{
    enum TKind { Identifier, Integer, String, Symbol, End };

    TKind Kind = End;
    std::string Text; // an identifier, a string's value, a symbol
    std::int64_t Number = 0;
    int Line = 1;

    bool Is(TKind K, std::string_view T) const { return Kind == K && Text == T; }
};

std::string Quoted(std::string_view Text)
{
    std::string quoted = "'";
    for (const char c : Text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

// How a message names a token.
std::string Describe(const Token& T)
{
    switch (T.Kind) {
    case Token::Identifier:
    case Token::Symbol: return "'"s + T.Text + "'";
    case Token::Integer: return "'"s + std::to_string(T.Number) + "'";
    case Token::String: return "the string "s + Quoted(T.Text);
    case Token::End: break;
    }
    return "the end of the text";
}

bool IsLetter(char C)
{
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
}

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

int HexDigit(char C)
{
    if (IsDigit(C))
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& Out, char32_t CodePoint)
{
    if (CodePoint < 0x80) {
        Out += static_cast<char>(CodePoint);
    } else if (CodePoint < 0x800) {
        Out += static_cast<char>(0xC0 | (CodePoint >> 6));
        Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    } else if (CodePoint < 0x10000) {
        Out += static_cast<char>(0xE0 | (CodePoint >> 12));
        Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (CodePoint >> 18));
        Out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    }
}

class Lexer
{
public:
    Lexer(std::string_view Text, std::string_view Resource) : FText(Text), FResource(Resource)
    {
        if (FText.substr(0, 3) == "\xEF\xBB\xBF") // a byte order mark says nothing here
            FPosition = 3;
    }

    [[noreturn]] void Fail(int Line, std::string_view What) const
    {
        throw EReadError(ReadErrorMessage(FResource, Line, What));
    }

    Token Next()
    {
        SkipSpace();
        Token token;
        token.Line = FLine;
        if (FPosition >= FText.size())
            return token;
        const char c = FText[FPosition];
        if (IsLetter(c)) {
            const std::size_t start = FPosition;
            while (FPosition < FText.size() && (IsLetter(FText[FPosition]) || IsDigit(FText[FPosition])))
                ++FPosition;
            token.Kind = Token::Identifier;
            token.Text = std::string(FText.substr(start, FPosition - start));
        } else if (IsDigit(c) || c == '$' || (c == '-' && IsNumberStart(FPosition + 1))) {
            token.Kind = Token::Integer;
            token.Number = ReadInteger();
        } else if (c == '\'' || c == '#') {
            token.Kind = Token::String;
            token.Text = ReadString();
        } else if (std::string_view("=:[],.+()<>{}").find(c) != std::string_view::npos) {
            token.Kind = Token::Symbol;
            token.Text = std::string(1, c);
            ++FPosition;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            Fail(FLine, byte >= 0x21 && byte < 0x7F ? "unexpected character '"s + std::string(1, c) + "'"
                                                    : "unexpected character #"s + std::to_string(byte));
        }
        return token;
    }

private:
    void SkipSpace()
    {
        while (FPosition < FText.size()) {
            const char c = FText[FPosition];
            if (c == '\n')
                ++FLine;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++FPosition;
        }
    }

    bool IsNumberStart(std::size_t At) const
    {
        return At < FText.size() && (IsDigit(FText[At]) || FText[At] == '$');
    }

    // An unsigned number at the position: decimal, or hexadecimal after $.
    std::uint64_t ReadDigits(std::string_view Context)
    {
        const bool hex = FText[FPosition] == '$';
        if (hex)
            ++FPosition;
        const unsigned base = hex ? 16 : 10;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (; FPosition < FText.size(); ++FPosition, ++digits) {
            const int digit = hex ? HexDigit(FText[FPosition]) : (IsDigit(FText[FPosition]) ? FText[FPosition] - '0' : -1);
            if (digit < 0)
                break;
            if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) / base)
                Fail(FLine, std::string(Context) + " is too large");
            value = value * base + static_cast<unsigned>(digit);
        }
        if (digits == 0)
            Fail(FLine, "expected digits in "s + std::string(Context));
        return value;
    }

    std::int64_t ReadInteger()
    {
        const bool negative = FText[FPosition] == '-';
        if (negative)
            ++FPosition;
        const std::uint64_t magnitude = ReadDigits("a number");
        const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
        if (magnitude > limit)
            Fail(FLine, "a number is too large");
        return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    }

    // Quoted pieces and character codes, side by side with nothing between them.
    std::string ReadString()
    {
        std::string text;
        std::u16string units; // character codes not yet decoded: a surrogate pair spans two
        auto flushUnits = [&] {
            for (std::size_t i = 0; i < units.size(); ++i) {
                const char16_t unit = units[i];
                if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                    units[i + 1] <= 0xDFFF) {
                    AppendUtf8(text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
                    ++i;
                } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                    Fail(FLine, "character code #"s + std::to_string(unit) + " is half of a pair that is missing its other half");
                } else {
                    AppendUtf8(text, unit);
                }
            }
            units.clear();
        };
        while (FPosition < FText.size()) {
            const char c = FText[FPosition];
            if (c == '#') {
                ++FPosition;
                if (FPosition >= FText.size() || !IsNumberStart(FPosition))
                    Fail(FLine, "expected a character code after '#'");
                const std::uint64_t code = ReadDigits("a character code");
                if (code > 0xFFFF)
                    Fail(FLine, "character code #"s + std::to_string(code) + " is out of range (at most #65535)");
                units.push_back(static_cast<char16_t>(code));
            } else if (c == '\'') {
                flushUnits();
                ++FPosition;
                for (;;) {
                    if (FPosition >= FText.size() || FText[FPosition] == '\n' || FText[FPosition] == '\r')
                        Fail(FLine, "unterminated string "s + Quoted(text));
                    const char d = FText[FPosition++];
                    if (d != '\'') {
                        text += d;
                    } else if (FPosition < FText.size() && FText[FPosition] == '\'') {
                        text += '\'';
                        ++FPosition;
                    } else {
                        break;
                    }
                }
            } else {
                break;
            }
        }
        flushUnits();
        return text;
    }

    std::string_view FText;
    std::string_view FResource;
    std::size_t FPosition = 0;
    int FLine = 1;
};

class Parser
{
public:
    Parser(std::string_view Text, std::string_view Resource) : FLexer(Text, Resource) {}

    TDescribedObject ParseDocument()
    {
        TDescribedObject root = ParseObject();
        const Token rest = Take();
        if (rest.Kind != Token::End)
            Fail(rest, "expected the end of the text after the last 'end' but found "s + Describe(rest));
        return root;
    }

private:
    [[noreturn]] void Fail(const Token& At, std::string_view What) const { FLexer.Fail(At.Line, What); }

    const Token& Peek()
    {
        if (!FPeeked)
            FPeeked = FLexer.Next();
        return *FPeeked;
    }

    Token Take()
    {
        Peek();
        Token token = std::move(*FPeeked);
        FPeeked.reset();
        return token;
    }

    // The words that give a description its shape are no names and no values.
    static bool IsKeyword(const Token& T)
    {
        return T.Kind == Token::Identifier &&
               (T.Text == "object" || T.Text == "end" || T.Text == "inherited" || T.Text == "inline");
    }

    std::string TakeIdentifier(std::string_view Expected)
    {
        Token token = Take();
        if (token.Kind != Token::Identifier || IsKeyword(token))
            Fail(token, "expected "s + std::string(Expected) + " but found "s + Describe(token));
        return std::move(token.Text);
    }

    TDescribedObject ParseObject()
    {
        const Token start = Take();
        if (!start.Is(Token::Identifier, "object"))
            Fail(start, "expected 'object' but found "s + Describe(start));
        TDescribedObject object;
        object.Line = start.Line;
        object.ClassName = TakeIdentifier("a name or a class name after 'object'");
        if (Peek().Is(Token::Symbol, ":")) {
            Take();
            object.Name = std::move(object.ClassName);
            object.ClassName = TakeIdentifier("a class name after '"s + object.Name + ":'");
        }
        for (;;) {
            const Token& next = Peek();
            if (next.Is(Token::Identifier, "end")) {
                Take();
                return object;
            }
            if (next.Is(Token::Identifier, "object"))
                object.Children.push_back(ParseObject());
            else if (next.Kind == Token::Identifier)
                object.Properties.push_back(ParseProperty());
            else
                Fail(next, "expected a property, 'object' or 'end' in '"s + object.Title() + "' but found "s +
                               Describe(next));
        }
    }

    TDescribedProperty ParseProperty()
    {
        TDescribedProperty property;
        property.Line = Peek().Line;
        property.Path = TakeIdentifier("a property name");
        while (Peek().Is(Token::Symbol, ".")) {
            Take();
            property.Path += "."s + TakeIdentifier("a property name after '"s + property.Path + ".'");
        }
        const Token equals = Take();
        if (!equals.Is(Token::Symbol, "="))
            Fail(equals, "expected '=' after '"s + property.Path + "' but found "s + Describe(equals));
        property.Value = ParseValue(property.Path);
        return property;
    }

    TDescribedValue ParseValue(const std::string& Path)
    {
        Token token = Take();
        TDescribedValue value;
        switch (token.Kind) {
        case Token::Integer:
            value.Kind = TDescribedValue::Integer;
            value.Number = token.Number;
            return value;
        case Token::Identifier:
            if (IsKeyword(token))
                break;
            value.Kind = TDescribedValue::Identifier;
            value.Text = std::move(token.Text);
            return value;
        case Token::String:
            value.Kind = TDescribedValue::String;
            value.Text = std::move(token.Text);
            while (Peek().Is(Token::Symbol, "+")) {
                Take();
                const Token more = Take();
                if (more.Kind != Token::String)
                    Fail(more, "expected a string after '+' in the value of '"s + Path + "' but found "s + Describe(more));
                value.Text += more.Text;
            }
            return value;
        case Token::Symbol:
            if (token.Text == "[")
                return ParseSet(Path);
            break;
        case Token::End: break;
        }
        Fail(token, "expected a value for '"s + Path + "' but found "s + Describe(token));
    }

    TDescribedValue ParseSet(const std::string& Path)
    {
        TDescribedValue value;
        value.Kind = TDescribedValue::Set;
        if (Peek().Is(Token::Symbol, "]")) {
            Take();
            return value;
        }
        for (;;) {
            value.Members.push_back(TakeIdentifier("a set member in the value of '"s + Path + "'"));
            const Token separator = Take();
            if (separator.Is(Token::Symbol, "]"))
                return value;
            if (!separator.Is(Token::Symbol, ","))
                Fail(separator, "expected ',' or ']' in the value of '"s + Path + "' but found "s + Describe(separator));
        }
    }

    Lexer FLexer;
    std::optional<Token> FPeeked;
};

} // namespace

std::string ReadErrorMessage(std::string_view Resource, int Line, std::string_view What)
{
    return std::string(Resource) + ", line "s + std::to_string(Line) + ": "s + std::string(What);
}

std::string TDescribedObject::Title() const
{
    return Name.empty() ? ClassName : Name + ": "s + ClassName;
}

std::string TDescribedValue::Spelling() const
{
    switch (Kind) {
    case Integer: return std::to_string(Number);
    case String: return Quoted(Text);
    case Identifier: return Text;
    case Set: break;
    }
    std::string spelling = "[";
    for (std::size_t i = 0; i < Members.size(); ++i)
        spelling += (i ? ", " : "") + Members[i];
    return spelling + "]";
}

TDescribedObject ParseFormDescription(std::string_view Text, std::string_view Resource)
{
    return Parser(Text, Resource).ParseDocument();
}
